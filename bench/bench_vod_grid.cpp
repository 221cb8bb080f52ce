// The Movies tab over a real catalogue repository, offscreen at 1920x1080,
// "All movies" of 100,000 generated titles beside the same over 2,000 in the
// same run, each title with a poster served late by a loopback image server:
// (1) opening the list: the time to the first painted tiles and the longest
//     event-loop stall (between two polls of the loop), beside a bare loadCategoryItems
//     with the normalising of its rows;
// (2) Down held the way a person holds it (a first press, then a repeat every
//     33 ms by default) for the same number of moves over both lists, the
//     sizes taking turns: the time each move holds the loop, the loop's blocks
//     as the program's trace counts them (stretches of at least 4 ms between
//     two polls of the loop), the posters asked for and the ones that arrived and decoded;
// (3) the wheel as far, the A-Z order chosen, then a catalogue change: the
//     longest stall.
//   bench_vod_grid [--moves N] [--repeat-ms MS] [--rounds R] [--poster-delay-ms MS] [--hold-only]
// With --serve HOME COUNT it serves a line of COUNT movies with posters on
// loopback instead, stored in HOME the way the program keeps it (the drive
// tool's --home), prints "ready <origin>" and serves until it is ended.
#include "bench_program.h"
#include "bench_provider.h"
#include "bench_waits.h"

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_items.h"
#include "catalog/catalog_line.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_sort.h"
#include "core/trace_mark.h"
#include "screens/vod/vod_section.h"
#include "screens/vod/vod_tab_body.h"
#include "startup/image_cache_store.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/poster_image.h"

#include <httplib.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace kvio;

namespace {

class BenchLine final : public CatalogLine {
public:
    QString lineScopeKey() const override { return QStringLiteral("bench-vod"); }
    bool isSignedIn() const override { return true; }
    QString serverUrl() const override { return QStringLiteral("http://127.0.0.1:9/"); }
    QString username() const override { return QStringLiteral("u"); }
    QString password() const override { return QStringLiteral("p"); }
    QString currentLineOrigin() const override { return serverUrl(); }
};

// Posters as a panel's image host sends them: a 300x450 JPEG for any
// "/p/<n>.jpg", each answer held back a while, the requests counted.
class PosterServer {
public:
    explicit PosterServer(int delayMs) : m_delayMs(delayMs), m_jpeg(bench::posterJpeg().toStdString()) {
        m_server.Get(R"(/p/(\d+)\.jpg)", [this](const httplib::Request&, httplib::Response& response) {
            ++m_requests;
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
            response.set_content(m_jpeg, "image/jpeg");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PosterServer() {
        m_server.stop();
        m_thread.join();
    }
    QByteArray base() const { return "http://127.0.0.1:" + QByteArray::number(m_port) + "/p/"; }
    int requests() const { return m_requests; }

private:
    int m_delayMs;
    std::string m_jpeg;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_requests{0};
};

// The app's poster source, counting what the grid asks for and what comes back.
class CountingPosters final : public PosterImageSource {
public:
    void loadImage(const QString& url, int decodeWidth, QObject* context,
                   std::function<void(QImage image)> done) override {
        ++asked;
        m_inner.loadImage(url, decodeWidth, context, [this, done = std::move(done)](QImage image) {
            if (!image.isNull()) {
                ++shown;
            }
            done(std::move(image));
        });
    }
    int asked = 0;
    int shown = 0;

private:
    ImageCachePosterSource m_inner;
};

// count movies spread over 20 categories, each with a poster on the server.
QByteArray movies(int count, int firstId, const QByteArray& posterBase) {
    QByteArray out = "[";
    out.reserve(qsizetype(count) * 260);
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(firstId + i);
        out += (i ? "," : "") + QByteArray("{\"num\":") + id + ",\"name\":\"FR: Movie number " + id + " (" +
               QByteArray::number(1970 + i % 50) + ")\",\"stream_id\":" + id + ",\"category_id\":\"" +
               QByteArray::number(i % 20 + 1) + "\",\"stream_icon\":\"" + posterBase + id + ".jpg\",\"rating\":\"" +
               QByteArray::number(i % 10) + ".5\",\"added\":\"" + QByteArray::number(1700000000 + i) +
               "\",\"container_extension\":\"mkv\"}";
    }
    return out + "]";
}

UiRows providerCategories() {
    UiRows out;
    for (int i = 1; i <= 20; ++i) {
        out.append(UiRow{{"id", QString::number(i)}, {"title", QStringLiteral("Group %1").arg(i)}, {"type", "category"}});
    }
    return out;
}

// The loop's stretches between two of its polls while it runs: the longest,
// and every block of at least 4 ms (what the program's "kvio-block" trace
// prints). Without the GLib loop, the gaps of a 1 ms timer instead.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            note(double(now - m_last) / 1e6 - 1);
            m_last = now;
        });
    }
    ~StallProbe() { kvio::observeLoopStretches({}); }
    void start() {
        m_longest = 0;
        m_blocks.clear();
        if (kvio::observeLoopStretches([this](double ms) { note(ms); })) {
            return;
        }
        m_clock.start();
        m_last = 0;
        m_timer.start(1);
    }
    double stop() {
        if (!m_timer.isActive()) {
            kvio::observeLoopStretches({});
            return m_longest;
        }
        m_timer.stop();
        return std::max(m_longest, double(m_clock.nsecsElapsed() - m_last) / 1e6);
    }
    const std::vector<double>& blocks() const { return m_blocks; }

