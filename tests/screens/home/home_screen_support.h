/*
 * Builds made-up Home rows, hosts the tab in a window and logs what the tab calls back with. A
 * test makes a HomeWindow, sets its rows, calls open() and then steps it with key() or advance();
 * both end in settle(), so checks see the finished state. The callbacks from inputs() write into
 * one Recorder, and the fake clock is shared by the shelves controller, the screen and the
 * app-wide clock. The two playlist helpers at the end produce HomePlaylistLinks, one over a real
 * store and one under the test's control. Singletons outlive a HomeWindow, which is why
 * resetHomeWorld() exists.
 */
#pragma once

// The Home tab in a real root window over a real shelves controller whose
// rows the test sets, the fake clock driving timers, long presses and
// animations, and every action the tab hands back recorded.

#include "catalog/catalog_scope.h"
#include "catalog/catalog_sort.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "lines/playlist_store.h"
#include "screens/home/home_backdrop.h"
#include "screens/home/home_item_actions.h"
#include "screens/home/home_screen.h"
#include "screens/home/home_shelves_controller.h"
#include "support/fake_clock.h"
#include "support/memory_secure_storage.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/poster_image.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace kvio::test {

// Pictures for http addresses, painted at once: the colour follows the address.
// An address with "missing" in it fails, as a dead link does.
class PaintedPosterSource final : public PosterImageSource {
public:
    // Filled before the outcome is known, so failed addresses are listed too, in request order and
    // with repeats.
    QStringList asked;
    // Calls done before it returns, so a caller must be ready for its picture while still inside
    // the call. A null QImage means failure.
    void loadImage(const QString& url, int decodeWidth, QObject*, std::function<void(QImage)> done) override {
        asked << url;
        if (url.contains(QLatin1String("missing"))) {
            done(QImage());
            return;
        }
        // The address also picks the shape: at a decode width of 320 a backdrop is 320x180 and
        // anything else 320x480.
        const bool wide = url.contains(QLatin1String("backdrop"));
        QImage image(decodeWidth, wide ? decodeWidth * 9 / 16 : decodeWidth * 3 / 2, QImage::Format_ARGB32);
        // Stays within 0 to 359 as fromHsv needs; the second colour wraps as well, so hue 330 is
        // paired with 30.
        const int hue = int(qHash(url) % 360);
        QPainter p(&image);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, QColor::fromHsv(hue, 150, 170));
        gradient.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 60));
        p.fillRect(image.rect(), gradient);
        p.setPen(QColor(255, 255, 255, 60));
        p.setBrush(Qt::NoBrush);
        // At width 320 the radii run 40, 80 and so on up to 280, which makes seven rings.
        for (int r = image.width() / 8; r < image.width(); r += image.width() / 8) {
            p.drawEllipse(QPoint(image.width() * 2 / 3, image.height() / 3), r, r);
        }
        // The painter must let go of the image before it is handed on.
        p.end();
        done(image);
    }
};

// The id is stored as text under both keys, and the rating has a decimal comma, so code that reads
// it meets that form as well.
inline HomeItem movieItem(int id, const QString& title = {}) {
    return HomeItem{{"type", "movie"},
                    {"stream_id", QString::number(id)},
                    {"id", QString::number(id)},
                    {"title", title.isEmpty() ? QStringLiteral("Movie %1").arg(id) : title},
                    {"image", QStringLiteral("http://img.test/poster/%1.jpg").arg(id)},
                    {"year", "2024"},
                    {"rating", "7,5"}};
}

// Differs from a movie in more than its type: the id sits under three keys and the year has to
// come from a full release date.
inline HomeItem seriesItem(int id, const QString& title = {}) {
    return HomeItem{{"type", "series"},
                    {"series_id", QString::number(id)},
                    {"serie_id", QString::number(id)},
                    {"id", QString::number(id)},
                    {"title", title.isEmpty() ? QStringLiteral("Series %1").arg(id) : title},
                    {"image", QStringLiteral("http://img.test/cover/%1.jpg").arg(id)},
                    {"release_date", "2023-04-01"},
                    {"rating", "8"}};
}

// Carries no "id" key, only "stream_id". Position and duration are numbers, not text; the defaults
// put the viewer about 22 percent in (1200 of 5400).
inline HomeItem historyItem(int id, const QString& type = QStringLiteral("movie"), qint64 position = 1200,
                            qint64 duration = 5400) {
    HomeItem item{{"type", type},
                  {"stream_id", QString::number(id)},
                  {"title", QStringLiteral("Watched %1").arg(id)},
                  {"image", QStringLiteral("http://img.test/poster/w%1.jpg").arg(id)},
                  {"position", position},
                  {"duration", duration}};
    // A movie has neither key, so a test can tell an entry with a season and episode from one
    // without.
    if (type == u"episode" || type == u"series") {
        item.insert("season", 2);
        item.insert("episode", 5);
    }
    return item;
}

// A function pointer drops default arguments, hence the explicit empty title, which makes each
// item name itself. items(12, seriesItem, 500) gives ids 500 to 511.
inline HomeItems items(int count, HomeItem (*make)(int, const QString&), int first = 1) {
    HomeItems out;
    for (int i = 0; i < count; ++i) {
        out << make(first + i, {});
    }
    return out;
}

