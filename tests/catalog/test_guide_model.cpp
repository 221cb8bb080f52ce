/*
 * Checks how raw guide listings become a channel's guide, and what is then shown for it. The first
 * tests cover the readers for texts, flags, wall clock times, epochs and the server's offset. The
 * later ones feed whole listings to buildChannelGuide and ask the result for statuses, days and
 * archive windows. Times of day are compared with a fixed kNow instead of the real clock, so the
 * results do not depend on the day of the run. The interface language is set once at the start
 * because several expected texts are in English.
 */
#include "catalog/guide_model.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "support/test_env.h"

#include <QJsonDocument>

using namespace kvio;
using namespace kvio::test;

namespace {
// Titles go in as base64 of their UTF-8 bytes, the form decodeGuideText undoes.
QString b64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}
qint64 epoch(const QDateTime& t) {
    return t.toSecsSinceEpoch();
}
// Times are sent as texts of epoch seconds. The archive flag has three states: "1", "0", or no key
// at all when archive is not given, and the status test relies on the difference.
QJsonObject listing(const QString& id, const QDateTime& start, const QDateTime& end, const QString& title,
                    std::optional<bool> archive = std::nullopt) {
    QJsonObject o{{"id", id},
                  {"title", b64(title)},
                  {"start_timestamp", QString::number(epoch(start))},
                  {"stop_timestamp", QString::number(epoch(end))}};
    if (archive) {
        o.insert("has_archive", *archive ? "1" : "0");
    }
    return o;
}
// Local time, half an hour into the programme that starts at eight in the status test.
const QDateTime kNow(QDate(2026, 3, 14), QTime(20, 30));
} // namespace

class GuideModelTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots. Settings are loaded first, then the language is
    // written, since the day and duration texts below are compared with English wording.
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

    void readers() {
        // Spaces around the decoded text are dropped.
        QCOMPARE(decodeGuideText(b64(QStringLiteral("  Le Journal  "))), QStringLiteral("Le Journal"));
        QCOMPARE(decodeGuideText(QString::fromLatin1(QByteArray("Météo").toBase64(QByteArray::Base64UrlEncoding))),
                 QStringLiteral("Météo"));
        QCOMPARE(decodeGuideText(QStringLiteral("Plain news")), QStringLiteral("Plain news"));
        // The bytes FF FE are valid base64 content but not valid UTF-8, so the text comes back as
        // it was, still encoded.
        QCOMPARE(decodeGuideText(QString::fromLatin1(QByteArray("\xff\xfe").toBase64())),
                 QString::fromLatin1(QByteArray("\xff\xfe").toBase64()));
        // Valid base64 of valid UTF-8 that holds a control character is a plain word.
        QCOMPARE(decodeGuideText(QStringLiteral("Film")), QStringLiteral("Film"));
        // Line feeds and tabs are accepted in a decoded text. "Film" above decodes to the bytes 16
        // 29 66, and 16 is a control character that is not.
        QCOMPARE(decodeGuideText(b64(QStringLiteral("Line one\nline two\tend"))),
                 QStringLiteral("Line one\nline two\tend"));
        // The flag is read without regard to case or outer spaces, but "yes" is not among the
        // accepted words, and null counts as off.
        QVERIFY(readArchiveFlag(QJsonValue(" TRUE ")));
        QVERIFY(readArchiveFlag(QJsonValue(1)));
        QVERIFY(!readArchiveFlag(QJsonValue("yes")));
        QVERIFY(!readArchiveFlag(QJsonValue(QJsonValue::Null)));
    }

    void wallClockTexts_data() {
        QTest::addColumn<QString>("text");
        // An empty string stands for no result, since a table column cannot say so more directly
        // here.
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("plain") << "2024-03-01 10:15:00"
                               << "2024-03-01T10:15:00Z";
        QTest::newRow("T and no seconds") << "2024-03-01T10:15"
                                          << "2024-03-01T10:15:00Z";
        // Seconds past 59 carry over, so 10:00:75 becomes 10:01:15. Months, days, hours and
        // minutes out of range are refused instead, as the next rows show.
        QTest::newRow("seconds carry") << "2024-03-01 10:00:75"
                                       << "2024-03-01T10:01:15Z";
        QTest::newRow("no such day") << "2024-02-30 10:00"
                                     << "";
        QTest::newRow("month zero") << "2024-00-10 10:00"
                                    << "";
        QTest::newRow("hour 24") << "2024-03-01 24:00"
                                 << "";
        QTest::newRow("minute 60") << "2024-03-01 10:60"
                                   << "";
        // A text that names its own zone is not a plain wall clock time, so this parser refuses
        // it; readProviderTime below does accept one with an offset.
        QTest::newRow("zone suffix") << "2024-03-01 10:00Z"
                                     << "";
    }
    void wallClockTexts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto got = parseWallClockText(text);
        QCOMPARE(got ? got->toString(Qt::ISODate) : QString(), expected);
    }

    void hugeOrBadEpochsGiveNone() {
        // Turned into milliseconds, this count of seconds would pass the range of a 64-bit
        // integer, so it has to be refused before any such step.
        QVERIFY(!readEpochTime(QJsonValue("99999999999999999")).has_value());
        // Zero is treated as no time, not as the first second of 1970.
        QVERIFY(!readEpochTime(QJsonValue("0")).has_value());
        QVERIFY(!readEpochTime(QJsonValue("12.5")).has_value());
        QVERIFY(readEpochTime(QJsonValue(1700000000)).has_value());
    }

    void serverClockRoundsToQuarters() {
        const qint64 stamp = 1700000000;
        const QDateTime utc = QDateTime::fromSecsSinceEpoch(stamp, Qt::UTC);
        // Builds a server reply whose wall clock runs shiftSeconds ahead of its own timestamp; the
        // difference is what readServerClock turns into an offset.
        auto info = [&](qint64 shiftSeconds) {
            const QDateTime wall = utc.addSecs(shiftSeconds);
            return QJsonValue(QJsonObject{{"time_now", wall.toString("yyyy-MM-dd HH:mm:ss")},
                                          {"timestamp_now", QString::number(stamp)}});
        };
        // 3800 seconds are 63.3 minutes, and the nearest quarter hour is 60. The 200 seconds stand
        // for a clock that is slightly off.
        QCOMPARE(readServerClock(info(3600 + 200)).offsetMinutes, std::optional<int>(60));
        // Half-hour zones work west of UTC too: -19800 seconds are -330 minutes.
        QCOMPARE(readServerClock(info(-(5 * 3600 + 1800))).offsetMinutes, std::optional<int>(-330));
        // Fifteen hours is more than is accepted as an offset, so there is none, just as when the
        // reply is missing.
        QVERIFY(!readServerClock(info(15 * 3600)).offsetMinutes.has_value());
        QVERIFY(!readServerClock(QJsonValue()).offsetMinutes.has_value());
    }

    void providerTimesFollowTheClock() {
        // A server two hours ahead writes 12:00 for what is 10:00 UTC.
        const ServerClock plusTwo{120};
        const auto t = readProviderTime(plusTwo, QJsonValue("2024-03-01 12:00:00"));
        QCOMPARE(t->toUTC(), QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
        // With no known offset, the text is taken as local time on this machine.
        const auto local = readProviderTime(ServerClock{}, QJsonValue("2024-03-01 12:00:00"));
        QCOMPARE(*local, QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
        // A text with its own offset can be read without a server clock, while one with a fraction
        // of a second is refused.
        QVERIFY(readProviderTime(ServerClock{}, QJsonValue("2024-03-01T12:00:00+01:00")).has_value());
        QVERIFY(!readProviderTime(ServerClock{}, QJsonValue("2024-03-01T12:00:00.5")).has_value());
        // The way back: the server's wall time is returned in a QDateTime marked as UTC, so that
        // its digits are the server's own.
        QCOMPARE(providerWallTime(plusTwo, *t), QDateTime(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC));
    }

    void guideIsSortedDeduplicatedAndKeyed() {
        const QDateTime eight(QDate(2026, 3, 14), QTime(20, 0));
        // Six entries leave four. The one that is not a map is dropped, and so is "News again",
        // which repeats the id and start of "News"; the first of the two is kept.
        QJsonArray listings{listing("3", eight.addSecs(3600), eight.addSecs(7200), "Film"),
                            listing("1", eight, eight.addSecs(3600), "News"),
                            listing("1", eight, eight.addSecs(3600), "News again"),
                            QJsonObject{{"title", b64("No time")}},
                            QJsonValue("not a map"),
                            listing("2", eight.addSecs(7200), eight.addSecs(7200), "Empty span")};
        const ChannelGuide guide = buildChannelGuide(listings, ServerClock{});
        QCOMPARE(guide.programmes.size(), 4);
        QCOMPARE(guide.programmes[0]->title, QStringLiteral("News"));
        QCOMPARE(guide.programmes[1]->title, QStringLiteral("Film"));
        // Entries without a usable span follow the dated ones in the order they came. "Empty span"
        // ends when it starts, so it is among them although it has a start.
        QCOMPARE(guide.programmes[2]->title, QStringLiteral("No time"));
        QCOMPARE(guide.programmes[3]->title, QStringLiteral("Empty span"));
        // The key joins the id and the start in milliseconds, with x in place of a missing start.
        QCOMPARE(guide.programmes[0]->key, QStringLiteral("1@%1").arg(eight.toMSecsSinceEpoch()));
        QVERIFY(guide.programmes[2]->key.endsWith(QStringLiteral("@x")));
        QCOMPARE(programmeTimeText(*guide.programmes[2]), translate(u"epg.no_time"));
        QCOMPARE(programmeDurationText(*guide.programmes[2]), QString());
    }

    void statusesAndReplay() {
        const QDateTime eight(QDate(2026, 3, 14), QTime(20, 0));
        // At 20:30 on the 14th, Old is three days back, Before and Earlier are over, Now is
        // running, and Next and Later are to come. Only Old is flagged as archived; Earlier is
        // flagged as not archived, and Before has no flag.
        QJsonArray listings{listing("a", eight.addDays(-3), eight.addDays(-3).addSecs(3600), "Old", true),
                            listing("b", eight.addSecs(-3600), eight, "Earlier", false),
                            listing("c", eight.addSecs(-7200), eight.addSecs(-3600), "Before"),
                            listing("d", eight, eight.addSecs(3600), "Now"),
                            listing("e", eight.addSecs(3600), eight.addSecs(5400), "Next"),
                            listing("f", eight.addSecs(5400), eight.addSecs(7200), "Later")};
        const ChannelGuide guide = buildChannelGuide(listings, ServerClock{});
        const ChannelArchive week{7};
        // Gives a null pointer when no programme has that title.
        auto byTitle = [&](const QString& title) {
            for (const auto& p : guide.programmes) {
                if (p->title == title)
                    return p;
            }
            return GuideProgrammePtr();
        };
        QCOMPARE(guideProgrammeStatus(guide, byTitle("Now"), kNow, week), EpgStatus::live);
        QCOMPARE(guideProgrammeStatus(guide, byTitle("Next"), kNow, week), EpgStatus::upNext);
        QCOMPARE(guideProgrammeStatus(guide, byTitle("Later"), kNow, week), EpgStatus::upcoming);
        QCOMPARE(guideProgrammeStatus(guide, byTitle("Earlier"), kNow, week), EpgStatus::ended); // not archived
        // Without a flag of its own, the programme can be replayed because it lies within the
        // channel's seven days.
        QCOMPARE(guideProgrammeStatus(guide, byTitle("Before"), kNow, week), EpgStatus::replay);
        // The flag alone is not enough: Old is marked as archived but is older than a two-day
        // window.
        QCOMPARE(guideProgrammeStatus(guide, byTitle("Old"), kNow, ChannelArchive{2}), EpgStatus::ended);
        QCOMPARE(guideProgrammeStatus(guide, byTitle("Before"), kNow, ChannelArchive{0}), EpgStatus::ended);
        // Old started three days and half an hour before kNow, and the result is four days, not
        // three.
        QCOMPARE(archiveDaysFromGuide(guide, kNow), ChannelArchive{4});
        // A window of two days lists three dates, today and the two before it, newest first.
        QCOMPARE(listArchiveDays(kNow, ChannelArchive{2}),
                 QList<QDate>({QDate(2026, 3, 14), QDate(2026, 3, 13), QDate(2026, 3, 12)}));
        // Three matches Now, Next and Later, the programmes that have not ended at kNow.
        QCOMPARE(guidePanelProgrammes(guide, kNow).size(), 3);
        QCOMPARE(listGuideDays(guide), QList<QDate>({QDate(2026, 3, 11), QDate(2026, 3, 14)}));
        QCOMPARE(listProgrammesOfDay(guide, QDate(2026, 3, 14)).size(), 5);
        // Before is the only one: Earlier ended the same day but is flagged as not archived.
        QCOMPARE(listReplayableProgrammesOfDay(guide, QDate(2026, 3, 14), kNow, week).size(), 1);
    }

    void channelArchive() {
        // No archive fields means the answer is unknown, which is kept apart from the zero days of
        // a channel that has its archive off.
        QVERIFY(!readChannelArchive(QJsonObject{{"name", "x"}}).has_value());
        // The switch wins over the duration: off with five days gives zero.
        QCOMPARE(readChannelArchive(QJsonObject{{"tv_archive", 0}, {"tv_archive_duration", "5"}}), ChannelArchive{0});
        // A duration that is not a whole number counts as zero days, even with the archive on.
        QCOMPARE(readChannelArchive(QJsonObject{{"tv_archive", "1"}, {"tv_archive_duration", "7.5"}}),
                 ChannelArchive{0});
        // The duration is capped at 365 days.
        QCOMPARE(readChannelArchive(QJsonObject{{"tv_archive", 1}, {"tv_archive_duration", "999"}}),
                 ChannelArchive{365});
        // The overload for catalog rows has to read the same fields in the same way as the one for
        // JSON.
        auto row = makeRow({{"tv_archive", 1}, {"tv_archive_duration", "3"}});
        QCOMPARE(readChannelArchive(row.get()), ChannelArchive{3});
        QCOMPARE(ChannelArchive{3}.toString(), QStringLiteral("ChannelArchive(3)"));
        QCOMPARE(printable(EpgStatus::upNext), QStringLiteral("EpgStatus.upNext"));
    }

    void texts() {
        GuideProgramme p;
        p.start = QDateTime(QDate(2026, 3, 14), QTime(23, 0));
        // An end at exactly midnight is shown without a date, although it falls on the next day.
        p.end = QDateTime(QDate(2026, 3, 15), QTime(0, 0));
        QCOMPARE(programmeTimeText(p), QStringLiteral("23:00 – 00:00"));
        QCOMPARE(programmeDurationText(p), QStringLiteral("1 h 00"));
        // One second past 00:30 makes 90 minutes and a second, which rounds up to 91. The end is
        // now inside the next day, so its date is added.
        p.end = QDateTime(QDate(2026, 3, 15), QTime(0, 30, 1));
        QCOMPARE(programmeTimeText(p), QStringLiteral("23:00 – 00:30 (Sun 15 Mar)"));
        QCOMPARE(programmeMinutes(p), std::optional<int>(91));
        // The day before kNow has a name of its own; a day further back gets weekday and date.
        QCOMPARE(guideDayLabel(QDate(2026, 3, 13), kNow), translate(u"epg.yesterday"));
        QCOMPARE(guideDayLabel(QDate(2026, 3, 10), kNow), QStringLiteral("Tue 10 Mar"));
        QCOMPARE(archiveWindowText(1), translate(u"replay.window_one"));
        QCOMPARE(archiveWindowText(5), QStringLiteral("Catch-up: 5 days"));
        // A live programme has no status label.
        QCOMPARE(programmeStatusLabel(EpgStatus::live), QString());
    }
};

KVIO_TEST_MAIN(GuideModelTest)
#include "test_guide_model.moc"
