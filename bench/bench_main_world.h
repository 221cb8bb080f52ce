// The main screen as the program builds it (its Home, Live and Movies
// sections installed), a route of a root navigator shown offscreen, over a
// real catalogue repository that asks a loopback provider through the
// program's HTTP client; and a probe for the first paint of chosen widgets.
#pragma once

#include "bench_provider.h"

#include "catalog/catalog_repository.h"
#include "lines/line_session.h"
#include "lines/session_catalog_line.h"
#include "screens/home/home_feed.h"
#include "screens/home/home_section.h"
#include "screens/live/live_tab_body.h"
#include "screens/main/main_catalog.h"
#include "screens/main/main_screen.h"
#include "screens/vod/vod_tab_body.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace kvio::bench {

// A widget benchmark's application: a fresh home folder and the offscreen
// platform, both set before the application is made.
struct FreshOffscreenHome {
    QTemporaryDir folder;
    FreshOffscreenHome() {
        qputenv("KESTRIVIO_HOME", folder.path().toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
};
class OffscreenBenchApp : private FreshOffscreenHome, public QApplication {
public:
    OffscreenBenchApp(int& argc, char** argv) : QApplication(argc, argv) {}
};

// a / b, or 0 without a b.
inline double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

inline void fillBenchLine(LineSession& line, const QString& base) {
    line.fillLineSession(base, {base}, QStringLiteral("bench"), QStringLiteral("pw"), QDateTime::currentDateTime(),
                         std::nullopt);
    line.signedIn = true;
}

// The line's catalogue over a BenchSource of its own.
inline std::unique_ptr<MainCatalog> benchCatalog(LineSession& line, const QString& base) {
    auto source = std::make_unique<BenchSource>(base);
    CatalogRepositoryLinks links;
    links.actionSource = source.get();
    auto repository = std::make_unique<CatalogRepository>(std::make_shared<SessionCatalogLine>(&line), links);
    return std::make_unique<MainCatalog>(std::move(repository), std::move(source));
}

// The catalogue files' key of the line a MainWorld signs in on base.
inline QString benchLineKey(const QString& base) {
    LineSession line(LineServices{});
    fillBenchLine(line, base);
    return SessionCatalogLine(&line).lineScopeKey();
}

// count movies in categories 1..categories, titled from a small word table
// ("FR: Night Lost City (1984)"), their "added" stamps scattered through the
// list so the newest are found only by reading every row.
inline std::string titledMovies(int count, int categories) {
    static const char* const words[] = {"Star",  "Wars", "Night",  "Cafe",   "Noir",   "Return", "Lost",
                                        "The",   "City", "Moon",   "Dragon", "Ocean",  "Secret", "Garden",
                                        "Long",  "Road", "Empire", "Hotel",  "Winter", "Fire",   "Ice",
                                        "Queen", "Blue", "Shadow", "River",  "Storm",  "Glass",  "Iron"};
    constexpr unsigned n = sizeof(words) / sizeof(words[0]);
    std::string out = "[";
    out.reserve(size_t(count) * 300);
    for (int i = 0; i < count; ++i) {
        const unsigned h = unsigned(i) * 2654435761u;
        std::string name = std::string(words[h % n]) + " " + words[(h >> 8) % n] + " " + words[(h >> 16) % n];
        if (i % 3 == 0) {
            name = "FR: " + name;
        }
        if (i % 5 == 0) {
            name += " (" + std::to_string(1950 + i % 70) + ")";
        }
        const std::string id = std::to_string(1000 + i);
        const std::string category = std::to_string(i % categories + 1);
        out += (i ? "," : "") + std::string("{\"num\":") + std::to_string(i + 1) + ",\"name\":\"" + name +
               "\",\"stream_id\":" + id + ",\"stream_icon\":\"http://img.example.test/" + id + ".png\",\"rating\":\"" +
               std::to_string(i % 10) + ".5\",\"added\":\"" + std::to_string(1600000000 + (qint64(i) * 7919) % count) +
               "\",\"category_id\":\"" + category + "\",\"category_ids\":[" + category +
               "],\"container_extension\":\"mkv\"}";
    }
    return out + "]";
}

// The program's window: a root navigator shown at 1920x1080 with a plain
// base page painted once, as the start screen leaves it before "/home".
class BenchWindow {
public:
    BenchWindow() {
        appNavigatorKey().attach(&m_navigator);
        m_navigator.resize(1920, 1080);
        m_navigator.pushRoute(new QWidget(), QStringLiteral("/"));
        m_navigator.show();
        m_navigator.activateWindow();
        QApplication::setActiveWindow(&m_navigator);
        m_navigator.repaint();
        QCoreApplication::processEvents();
    }
    AppNavigator& navigator() { return m_navigator; }

private:
    AppNavigator m_navigator;
};

// The main screen of a signed-in line on base, pushed as "/home" on the
// window's navigator; removed again when it goes.
class MainWorld {
public:
    MainWorld(BenchWindow& window, const QString& base) : m_navigator(window.navigator()) {
        MainScreenLinks links;
        links.makeHomeFeed = makeHomeFeed;
        links.restoreLine = [base](LineSession& line) -> QCoro::Task<bool> {
            fillBenchLine(line, base);
            co_return true;
        };
        links.makeCatalog = [base](LineSession& line) { return benchCatalog(line, base); };
        MainScreenSections sections = defaultMainScreenSections();
        installHomeSections(sections);
        installLiveSections(sections);
        installVodSections(sections);
        m_screen = new MainScreen(nullptr, nullptr, std::move(links), std::move(sections));
        m_route = m_navigator.pushRoute(m_screen, QStringLiteral("/home"));
    }
    ~MainWorld() {
        if (m_route) {
            m_navigator.removeRoute(m_route);
        }
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
    MainWorld(const MainWorld&) = delete;
    MainWorld& operator=(const MainWorld&) = delete;

    MainScreen& screen() const { return *m_screen; }
    CatalogRepository* repository() const {
        MainCatalog* catalog = m_screen->state().catalog();
        return catalog ? catalog->repository() : nullptr;
    }
    // Every list of the catalogue loaded or failed.
    bool listsSettled() const {
        CatalogRepository* repo = repository();
        if (!repo) {
            return false;
        }
        const QMap<QString, QString> state = repo->loadState();
        for (const char* section : {"live", "vod", "series"}) {
            const QString value = state.value(QLatin1String(section));
            if (value != QLatin1String("ready") && value != QLatin1String("failed")) {
                return false;
            }
        }
        return true;
    }

private:
    AppNavigator& m_navigator;
    QPointer<MainScreen> m_screen;
    QPointer<RouteView> m_route;
};

// The moment a widget that matches first gets a paint event after arm(),
// in nanoseconds of the given clock; -1 until then.
class FirstPaint : public QObject {
public:
    using Match = std::function<bool(QWidget*)>;
    FirstPaint() { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    void arm(Match match, const QElapsedTimer* clock) {
        m_match = std::move(match);
        m_clock = clock;
        m_at = -1;
    }
    qint64 at() const { return m_at; }
    bool painted() const { return m_at >= 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && m_at < 0 && m_match && watched->isWidgetType() &&
            m_match(static_cast<QWidget*>(watched))) {
            m_at = m_clock->nsecsElapsed();
        }
        return false;
    }

private:
    Match m_match;
    const QElapsedTimer* m_clock = nullptr;
    qint64 m_at = -1;
};

} // namespace kvio::bench
