// Search on the Movies tab at scale, one run, ratios printed: the main screen
// as the program builds it, offscreen at 1920x1080, over a real catalogue
// repository holding 100,000 movies from a loopback provider, beside the same
// over 1,000. The search overlay is opened as its button opens it and a query
// is typed into it key by key: the overlay's first paint, its items ready,
// each key's echo painted in the field and its results painted (the 300 ms
// pause after a key included, and without it), the first key (which builds
// the index) apart, with the event loop's longest stall (a 1 ms probe timer)
// while typing.
#include "bench_main_world.h"
#include "bench_waits.h"

#include "catalog/catalog_files.h"
#include "catalog/catalog_scope.h"
#include "screens/search/search_overlay.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/lazy_focus_view.h"

#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kvio;
using kvio::bench::FirstPaint;
using kvio::bench::LoopWatch;
using kvio::bench::MainWorld;

namespace {

// Typed one character at a time. The space, key 6, leaves the trimmed query at "night", so nine of
// the ten keys ask a new query.
const QString kTyped = QStringLiteral("night city");
constexpr int kMoviesTab = 2;

// A negative time means that no paint was seen; it becomes -1 ms, so it stays below zero for the
// tests in laterKeys and the report.
double msOf(qint64 ns) {
    return ns < 0 ? -1.0 : double(ns) / 1e6;
}

// Times are in ms from the key press, -1 where nothing was measured. results stays -1 for a key
// that leaves the query unchanged, and otherwise includes the pause before the search.
struct KeyTimes {
    double echo = -1;
    double results = -1;
    qsizetype hits = 0;
};

struct SearchRun {
    int titles = 0;
    double overlayPainted = -1;
    double itemsReady = -1;
    double openStall = 0;
    std::vector<KeyTimes> keys;
    double typingStall = 0;
};

// Serves as a paint filter: the cast gives null for a widget of another kind, which is turned down
// before its focus key is read.
bool isFieldOf(QWidget* widget) {
    auto* tile = qobject_cast<FocusTile*>(widget);
    return tile && tile->focusKey() == QLatin1String("search_field");
}

void typeKey(QChar c) {
    QWidget* target = QApplication::focusWidget();
    if (!target) {
        return;
    }
    // Qt's key codes for these letters equal the upper-case character, so 'n' becomes Key_N, while
    // the event's text stays "n" for the field to insert.
    const Qt::Key key = c == u' ' ? Qt::Key_Space : Qt::Key(c.toUpper().unicode());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    // sendEvent runs the handlers before it returns, so their cost falls inside the echo time.
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &release);
}

SearchRun searchOnMovies(MainWorld& world) {
    SearchRun run;
    QElapsedTimer clock;
    FirstPaint opened;
    LoopWatch watch(1);
    // Armed before the search opens, so that a paint during openSearch itself is caught too.
    opened.arm(isFieldOf, &clock);
    watch.start();
    clock.start();
    world.screen().openSearch();
    SearchOverlay* overlay =
        world.screen().searchLayer() ? world.screen().searchLayer()->findChild<SearchOverlay*>() : nullptr;
    if (!overlay) {
        std::printf("no search overlay opened\n");
        return run;
    }
    if (bench::runUntil([&] { return opened.painted(); }, 10000)) {
        run.overlayPainted = msOf(opened.at());
    }
    // The clock still counts from the opening, so this time includes the wait for the first paint
    // and is not a separate stage to add to it.
    if (bench::runUntil([&] { return overlay->state().itemCount() > 0; }, 60000)) {
        run.itemsReady = double(clock.nsecsElapsed()) / 1e6;
    }
    run.titles = overlay->state().itemCount();
    // Keys go to whichever widget has the focus, so typing has to wait until the field is being
    // edited.
    bench::runUntil([&] { return overlay->isEditing(); }, 5000);
    // The watch runs on through this pause, so work left over from opening counts as an opening
    // stall and not as a typing one.
    bench::idleFor(300);
    run.openStall = watch.stop();

    LazyFocusView* list = overlay->findChild<LazyFocusView*>();
    FirstPaint echo;
    FirstPaint results;
    watch.start();
    QString typed;
    for (const QChar c : kTyped) {
        typed += c;
        const QString want = typed.trimmed();
        // After "night " the trimmed text equals the last query and no new search is due; waiting
        // for one would run to the 30 s limit.
        const bool newQuery = want != overlay->state().lastQuery();
        echo.arm([overlay](QWidget* w) { return w == overlay->queryInput(); }, &clock);
        // A paint counts once the state holds this key's query and has finished loading; without
        // that test a repaint of the previous key's results would stop the clock early. want is
        // captured by value because it belongs to this key alone.
        results.arm(
            [overlay, list, want](QWidget* w) {
                const SearchResultGroup& group = overlay->state().results();
                if (group.query != want || group.loading) {
                    return false;
                }
                return (list && list->isAncestorOf(w)) || w->objectName() == QLatin1String("search_panel_title");
            },
            &clock);
        // Restarted after arming and just before the key is sent, so both paints are measured from
        // the same press.
        clock.restart();
        typeKey(c);
        KeyTimes times;
        // The results probe is armed already, so results painted during this wait keep their own
        // time and the order of the two waits adds nothing to it.
        bench::runUntil([&] { return echo.painted(); }, 5000);
        times.echo = msOf(echo.at());
        if (newQuery && bench::runUntil([&] { return results.painted(); }, 30000)) {
            times.results = msOf(results.at());
            times.hits = overlay->state().results().results.size();
        }
        run.keys.push_back(times);
        bench::idleFor(50);
    }
    run.typingStall = watch.stop();
    return run;
}

