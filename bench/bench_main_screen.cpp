// The main screen's start-up over a large line, one run, ratios printed: from
// making the screen's state to the start-up overlay closed on a cold start
// (empty cache: 20,000 channels and 100,000 movies come from the provider),
// and to the first UI refresh done with no overlay on a warm one (the same
// cache a second time); beside the same catalogue loads run bare on the
// repository (categories and lists, no screen). Several rounds, medians. The
// provider runs on loopback.
#include "catalog/catalog_files.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/catalog_sort.h"
#include "catalog/provider_action_source.h"
#include "core/clock.h"
#include "core/detached.h"
#include "lines/line_session.h"
#include "lines/session_catalog_line.h"
#include "net/http_client.h"
#include "screens/home/home_feed.h"
#include "screens/home/home_snapshot_store.h"
#include "screens/main/main_catalog.h"
#include "screens/main/main_screen_state.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include "bench_main_world.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace kvio;

namespace {

const int kScale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
const int kRounds =
    std::max(1, qEnvironmentVariableIsSet("KVIO_BENCH_ROUNDS") ? qEnvironmentVariableIntValue("KVIO_BENCH_ROUNDS") : 7);
const int kMovies = 100000 / kScale;
const int kChannels = 20000 / kScale;
constexpr int kLiveCategories = 200;
constexpr int kVodCategories = 40;

QCoro::Task<> waitFor(std::function<bool()> done) {
    while (!done()) {
        co_await appClock().sleep(Millis(2));
    }
}

bool listsSettled(const CatalogRepository& repository) {
    const QMap<QString, QString> state = repository.loadState();
    for (const char* section : {"live", "vod", "series"}) {
        const QString value = state.value(QLatin1String(section));
        if (value != QLatin1String("ready") && value != QLatin1String("failed")) {
            return false;
        }
    }
    return true;
}

// After a cold run: waits for the lists and writes them down, so the warm run
// finds the cache as a closed app leaves it.
QCoro::Task<> settleAndSave(CatalogRepository& repository) {
    co_await waitFor([&repository] { return listsSettled(repository); });
    co_await repository.queueCategoriesSave();
}

void clearCache(const QString& lineKey) {
    QDir(catalogDirectory(lineKey)).removeRecursively();
    QDir(HomeSnapshotStore::snapshotFolder()).removeRecursively();
    setCurrentCatalogScope({});
}

struct ScreenRun {
    double ms = 0;
    bool overlaySeen = false;
    QString closedBy;
};

// From making the state to the overlay closed (cold) or the first UI refresh
// done (warm).
QCoro::Task<ScreenRun> screenRun(QString base, bool cold) {
    ScreenRun run;
    QElapsedTimer timer;
    timer.start();
    MainScreenLinks links;
    links.makeHomeFeed = makeHomeFeed;
    links.restoreLine = [base](LineSession& line) -> QCoro::Task<bool> {
        kvio::bench::fillBenchLine(line, base);
        co_return true;
    };
    links.makeCatalog = [base](LineSession& line) { return kvio::bench::benchCatalog(line, base); };
    MainScreenHooks hooks;
    hooks.routeCurrent = [] { return true; };
    hooks.currentFocusKey = [] { return std::optional<QString>(); };
    hooks.hasFocusKey = [](const QString&) { return false; };
    hooks.focusByKey = [](const QString&) {};
    hooks.toast = [](const QString&, KvToastTone) {};
    hooks.askPin = [](QString) -> QCoro::Task<bool> { co_return false; };
    hooks.precacheArtwork = [](QString) -> QCoro::Task<> { co_return; };
    hooks.inboxPending = [] { return false; };
    auto state = std::make_unique<MainScreenState>(std::move(links), std::move(hooks));
    QObject::connect(state.get(), &MainScreenState::overlayChanged, state.get(),
                     [&run, &state] { run.overlaySeen = run.overlaySeen || state->startup().overlayShown(); });
    state->start();
    if (cold) {
        co_await waitFor(
            [&state] { return !state->startup().lastOverlayCloseReason().isEmpty() || !state->startup().lineOk(); });
    } else {
        co_await waitFor([&state] { return homeFeedOf(*state)->homeRefreshCount() > 0 || !state->startup().lineOk(); });
    }
    run.ms = timer.nsecsElapsed() / 1e6;
    run.closedBy = state->startup().lastOverlayCloseReason();
    if (cold) {
        co_await settleAndSave(*state->catalog()->repository());
    }
    state->close();
    state->dispose();
    state.reset();
    co_await appClock().sleep(Millis(20));
    co_return run;
}

// The same catalogue loads on the repository alone: the live data (cold) or
// the cache check (warm), the three category lists, and cold, the movie and
// series lists too.
QCoro::Task<double> bareRun(QString base, bool cold) {
    QElapsedTimer timer;
    timer.start();
    LineSession line(LineServices{});
    kvio::bench::fillBenchLine(line, base);
    const std::unique_ptr<MainCatalog> catalog = kvio::bench::benchCatalog(line, base);
    co_await catalog->startCatalogRepository();
    if (cold) {
        co_await catalog->initLiveDataFromCache();
    } else {
        co_await catalog->checkCatalogCache();
    }
    co_await catalog->loadLiveCategories();
    co_await catalog->loadVodCategories();
    co_await catalog->loadSeriesCategories();
    if (cold) {
        // What the Home rows wait for before the overlay closes.
        co_await catalog->repository()->loadMovieList();
        co_await catalog->repository()->loadSeriesList();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (cold) {
        co_await settleAndSave(*catalog->repository());
    }
    catalog->dispose();
    co_return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QCoro::Task<> run(QString base) {
    const QString lineKey = kvio::bench::benchLineKey(base);
    std::vector<double> screenCold, screenWarm, bareCold, bareWarm;
    QString coldClosedBy;
    int coldOverlays = 0;
    int warmOverlays = 0;
    for (int round = 0; round < kRounds; ++round) {
        clearCache(lineKey);
        const ScreenRun cold = co_await screenRun(base, true);
        coldClosedBy = cold.closedBy;
        coldOverlays += cold.overlaySeen ? 1 : 0;
        screenCold.push_back(cold.ms);
        setCurrentCatalogScope({});
        const ScreenRun warm = co_await screenRun(base, false);
        warmOverlays += warm.overlaySeen ? 1 : 0;
        screenWarm.push_back(warm.ms);
        clearCache(lineKey);
        bareCold.push_back(co_await bareRun(base, true));
        setCurrentCatalogScope({});
        bareWarm.push_back(co_await bareRun(base, false));
        std::printf("round %d: screen cold %.0f ms, warm %.0f ms; bare cold %.0f ms, warm %.0f ms\n", round + 1,
                    screenCold.back(), screenWarm.back(), bareCold.back(), bareWarm.back());
    }
    const double sc = median(screenCold), sw = median(screenWarm), bc = median(bareCold), bw = median(bareWarm);
    std::printf("medians of %d rounds (overlay shown on %d cold starts, closed by \"%s\"; on %d warm starts)\n",
                kRounds, coldOverlays, qPrintable(coldClosedBy), warmOverlays);
    std::printf("cold: screen to overlay closed %.0f ms, bare loads %.0f ms (%.2fx)\n", sc, bc,
                sc / std::max(bc, 1e-6));
    std::printf(
        "warm: screen to first UI refresh %.1f ms, bare loads %.1f ms (%.2fx); warm is %.0fx faster than cold\n", sw,
        bw, sw / std::max(bw, 1e-6), sc / std::max(sw, 1e-6));
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const kvio::bench::LoopbackProvider provider(
        {.channels = kChannels, .liveCategories = kLiveCategories, .movies = kMovies, .vodCategories = kVodCategories});
    std::printf("provider: %d channels in %d categories, %d movies in %d categories, no series\n", kChannels,
                kLiveCategories, kMovies, kVodCategories);
    QTimer::singleShot(0, [&provider] { startDetached(run(provider.origin())); });
    app.exec();
    return 0;
}