// Needed beside items() because historyItem has another signature and can't be passed as make.
inline HomeItems historyItems(int count, int first = 100) {
    HomeItems out;
    for (int i = 0; i < count; ++i) {
        out << historyItem(first + i);
    }
    return out;
}

// A full Home: banner, continue watching and both latest rows, ready.
inline HomeRows filledRows(int featured = 3, int cw = 4, int movies = 20, int series = 12) {
    // With the default counts the ids don't overlap: movies 1 to 20, history 100 to 103, series
    // 500 to 511, banner 900 to 902. An id in the Recorder therefore tells which row it came from.
    HomeRows rows;
    // The same scope that the HomeWindow constructor makes current; change both together.
    rows.scope = QStringLiteral("scope-a");
    HomeItems hero;
    for (int i = 0; i < featured; ++i) {
        HomeItem item = movieItem(900 + i, QStringLiteral("Featured film %1").arg(i + 1));
        // Every other banner item has a backdrop. Of the default three, the first and third do,
        // and the second has only its poster.
        if (i % 2 == 0) {
            item.insert("backdrop", QStringLiteral("http://img.test/backdrop/%1.jpg").arg(i));
        }
        hero << item;
    }
    rows.featured = shelfFromItems(hero);
    rows.featuredIsCurated = true;
    rows.continueWatching = shelfFromItems(historyItems(cw));
    rows.movies = shelfFromItems(items(movies, movieItem));
    rows.series = shelfFromItems(items(series, seriesItem, 500));
    return rows;
}

struct Recorder {
    QList<HomeItem> opened;
    QList<HomeItem> played;
    QList<int> tabs;
    int retries = 0;
    QStringList detailRequests;
    QList<HomeItem> removals;
    // The one field that is an input: loadDetails answers with it. Set it to nullopt for an item
    // without details.
    std::optional<QVariantMap> details = QVariantMap{{"plot", "A story told over one long night in the city."},
                                                     {"genre", "Drama, Thriller"},
                                                     {"duration", "01:45:00"}};
};

// The Home tab under a stand-in top bar holding the "tab_0" button.
struct HomeWindow {
    // Declared ahead of shelves, which takes its address; members are built in this order and
    // destroyed in reverse.
    FakeClock clock;
    Recorder rec;
    PaintedPosterSource posters;
    HomeShelvesController shelves{nullptr, &clock};
    HomeBackdropFeed feed;
    std::unique_ptr<RootWindow> root;
    // These four stay null until open(). The backdrop, the tab button and the screen are children
    // of page, so don't delete them separately.
    QWidget* page = nullptr;
    HomeScreen* home = nullptr;
    HomeBackdrop* backdrop = nullptr;
    FocusButton* tab0 = nullptr;

    // The clock and poster source are installed app-wide and set to null by the destructor, so
    // keep one HomeWindow alive at a time.
    HomeWindow() {
        setAppClock(&clock);
        setPosterImageSource(&posters);
        setCurrentCatalogScope(QStringLiteral("scope-a"));
    }
    // The widgets go first, and the flush lets their pending events run while the clock and poster
    // source are still installed. Clearing those earlier would leave dying widgets without them.
    ~HomeWindow() {
        root.reset();
        flushEvents();
        setPosterImageSource(nullptr);
        setAppClock(nullptr);
    }

    // Replaces the whole set of rows, so anything left out of the argument is gone afterwards.
    void setRows(const HomeRows& rows) {
        shelves.updateHomeRows([&rows](HomeRows& held) { held = rows; });
        settle();
    }

    // The callbacks capture this, and the pointers lead to members, so the HomeWindow must stay in
    // place and outlive the screen.
    HomeScreenInputs inputs() {
        HomeScreenInputs in;
        in.shelves = &shelves;
        in.open = [this](const HomeItem& item) { rec.opened << item; };
        in.play = [this](const HomeItem& item) { rec.played << item; };
        in.retry = [this] { ++rec.retries; };
        in.changeTab = [this](int tab) { rec.tabs << tab; };
        in.loadDetails = [this](QVariantMap item) -> QCoro::Task<std::optional<QVariantMap>> {
            // Logged as type and id, such as "movie:7". An item without an id, as historyItem
            // builds it, gives "movie:".
            rec.detailRequests << item.value("type").toString() + ":" + item.value("id").toString();
            // A copy: co_return of a member lvalue moves it out.
            co_return std::optional<QVariantMap>(rec.details);
        };
        in.backdrop = &feed;
        in.metaLabels = [](const HomeItem& item) {
            return item.value("type").toString() == u"series" ? QStringList{"Drama", "Crime"} : QStringList{"Action"};
        };
        in.removeContinueWatching = [this](const HomeItem& item) { rec.removals << item; };
        in.clock = &clock;
        return in;
    }

