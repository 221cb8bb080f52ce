// The catalogue's reads over a large line: a live category's first rows cold
// (network), from the list on disk and from memory, beside the bare filtered
// request; the app's path over 100,000 movies (the index its decoding worker
// built looked up, all movies and one category opened, the search list made
// in pieces, a new list installed over the old one, each with the loop's
// longest block); the category index, the counts and the search list built on
// the caller's thread (build and memo hit) beside one bare pass reading
// "category_id"; and the longest block of the event loop during the first
// load and a manual refresh. The provider runs on loopback.
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_line.h"
#include "catalog/catalog_repository.h"
#include "catalog/provider_action_source.h"
#include "core/clock.h"
#include "core/detached.h"
#include "net/http_client.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrlQuery>

#include "bench_provider.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace kvio;
using kvio::bench::BenchLine;
using kvio::bench::BenchSource;
using kvio::bench::LoopWatch;

namespace {

// An unset or non-numeric variable reads as 0, which the max turns into 1, so the full sizes are
// the default and no division is by zero. With KVIO_BENCH_SCALE=10 the run has 10,000 movies,
// 2,000 channels and 2,000 series.
const int kScale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
const int kMovies = 100000 / kScale;
const int kChannels = 20000 / kScale;
const int kSeriesCount = 20000 / kScale;
// Not scaled, so a smaller run thins each category instead of dropping some: 20,000 channels over
// 200 categories average 100, at scale 10 only 10.
constexpr int kLiveCategories = 200;

// Milliseconds per call, averaged over repeat calls under one timer. Repeats suit calls too short
// to time singly; a call that fills a memo needs the default of 1, or its cost would be averaged
// with the hits that follow.
template <typename F> double msOf(F&& f, int repeat = 1) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeat; ++i) {
        f();
    }
    return timer.nsecsElapsed() / 1e6 / repeat;
}

// The function is taken by value because a lambda coroutine reads its captures through the closure
// object: this copy lives in the coroutine's frame until the work is done. The time is wall time,
// so it includes whatever else the loop ran while the work was suspended.
QCoro::Task<double> timed(std::function<QCoro::Task<>()> work) {
    QElapsedTimer timer;
    timer.start();
    co_await work();
    co_return timer.nsecsElapsed() / 1e6;
}

// Polls by suspending for 5 ms at a time, so the event loop keeps running the work being waited
// for. It has no time limit: the condition has to come true at some point.
QCoro::Task<> waitFor(std::function<bool()> done) {
    while (!done()) {
        co_await appClock().sleep(Millis(5));
    }
}

