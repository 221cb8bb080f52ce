// Home's first paint at scale, one run, ratios printed: the main screen as
// the program builds it, offscreen at 1920x1080, over a real catalogue
// repository asking a loopback provider for 100,000 movies and 20,000
// channels, beside the same over 1,000 movies and 200 channels. Each size
// opens twice: cold (no catalogue files, no Home snapshot: the lists come
// from the provider) and then from the snapshot and the files the cold run
// left, as a restart finds them. Timed from pushing the screen on a window
// already shown to the first paint of a card of the latest movies row, with
// the event loop's longest stall (a 1 ms probe timer) until then and until
// every list and row settled. A first small opening, reported apart, takes
// the process's own first costs.
#include "bench_main_world.h"
#include "bench_waits.h"

#include "catalog/catalog_files.h"
#include "catalog/catalog_scope.h"
#include "screens/home/home_content_card.h"
#include "screens/home/home_snapshot_store.h"

#include <QDir>

#include <algorithm>
#include <cstdio>

using namespace kvio;
using kvio::bench::FirstPaint;
using kvio::bench::LoopWatch;
using kvio::bench::MainWorld;

namespace {

struct Size {
    int movies = 0;
    int channels = 0;
};

struct Opening {
    double firstPaint = -1;
    double stallToPaint = 0;
    double settled = -1;
    double stallToSettled = 0;
    int cards = 0;
};

bool isLatestMoviesCard(QWidget* widget) {
    auto* card = qobject_cast<HomeContentCard*>(widget);
    return card && card->focusKey().startsWith(QLatin1String("home_movies_"));
}

Opening openHome(bench::BenchWindow& window, const QString& base, bool cold) {
    Opening run;
    QElapsedTimer clock;
    FirstPaint probe;
    LoopWatch watch(1);
    clock.start();
    probe.arm(isLatestMoviesCard, &clock);
    watch.start();
    MainWorld world(window, base);
    if (bench::runUntil([&] { return probe.painted(); }, 180000)) {
        run.firstPaint = double(probe.at()) / 1e6;
    }
    run.stallToPaint = watch.longest();
    // A warm start finds its lists fresh and reads them when asked: only a
    // cold one waits for all of them.
    const auto settled = [&world, cold] {
        HomeFeed* feed = homeFeedOf(world.screen().state());
        return (!cold || world.listsSettled()) && feed && feed->homeRowsLoaded();
    };
    if (bench::runUntil(settled, 180000)) {
        run.settled = double(clock.nsecsElapsed()) / 1e6;
    }
    // What follows the last row: the snapshot's write, the lists' files.
    if (CatalogRepository* repo = world.repository()) {
        bool saved = false;
        QCoro::Task<> save = [](CatalogRepository* r, bool* done) -> QCoro::Task<> {
            co_await r->queueCategoriesSave();
            *done = true;
        }(repo, &saved);
        bench::runUntil([&saved] { return saved; }, 60000);
    }
    bench::idleFor(500);
    run.stallToSettled = watch.stop();
    for (HomeContentCard* card : world.screen().findChildren<HomeContentCard*>()) {
        run.cards += isLatestMoviesCard(card) && card->isVisible() ? 1 : 0;
    }
    return run;
}

struct SizeRuns {
    Opening cold;
    Opening snapshot;
};

SizeRuns runSize(bench::BenchWindow& window, const Size& size) {
    const kvio::bench::LoopbackProvider provider(
        {.channels = size.channels, .liveCategories = 200, .movies = size.movies, .vodCategories = 40},
        kvio::bench::titledMovies(size.movies, 40));
    const QString base = provider.origin();
    QDir(catalogDirectory(kvio::bench::benchLineKey(base))).removeRecursively();
    QDir(HomeSnapshotStore::snapshotFolder()).removeRecursively();
    setCurrentCatalogScope({});
    resetLatestRowMemo();
    SizeRuns runs;
    runs.cold = openHome(window, base, true);
    setCurrentCatalogScope({});
    resetLatestRowMemo();
    runs.snapshot = openHome(window, base, false);
    return runs;
}

void printOpening(const char* label, const Opening& large, const Opening& small) {
    std::printf("%s\n", label);
    std::printf("  first movie card painted: %.1f ms (small %.1f ms, ratio %.2f); %d cards shown\n", large.firstPaint,
                small.firstPaint, bench::ratio(large.firstPaint, small.firstPaint), large.cards);
    std::printf("  longest loop stall to that paint: %.1f ms (small %.1f ms, ratio %.2f)\n", large.stallToPaint,
                small.stallToPaint, bench::ratio(large.stallToPaint, small.stallToPaint));
    std::printf("  every list and row settled: %.1f ms (small %.1f ms, ratio %.2f); longest stall %.1f ms (small "
                "%.1f ms, ratio %.2f)\n",
                large.settled, small.settled, bench::ratio(large.settled, small.settled), large.stallToSettled,
                small.stallToSettled, bench::ratio(large.stallToSettled, small.stallToSettled));
}

} // namespace

int main(int argc, char** argv) {
    kvio::bench::OffscreenBenchApp app(argc, argv);
    const int scale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
    const Size large{100000 / scale, 20000 / scale};
    const Size small{1000, 200};
    // The small size first: the large one's heap does not favour it.
    bench::BenchWindow window;
    // A first opening pays the process's own first costs (fonts, glyphs, the
    // kit's pictures): measured apart, so both sizes after it start alike.
    const SizeRuns first = runSize(window, small);
    // The small size next: the large one's heap does not favour it.
    const SizeRuns s = runSize(window, small);
    const SizeRuns l = runSize(window, large);
    std::printf("Home's first paint, main screen offscreen at 1920x1080 (one run)\n");
    std::printf("%d movies and %d channels, beside %d movies and %d channels (small)\n", large.movies, large.channels,
                small.movies, small.channels);
    printOpening("cold (no catalogue files, no snapshot)", l.cold, s.cold);
    printOpening("from the snapshot and the catalogue files", l.snapshot, s.snapshot);
    std::printf("the process's first opening (small, cold): first card %.1f ms, longest stall %.1f ms\n",
                first.cold.firstPaint, first.cold.stallToSettled);
    const double worst = std::max({l.cold.stallToSettled, l.snapshot.stallToSettled});
    std::printf("goal: no stall over 50 ms (worst %.1f ms): %s\n", worst, worst <= 50 ? "met" : "not met");
    return 0;
}