    // adjust sees the finished inputs just before the screen takes them, so a test can swap or
    // empty a single callback and keep the rest.
    void open(QSize size = QSize(1920, 1080), std::function<void(HomeScreenInputs&)> adjust = {}) {
        root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        root->navigator.window()->resize(size);
        page = new QWidget();
        page->setObjectName("home_page_route");
        // Without this a child widget would not paint the dark palette colour set below.
        page->setAutoFillBackground(true);
        QPalette palette = page->palette();
        palette.setColor(QPalette::Window, QColor(0x0B, 0x0D, 0x11));
        page->setPalette(palette);
        // A child of page but not in its layout, so that it can lie behind the other widgets; its
        // geometry and stacking are set by hand further down.
        backdrop = new HomeBackdrop(&feed, page);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        tab0 = new FocusButton({.focusKey = "tab_0", .label = "Home", .tone = KvTone::quiet, .downKey = std::nullopt});
        tab0->setFixedSize(220, 64);
        // The frame's tab strip hands Down to Home's first focus.
        tab0->setOnDirection([this](const QString& direction) {
            // home is read when the key arrives, not when the handler is made, as the screen is
            // created only later.
            if (direction == u"down" && home) {
                home->focusHomeEntry();
                return true;
            }
            return false;
        });
        layout->addWidget(tab0, 0, Qt::AlignLeft);
        HomeScreenInputs in = inputs();
        if (adjust) {
            adjust(in);
        }
        home = new HomeScreen(std::move(in));
        layout->addWidget(home, 1);
        root->navigator.pushRoute(page, QStringLiteral("/home"));
        backdrop->setGeometry(0, 0, size.width(), size.height());
        backdrop->lower();
        settle();
        // Focus is set after the page has settled, so the test starts on the tab button whatever
        // took focus during the build.
        tab0->setFocus();
        settle();
    }
    // One round can queue work for the next, such as a finished task that posts an event, hence
    // several rounds. Advancing by zero gives due timers a turn without moving the time.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            pump();
            flushEvents();
            clock.advance(Millis(0));
        }
    }
    void advance(Millis step) {
        clock.advance(step);
        settle();
    }
    // A key as the remote sends it, then the animations run out.
    void key(Qt::Key k) {
        // Settling before the clock moves lets animations started by the key begin first, so the
        // 400 ms count towards them. Each key costs that much fake time.
        click(k);
        settle();
        advance(Millis(400));
    }
    QString focused() const { return focusedKey(); }
};

// A real playlist store over secrets in memory, as Home's playlist title reads it.
struct HomePlaylistsWorld {
    // Must come before store, which is built over it.
    MemorySecureStorage storage;
    PlaylistStore store{SecureStore(storage)};

    Playlist add(const QString& name, int line) {
        PlaylistCredentials c;
        c.serverUrls = {QStringLiteral("http://127.0.0.1:%1").arg(9000 + line)};
        c.username = QStringLiteral("user%1").arg(line);
        c.password = QStringLiteral("pw");
        return await(store.upsertPlaylist(c, name, {}));
    }
    void activate(const Playlist& playlist) { await(store.setActivePlaylist(playlist.localId)); }
    HomePlaylistLinks links() { return homePlaylistLinksOf(&store); }
};

// Playlist answers that the test holds and lets go, or fails: each read
// answers with the name as it was when the read began.
struct HeldPlaylists {
    QString name;
    int count = 2;
    // Checked after the wait, so setting it while a read is held makes that read fail on release.
    bool failing = false;
    // Checked once as a read starts. Clearing it affects later reads only; those already waiting
    // still need release().
    bool holding = false;
    // Entries stay after release, so an index is the order in which reads were held. Releasing 1
    // before 0 makes the newer read answer first.
    std::vector<AsyncStatePtr<void>> gates;
    // Empty until the links are listened to; a test calls it to announce a change. A second
    // listener replaces the first.
    std::function<void()> changed;

    HomePlaylistLinks links() {
        HomePlaylistLinks out;
        // The lambda is a coroutine that uses its captured this after waiting, so the function
        // object has to outlive any held read.
        out.activeName = [this]() -> QCoro::Task<std::optional<QString>> {
            const QString answer = name;
            if (holding) {
                auto gate = makeAsyncState<void>();
                gates.push_back(gate);
                co_await awaitState(gate);
            }
            if (failing) {
                throw std::runtime_error("playlists unreadable");
            }
            co_return answer;
        };
        out.listedCount = [this]() -> QCoro::Task<int> { co_return count; };
        out.listen = [this](QObject*, std::function<void()> listener) {
            changed = std::move(listener);
            // An empty connection: disconnecting it does nothing, and the listener stays in
            // changed.
            return QMetaObject::Connection();
        };
        return out;
    }
    // Lets the held read at index go.
    void release(size_t index) { gates.at(index)->setValue(); }
};

inline void resetHomeWorld() {
    // Clears what the process-wide stores and the focus registry kept from the previous test, and
    // the scope that HomeWindow sets but doesn't undo.
    SettingsStore::instance().resetForTests();
    ParentalStore::instance().resetForTests();
    FocusRegistry::instance().resetForTests();
    setCurrentCatalogScope({});
}

} // namespace kvio::test