// The base address is a value, not a reference, since the caller's temporary is gone once this
// coroutine first suspends.
QCoro::Task<> run(QString base) {
    // One line serves both repositories below, so the second looks under the same scope key for
    // what the first one saved.
    const auto line = std::make_shared<BenchLine>(base);
    BenchSource source(base);
    // The home directory has a fixed path, so lists from an earlier run may still be there. They
    // go first, or the cold figure could come from disk.
    QDir(catalogDirectory(line->lineScopeKey())).removeRecursively();

    // The bare filtered request: one GET and its decode.
    const double bare = co_await timed([&source]() -> QCoro::Task<> {
        // Category 7 is also the one the cold read below asks for, so the two times differ by the
        // repository's own work and not by the answer.
        const HttpResponse response = co_await source.requestProviderAction(
            QStringLiteral("get_live_streams"), {{QStringLiteral("category_id"), QStringLiteral("7")}}, Millis(10000));
        co_await decodeCatalogJson(response.body);
    });

    // Kept outside the blocks because the summary is printed after both repositories are gone.
    double cold = 0;
    double firstLoadBlock = 0;
    double refreshBlock = 0;
    {
        CatalogRepository repo(line, {.actionSource = &source});
        co_await repo.startCatalogRepository();
        // This read has to come before the bulk load below, while neither memory nor disk holds a
        // list that could answer it.
        cold = co_await timed([&repo]() -> QCoro::Task<> { co_await repo.loadLiveCategoryChannels("7"); });
        LoopWatch watch;
        watch.start();
        co_await repo.initLiveDataFromCache();
        // Either outcome ends the wait. Accepting only "ready" would leave the bench polling
        // forever after a failed load.
        co_await waitFor([&repo] {
            return repo.loadState().value("series") == "ready" || repo.loadState().value("series") == "failed";
        });
        firstLoadBlock = watch.stop();
        watch.start();
        const bool refreshed = co_await repo.refreshCatalogManually();
        refreshBlock = watch.stop();
        std::printf("manual refresh: %s\n", refreshed ? "ok" : "failed");
        co_await repo.queueCategoriesSave();
        repo.dispose();
    }
    double fromDisk = 0;
    double fromMemory = 0;
    {
        // A second repository starts with nothing of the first one's memory. Its disk cache is
        // loaded before the timer starts, so the disk figure covers the category read alone.
        CatalogRepository repo(line, {.actionSource = &source});
        co_await repo.ensureDiskCacheLoaded();
        // The same category is read twice, and only the order separates the figures: the first
        // read brings the rows in, the second finds them there.
        fromDisk = co_await timed([&repo]() -> QCoro::Task<> { co_await repo.loadLiveCategoryChannels("9"); });
        fromMemory = co_await timed([&repo]() -> QCoro::Task<> { co_await repo.loadLiveCategoryChannels("9"); });

        // Both lists are awaited before they are taken, because the code from here on dereferences
        // them.
        co_await repo.awaitDiskLoad(QStringLiteral("get_vod_streams"));
        co_await repo.awaitDiskLoad(QStringLiteral("get_series"));
        const RowList movies = repo.listFor(QStringLiteral("get_vod_streams"));
        const RowList live = repo.listFor(QStringLiteral("get_live_streams"));
        std::printf("lists: %lld movies, %lld channels\n", qint64(movies->size()), qint64(live->size()));
        // The key is resolved once, outside the pass, so the loop pays for the field lookup and
        // not for finding the key's id.
        const RowKeyId key = rowKeyId(u"category_id");
        // The yardstick for the builds: one visit per row and one field turned into text. Null
        // rows and rows without the field add nothing.
        const auto barePass = [key](const RowList& rows) {
            qint64 n = 0;
            for (const RowPtr& row : *rows) {
                if (CatalogField value = row ? row->find(key) : nullptr) {
                    n += value->toText().size();
                }
            }
            return n;
        };
        // Being volatile, the sink makes each pass's result count as used, so the compiler can't
        // drop the loop being timed.
        volatile qint64 sink = 0;
        const double passMovies = msOf([&] { sink = sink + barePass(movies); }, 5);
        const double passLive = msOf([&] { sink = sink + barePass(live); }, 5);
        // Both ratios divide by the bare pass. With a pass of 10 ms, a build of 30 ms prints 3.00x
        // and a hit of 0.001 ms prints 0.00010x.
        const auto report = [](const char* what, double build, double hit, double pass) {
            std::printf("%-34s build %8.2f ms (%5.2fx bare pass)  memo hit %8.4f ms (%7.5fx)\n", what, build,
                        build / pass, hit, hit / pass);
        };
        // Each build follows a list install, so no memo can serve it.
        const auto rebuild = [&repo](const QString& action, const RowList& rows) { repo.setBulkList(action, rows); };
        std::printf("bare pass reading category_id: movies %.2f ms, channels %.2f ms\n", passMovies, passLive);
        // The app's path first: the lists from their files come with the index
        // their decoding worker built, so the loop only looks it up.
        {
            // Has to run before any setBulkList call below: a list installed that way comes
            // without its index, and this would then time a build instead of a lookup.
            const double lookup = msOf([&] { repo.categoryIndexFor("vod", movies); });
            const double counts = msOf([&] { repo.categoryItemCounts("vod"); });
            // Runs the build on this thread, outside the repository, only to learn what it costs;
            // the result is thrown away.
            const double inWorker = msOf([&] { buildCategoryIndex(*movies); });
            std::printf("app path, movies from their file: index on the loop %.3f ms, counts %.3f ms (the decoding "
                        "worker built it in %.1f ms, %.2fx bare pass, off the loop)\n",
                        lookup, counts, inWorker, inWorker / passMovies);
            LoopWatch watch;
            watch.start();
            // The total and the longest block answer different questions: the open may take long
            // over many turns of the loop while no single turn holds it up.
            const double open = co_await timed([&repo]() -> QCoro::Task<> {
                co_await repo.loadCategoryItems(QStringLiteral("__all__"), QStringLiteral("vod"));
            });
            const double openBlock = watch.stop();
            watch.start();
            const double category = co_await timed([&repo]() -> QCoro::Task<> {
                co_await repo.loadCategoryItems(QStringLiteral("3"), QStringLiteral("vod"));
            });
            const double categoryBlock = watch.stop();
            std::printf("app path, opening all %lld movies: %.1f ms (longest loop block %.1f ms); one category: %.2f "
                        "ms (block %.1f ms)\n",
                        qint64(movies->size()), open, openBlock, category, categoryBlock);
            watch.start();
            const double search = co_await timed([&repo]() -> QCoro::Task<> { co_await repo.loadMoviesForSearch(); });
            const double searchBlock = watch.stop();
            std::printf("app path, the search list of the movies made in pieces: %.1f ms (%.2fx bare pass), longest "
                        "loop block %.1f ms\n",
                        search, search / passMovies, searchBlock);
            // A refresh's install: the replaced list is freed by a worker.
            RowList fresh = decodeCatalogBytes(kvio::bench::streams(kMovies, 40, "Movie"), {}).list;
            // The new list is decoded before the watch starts, so the decode doesn't count as a
            // block of the install.
            watch.start();
            const double install = msOf([&] { repo.setBulkList(QStringLiteral("get_vod_streams"), fresh); });
            // Gives the loop time to turn after the install, so that the watch, stopped only in
            // the print below, also sees work the install left for later.
            co_await appClock().sleep(Millis(50));
            std::printf("app path, installing a new list of %lld movies over the old one: %.2f ms on the loop "
                        "(longest block %.1f ms)\n",
                        qint64(fresh->size()), install, watch.stop());
            // Puts the first list back, since the builds below are compared with the bare pass
            // made over that list.
            repo.setBulkList(QStringLiteral("get_vod_streams"), movies);
            fresh.reset();
        }
        std::printf("builds on the caller's thread (a list installed without its index), as before:\n");
        rebuild(QStringLiteral("get_vod_streams"), movies);
        report("categoryIndexFor (movies)", msOf([&] { repo.categoryIndexFor("vod", movies); }),
               msOf([&] { repo.categoryIndexFor("vod", movies); }, 100), passMovies);
        rebuild(QStringLiteral("get_live_streams"), live);
        report("categoryIndexFor (channels)", msOf([&] { repo.categoryIndexFor("live", live); }),
               msOf([&] { repo.categoryIndexFor("live", live); }, 100), passLive);
        rebuild(QStringLiteral("get_vod_streams"), movies);
        report("categoryItemCounts (movies)", msOf([&] { repo.categoryItemCounts("vod"); }),
               msOf([&] { repo.categoryItemCounts("vod"); }, 100), passMovies);
        rebuild(QStringLiteral("get_vod_streams"), movies);
        report("buildSearchItems (movies)", msOf([&] { repo.queries().buildSearchItems(movies, "vod"); }),
               msOf([&] { repo.pickSectionList("vod"); }, 100), passMovies);
        rebuild(QStringLiteral("get_live_streams"), live);
        report("buildSearchItems (channels)", msOf([&] { repo.queries().buildSearchItems(live, "live"); }),
               msOf([&] { repo.pickSectionList("live"); }, 100), passLive);
        // What a refresh pays on the loop when a new list replaces the old one.
        {
            RowList dropped = decodeCatalogBytes(kvio::bench::streams(kMovies, 40, "Movie"), {}).list;
            std::printf("releasing a replaced list of %lld movies on the loop: %.1f ms\n", qint64(dropped->size()),
                        msOf([&] { dropped.reset(); }));
        }
        repo.dispose();
    }
    // Each ratio is against the bare request: a cold read of 30 ms beside a request of 20 ms
    // prints 1.50x.
    std::printf("first rows of a live category: cold %.1f ms (%.2fx the bare filtered request %.1f ms), from disk "
                "%.1f ms (%.2fx), from memory %.3f ms (%.4fx)\n",
                cold, cold / bare, bare, fromDisk, fromDisk / bare, fromMemory, fromMemory / bare);
    std::printf("event loop: longest block %.1f ms during the first load, %.1f ms during a manual refresh (goal: under "
                "50 ms)\n",
                firstLoadBlock, refreshBlock);
    // Ends the exec() call in main, which would otherwise keep the process running after the last
    // figure.
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    // Set before the application and the catalogue code start, so the bench's files stay out of
    // the user's own home.
    qputenv("KESTRIVIO_HOME", QByteArray("/tmp/kestrivio-bench-queries"));
    QCoreApplication app(argc, argv);
    // Lives in main, so it outlasts exec() and answers for as long as the run can ask.
    const kvio::bench::LoopbackProvider provider({.channels = kChannels,
                                                  .liveCategories = kLiveCategories,
                                                  .movies = kMovies,
                                                  .vodCategories = 40,
                                                  .series = kSeriesCount,
                                                  .seriesCategories = 40});
    std::printf("provider: %d channels in %d categories, %d movies, %d series\n", kChannels, kLiveCategories, kMovies,
                kSeriesCount);
    // Starts the run from inside the event loop. Started before exec(), a run that ended early
    // would call quit() with no loop to stop, and exec() would then never return.
    QTimer::singleShot(0, [&provider] { startDetached(run(provider.origin())); });
    app.exec();
    return 0;
}
