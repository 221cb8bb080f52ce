/*
 * Checks how playback positions are saved, read back and turned into the continue-watching row.
 * The first tests hand JSON literals straight to the functions for durations, resume points,
 * ordering, scopes and categories; the later ones go through PlaybackProgressStore and the
 * key-value store beneath it, and the last one joins history and progress as the home screen needs
 * them. Each test runs under its own fake clock, and cleanup closes the store and deletes its
 * file, so nothing saved by one test reaches the next. await finishes a task before the next line,
 * while startTask lets several overlap.
 */
#include "catalog/catalog_scope.h"
#include "lines/session_catalog_line.h"
#include "core/key_value_store.h"
#include "library/playback_progress.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QFile>

using namespace kvio;
using namespace kvio::test;

namespace {

OrderedJson parse(const QString& text) {
    return OrderedJson::parse(text.toStdString());
}

// Keeps the order of the list, so one comparison checks both which entries were chosen and how
// they were sorted. The get call needs stream_id to be present as text.
QStringList idsOf(const HistoryEntries& entries) {
    QStringList ids;
    for (const auto& e : entries) {
        ids << QString::fromStdString(e["stream_id"].get<std::string>());
    }
    return ids;
}

} // namespace

class PlaybackProgressTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> clock;
    // Made once with the test object, before the first fake clock, and used by every test,
    // although cleanup closes the process store underneath it each time.
    PlaybackProgressStore progress;