SearchRun runSize(bench::BenchWindow& window, int movies, int channels) {
    // Declared before the world, so it is destroyed after it and the screen has a server to ask
    // for as long as it lives.
    const kvio::bench::LoopbackProvider provider(
        {.channels = channels, .liveCategories = 200, .movies = movies, .vodCategories = 40},
        kvio::bench::titledMovies(movies, 40));
    const QString base = provider.origin();
    // Removes the files kept under this line's key, so that the lists have to come from the
    // provider. This must happen before the world is built and can read them.
    QDir(catalogDirectory(kvio::bench::benchLineKey(base))).removeRecursively();
    setCurrentCatalogScope({});
    MainWorld world(window, base);
    // Loading at start-up has to be over before anything is timed, or its work would show up as
    // stalls in the search. The feed is tested for null on each check.
    bench::runUntil(
        [&world] {
            HomeFeed* feed = homeFeedOf(world.screen().state());
            return world.listsSettled() && feed && feed->homeRowsLoaded();
        },
        180000);
    world.screen().state().tabs().changeTab(kMoviesTab);
    // Gives the tab time to finish building, which would otherwise be counted in the overlay's
    // opening.
    bench::idleFor(1500);
    return searchOnMovies(world);
}

struct KeyStats {
    double median = -1;
    double max = -1;
};

// Over the keys after the first that asked a new query.
KeyStats laterKeys(const SearchRun& run, double KeyTimes::*field) {
    // The first key is left out because it includes building the index. If all the others are
    // seen, echo has nine values and gives the fifth; results, without the space, has eight and
    // gives the fifth, the upper of the two middle ones.
    std::vector<double> values;
    for (size_t i = 1; i < run.keys.size(); ++i) {
        if (run.keys[i].*field >= 0) {
            values.push_back(run.keys[i].*field);
        }
    }
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

} // namespace

int main(int argc, char** argv) {
    kvio::bench::OffscreenBenchApp app(argc, argv);
    const int scale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
    bench::BenchWindow window;
    // The scale shrinks the large run alone: 10 gives 10,000 movies and 2,000 channels, still set
    // against 1,000 and 200.
    const SearchRun small = runSize(window, 1000, 200);
    const SearchRun large = runSize(window, 100000 / scale, 20000 / scale);
    // Taken off the results times so that the ratios compare work and not waiting: with a 300 ms
    // pause, 350 and 320 ms become 50 and 20, a ratio of 2.5 instead of about 1.1.
    const double pause = double(SearchScreenState::kDebounce.count());
    std::printf("Search on the Movies tab, main screen offscreen at 1920x1080, \"%s\" typed (one run)\n",
                qPrintable(kTyped));
    std::printf("%d titles beside %d titles\n", large.titles, small.titles);
    std::printf("  overlay painted %.1f ms (%.1f ms, ratio %.2f); items ready %.1f ms (%.1f ms, ratio %.2f); "
                "longest stall while opening %.1f ms (%.1f ms)\n",
                large.overlayPainted, small.overlayPainted, bench::ratio(large.overlayPainted, small.overlayPainted),
                large.itemsReady, small.itemsReady, bench::ratio(large.itemsReady, small.itemsReady), large.openStall,
                small.openStall);
    for (size_t i = 0; i < large.keys.size() && i < small.keys.size(); ++i) {
        const KeyTimes& l = large.keys[i];
        const KeyTimes& s = small.keys[i];
        if (l.results < 0) {
            std::printf("  key %2zu '%c': echo %.2f ms (%.2f); the same query, no search\n", i + 1,
                        kTyped[qsizetype(i)].toLatin1(), l.echo, s.echo);
            continue;
        }
        std::printf("  key %2zu '%c': echo %.2f ms (%.2f); results %.1f ms, %.1f ms after the pause, %lld hits "
                    "(%.1f ms, %lld hits; ratio after the pause %.2f)\n",
                    i + 1, kTyped[qsizetype(i)].toLatin1(), l.echo, s.echo, l.results, l.results - pause,
                    qlonglong(l.hits), s.results, qlonglong(s.hits),
                    bench::ratio(l.results - pause, s.results - pause));
    }
    const KeyStats le = laterKeys(large, &KeyTimes::echo);
    const KeyStats se = laterKeys(small, &KeyTimes::echo);
    const KeyStats lr = laterKeys(large, &KeyTimes::results);
    const KeyStats sr = laterKeys(small, &KeyTimes::results);
    std::printf("  first key to results painted: %.1f ms (%.1f ms), after the pause %.1f ms (%.1f ms, ratio %.2f)\n",
                large.keys.front().results, small.keys.front().results, large.keys.front().results - pause,
                small.keys.front().results - pause,
                bench::ratio(large.keys.front().results - pause, small.keys.front().results - pause));
    std::printf("  later keys: echo median %.2f ms, max %.2f ms (%.2f / %.2f ms); results after the pause median "
                "%.1f ms, max %.1f ms (%.1f / %.1f ms, median ratio %.2f)\n",
                le.median, le.max, se.median, se.max, lr.median - pause, lr.max - pause, sr.median - pause,
                sr.max - pause, bench::ratio(lr.median - pause, sr.median - pause));
    std::printf("  longest loop stall while typing: %.1f ms (%.1f ms, ratio %.2f)\n", large.typingStall,
                small.typingStall, bench::ratio(large.typingStall, small.typingStall));
    // The goals are judged on the large run. le leaves out the first key, so the echo goal covers
    // the keys after it, while the stall goal covers opening and all the typing.
    const double worst = std::max(large.openStall, large.typingStall);
    std::printf("goals: no stall over 50 ms (worst %.1f ms): %s; key echo under 16 ms (max %.2f ms): %s\n", worst,
                worst <= 50 ? "met" : "not met", le.max, le.max < 16 ? "met" : "not met");
    return 0;
}
