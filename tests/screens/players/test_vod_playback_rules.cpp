// The movie and episode player's rules that need no screen: the progress
// key, the resume and clear thresholds, the history entry, early ends, the
// up-next line, the 4K buffer, track languages and the HDR label.

#include "core/settings_store.h"
#include "screens/players/vod/vod_playback_rules.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// Calls the player's rule functions directly with small maps and numbers and compares the answers,
// mostly on both sides of a limit. A slot whose name ends in _data fills a table, and Qt Test runs
// the slot of the same name once for each row. The rules take what they need as arguments, except
// the subtitle preference, which reads the settings store; that store is shared by all the tests,
// so a test that changes it puts the defaults back.
class VodPlaybackRulesTest : public QObject {
    Q_OBJECT

private slots:
    // The settings are loaded before the first write, and the interface language is fixed to
    // English so that results do not depend on the machine.
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }

    void progressKeys_data() {
        QTest::addColumn<QVariantMap>("item");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        // An id wins over the address: 5012 with season 1 and episode 3 gives "5012_s1e3".
        QTest::newRow("episode") << QVariantMap{{"stream_id", "5012"}, {"season", "1"}, {"episode", "3"}}
                                 << "http://h/series/u/p/5012.mkv" << "5012_s1e3";
        // The numbers go into the key as they came, without padding or trimming: "01" stays "01"
        // and 4 stays "4". Normalising them would change the keys of entries already saved.
        QTest::newRow("episode by id, numbers as they came")
            << QVariantMap{{"id", 77}, {"season", "01"}, {"episode", 4}} << "" << "77_s01e4";
        QTest::newRow("movie") << QVariantMap{{"stream_id", "9"}} << "http://h/movie/u/p/9.mp4" << "9";
        // Without an id the text after the last slash is the key, extension included.
        QTest::newRow("no id: last segment") << QVariantMap{} << "http://h/movie/u/p/film.mp4" << "film.mp4";
        // Nothing follows the last slash, so the key is empty; the digest is not used for an
        // address that has a path.
        QTest::newRow("trailing slash: empty") << QVariantMap{} << "http://h/movie/" << "";
    }
    void progressKeys() {
        QFETCH(QVariantMap, item);
        QFETCH(QString, address);
        QFETCH(QString, key);
        QCOMPARE(playbackProgressKey(item, address), key);
    }

    void lastResortKeyIsStable() {
        // Not an address: a number from a digest, the same in every run.
        const QString key = playbackProgressKey({}, QStringLiteral("not an address"));
        QVERIFY(!key.isEmpty());
        bool number = false;
        // The left side runs first and sets the flag that the right side reads, so a key that is
        // not a number fails here.
        QVERIFY(key.toLongLong(&number) >= 0 && number);
        QCOMPARE(key, playbackProgressKey({}, QStringLiteral("not an address")));
        // The exact value is pinned because progress is stored under it: a different digest would
        // leave earlier entries out of reach.
        QCOMPARE(key, QStringLiteral("69825699972896076"));
        QVERIFY(playbackProgressKey({}, QStringLiteral("another")) != key);
    }

    void resumeThresholds_data() {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<bool>("offered");
        // 59 s is 5.9 % of the film and passes the share, so the one-minute rule alone refuses it.
        QTest::newRow("59 of 1000: under a minute") << qint64(59) << qint64(1000) << false;
        QTest::newRow("60 of 1000") << qint64(60) << qint64(1000) << true;
        // The upper limit is inclusive: 90 % of 3600 is 3240, and one second more is refused.
        QTest::newRow("3240 of 3600: exactly 90 %") << qint64(3240) << qint64(3600) << true;
        QTest::newRow("3241 of 3600") << qint64(3241) << qint64(3600) << false;
        // 5 % of 1201 is 60.05, so 60 s falls just short although it is a full minute.
        QTest::newRow("60 of 1201: under 5 %") << qint64(60) << qint64(1201) << false;
        // Without a duration no share can be worked out, so nothing is offered.
        QTest::newRow("no duration") << qint64(100) << qint64(0) << false;
    }
    void resumeThresholds() {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(bool, offered);
        QCOMPARE(offersResume(position, duration), offered);
    }

    void saveClearsPastNinetyFive() {
        // 95 % of 3600 is 3420, and the point must be past it to be cleared. This limit lies above
        // the 90 % of offersResume, so a point between them is kept but not offered.
        QVERIFY(saveClearsProgress(3421, 3600));
        QVERIFY(!saveClearsProgress(3420, 3600));
        // A point too early to be offered is still saved, not cleared.
        QVERIFY(!saveClearsProgress(5, 3600));
    }

    void historyRecords() {
        // The input is untidy on purpose: spaces around the series id, numbers as text, a list of
        // categories and the word "null" as container.
        const QVariantMap episode{{"stream_id", "5012"}, {"series_id", " 88 "}, {"season", "1"}, {"episode", "3"},
                                  {"name", "Show"},      {"episode_title", "Pilot"}, {"cover", "http://c/p.jpg"},
                                  {"year", "2019"},      {"category_id", QVariantList{"4", "5"}},
                                  {"container_extension", "null"}};
        const auto record = vodHistoryRecord(episode, "5012_s1e3", 70, 2700);
        QVERIFY(record);
        QCOMPARE(record->type, QStringLiteral("series"));
        // The entry goes under the trimmed series id, and the episode's own id moves to episodeId.
        QCOMPARE(record->streamId, QStringLiteral("88"));
        QCOMPARE(record->season, std::optional<qint64>(1));
        QCOMPARE(record->episode, std::optional<qint64>(3));
        QCOMPARE(record->episodeId, std::optional<QString>("5012"));
        QCOMPARE(record->episodeTitle, std::optional<QString>("Pilot"));
        QCOMPARE(record->image, std::optional<QString>("http://c/p.jpg"));
        QCOMPARE(record->year, std::optional<QString>("2019"));
        // Of several categories the first is taken.
        QCOMPARE(record->categoryId, std::optional<QString>("4"));
        // The text "null" counts as no value.
        QCOMPARE(record->container, std::nullopt);
        QCOMPARE(record->position, qint64(70));
        // A season that is not a number: a movie entry under the episode's own id.
        const auto odd = vodHistoryRecord({{"stream_id", "5012"}, {"series_id", "88"}, {"season", "S1"}, {"episode", "3"}},
                                          "k", 1, 2);
        QCOMPARE(odd->type, QStringLiteral("movie"));
        QCOMPARE(odd->streamId, QStringLiteral("5012"));
        QCOMPARE(odd->episodeId, std::nullopt);
        // An episode without a series id has nothing to be recorded under.
        QVERIFY(!vodHistoryRecord({{"stream_id", "5012"}, {"season", "1"}, {"episode", "3"}}, "k", 1, 2));
        // A movie without ids goes under its progress key.
        QCOMPARE(vodHistoryRecord({}, "film.mp4", 1, 2)->streamId, QStringLiteral("film.mp4"));
    }

    void earlyEnds() {
        // 1500 s are still missing here, while the next line lacks 25 s, which counts as a normal
        // end.
        QVERIFY(endedEarly(1200, 2700));   // 20:00 of 45:00
        QVERIFY(!endedEarly(2675, 2700));  // 25 s before the end
        QVERIFY(!endedEarly(0, 2700));     // never played
        QVERIFY(!endedEarly(2, 30));       // too short to tell
    }

    void upNextLines() {
        // Season and episode are padded to two digits, and the title follows after a dot.
        QCOMPARE(upNextLine({{"season", "1"}, {"episode", "3"}, {"episode_title", "Pilot"}}), QStringLiteral("S01E03 · Pilot"));
        // Padding does not cut: 104 keeps its three digits. Numbers are taken as well as text.
        QCOMPARE(upNextLine({{"season", 12}, {"episode", 104}}), QStringLiteral("S12E104"));
        QCOMPARE(upNextLine({{"episode_title", "Only"}}), QStringLiteral("Only"));
        QCOMPARE(upNextLine({}), QString());
    }

    void ultraHdBuffers() {
        // An Ultra HD mark gives 16 MiB, the smaller buffer, instead of 64 MiB. It is found in the
        // title or, as in the next line, in the address.
        QCOMPARE(vodDemuxerBytes({{"title", "Planet 2160p"}}, "http://h/1.mkv"), qint64(16777216));
        QCOMPARE(vodDemuxerBytes({{"name", "Film"}}, "http://h/UHD/1.mkv"), qint64(16777216));
        // "4K" must stand as a word of its own; inside "4Kids" it does not count.
        QCOMPARE(vodDemuxerBytes({{"title", "Film 4Kids"}}, "http://h/1.mkv"), qint64(67108864));
        QCOMPARE(vodDemuxerBytes({{"title", "Film"}}, "http://h/1.mkv"), qint64(67108864));
    }

    void languages_data() {
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<bool>("matches");
        // Three-letter codes are matched to two-letter ones through a table, as here and for
        // "por".
        QTest::newRow("fre") << "fre" << "fr" << true;
        // The track's case is ignored and a region after a hyphen, underscore or space is dropped.
        // "french" has no such break, so it does not match.
        QTest::newRow("FR-ca") << "FR-ca" << "fr" << true;
        QTest::newRow("fr_FR") << "fr_FR" << "fr" << true;
        QTest::newRow("fr and a space") << " fr (forced)" << "fr" << true;
        QTest::newRow("french") << "french" << "fr" << false;
        QTest::newRow("pt-BR") << "pt-BR" << "pt" << true;
        QTest::newRow("por") << "por" << "pt" << true;
        QTest::newRow("ru alone") << "ru" << "ru" << true;
        QTest::newRow("ru-RU") << "ru-RU" << "ru" << true;
        // The table has no pair for this one, so "rus" stays unmatched although "ru-RU" matches.
        QTest::newRow("rus is not ru") << "rus" << "ru" << false;
        QTest::newRow("empty") << "" << "en" << false;
        // The preferred code is compared as stored: "ger" matches "de" but not "DE".
        QTest::newRow("table codes as stored") << "ger" << "DE" << false;
    }
    void languages() {
        QFETCH(QString, track);
        QFETCH(QString, preferred);
        QFETCH(bool, matches);
        QCOMPARE(matchesLanguage(track, preferred), matches);
    }

    void indexes() {
        QCOMPARE(indexOfLanguage({QString("eng"), QString("ger")}, QString("de")), std::optional<int>(1));
        QCOMPARE(indexOfLanguage({QString("ger"), QString("eng")}, QString("de")), std::optional<int>(0));
        // A track without a language is passed over but keeps its place, so the English one is at
        // 1.
        QCOMPARE(indexOfLanguage({std::nullopt, QString("eng")}, QString("en")), std::optional<int>(1));
        QCOMPARE(indexOfLanguage({QString("eng")}, std::nullopt), std::nullopt);
        // An empty preference picks nothing, just like a missing one.
        QCOMPARE(indexOfLanguage({QString("eng")}, QString("")), std::nullopt);
        QCOMPARE(indexOfLanguage({}, QString("en")), std::nullopt);
    }

    void preferredSubtitles() {
        await(SettingsStore::instance().writeSetting("subtitles_default", false));
        await(SettingsStore::instance().writeSetting("subtitle_language", "de"));
        // Subtitles switched off win over a chosen language.
        QCOMPARE(preferredSubtitleLanguage(), std::nullopt);
        await(SettingsStore::instance().writeSetting("subtitles_default", true));
        QCOMPARE(preferredSubtitleLanguage(), std::optional<QString>("de"));
        await(SettingsStore::instance().writeSetting("subtitle_language", QJsonValue()));
        await(SettingsStore::instance().writeSetting("ui_language", "fr"));
        // With subtitles on and no language chosen, the interface language is used.
        QCOMPARE(preferredSubtitleLanguage(), std::optional<QString>("fr"));
        // Put back for the tests that follow, since no init() does it here.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
        await(SettingsStore::instance().writeSetting("subtitles_default", QJsonValue()));
    }

    void hdrLabels() {
        QCOMPARE(hdrLabel(QString("hdr10")), std::optional<QString>("HDR10"));
        QCOMPARE(hdrLabel(QString("hlg")), std::optional<QString>("HLG"));
        QCOMPARE(hdrLabel(QString("dolby_vision")), std::optional<QString>("Dolby Vision"));
        // The engine's names are matched exactly, in lower case; an unknown one gives no label
        // instead of being shown as it came.
        QCOMPARE(hdrLabel(QString("HDR10")), std::nullopt);
        QCOMPARE(hdrLabel(std::nullopt), std::nullopt);
    }
};

KVIO_WIDGET_TEST_MAIN(VodPlaybackRulesTest)
#include "test_vod_playback_rules.moc"
