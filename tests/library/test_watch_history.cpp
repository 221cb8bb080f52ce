/*
 * Runs WatchHistoryService against the key-value store to pin down what an entry holds after
 * playing, opening details or clearing. All scopes share one stored list, newest first, and each
 * entry is marked with the scope that was current when it was recorded, if there was one.
 * recordPlayback brings positions and times, record brings catalogue fields, and both merge into
 * an existing entry for the same title and scope. init sets a known scope before each test, and
 * cleanup closes the store and deletes its file.
 */
#include "catalog/catalog_scope.h"
#include "lines/session_catalog_line.h"
#include "core/key_value_store.h"
#include "library/watch_history_service.h"
#include "lines/line_session.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QFile>

using namespace kvio;
using namespace kvio::test;

namespace {

// A null argument becomes nullopt, not an empty text; passing null for both leaves no scope at
// all. The setting is global and holds for every record made after it.
void useScope(const char* server, const char* user) {
    await(setCatalogScope(nullptr, server ? std::optional<QString>(server) : std::nullopt,
                          user ? std::optional<QString>(user) : std::nullopt));
}

PlaybackRecord played(const char* type, const char* id, qint64 position, qint64 duration) {
    PlaybackRecord p;
    p.type = QString::fromLatin1(type);
    p.streamId = QString::fromLatin1(id);
    p.position = position;
    p.duration = duration;
    return p;
}

// Text comes back bare and other values as their JSON text, so a number 4 and the text "4" compare
// alike. The marker keeps a missing field apart from an empty one, and contains must come first
// because reading a missing key of a const object is not allowed.
std::string str(const OrderedJson& entry, const char* key) {
    return entry.contains(key) ? (entry[key].is_string() ? entry[key].get<std::string>() : entry[key].dump())
                               : std::string("<absent>");
}

} // namespace

class WatchHistoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> clock;
    WatchHistoryService history;

    // Reads the list through the service on every call, so a check after a write sees what was
    // stored.
    HistoryEntries load() { return await(history.loadWatchHistory()); }

