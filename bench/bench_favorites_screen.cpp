// "My favorites" opened on 2,000 favourites per tab beside 24 per tab, the
// movies' details filled from a catalogue of 100,000 movies: the time to the
// first frame of the grid, then Down held through the movies' grid (a repeat
// press per frame, each followed by a synchronous repaint) with its longest
// frame. Only the visible cards are built, so the ratios should stay near 1.
// Runs offscreen.
#include "bench_movies.h"
#include "catalog/catalog_row.h"
#include "core/key_value_store.h"
#include "library/favorite_records.h"
#include "library/favorites_manager.h"
#include "lines/line_session.h"
#include "screens/library/favorites_screen.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/lazy_focus_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace kvio;

namespace {

// Unset reads as 0 and becomes 1, the full size. At scale 10 there are 10,000 movies and 200
// favourites in the larger run.
const int kScale = std::max(1, qEnvironmentVariableIntValue("KVIO_BENCH_SCALE"));
const int kMovies = 100000 / kScale;
constexpr int kPresses = 120;

double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the loop until done, for at most 60 s (then says what it waited for).
bool spin(const std::function<bool()>& done, const char* what = "") {
    // The limit turns a condition that never comes true into a message and a false result instead
    // of a hang.
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 60000) {
            std::fprintf(stderr, "gave up waiting for %s\n", what);
            return false;
        }
        // Returns once no events are pending, or after about 5 ms of them, so both the condition
        // and the limit are checked often even under a steady stream of events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets plain code wait for a coroutine by running the event loop until the result is in. The
// runner captures nothing and takes the task as a parameter, so the task lives in the coroutine's
// frame; the result is written into this function's own variable.
template <typename T> T awaitTask(QCoro::Task<T> task) {
    std::optional<T> out;
    auto runner = [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<> { o = co_await std::move(t); };
    auto started = runner(std::move(task), out);
    spin([&] { return out.has_value(); }, "a store task");
    return std::move(*out);
}

struct Result {
    double firstFrameMs = 0;
    double longestFrameMs = 0;
    double meanFrameMs = 0;
    int built = 0;
    int lastFocused = 0;
};

// Each call makes a user name of its own (bench1, bench2, bench3), so the runs belong to different
// lines and do not share one account's favourites.
Result measure(int perTab, const std::shared_ptr<RowVector>& movies) {
    static int line = 0;
    LineSession session{LineServices{}};
    session.serverUrl = QStringLiteral("http://bench.test");
    session.username = QStringLiteral("bench%1").arg(++line);
    FavoritesManager manager(&session, nullptr, nullptr);
    manager.setCatalogueRowLookup(bench::movieRowLookup(movies));
    // The stored items written whole, as the store keeps them.
    OrderedJson items = OrderedJson::array();
    // Runs on across the types, so no two records share an order: with 24 per tab, live has 1 to
    // 24, vod 25 to 48 and series 49 to 72.
    qint64 order = 0;
    for (const char* type : {"live", "vod", "series"}) {
        for (int i = 0; i < perTab; ++i) {
            StoredFavorite record;
            record.order = ++order;
            record.type = QString::fromLatin1(type);
            // Spreads the ids over the whole catalogue, so a lookup can't finish early in the
            // list. For 100,000 movies, 24 per tab gives steps of 4,166 and 2,000 per tab steps of
            // 50. A step of at least 1 keeps the ids distinct.
            record.contentId = QString::number(100000 + i * std::max(1, kMovies / perTab));
            record.name = QStringLiteral("Favourite %1 %2").arg(QLatin1String(type)).arg(i);
            record.categoryId = QString::number(i % 40);
            // The day stays within 01 and 28, padded to two digits: i = 27 gives 28, and i = 28
            // starts again at 01.
            record.addedAt = QStringLiteral("2026-03-%1T10:00:00.000Z").arg(1 + i % 28, 2, 10, QLatin1Char('0'));
            items.push_back(storedFavoriteToJson(record));
        }
    }
    // Returns a value only because awaitTask needs one to know the task has ended. The write is
    // finished before the screen exists, so the screen's first load finds the items.
    awaitTask([](QString key, QString text) -> QCoro::Task<bool> {
        co_await KeyValueStore().writeStoredString(key, text);
        co_return true;
    }(manager.currentFavoritesStore()->itemsKey(), QString::fromStdString(items.dump())));

    AppNavigator navigator;
    appNavigatorKey().attach(&navigator);
    auto* base = new QWidget();
    navigator.pushRoute(base, QStringLiteral("/"));
    navigator.resize(1920, 1080);
    navigator.show();
    navigator.activateWindow();
    // Qt gives keyboard focus only within the active window, so the wait below has to succeed
    // before focus and key presses mean anything.
    QApplication::setActiveWindow(&navigator);
    InputModeTracker::instance().setKeyboardNavigation(true);
    spin([&] { return navigator.isActiveWindow(); }, "the window");

    Result result;
    QElapsedTimer first;
    // Started before the screen is built, so the figure covers its construction, the push, the
    // load and the first paint.
    first.start();
    FavoritesScreenArgs args;
    args.favorites = &manager;
    auto* screen = new FavoritesScreen(args, [] { return false; });
    navigator.pushRoute(screen, QStringLiteral("/favorites"));
    spin([&] { return screen->isLoaded(); }, "the first load");
    // Paints at once, where update() would only ask for a paint later and leave it out of the
    // time.
    navigator.repaint();
    result.firstFrameMs = msSince(first);

    // The movies' grid, Down held from its first card.
    screen->selectFavoritesTab(1);
    // Asked again on each turn, since the first card can take focus only once the newly chosen tab
    // has built it.
    spin([&] { return focusByKey(QStringLiteral("fav_item_0")); }, "the first card");
    QCoreApplication::processEvents();
    // The mean counts the presses that moved the focus (the short grid's end stops it).
    double total = 0;
    int moves = 0;
    for (int i = 0; i < kPresses; ++i) {
        // Copied before the press, to tell afterwards whether the focus moved.
        const std::optional<QString> before = focusRegistry().lastFocusedKey();
        QElapsedTimer frame;
        frame.start();
        // Looked up for each press, because the press before may have moved the focus. With no
        // focused widget the window itself gets the key.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &navigator;
        // The last argument marks auto-repeat: false for the first press and true for the 119
        // after it, as with a key held down.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(target, &press);
        QCoreApplication::processEvents();
        navigator.repaint();
        const double ms = msSince(frame);
        // Presses that move nothing are cheap and would flatter the mean. If 10 of 120 presses
        // move and take 50 ms together, the mean is 5 ms, not 0.4. The longest frame below still
        // counts every press.
        if (focusRegistry().lastFocusedKey() != before) {
            total += ms;
            ++moves;
        }
        result.longestFrameMs = std::max(result.longestFrameMs, ms);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &navigator, &release);
    result.meanFrameMs = moves > 0 ? total / moves : 0;
    result.built = screen->grid()->poolSize();
    const QString key = focusRegistry().lastFocusedKey().value_or(QString());
    // The card's index is what follows the prefix: "fav_item_57" gives 57. No key at all gives 0,
    // the same as the first card.
    result.lastFocused = key.mid(QStringLiteral("fav_item_").size()).toInt();
    navigator.hide();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Declared before the application, so the directory is removed only after the application is
    // gone.
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto movies = bench::makeMovieRows(kMovies);
    // A first run warms the fonts and caches; its figures are not kept.
    measure(24, movies);
    const Result few = measure(24, movies);
    const Result many = measure(2000 / kScale, movies);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("movies in the catalogue %d, %d Down presses through the movies' grid\n", kMovies, kPresses);
    std::printf("24 per tab:    first frame %.1f ms, longest frame %.2f ms, mean moving frame %.2f ms, cards built %d, last card %d\n",
                few.firstFrameMs, few.longestFrameMs, few.meanFrameMs, few.built, few.lastFocused);
    std::printf("%d per tab: first frame %.1f ms, longest frame %.2f ms, mean moving frame %.2f ms, cards built %d, last card %d\n",
                2000 / kScale, many.firstFrameMs, many.longestFrameMs, many.meanFrameMs, many.built, many.lastFocused);
    // The small floor keeps a zero time from being a divisor. A first frame of 44 ms against 40 ms
    // prints 1.10x.
    std::printf("ratios (2,000 / 24): first frame %.2fx, longest frame %.2fx, mean moving frame %.2fx\n",
                many.firstFrameMs / std::max(few.firstFrameMs, 1e-6),
                many.longestFrameMs / std::max(few.longestFrameMs, 1e-6),
                many.meanFrameMs / std::max(few.meanFrameMs, 1e-6));
    return 0;
}
