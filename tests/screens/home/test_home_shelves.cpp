/*
 * Checks how the home page's rows are filled, refreshed, kept and saved, by running
 * HomeShelvesController over fake loaders. A FakeFeed holds the answer, failure or hold of each
 * source; a refresh pulls from it for one scope, and the test then reads the rows from value().
 * Time limits run on a fake clock that init() makes anew, while snapshot files are read and
 * written in worker threads, so waits on them poll or flush. Tests that hold a source open it
 * again before they end, so that the refresh waiting on it can finish.
 */
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_sort.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "home_test_support.h"
#include "net/resolve_types.h"
#include "screens/home/home_shelves_controller.h"
#include "screens/home/home_snapshot_store.h"
#include "support/fake_clock.h"
#include "support/flush_workers.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Movies (or series) with ids from first, newest first; without images when asked.
RowList catalogueRows(int count, int first = 1, bool images = true, bool series = false) {
    // The time of a row is 1000000 minus its index, so a rising id means an older row:
    // catalogueRows(3, 60) gives ids 60, 61 and 62 with times 1000000, 999999 and 999998. The text
    // goes through the catalogue decoder, so the tests meet rows in their decoded form.
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(first + i);
        out += (i ? "," : "") + QByteArray(series ? R"({"series_id":)" : R"({"stream_id":)") + id +
               R"(,"name":"Title )" + id + R"(","category_id":"7",")" + (series ? "cover" : "stream_icon") +
               R"(":")" + (images ? "img/" + id + ".png" : QByteArray()) + R"(",")" +
               (series ? "last_modified" : "added") + R"(":")" + QByteArray::number(1000000 - i) + "\"}";
    }
    return decodeCatalogBytes(out + "]", {}).list;
}

HomeItems items(const QString& type, int count, int first = 1) {
    HomeItems out;
    for (int i = 0; i < count; ++i) {
        out.append(HomeItem{{"type", type}, {"id", QString::number(first + i)}, {"image", "img"}});
    }
    return out;
}

QStringList idsOf(const HomeShelf& shelf) {
    QStringList out;
    for (const HomeItem& item : shelf.items) {
        // Going through QVariant turns a JSON number and a JSON string into the same text: 5 and
        // "5" both compare as "5". QJsonValue::toString() alone would give an empty string for the
        // number.
        out << item.value("id").toVariant().toString();
    }
    return out;
}

// The counter lives as long as the process, so no two calls give the same scope. A test that
// reused a scope could start from the snapshot file an earlier one left.
QString freshScope() {
    static int n = 0;
    return QStringLiteral("p:scope%1").arg(++n);
}

QString snapshotPath(const QString& scope) {
    return HomeSnapshotStore::homeSnapshotFile(scope);
}

// Puts raw text where the controller looks for the scope's snapshot, so the text may be damaged or
// of another version. It has to run before the scope's first refresh, which is when the file is
// read.
void writeSnapshot(const QString& scope, const QByteArray& text) {
    QFile file(snapshotPath(scope));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Runs a refresh to its end, moving the fake clock while it waits.
void refresh(HomeShelvesController& shelves, FakeClock& clock, const QString& scope, FakeFeed& feed,
             bool includeHistory = true) {
    Q_UNUSED(clock);
    auto done = startTask(shelves.refreshShelves(scope, feed.sources(), includeHistory));
    // The snapshot is read and written in a worker.
    QTRY_VERIFY(done->done);
}

// Holds every thread of the workers' pool until release(), so a worker's file
// read cannot end before the test lets it.
class BlockedPool {
public:
    // Starts one blocked job per pool thread and returns only when all of them are running. With a
    // limit of 4 threads, four jobs release m_started once each and acquire(4) lets the
    // constructor go on; work queued after that waits for release().
    BlockedPool() {
        m_threads = workerPool().maxThreadCount();
        for (int i = 0; i < m_threads; ++i) {
            workerPool().start([this] {
                m_started.release();
                m_gate.acquire();
            });
        }
        m_started.acquire(m_threads);
    }
    void release() {
        if (m_threads > 0) {
            // The exchange sets the count to zero, so a second call, such as the destructor's
            // after an explicit release(), adds no permits. The destructor's call matters when a
            // failed check leaves the test early: the pool would stay blocked for the tests that
            // follow.
            m_gate.release(std::exchange(m_threads, 0));
        }
    }
    ~BlockedPool() { release(); }

private:
    int m_threads = 0;
    QSemaphore m_started;
    QSemaphore m_gate;
};

// Runs work that is already due without moving time, so no time limit comes nearer. One step may
// queue the next, hence five rounds; work that goes through a worker needs a QTRY wait or
// flushWorkers() instead.
void settle(FakeClock& clock) {
    for (int i = 0; i < 5; ++i) {
        clock.advance(Millis(0));
        flushEvents();
    }
}

} // namespace

