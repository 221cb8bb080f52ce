// Home rows at scale, one run, ratios printed: the latest-movies row over
// 100,000 movies (first pick, then a memo hit) beside a full sort of the list
// by "added"; matching 100 curated entries against the 100,000 movies beside
// indexing every row by id; and a 100-item snapshot read back into ready rows.
#include "bench_main.h"
#include "catalog/catalog_row.h"
#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "screens/home/curated_home.h"
#include "screens/home/home_rows.h"
#include "screens/home/home_shelves_controller.h"
#include "screens/home/home_snapshot_store.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kvio;

namespace {

// An unset or non-numeric variable reads as 0, which max raises to 1, so the division below has a
// valid divisor. A scale of 10 gives 10,000 movies.
const int kScale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
const int kMovies = 100000 / kScale;

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

RowList makeMovies() {
    auto movies = std::make_shared<RowVector>();
    movies->reserve(kMovies);
    // At full size 7919 shares no factor with 100,000, so each row gets its own stamp: row 12 gets
    // 1600000000 + 95028, and row 13 wraps round to 1600000000 + 2947.
    for (int i = 0; i < kMovies; ++i) {
        // Stamps spread so the newest are scattered through the list.
        const qint64 added = 1600000000 + (qint64(i) * 7919) % kMovies;
        // The id goes in as a number, while the stamp and the category go in as text, so the full
        // sort further down has to parse the stamp of each row.
        movies->push_back(makeRow({{"stream_id", 100000 + i},
                                   {"name", CatalogValue(QStringLiteral("Movie title number %1").arg(i))},
                                   {"stream_icon", CatalogValue(QStringLiteral("http://img.test/p/%1.jpg").arg(i))},
                                   {"added", CatalogValue(QString::number(added))},
                                   {"category_id", CatalogValue(QString::number(i % 40))}}));
    }
    return movies;
}

QCoro::Task<> run() {
    const RowList movies = makeMovies();

    QElapsedTimer pickTimer;
    pickTimer.start();
    // This must be the first pick over this list, and the call after it must pass the same list
    // and type. Another pick made earlier would turn the first figure into a memo hit too.
    const HomeItems latest = latestItemsOf(movies, QStringLiteral("movie"));
    const double pickMs = msSince(pickTimer);
    QElapsedTimer memoTimer;
    memoTimer.start();
    const HomeItems again = latestItemsOf(movies, QStringLiteral("movie"));
    const double memoMs = msSince(memoTimer);

    QElapsedTimer sortTimer;
    sortTimer.start();
    // Reading and parsing the stamps is part of the sort's time, since a sort by "added" cannot do
    // without it. The raw pointers stay valid because movies holds the rows.
    std::vector<std::pair<qint64, const CatalogRow*>> sorted;
    sorted.reserve(movies->size());
    for (const RowPtr& row : *movies) {
        sorted.emplace_back(row->value(u"added").toText().toLongLong(), row.get());
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const double sortMs = msSince(sortTimer);

    QList<CuratedHomeItem> curated;
    for (int i = 0; i < 100; ++i) {
        CuratedHomeItem item;
        item.contentType = QStringLiteral("movie");
        // Steps of 997 spread the entries over the list. At full size the last is 100000 + 98703,
        // below the wrap, so the 100 ids are distinct.
        item.contentId = QString::number(100000 + (i * 997) % kMovies);
        // The order numbers run from 100 down to 1, the reverse of the order in which the entries
        // are appended.
        item.displayOrder = 100 - i;
        curated.append(item);
    }
    QElapsedTimer matchTimer;
    matchTimer.start();
    const CuratedMatch match = matchCuratedItems(curated, movies, nullptr);
    const double matchMs = msSince(matchTimer);
    QElapsedTimer indexTimer;
    indexTimer.start();
    QHash<QString, const CatalogRow*> index;
    index.reserve(movies->size());
    for (const RowPtr& row : *movies) {
        index.insert(row->value(u"stream_id").toText(), row.get());
    }
    const double indexMs = msSince(indexTimer);

    // A snapshot of 100 items (four rows of 25) read back into ready rows.
    const QString scope = QStringLiteral("p:bench");
    HomeRows rows;
    rows.scope = scope;
    HomeItems items;
    // at(i) needs 25 movies or more, which holds for scales up to 4000.
    for (int i = 0; i < 25; ++i) {
        items.append(homeMovieItem(*movies->at(i)));
    }
    rows.featured = rows.continueWatching = rows.movies = rows.series = HomeShelf::readyRow(items);
    HomeSnapshotStore store;
    // The write is awaited before the restore starts, and both use the same scope, so the refresh
    // has a finished snapshot to read.
    co_await store.writeHomeSnapshot(scope, homeSnapshotContent(rows, ParentalStore::instance(), scope));
    HomeShelvesController shelves;
    bool filled = false;
    // Connected before the refresh starts, so no change is missed. The flag latches: once the
    // movies row has had items, a later value without them does not clear it.
    QObject::connect(&shelves, &HomeShelvesController::valueChanged,
                     [&filled](const HomeRows& value) { filled = filled || value.movies.hasItems(); });
    QElapsedTimer restoreTimer;
    restoreTimer.start();
    HomeFeedSources never; // no loader answers: only the restore fills rows
    // Started detached and pumped by hand, so the clock stops when the movies row first has items
    // and not when the whole refresh ends.
    startDetached(shelves.refreshShelves(scope, never, false));
    while (!filled) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double restoreMs = msSince(restoreTimer);

    std::printf("movies %d\n", kMovies);
    // The 1e-6 floor keeps a time too short to measure from dividing by zero. MISMATCH is printed
    // when the memo's items differ from those of the first pick.
    std::printf("latest 20 movies: first pick %.2f ms, memo hit %.4f ms (%.0fx faster); full sort by added %.2f ms "
                "(the pick is %.1fx faster)%s\n",
                pickMs, memoMs, pickMs / std::max(memoMs, 1e-6), sortMs, sortMs / std::max(pickMs, 1e-6),
                latest == again ? "" : " MISMATCH");
    std::printf("match 100 curated entries: %.2f ms (%lld matched); index every row by id: %.2f ms (%.1fx)\n",
                matchMs, static_cast<long long>(match.movies.size()), indexMs, indexMs / std::max(matchMs, 1e-6));
    std::printf("100-item snapshot to ready rows: %.2f ms\n", restoreMs);
}

} // namespace

int main(int argc, char** argv) {
    return kvio::bench::runInFreshHome(argc, argv, [] { return run(); });
}