private:
    void note(double ms) {
        m_longest = std::max(m_longest, ms);
        if (ms >= 4) {
            m_blocks.push_back(ms);
        }
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    double m_longest = 0;
    std::vector<double> m_blocks;
};

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

template <typename Done> bool waitFor(Done done, int ms = 60000) {
    QElapsedTimer since;
    since.start();
    return bench::waitUntil(done, since, ms) >= 0;
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
    int count = 0;
};

Stats statsOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        return {};
    }
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.back(),
            int(ms.size())};
}

struct Options {
    int moves = 250;
    int repeatMs = 33;
    int rounds = 2;
    int posterDelayMs = 40;
    bool holdOnly = false;
};

struct HoldSamples {
    std::vector<double> moves;
    std::vector<double> blocks;
    double longest = 0;
    int reachedRow = 0;
    int tilesAlive = 0;
    int postersAsked = 0;
    int postersShown = 0;
    int serverRequests = 0;
    bool focusKept = true;
};

// One Movies tab over "All movies" of n titles.
class Tab {
public:
    Tab(int n, const QByteArray& posterBase) {
        m_repo = std::make_unique<CatalogRepository>(std::make_shared<BenchLine>(), CatalogRepositoryLinks{});
        m_repo->setBulkList(QStringLiteral("get_vod_streams"),
                            readJsonArrayTolerant(movies(n, 100000, posterBase), {}));
        VodSectionInputs inputs;
        inputs.sectionCategories = providerCategories();
        inputs.catalogue = m_repo.get();
        VodSectionHooks hooks;
        hooks.chooseSort = [](CatalogSort) -> QCoro::Task<std::optional<CatalogSort>> { co_return CatalogSort::az; };
        setSortModeFor(QStringLiteral("vod"), CatalogSort::provider);
        auto section = std::make_unique<VodSection>(VodTabSpec::movies(), std::move(inputs), std::move(hooks));
        m_section = section.get();
        m_body = new VodTabBody(std::move(section), &m_window);
        m_window.resize(1920, 1080);
        m_body->setGeometry(0, 0, 1920, 1080);
    }
    ~Tab() {
        delete m_body;
        QCoreApplication::processEvents();
        m_repo->dispose();
    }

    // Shown, with "All movies" open; the time to its first painted tiles.
    double open() {
        QElapsedTimer open;
        open.start();
        m_window.show();
        m_window.activateWindow();
        QApplication::setActiveWindow(&m_window);
        // The tab opens its first category by itself after its first frame; then "All movies".
        waitFor([&] { return !m_section->loading() && m_section->selectedCategoryId(); });
        m_section->selectCategoryAt(0);
        waitFor([&] {
            return !m_section->loading() && m_section->selectedCategoryId() == QStringLiteral("__all__") &&
                   m_body->grid()->isVisible() && !m_section->displayedList()->isEmpty();
        });
        m_window.repaint();
        return double(open.nsecsElapsed()) / 1e6;
    }

    void hide() { m_window.hide(); }