private slots:
    void init() {
        clock = std::make_unique<ScopedFakeClock>();
        // Needed before every test, since several of them switch to another scope or to none.
        useScope("http://alpha.test", "amy");
    }
    void cleanup() {
        // Lets pending work finish while the store is open; the file can go only after the store
        // is closed.
        flushEvents();
        await(KeyValueStore::closeProcessStore());
        QFile::remove(KeyValueStore::filePath());
        clock.reset();
    }

    void playingAMovieAgainMovesItsEntryToTheFront() {
        await(history.recordPlayback(played("movie", "12", 60, 5400)));
        (*clock)->advance(Millis(1000));
        await(history.record({{"stream_id", 13}, {"name", "Dune"}}));
        (*clock)->advance(Millis(1000));
        await(history.recordPlayback(played("movie", "12", 120, 5400)));
        const HistoryEntries list = load();
        QCOMPARE(list.size(), 2);
        QCOMPARE(str(list[0], "stream_id"), std::string("12"));
        QCOMPARE(list[0]["position"].get<qint64>(), 120);
        // A playback sets both times to the same moment. The replay came one second after entry 13
        // was recorded, hence the difference of exactly 1000 ms in the next check.
        QVERIFY(list[0]["played_at"] == list[0]["watchedAt"]);
        QCOMPARE(list[0]["played_at"].get<qint64>(), list[1]["watchedAt"].get<qint64>() + 1000);
        // The scope is the prefix l: followed by the key derived from server and user.
        QCOMPARE(str(list[0], "scope"), ("l:" + lineScopeKeyFor(QStringLiteral("http://alpha.test"), "amy")).toStdString());
    }

    // Type and stream id are the same both times, so only the scope keeps the second playback from
    // replacing the first.
    void twoScopesKeepTwoEntries() {
        await(history.recordPlayback(played("movie", "12", 60, 5400)));
        useScope("http://beta.test", "bob");
        await(history.recordPlayback(played("movie", "12", 70, 5400)));
        const HistoryEntries list = load();
        QCOMPARE(list.size(), 2);
        QVERIFY(list[0]["scope"] != list[1]["scope"]);
    }

    // Ids 0 to 29 go to the first scope and 30 to 59 to the second, which fills the list exactly.
    // One more record in the second scope pushes out id 0, the oldest overall, although it belongs
    // to the first: the limit counts all scopes together.
    void sixtyEntriesAtMostOverAllScopes() {
        for (int i = 0; i < 60; ++i) {
            if (i == 30) {
                useScope("http://beta.test", "bob");
            }
            await(history.record({{"stream_id", i}, {"title", "T"}}));
        }
        QCOMPARE(load().size(), 60);
        QCOMPARE(str(load().last(), "stream_id"), std::string("0"));
        await(history.record({{"stream_id", 100}}));
        const HistoryEntries list = load();
        QCOMPARE(list.size(), 60);
        QCOMPARE(str(list.first(), "stream_id"), std::string("100"));
        QCOMPARE(str(list.last(), "stream_id"), std::string("1"));
    }

    void openingDetailsAfterPlayingKeepsThePlayback() {
        PlaybackRecord p = played("movie", "12", 300, 5400);
        p.title = QStringLiteral("Heat");
        p.image = QStringLiteral("http://i.test/heat.png");
        await(history.recordPlayback(p));
        (*clock)->advance(Millis(5000));
        // This record has no position and an empty title. Neither may wipe what the playback
        // stored, while category and container are new and get added.
        await(history.record({{"stream_id", "12"}, {"title", ""}, {"category_id", 4}, {"container", "mkv"}}));
        const OrderedJson entry = load().first();
        QCOMPARE(load().size(), 1);
        QCOMPARE(entry["position"].get<qint64>(), 300);
        QCOMPARE(entry["duration"].get<qint64>(), 5400);
        // Opening details moves only watchedAt; played_at stays at the playback, five seconds
        // earlier.
        QCOMPARE(entry["watchedAt"].get<qint64>(), entry["played_at"].get<qint64>() + 5000);
        QCOMPARE(str(entry, "title"), std::string("Heat"));
        QCOMPARE(str(entry, "image"), std::string("http://i.test/heat.png"));
        QCOMPARE(str(entry, "category_id"), std::string("4"));
        QCOMPARE(str(entry, "container"), std::string("mkv"));
        // The earlier entry's field order is kept, new fields come last.
        QCOMPARE(entry.begin().key(), std::string("type"));
        QCOMPARE(std::next(entry.begin()).key(), std::string("stream_id"));
    }

    // An episode is recorded under the stream id of its series, so it merges into the series
    // entry: the type stays series, and serie_id and title survive because the playback brings
    // none.
    void aSeriesAndItsEpisodesShareOneEntry() {
        await(history.record({{"type", "series"}, {"stream_id", 9}, {"serie_id", 9}, {"name", "Dark"}}));
        PlaybackRecord first = played("episode", "9", 100, 3000);
        first.season = 1;
        first.episode = 1;
        first.episodeId = QStringLiteral("901");
        first.episodeTitle = QStringLiteral("Secrets");
        await(history.recordPlayback(first));
        HistoryEntries list = load();
        QCOMPARE(list.size(), 1);
        QCOMPARE(str(list[0], "type"), std::string("series"));
        QCOMPARE(str(list[0], "serie_id"), std::string("9"));
        QCOMPARE(str(list[0], "title"), std::string("Dark"));
        QCOMPARE(str(list[0], "episode_title"), std::string("Secrets"));

        // Has no episode title. Unlike the series title, the old one must go, or the entry would
        // show the first episode's title beside the second's number.
        PlaybackRecord second = played("episode", "9", 50, 3000);
        second.season = 1;
        second.episode = 2;
        second.episodeId = QStringLiteral("902");
        await(history.recordPlayback(second));
        list = load();
        QCOMPARE(list.size(), 1);
        QCOMPARE(str(list[0], "episode_id"), std::string("902"));
        QCOMPARE(str(list[0], "episode"), std::string("2"));
        QCOMPARE(str(list[0], "episode_title"), std::string("<absent>"));

        // A catalogue record of the series later keeps its serie id.
        await(history.record({{"type", "series"}, {"stream_id", "9"}}));
        QCOMPARE(str(load()[0], "serie_id"), std::string("9"));
        QCOMPARE(str(load()[0], "episode_id"), std::string("902"));
    }

    // Live playbacks and those without a stream id leave no trace, negative numbers are stored as
    // 0, and a title of nothing but spaces is stored as an empty text, not left out.
    void playbacksThatAreNotKept() {
        await(history.recordPlayback(played("live", "5", 10, 100)));
        await(history.recordPlayback(played("movie", "", 10, 100)));
        QVERIFY(load().isEmpty());
        await(history.recordPlayback(played("movie", "7", -5, -1)));
        QCOMPARE(load()[0]["position"].get<qint64>(), 0);
        QCOMPARE(load()[0]["duration"].get<qint64>(), 0);
        PlaybackRecord blank = played("movie", "8", 1, 2);
        blank.title = QStringLiteral("  ");
        blank.year = QStringLiteral("1999");
        await(history.recordPlayback(blank));
        QCOMPARE(str(load()[0], "title"), std::string(""));
        QCOMPARE(str(load()[0], "year"), std::string("1999"));
    }

    void anEmptyScopeWritesNoScopeAndClearingHonoursIt() {
        await(history.record({{"stream_id", 1}}));
        useScope(nullptr, nullptr);
        await(history.record({{"stream_id", 2}}));
        QCOMPARE(str(load()[0], "scope"), std::string("<absent>"));
        const QString scoped = QStringLiteral("l:") + lineScopeKeyFor(QStringLiteral("http://alpha.test"), "amy");
        // With false, entries without a scope stay: entry 1 goes and entry 2 remains.
        await(history.clearWatchHistory(false, scoped));
        QCOMPARE(load().size(), 1);
        QCOMPARE(str(load()[0], "stream_id"), std::string("2"));
        await(history.record({{"stream_id", 3}, {"type", "live"}}));
        useScope("http://alpha.test", "amy");
        await(history.record({{"stream_id", 4}}));
        // With true, the entries without a scope go together with those of the given one, so 2, 3
        // and 4 all disappear.
        await(history.clearWatchHistory(true, scoped));
        QVERIFY(load().isEmpty());
        await(history.record({{"stream_id", 5}}));
        // No scope means the whole history. The stored value itself is then gone, which the next
        // check tells apart from an empty list.
        await(history.clearWatchHistory(true, std::nullopt));
        QVERIFY(!await(KeyValueStore().readStoredString(WatchHistoryService::storageKey())));
    }

    // Anything but an array counts as an empty history. Inside an array only the objects survive,
    // so the last row keeps one of its four elements.
    void unreadableStoredValues_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");
        QTest::newRow("an object") << "{\"stream_id\":\"1\"}" << 0;
        QTest::newRow("not JSON") << "[{" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("elements that are not objects") << "[1,\"x\",{\"stream_id\":\"1\"},null]" << 1;
    }
    void unreadableStoredValues() {
        QFETCH(QString, stored);
        QFETCH(int, count);
        await(KeyValueStore().writeStoredString(WatchHistoryService::storageKey(), stored));
        QCOMPARE(load().size(), count);
        await(history.record({{"stream_id", 9}}));
        // An unreadable value must not block recording: the new entry joins whatever could be
        // read.
        QCOMPARE(load().size(), count + 1);
    }

    // Each task changes the same stored list, so they must run one after another. The removal is
    // started last and has to find entry 1 already written, which leaves 3 in front of 2.
    void writesStartedInOneTurnAllLand() {
        auto a = startTask(history.record({{"stream_id", 1}}));
        auto b = startTask(history.recordPlayback(played("movie", "2", 10, 100)));
        auto c = startTask(history.record({{"stream_id", 3}}));
        auto d = startTask(history.changeWatchHistory([](HistoryEntries list) {
            // The id was recorded as the number 1 but is compared as text, because entries store
            // stream ids as text.
            list.removeIf([](const OrderedJson& e) { return e["stream_id"] == "1"; });
            return list;
        }));
        QTRY_VERIFY(a->done && b->done && c->done && d->done);
        const HistoryEntries list = load();
        QCOMPARE(list.size(), 2);
        QCOMPARE(str(list[0], "stream_id"), std::string("3"));
        QCOMPARE(str(list[1], "stream_id"), std::string("2"));
    }
};

KVIO_TEST_MAIN(WatchHistoryTest)
#include "test_watch_history.moc"