// The clock member is a pointer to a guard that itself acts as a pointer, which is why the tests
// write **m_clock for the clock and (*m_clock)-> for a call on it.
class HomeShelvesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;

private slots:
    // QtTest calls this before each test and each data row. The parental locks, the memo of latest
    // rows and the current catalogue scope outlive a test, so a lock or memo left by one could
    // otherwise change the rows of the next.
    void init() {
        m_clock = std::make_unique<ScopedFakeClock>();
        ParentalStore::instance().resetForTests();
        resetLatestRowMemo();
        setCurrentCatalogScope({});
    }
    void cleanup() { m_clock.reset(); }

    // Lists too long to read on the loop give the rows one pass there would:
    // the newest rows, wherever they lie in the list.
    void longListsGiveTheNewestRows() {
        HomeShelvesController shelves;
        FakeFeed feed;
        const int count = 8 * kLatestRowsOnCaller + 500;
        RowList movies = catalogueRows(count);
        RowList series = catalogueRows(count, 1, true, true);
        // The first half reversed: the newest end up in the second half.
        auto shuffled = [](const RowList& list) {
            auto out = std::make_shared<RowVector>(*list);
            // Only the indexes below size / 2 are reversed: ten rows would become 5 4 3 2 1 6 7 8
            // 9 10. The newest row, id 1, then sits just before the middle, and a pass that
            // stopped after the first rows would miss it.
            std::reverse(out->begin(), out->begin() + out->size() / 2);
            return RowList(out);
        };
        movies = shuffled(movies);
        series = shuffled(series);
        feed.movies.answer(movies);
        feed.series.answer(series);
        refresh(shelves, **m_clock, freshScope(), feed);
        QCOMPARE(shelves.value().movies.items, pickLatestItems(movies, "movie"));
        QCOMPARE(shelves.value().series.items, pickLatestItems(series, "series"));
        QStringList newest;
        // Comparing with pickLatestItems alone would pass if both sides were wrong in the same
        // way, so the ids are also spelled out: 1 to kLatestRowLimit, the rows with the largest
        // times.
        for (int id = 1; id <= kLatestRowLimit; ++id) {
            newest << QString::number(id);
        }
        QCOMPARE(idsOf(shelves.value().movies), newest);
    }

    void reloadFailures_data() {
        // The number picks the case in setFailure, and the reason is the text the row must carry.
        // A refused connection and a failed name lookup both end as "offline", an exception of no
        // known kind as "unknown".
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");
        QTest::newRow("catalogue failure kind") << 0 << "server";
        QTest::newRow("time limit") << 1 << "timeout";
        QTest::newRow("connection") << 2 << "offline";
        QTest::newRow("name lookup") << 3 << "offline";
        QTest::newRow("anything else") << 4 << "unknown";
    }
    void reloadFailures() {
        QFETCH(int, failure);
        QFETCH(QString, reason);
        HomeShelvesController shelves;
        FakeFeed feed;
        const QString scope = freshScope();
        feed.movies.answer(catalogueRows(25));
        refresh(shelves, **m_clock, scope, feed);
        QCOMPARE(idsOf(shelves.value().movies).size(), 20);

        const auto setFailure = [&](FakeSource<RowList>& source) {
            switch (failure) {
            case 0: source.fail(catalogFailure("server")); break;
            case 1: source.hold(); break;
            case 2: source.fail(std::make_exception_ptr(SocketError("Connection refused"))); break;
            case 3: source.fail(std::make_exception_ptr(HostLookupError("host.test", "nxdomain"))); break;
            default: source.fail(std::make_exception_ptr(std::runtime_error("odd"))); break;
            }
        };
        setFailure(feed.movies);
        setFailure(feed.series);
        auto done = startTask(shelves.refreshShelves(scope, feed.sources(), true));
        if (failure == 1) {
            // Nothing gives up before the lists' own limit.
            (*m_clock)->advance(Millis(174000));
            settle(**m_clock);
            // At 174 s the limit of 175 s is still one second away and the old row counts as
            // current; the next advance reaches it.
            QVERIFY(!shelves.value().movies.stale);
            (*m_clock)->advance(Millis(1000));
        }
        QTRY_VERIFY(done->done);
        const HomeShelf movies = shelves.value().movies;
        // Items from the first refresh outweigh the failure: the state stays ready, and the
        // failure shows only in stale and reason.
        QCOMPARE(movies.state, ShelfState::ready);
        QVERIFY(movies.stale);
        QCOMPARE(movies.reason, std::optional(reason));
        QCOMPARE(idsOf(movies).size(), 20);
        // A row that never had items becomes an error row.
        QCOMPARE(shelves.value().series.state, ShelfState::error);
        QCOMPARE(shelves.value().series.reason, std::optional(reason));
        feed.openAll();
        settle(**m_clock);
    }

    // Lists served from the caches while the provider cannot be reached are
    // saved content: every row with items says so until it is reached again.
    void unreachableProviderMarksCachedRowsStale() {
        HomeShelvesController shelves;
        FakeFeed feed;
        const QString scope = freshScope();
        feed.movies.answer(catalogueRows(25));
        refresh(shelves, **m_clock, scope, feed);
        QVERIFY(!shelves.value().movies.stale);
        QCOMPARE(shelves.value().series.state, ShelfState::empty);

        shelves.setProviderUnreachable(QStringLiteral("offline"));
        QVERIFY(shelves.value().movies.stale);
        QCOMPARE(shelves.value().movies.reason, std::optional<QString>("offline"));
        QVERIFY(shelves.value().featured.stale); // the fallback items came from those movies
        QVERIFY(!shelves.value().series.stale);  // nothing shown, nothing stale
        // A reload from the caches still answers: the rows stay stale.
        refresh(shelves, **m_clock, scope, feed);
        QVERIFY(shelves.value().movies.stale);
        QCOMPARE(idsOf(shelves.value().movies).size(), 20);

        // The feed gives the same answers as before and only the flag changes, so the stale marks
        // cannot have come from the lists themselves.
        shelves.setProviderUnreachable(std::nullopt);
        refresh(shelves, **m_clock, scope, feed);
        QVERIFY(!shelves.value().movies.stale);
        QVERIFY(!shelves.value().featured.stale);
        feed.openAll();
        settle(**m_clock);
    }

    void featuredRow_data() {
        QTest::addColumn<int>("matchedMovies");
        QTest::addColumn<int>("matchedSeries");
        QTest::addColumn<bool>("movieImages");
        QTest::addColumn<QStringList>("featured");
        QTest::addColumn<bool>("curated");
        // The row takes at most five curated items, movies first: 8 + 4 gives five movies and no
        // series, 2 + 4 gives both movies and the first three series. Ids from 101 are curated
        // movies, from 201 curated series, and from 1 catalogue movies.
        QTest::newRow("8 + 4 matched: 5 movies") << 8 << 4 << true << QStringList{"101", "102", "103", "104", "105"}
                                                  << true;
        QTest::newRow("2 + 4 matched: movies then series")
            << 2 << 4 << true << QStringList{"101", "102", "201", "202", "203"} << true;
        QTest::newRow("nothing curated: 3 newest movies with a picture")
            << 0 << 0 << true << QStringList{"1", "2", "3"} << false;
        QTest::newRow("nothing curated, no pictures: empty") << 0 << 0 << false << QStringList{} << false;
    }
    void featuredRow() {
        QFETCH(int, matchedMovies);
        QFETCH(int, matchedSeries);
        QFETCH(bool, movieImages);
        QFETCH(QStringList, featured);
        QFETCH(bool, curated);
        HomeShelvesController shelves;
        FakeFeed feed;
        feed.movies.answer(catalogueRows(10, 1, movieImages));
        feed.curated.answer(CuratedMatch{items("movie", matchedMovies, 101), items("series", matchedSeries, 201)});
        refresh(shelves, **m_clock, freshScope(), feed);
        QCOMPARE(idsOf(shelves.value().featured), featured);
        QCOMPARE(shelves.value().featuredIsCurated, curated);
        QCOMPARE(shelves.value().featured.state, featured.isEmpty() ? ShelfState::empty : ShelfState::ready);
    }

    void curatedThatEmptiesGivesWayToTheFallback() {
        HomeShelvesController shelves;
        FakeFeed feed;
        const QString scope = freshScope();
        feed.movies.answer(catalogueRows(10));
        feed.curated.answer(CuratedMatch{items("movie", 2, 101), {}});
        refresh(shelves, **m_clock, scope, feed);
        QVERIFY(shelves.value().featuredIsCurated);

        QList<HomeShelf> seen;
        // Records the featured row at every change, because the state between the curated items
        // and the fallback is gone by the time the refresh ends.
        connect(&shelves, &HomeShelvesController::valueChanged, this,
                [&seen](const HomeRows& rows) { seen.append(rows.featured); });
        feed.curated.answer(CuratedMatch{});
        refresh(shelves, **m_clock, scope, feed);
        // The row has to pass through empty: the curated items go first, and then the three newest
        // movies take their place.
        QVERIFY(std::any_of(seen.begin(), seen.end(), [](const HomeShelf& s) { return s.state == ShelfState::empty; }));
        QCOMPARE(idsOf(shelves.value().featured), (QStringList{"1", "2", "3"}));
        QVERIFY(!shelves.value().featuredIsCurated);

        // The stand-in is kept over an empty or failed curated answer.
        feed.curated.fail(catalogFailure("offline"));
        refresh(shelves, **m_clock, scope, feed);
        QCOMPARE(idsOf(shelves.value().featured), (QStringList{"1", "2", "3"}));
        QCOMPARE(shelves.value().featured.state, ShelfState::ready);
        QVERIFY(!shelves.value().featured.stale);
    }

    void storedCuratedShowsBeforeTheFetch() {
        HomeShelvesController shelves;
        FakeFeed feed;
        feed.stored.answer(CuratedMatch{items("movie", 1, 301), {}});
        feed.curated.hold();
        feed.movies.hold();
        auto done = startTask(shelves.refreshShelves(freshScope(), feed.sources(), true));
        QTRY_COMPARE(idsOf(shelves.value().featured), QStringList{"301"});
        // The fetch must have begun before the clock moves, since its 20 s count from there.
        QTRY_COMPARE(feed.curated.calls, 1);
        QVERIFY(shelves.value().featuredIsCurated);
        // The fetch's own 20 s limit fails the loader; the stored items stay.
        (*m_clock)->advance(Millis(20000));
        settle(**m_clock);
        QCOMPARE(idsOf(shelves.value().featured), QStringList{"301"});
        feed.openAll();
        QTRY_VERIFY(done->done);
    }

    void overlappingRefreshesShareEachLoader() {
        HomeShelvesController shelves;
        FakeFeed feed;
        const QString scope = freshScope();
        feed.movies.hold();
        auto first = startTask(shelves.refreshShelves(scope, feed.sources(), true));
        settle(**m_clock);
        auto second = startTask(shelves.refreshShelves(scope, feed.sources(), true));
        QTRY_COMPARE(feed.movies.calls, 1);
        settle(**m_clock);
        // The second refresh came while the movies loader was held, so it must not start a call of
        // its own: the count stays at 1 even after settling.
        QCOMPARE(feed.movies.calls, 1);
        feed.movies.open(catalogueRows(3));
        QTRY_VERIFY(first->done && second->done);
        // Asked for again while it ran: it went once more, never alongside itself.
        QCOMPARE(feed.movies.calls, 2);
        QCOMPARE(feed.movies.mostAtOnce, 1);
        QCOMPARE(feed.series.mostAtOnce, 1);
        QVERIFY(feed.series.calls <= 2);
    }

    void aScopeSwitchDropsTheOldRows() {
        HomeShelvesController shelves;
        FakeFeed old;
        FakeFeed fresh;
        const QString a = freshScope();
        const QString b = freshScope();
        old.movies.hold();
        auto oldRun = startTask(shelves.refreshShelves(a, old.sources(), true));
        settle(**m_clock);
        auto oldWait = startTask(shelves.whenHomeRowsSettled(a, false));
        fresh.movies.answer(catalogueRows(2, 50));
        auto newRun = startTask(shelves.refreshShelves(b, fresh.sources(), true));
        settle(**m_clock);
        // Once the scope has changed, the rows this wait was for will not come, so it ends with
        // false and does not hang.
        QVERIFY(oldWait->done);
        QCOMPARE(oldWait->value, std::optional(false));
        QTRY_VERIFY(newRun->done);
        // The old list answers last on purpose: were it taken, ids 1 and 2 would replace 50 and
        // 51. The old refresh still runs to its end.
        old.movies.open(catalogueRows(2, 1));
        QTRY_VERIFY(oldRun->done);
        QCOMPARE(shelves.value().scope, b);
        QCOMPARE(idsOf(shelves.value().movies), (QStringList{"50", "51"}));
        QVERIFY(await(shelves.whenHomeRowsSettled(b, true)));
    }

    void settledWaitFollowsTheSeriesFlag() {
        HomeShelvesController shelves;
        FakeFeed feed;
        const QString scope = freshScope();
        feed.series.hold();
        feed.movies.hold();
        auto run = startTask(shelves.refreshShelves(scope, feed.sources(), true));
        auto withSeries = startTask(shelves.whenHomeRowsSettled(scope, true));
        auto again = startTask(shelves.whenHomeRowsSettled(scope, true));
        // A wait with another flag replaces the pending one.
        auto withoutSeries = startTask(shelves.whenHomeRowsSettled(scope, false));
        QTRY_VERIFY(withSeries->done && again->done);
        // Both waits with the series flag are ended with false by the one without it, so a caller
        // has to read the value: being done does not by itself mean that the rows have settled.
        QCOMPARE(withSeries->value, std::optional(false));
        QCOMPARE(again->value, std::optional(false));
        QTRY_COMPARE(feed.movies.calls, 1);
        QVERIFY(!withoutSeries->done);
        feed.movies.open(catalogueRows(2));
        QTRY_COMPARE(withoutSeries->value, std::optional(true));
        auto seriesWait = startTask(shelves.whenHomeRowsSettled(scope, true));
        settle(**m_clock);
        QVERIFY(!seriesWait->done);
        feed.openAll();
        QTRY_VERIFY(run->done);
        // The waiter resumes on a later turn than the refresh's end.
        QTRY_COMPARE(seriesWait->value, std::optional(true));
    }

    void continueWatchingOffReadsNoHistory() {
        HomeShelvesController shelves;
        FakeFeed feed;
        feed.history.answer(items("movie", 30));
        refresh(shelves, **m_clock, freshScope(), feed, false);
        // Turned off means not asked, which the call count shows; an empty row alone could also
        // come from an answer that was thrown away.
        QCOMPARE(feed.history.calls, 0);
        QCOMPARE(shelves.value().continueWatching.state, ShelfState::empty);
        refresh(shelves, **m_clock, freshScope(), feed, true);
        QCOMPARE(shelves.value().continueWatching.items.size(), 20);
    }

    void snapshotWritesOnlyChanges() {
        HomeShelvesController shelves;
        FakeFeed feed;
        const QString scope = freshScope();
        feed.movies.answer(catalogueRows(4));
        HomeItems history = items("movie", 2, 900);
        history[0].insert("position", 60);
        feed.history.answer(history);
        refresh(shelves, **m_clock, scope, feed);
        QFile file(snapshotPath(scope));
        QTRY_VERIFY(file.exists());
        const QDateTime old = QDateTime::currentDateTime().addDays(-1);
        // The time stamp serves as the mark: it is set a day back, so a later write shows.
        // setFileTime() needs an open file, and ReadWrite opens it without emptying it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        file.close();

        refresh(shelves, **m_clock, scope, feed);
        // A write, were there one, would have ended in its worker.
        QVERIFY(flushWorkers());
        QCOMPARE(QFileInfo(file).lastModified(), old);

        history[0].insert("position", 61);
        feed.history.answer(history);
        refresh(shelves, **m_clock, scope, feed);
        // A QFileInfo caches what it has read, so each try builds a new one.
        QTRY_VERIFY(QFileInfo(file).lastModified() != old);
        const QJsonObject saved = QJsonDocument::fromJson([&] {
                                      QFile in(file.fileName());
                                      in.open(QIODevice::ReadOnly);
                                      return in.readAll();
                                  }())
                                      .object();
        QCOMPARE(saved.value("v").toInt(), 1);
        QCOMPARE(saved.value("cw").toArray().first().toObject().value("position").toInt(), 61);
        QCOMPARE(saved.value("movies").toArray().size(), 4);
        QCOMPARE(saved.value("curated").toBool(), false);
    }

    void theFolderKeepsEightFiles() {
        QDir(HomeSnapshotStore::snapshotFolder()).removeRecursively();
        HomeShelvesController shelves;
        FakeFeed feed;
        feed.movies.answer(catalogueRows(1));
        QStringList paths;
        const QDateTime base = QDateTime::currentDateTime().addDays(-2);
        for (int i = 0; i < 9; ++i) {
            const QString scope = freshScope();
            refresh(shelves, **m_clock, scope, feed);
            QTRY_VERIFY(QFile::exists(snapshotPath(scope)));
            QFile file(snapshotPath(scope));
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Each file gets a time one minute after the one before it, all about two days back.
            // The first is then plainly the oldest, where real writes could share a time stamp.
            // The ninth write finds eight older files, and the first scope's has to go.
            QVERIFY(file.setFileTime(base.addSecs(60 * i), QFileDevice::FileModificationTime));
            paths << file.fileName();
        }
        QTRY_VERIFY(!QFile::exists(paths.first()));
        const QStringList left = QDir(HomeSnapshotStore::snapshotFolder()).entryList({"*.json"}, QDir::Files);
        QCOMPARE(left.size(), 8);
        QVERIFY(QFile::exists(paths.last()));
        QCOMPARE(QFileInfo(paths.last()).fileName().size(), 25);
    }

    void restoreFillsOnlyLoadingRows_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("restored");
        // One text covers several cases: 7 is no object and is skipped, movie 2 lies in category
        // 9, which the test locks, and series is an object where a list belongs. So movie 1 and
        // the featured 301 are restored, and the series row goes on loading.
        const QByteArray good = R"({"v":1,"curated":true,"featured":[{"type":"movie","id":"301"}],"cw":[],
            "movies":[{"type":"movie","id":"1"},7,{"type":"movie","id":"2","category_id":"9"}],"series":{"x":1}})";
        QTest::newRow("version 1") << good << true;
        QTest::newRow("version 2") << QByteArray(good).replace(R"("v":1)", R"("v":2)") << false;
        QTest::newRow("an array") << QByteArray(R"([{"v":1}])") << false;
        QTest::newRow("not JSON") << QByteArray("{\"v\":1,") << false;
    }
    void restoreFillsOnlyLoadingRows() {
        QFETCH(QByteArray, text);
        QFETCH(bool, restored);
        const QString scope = freshScope();
        writeSnapshot(scope, text);
        setCurrentCatalogScope(scope);
        // The lock is in force before the snapshot is read: a file saved before a category was
        // locked must not bring its items back.
        lockCategory(scope, "movie", "9");
        HomeShelvesController shelves;
        FakeFeed feed;
        // The loaders that could fill these rows are held, so what shows before they open can come
        // only from the file.
        feed.movies.hold();
        feed.curated.hold();
        feed.series.hold();
        auto run = startTask(shelves.refreshShelves(scope, feed.sources(), true));
        QTRY_VERIFY(feed.movies.calls == 1);
        settle(**m_clock);
        const HomeRows rows = shelves.value();
        if (restored) {
            QCOMPARE(idsOf(rows.movies), QStringList{"1"});
            QVERIFY(!rows.movies.stale);
            QCOMPARE(idsOf(rows.featured), QStringList{"301"});
            QVERIFY(rows.featuredIsCurated);
            QVERIFY(rows.series.isLoading());
        } else {
            QVERIFY(rows.movies.isLoading() && rows.featured.isLoading());
        }
        feed.movies.open(catalogueRows(2, 40));
        feed.openAll();
        QTRY_VERIFY(run->done);
        QCOMPARE(idsOf(shelves.value().movies), (QStringList{"40", "41"}));
        ParentalStore::instance().resetForTests();
    }

    void aLoaderThatAnswersFirstKeepsItsRow() {
        const QString scope = freshScope();
        writeSnapshot(scope, R"({"v":1,"movies":[{"type":"movie","id":"1"}],"series":[{"type":"series","id":"5"}]})");
        HomeShelvesController shelves;
        FakeFeed feed;
        feed.series.hold();
        feed.movies.answer(catalogueRows(2, 60));
        // The first refresh reads the file in a worker; the second one does
        // not read it again and its movies answer meanwhile.
        BlockedPool pool;
        auto first = startTask(shelves.refreshShelves(scope, feed.sources(), true));
        auto second = startTask(shelves.refreshShelves(scope, feed.sources(), true));
        settle(**m_clock);
        QCOMPARE(idsOf(shelves.value().movies), (QStringList{"60", "61"}));
        QVERIFY(shelves.value().series.isLoading());
        pool.release();
        // Series are still held, so item 5 can have come only from the file, which fills the row
        // that is still loading and leaves the answered movies alone.
        QTRY_VERIFY(!shelves.value().series.isLoading());
        QCOMPARE(idsOf(shelves.value().movies), (QStringList{"60", "61"}));
        QCOMPARE(idsOf(shelves.value().series), QStringList{"5"});
        feed.openAll();
        QTRY_VERIFY(first->done && second->done);
    }

    void anEmptyScopeTouchesNoFile() {
        QDir(HomeSnapshotStore::snapshotFolder()).removeRecursively();
        HomeShelvesController shelves;
        FakeFeed feed;
        feed.movies.answer(catalogueRows(3));
        refresh(shelves, **m_clock, QString(), feed);
        // Flushing the workers first is what makes the empty folder below count as proof: a write
        // still queued would otherwise go unseen. The rows themselves load as usual without a
        // scope.
        QVERIFY(flushWorkers());
        QCOMPARE(shelves.value().movies.items.size(), 3);
        QVERIFY(QDir(HomeSnapshotStore::snapshotFolder()).entryList(QDir::Files).isEmpty());
    }
};

KVIO_TEST_MAIN(HomeShelvesTest)
#include "test_home_shelves.moc"