    // Down held from the first tile for the given number of moves.
    void hold(const Options& options, int moves, CountingPosters& posters, const PosterServer& server,
              HoldSamples& out) {
        m_window.show();
        m_window.activateWindow();
        QApplication::setActiveWindow(&m_window);
        m_section->grid().resetGridSelection();
        m_section->grid().selectGridIndex(0);
        runFor(300);
        const int asked = posters.asked;
        const int shown = posters.shown;
        const int requests = server.requests();
        StallProbe probe;
        probe.start();
        const int columns = std::max(1, m_section->grid().columns);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < moves; ++i) {
            // The remote's repeat: each press due a fixed time after the first.
            const qint64 due = qint64(i) * options.repeatMs;
            while (clock.elapsed() < due) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(due - clock.elapsed()));
            }
            QElapsedTimer step;
            step.start();
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &m_window;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
            QApplication::sendEvent(target, &press);
            // What the key left for the loop, the frame included.
            QCoreApplication::processEvents();
            out.moves.push_back(double(step.nsecsElapsed()) / 1e6);
            out.tilesAlive = std::max(out.tilesAlive, m_body->grid()->view()->poolSize());
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &m_window, &release);
        runFor(300);
        out.longest = std::max(out.longest, probe.stop());
        out.blocks.insert(out.blocks.end(), probe.blocks().begin(), probe.blocks().end());
        const int selected = m_section->grid().selectedIndex();
        out.reachedRow = std::max(out.reachedRow, selected / columns);
        auto* focused = qobject_cast<PosterGridTile*>(QApplication::focusWidget());
        out.focusKept = out.focusKept && focused && focused->index == selected && selected == moves * columns;
        out.postersAsked += posters.asked - asked;
        out.postersShown += posters.shown - shown;
        out.serverRequests += server.requests() - requests;
    }

    struct Rest {
        double wheelStall = 0, sortStall = 0, changeStall = 0;
        int tilesAlive = 0;
        qint64 rssKb = 0;
    };
    // The wheel as far as the held key went, then A-Z, then a catalogue change.
    Rest rest(int steps) {
        Rest r;
        m_window.show();
        StallProbe probe;
        probe.start();
        QScrollBar* bar = m_body->grid()->view()->verticalScrollBar();
        bar->setValue(0);
        for (int i = 0; i < steps && bar->value() < bar->maximum(); ++i) {
            QWheelEvent wheel(QPointF(900, 500), QPointF(900, 500), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(m_body->grid()->view()->viewport(), &wheel);
            QCoreApplication::processEvents();
            r.tilesAlive = std::max(r.tilesAlive, m_body->grid()->view()->poolSize());
        }
        r.wheelStall = probe.stop();
        r.rssKb = residentKb();
        probe.start();
        QCoro::Task<> sorting = m_section->openSortSheet();
        waitFor([&] { return !m_section->loadingShown() && !m_section->displayedList()->isEmpty(); });
        runFor(50);
        r.sortStall = probe.stop();
        probe.start();
        emit m_repo->catalogChanged(true);
        runFor(2000);
        r.changeStall = probe.stop();
        return r;
    }

    int columns() const { return std::max(1, m_section->grid().columns); }

private:
    std::unique_ptr<CatalogRepository> m_repo;
    VodSection* m_section = nullptr;
    QWidget m_window;
    VodTabBody* m_body = nullptr;
};

// The catalogue alone: the category's rows and their normalised forms.
double bareLoad(int n, const QByteArray& posterBase) {
    auto repo = std::make_unique<CatalogRepository>(std::make_shared<BenchLine>(), CatalogRepositoryLinks{});
    repo->setBulkList(QStringLiteral("get_vod_streams"), readJsonArrayTolerant(movies(n, 100000, posterBase), {}));
    QElapsedTimer t;
    t.start();
    bool done = false;
    RowList rows;
    auto load = [&]() -> QCoro::Task<> {
        rows = co_await repo->loadCategoryItems(QStringLiteral("__all__"), QStringLiteral("vod"));
        done = true;
    };
    QCoro::Task<> task = load();
    waitFor([&] { return done; });
    RowVector normalised;
    normalised.reserve(rows->size());
    for (const RowPtr& row : *rows) {
        normalised.append(normaliseMovieItem(row.get()));
    }
    const double ms = double(t.nsecsElapsed()) / 1e6;
    repo->dispose();
    return ms;
}

void printHold(const char* label, const HoldSamples& h) {
    const Stats m = statsOf(h.moves);
    const Stats b = statsOf(h.blocks);
    std::printf("  %-15s per move median %6.2f  p99 %6.2f  max %6.2f ms | loop blocks >= 4 ms: %4d, p99 %6.1f  max "
                "%6.1f ms | longest gap %6.1f ms | row %d, tiles %d, focus kept: %s | posters asked %d, shown %d, "
                "server requests %d\n",
                label, m.median, m.p99, m.max, b.count, b.p99, b.max, h.longest, h.reachedRow, h.tilesAlive,
                h.focusKept ? "yes" : "NO", h.postersAsked, h.postersShown, h.serverRequests);
}

double ratio(double a, double b) {
    return b > 0 ? a / b : 0.0;
}