private slots:
    void init() { clock = std::make_unique<ScopedFakeClock>(); }
    void cleanup() {
        // The order matters: pending events run while the store is still open, the file is removed
        // only once the store has let go of it, and the clock goes last because that work may
        // still ask for the time.
        flushEvents();
        await(KeyValueStore::closeProcessStore());
        QFile::remove(KeyValueStore::filePath());
        clock.reset();
    }

    // Hours appear only from 3600 seconds on, and minutes are padded to two digits only behind an
    // hour: 307 gives 5:07, while 3723 = 3600 + 2 * 60 + 3 gives 1:02:03. A negative length reads
    // as zero.
    void durations_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("under a minute") << qint64(59) << "0:59";
        QTest::newRow("5 min 7 s") << qint64(307) << "5:07";
        QTest::newRow("just under an hour") << qint64(3599) << "59:59";
        QTest::newRow("one hour") << qint64(3600) << "1:00:00";
        QTest::newRow("1 h 2 min 3 s") << qint64(3723) << "1:02:03";
        QTest::newRow("ten hours") << qint64(36000) << "10:00:00";
        QTest::newRow("negative") << qint64(-4) << "0:00";
    }
    void durations() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatPlaybackDuration(seconds), text);
    }

    void resumePoints_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("point"); // "position/duration" or "none"
        const QString noMap = QStringLiteral("{}");
        QTest::newRow("position 0") << "{\"position\":0,\"duration\":100}" << noMap << "none";
        // The limit itself counts as watched to the end: 95/100 gives no resume point, while
        // 9499/10000 in the next row is just below 0.95 and still does.
        QTest::newRow("exactly 0.95") << "{\"position\":95,\"duration\":100}" << noMap << "none";
        QTest::newRow("0.9499") << "{\"position\":9499,\"duration\":10000}" << noMap << "9499/10000";
        // Numbers may arrive as text or as reals. The fraction is cut off, not rounded: 120.7
        // becomes 120.
        QTest::newRow("texts and reals") << "{\"position\":\"30\",\"duration\":120.7}" << noMap << "30/120";
        // Without a usable duration both numbers are taken from the map, so the entry's own
        // position of 50 is dropped as well and the result is 600/5400.
        QTest::newRow("duration 0 resolved from the map")
            << "{\"stream_id\":\"12\",\"position\":50,\"duration\":0}"
            << "{\"12\":{\"position\":600,\"duration\":5400}}" << "600/5400";
        // The key is put together from episode id, season and episode as 901_s1e3. It goes before
        // the plain stream id, whose 1/9 is also in the map and must not be picked.
        QTest::newRow("no position: the episode's key")
            << "{\"stream_id\":\"9\",\"episode_id\":\"901\",\"season\":1,\"episode\":3}"
            << "{\"9\":{\"position\":1,\"duration\":9},\"901_s1e3\":{\"position\":70,\"duration\":2400}}"
            << "70/2400";
        // Season and episode are missing here and the map knows only the stream id, so that one is
        // used.
        QTest::newRow("no position: the stream id")
            << "{\"stream_id\":\"9\",\"episode_id\":\"901\"}" << "{\"9\":{\"position\":5,\"duration\":9}}"
            << "5/9";
        // The key exists but its value is a number instead of an object, which counts as no
        // progress.
        QTest::newRow("nothing in the map") << "{\"stream_id\":\"9\"}" << "{\"9\":7}" << "none";
        QTest::newRow("unparsable position") << "{\"position\":\"soon\",\"duration\":100}" << noMap << "none";
    }
    void resumePoints() {
        QFETCH(QString, entry);
        QFETCH(QString, map);
        QFETCH(QString, point);
        const auto resolved = historyResumePoint(parse(entry), parse(map));
        // Joining the pair into one text lets a single column hold both a resume point and its
        // absence.
        QCOMPARE(resolved ? QStringLiteral("%1/%2").arg(resolved->first).arg(resolved->second) : QStringLiteral("none"),
                 point);
    }

    // Entries 1 and 2 are the newest that could be resumed but are live types, and 6 has position
    // 0, so all three drop out. The rest sort by time: 4 at 700, taken from watchedAt because it
    // has no played_at, then 7 at 600, then 3 and 5, which tie at 500 and keep their order in the
    // history.
    void continueWatchingIsNewestFirst() {
        const HistoryEntries history{
            parse("{\"type\":\"live\",\"stream_id\":\"1\",\"position\":5,\"duration\":10,\"played_at\":900}"),
            parse("{\"type\":\"channel\",\"stream_id\":\"2\",\"position\":5,\"duration\":10,\"played_at\":900}"),
            parse("{\"type\":\"movie\",\"stream_id\":\"3\",\"position\":5,\"duration\":10,\"played_at\":500}"),
            parse("{\"type\":\"movie\",\"stream_id\":\"4\",\"position\":5,\"duration\":10,\"watchedAt\":700}"),
            parse("{\"type\":\"movie\",\"stream_id\":\"5\",\"position\":5,\"duration\":10,\"played_at\":500}"),
            parse("{\"type\":\"movie\",\"stream_id\":\"6\",\"position\":0,\"duration\":10,\"played_at\":999}"),
            parse("{\"type\":\"series\",\"stream_id\":\"7\",\"played_at\":600}"),
        };
        // Key 7 supplies the position that the series entry lacks. Key 1 belongs to a live entry
        // and shows that progress in the map does not bring it into the row.
        const OrderedJson map = parse("{\"7\":{\"position\":40,\"duration\":80},\"1\":{\"position\":1,\"duration\":9}}");
        const HistoryEntries entries = continueWatchingEntries(history, map);
        QCOMPARE(idsOf(entries), QStringList({"4", "7", "3", "5"}));
        // The returned entry carries the numbers found in the map, so a caller can read them
        // without another lookup.
        QCOMPARE(entries[1]["position"].get<qint64>(), 40);
        QCOMPARE(entries[1]["duration"].get<qint64>(), 80);
        QVERIFY(!history[6].contains("position")); // copies only
    }

    void entriesOfOneScope() {
        const HistoryEntries entries{parse("{\"stream_id\":\"1\",\"scope\":\"p:a\"}"),
                                     parse("{\"stream_id\":\"2\"}"),
                                     parse("{\"stream_id\":\"3\",\"scope\":\"p:b\"}"),
                                     parse("{\"stream_id\":\"4\",\"type\":\"live\",\"scope\":\"p:a\"}")};
        // Entry 4 has the right scope but is live, and is left out both times. The last argument
        // decides about entries without a scope, which is why entry 2 appears only in the second
        // call.
        QCOMPARE(idsOf(historyEntriesOfScope(entries, QStringLiteral("p:a"), false)), QStringList({"1"}));
        QCOMPARE(idsOf(historyEntriesOfScope(entries, QStringLiteral("p:a"), true)), QStringList({"1", "2"}));
    }

    // Ids without a category are gathered per type and looked up together. Entry 12 has no type
    // and is asked for under vod; its empty category_id counts as missing. Entry 14 already has a
    // category, so it is not asked for and keeps its 2.
    void categoriesComeFromTheCatalogueOncePerType() {
        HistoryEntries entries{
            parse("{\"type\":\"series\",\"stream_id\":\"9\",\"serie_id\":\"9\"}"),
            parse("{\"stream_id\":\"12\",\"category_id\":\"\"}"),
            parse("{\"type\":\"movie\",\"stream_id\":\"13\"}"),
            parse("{\"type\":\"movie\",\"stream_id\":\"14\",\"category_id\":\"2\"}"),
        };
        QStringList asked;
        const CatalogueRowLookup lookup = [&](const QString& section, const QSet<QString>& ids) {
            // A QSet has no fixed order, so the ids are sorted to make the recorded question
            // comparable.
            QStringList sorted(ids.begin(), ids.end());
            sorted.sort();
            asked << section + QLatin1Char(':') + sorted.join(QLatin1Char(','));
            QHash<QString, RowPtr> rows;
            if (section == QLatin1String("series")) {
                // The row holds numbers and a nested list. The entry must receive the id as the
                // text 30 and the list unchanged as a JSON array.
                RowPtr row = makeRow({{"series_id", 9}, {"category_id", 30}});
                row->set(u"category_ids", CatalogValue::nestedJson(QStringLiteral("[30,31]")));
                rows.insert(QStringLiteral("9"), row);
            } else {
                // There is no row for 13, which was asked for too; that entry must stay without a
                // category.
                rows.insert(QStringLiteral("12"), makeRow({{"stream_id", 12}, {"category_id", "7"}}));
            }
            // A filled optional means the catalogue could answer, even when some ids are not in
            // it; nullopt stands for a catalogue that is not loaded.
            return std::optional(rows);
        };
        fillHistoryCategories(entries, lookup);
        // Two calls for three ids, with vod first although the series entry comes first in the
        // list.
        QCOMPARE(asked, QStringList({"vod:12,13", "series:9"}));
        QCOMPARE(entries[0]["category_id"].get<std::string>(), std::string("30"));
        QCOMPARE(entries[0]["category_ids"].dump(), std::string("[30,31]"));
        QCOMPARE(entries[1]["category_id"].get<std::string>(), std::string("7"));
        QVERIFY(!entries[2].contains("category_id"));
        QCOMPARE(entries[3]["category_id"].get<std::string>(), std::string("2"));
        // A catalogue not loaded yet changes nothing.
        HistoryEntries again{parse("{\"stream_id\":\"13\"}")};
        fillHistoryCategories(again, [](const QString&, const QSet<QString>&) { return std::nullopt; });
        QVERIFY(!again[0].contains("category_id"));
    }

    void savingReplacesAndClearingRemoves() {
        await(progress.savePlaybackProgress(QStringLiteral("12"), 60, 5400));
        (*clock)->advance(Millis(10000));
        // Same key again ten seconds later: position and time are both replaced, and the map still
        // has one entry for 12.
        await(progress.savePlaybackProgress(QStringLiteral("12"), 70, 5400));
        await(progress.savePlaybackProgress(QStringLiteral("901_s1e3"), 3723, 4000));
        OrderedJson map = await(progress.loadPlaybackProgress());
        QCOMPARE(map.size(), size_t(2));
        QCOMPARE(map["12"]["position"].get<qint64>(), 70);
        // The stored object keeps its fields in the order they were written, with position first.
        QCOMPARE(map["12"].begin().key(), std::string("position"));
        const QString stamp = QString::fromStdString(map["12"]["lastWatched"].get<std::string>());
        // The stamp is the time of the second save, in milliseconds and without a zone suffix. A
        // stamp kept from the first save would be ten seconds behind.
        QCOMPARE(stamp, (*clock)->now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
        const auto read = playbackProgressOf(map, QStringLiteral("901_s1e3"));
        QVERIFY(read);
        // The text uses the same duration format as above: 3723 gives 1:02:03, and 4000 = 3600 + 6
        // * 60 + 40 gives 1:06:40.
        QCOMPARE(read->toString(), QStringLiteral("PlaybackProgress(videoId: 901_s1e3, position: 1:02:03, duration: "
                                                  "1:06:40, lastWatched: ") +
                                       read->lastWatched.toString(Qt::ISODateWithMs) + QLatin1Char(')'));
        QCOMPARE(read->lastWatched, (*clock)->now());
        await(progress.clearPlaybackProgress(QStringLiteral("12")));
        map = await(progress.loadPlaybackProgress());
        QCOMPARE(map.size(), size_t(1));
        QVERIFY(!playbackProgressOf(map, QStringLiteral("12")));
    }

    void anUnreadableMapIsEmptyAndTheNextSaveReplacesIt() {
        // Written past the progress store, straight under its key. The text is valid JSON but an
        // array, where a map is needed.
        await(KeyValueStore().writeStoredString(PlaybackProgressStore::storageKey(), QStringLiteral("[1,2]")));
        QVERIFY(await(progress.loadPlaybackProgress()).empty());
        await(progress.savePlaybackProgress(QStringLiteral("5"), 1, 2));
        QCOMPARE(await(progress.loadPlaybackProgress()).size(), size_t(1));
    }

    // All four tasks change the one stored map. If one read it before an earlier one had written,
    // a key would be lost or the cleared one would come back, so they have to take effect in the
    // order they were started.
    void savesStartedInOneTurnAllLand() {
        auto a = startTask(progress.savePlaybackProgress(QStringLiteral("1"), 10, 100));
        auto b = startTask(progress.savePlaybackProgress(QStringLiteral("2"), 20, 100));
        auto c = startTask(progress.clearPlaybackProgress(QStringLiteral("1")));
        auto d = startTask(progress.savePlaybackProgress(QStringLiteral("3"), 30, 100));
        // Waits with the event loop running, which the tasks need in order to finish.
        QTRY_VERIFY(a->done && b->done && c->done && d->done);
        const OrderedJson map = await(progress.loadPlaybackProgress());
        QVERIFY(!map.contains("1"));
        QVERIFY(map.contains("2") && map.contains("3"));
    }

    // Home's row: history and progress through the stores, then the rules.
    void homeListsContinueWatching() {
        // Set before anything is recorded, because entries take the scope that is current at that
        // moment and the filter below asks for the same one.
        await(setCatalogScope(nullptr, QStringLiteral("http://alpha.test"), QStringLiteral("amy")));
        WatchHistoryService history;
        PlaybackRecord movie;
        movie.type = QStringLiteral("movie");
        movie.streamId = QStringLiteral("12");
        movie.title = QStringLiteral("Heat");
        movie.position = 600;
        movie.duration = 5400;
        await(history.recordPlayback(movie));
        await(progress.savePlaybackProgress(QStringLiteral("12"), 600, 5400));
        (*clock)->advance(Millis(1000));
        PlaybackRecord episode;
        episode.type = QStringLiteral("episode");
        episode.streamId = QStringLiteral("9");
        episode.episodeId = QStringLiteral("901");
        episode.season = 1;
        episode.episode = 3;
        episode.position = 0; // opened, not saved yet
        await(history.recordPlayback(episode));
        // Saved under the episode's key, the same form that the resume rules build from the
        // history entry.
        await(progress.savePlaybackProgress(QStringLiteral("901_s1e3"), 120, 2400));
        // Recorded last, yet it must not show up in the row because it is live.
        await(history.record({{"stream_id", 5}, {"type", "live"}, {"name", "News"}}));
        const HistoryEntries rows = historyEntriesOfScope(
            continueWatchingEntries(await(history.loadWatchHistory()), await(progress.loadPlaybackProgress())),
            catalogScope(), true);
        // The episode was saved after its entry was written with position 0: the map resolves it.
        QCOMPARE(idsOf(rows), QStringList({"9", "12"}));
        QCOMPARE(rows[0]["position"].get<qint64>(), 120);
        // The history stores an episode as its series, under the series' stream id 9.
        QCOMPARE(rows[0]["type"].get<std::string>(), std::string("series"));
    }
};

KVIO_TEST_MAIN(PlaybackProgressTest)
#include "test_playback_progress.moc"