// A line for the real program: COUNT movies over 20 categories with posters.
int serveLine(int argc, char** argv, const QString& home, int count) {
    QDir().mkpath(home + QStringLiteral("/kestrivio"));
    qputenv("KESTRIVIO_HOME", (home + QStringLiteral("/kestrivio")).toUtf8());
    qputenv("KESTRIVIO_KEYRING", "off");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PosterServer posters(40);
    bench::ProviderSizes sizes;
    sizes.channels = 20;
    sizes.movies = count;
    sizes.vodCategories = 20;
    bench::LoopbackProvider provider(sizes, movies(count, 100000, posters.base()).toStdString());
    bool stored = false;
    [](QString server, bool* done) -> QCoro::Task<> {
        co_await bench::storeLine(server);
        *done = true;
    }(provider.origin(), &stored);
    waitFor([&] { return stored; });
    std::printf("ready %s\n", qPrintable(provider.origin()));
    std::fflush(stdout);
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && !std::strcmp(argv[1], "--serve")) {
        return serveLine(argc, argv, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    Options options;
    for (int i = 1; i < argc; ++i) {
        const auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (!std::strcmp(argv[i], "--moves")) {
            options.moves = next();
        } else if (!std::strcmp(argv[i], "--repeat-ms")) {
            options.repeatMs = next();
        } else if (!std::strcmp(argv[i], "--rounds")) {
            options.rounds = next();
        } else if (!std::strcmp(argv[i], "--poster-delay-ms")) {
            options.posterDelayMs = next();
        } else if (!std::strcmp(argv[i], "--hold-only")) {
            options.holdOnly = true;
        }
    }
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PosterServer server(options.posterDelayMs);
    CountingPosters posters;
    setPosterImageSource(&posters);
    constexpr int kLarge = 100000;
    constexpr int kSmall = 2000;
    const double bare = options.holdOnly ? 0 : bareLoad(kLarge, server.base());

    Tab large(kLarge, server.base());
    const double largeOpen = large.open();
    large.hide();
    Tab small(kSmall, server.base());
    const double smallOpen = small.open();
    small.hide();
    const int moves = std::min(options.moves, (kSmall + small.columns() - 1) / small.columns() - 2);
    HoldSamples largeHold, smallHold;
    for (int round = 0; round < options.rounds; ++round) {
        // The sizes take turns, so a change in the machine's load falls on both.
        Tab& first = round % 2 ? small : large;
        Tab& second = round % 2 ? large : small;
        first.hold(options, moves, posters, server, round % 2 ? smallHold : largeHold);
        first.hide();
        second.hold(options, moves, posters, server, round % 2 ? largeHold : smallHold);
        second.hide();
    }
    std::printf("Movies tab, \"All movies\", offscreen at 1920x1080, %d columns; Down held for %d moves, a repeat "
                "every %d ms, %d rounds taking turns; posters answered after %d ms\n",
                large.columns(), moves, options.repeatMs, options.rounds, options.posterDelayMs);
    std::printf("  open: first tiles painted %.1f ms (100,000) / %.1f ms (2,000)\n", largeOpen, smallOpen);
    printHold("100,000 titles", largeHold);
    printHold("2,000 titles", smallHold);
    const Stats lm = statsOf(largeHold.moves), sm = statsOf(smallHold.moves);
    const Stats lb = statsOf(largeHold.blocks), sb = statsOf(smallHold.blocks);
    std::printf("  100,000 against 2,000: per move median %.2fx, p99 %.2fx, max %.2fx; loop block p99 %.2fx, max "
                "%.2fx\n",
                ratio(lm.median, sm.median), ratio(lm.p99, sm.p99), ratio(lm.max, sm.max), ratio(lb.p99, sb.p99),
                ratio(lb.max, sb.max));
    std::printf("  goals: per move p99 under 16 ms at 100,000 (%.2f ms): %s; within 1.2x of 2,000 (%.2fx): %s\n",
                lm.p99, lm.p99 < 16 ? "met" : "not met", ratio(lm.p99, sm.p99),
                lm.p99 <= 1.2 * std::max(sm.p99, 1.0) ? "met" : "not met");
    if (!options.holdOnly) {
        const Tab::Rest r = large.rest(moves);
        const Tab::Rest s = small.rest(moves);
        std::printf("  wheel: longest stall %.1f / %.1f ms; tiles alive at most %d / %d; resident %lld kB\n",
                    r.wheelStall, s.wheelStall, r.tilesAlive, s.tilesAlive, static_cast<long long>(r.rssKb));
        std::printf("  A-Z: longest stall %.1f / %.1f ms; catalogue change: longest stall %.1f / %.1f ms\n",
                    r.sortStall, s.sortStall, r.changeStall, s.changeStall);
        std::printf("  bare loadCategoryItems + normalising of 100,000 rows: %.1f ms; the tab's first tiles: %.2fx\n",
                    bare, ratio(largeOpen, bare));
    }
    setPosterImageSource(nullptr);
    return 0;
}
