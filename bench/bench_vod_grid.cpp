// The Movies tab over a real catalogue repository holding 100,000 generated
// movies in one category, offscreen, one run:
// (1) opening the category: the time to the first painted tiles and the
//     longest event-loop stall (a 1 ms probe timer), beside a bare
//     loadCategoryItems with the normalising of its rows;
// (2) Down held (a repeat every 30 ms) over 1,000 rows, then the wheel as far:
//     the cost of each move, the longest stall, the tiles alive and the
//     memory, beside the same over a category of 200 titles;
// (3) the A-Z order chosen, then a catalogue change: the longest stall.
#include "bench_waits.h"

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_items.h"
#include "catalog/catalog_line.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_sort.h"
#include "screens/vod/vod_section.h"
#include "screens/vod/vod_tab_body.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/lazy_focus_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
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

QByteArray movies(int count, int firstId) {
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        const QByteArray id = QByteArray::number(firstId + i);
        out += (i ? "," : "") + QByteArray("{\"num\":") + id + ",\"name\":\"FR: Movie number " + id + " (" +
               QByteArray::number(1970 + i % 50) + ")\",\"stream_id\":" + id +
               ",\"category_id\":\"1\",\"stream_icon\":\"\",\"rating\":\"" + QByteArray::number(i % 10) +
               ".5\",\"added\":\"" + QByteArray::number(1700000000 + i) + "\",\"container_extension\":\"mkv\"}";
    }
    return out + "]";
}

// The longest gap between two ticks of a 1 ms timer while it runs.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start(1);
    }
    double stop() {
        m_timer.stop();
        m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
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
};

Stats statsOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        return {};
    }
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.back()};
}

struct TabRun {
    double firstTiles = 0;
    double openStall = 0;
    Stats moves;
    double heldStall = 0;
    double wheelStall = 0;
    int tilesAlive = 0;
    qint64 rssKb = 0;
    int reachedRow = 0;
    double sortStall = 0;
    double changeStall = 0;
};

// One tab over a repository holding n movies in category "1".
TabRun runTab(int n, int rows) {
    auto repo = std::make_unique<CatalogRepository>(std::make_shared<BenchLine>(), CatalogRepositoryLinks{});
    repo->setBulkList(QStringLiteral("get_vod_streams"), readJsonArrayTolerant(movies(n, 100000), {}));
    VodSectionInputs inputs;
    inputs.sectionCategories = {UiRow{{"id", "1"}, {"title", "All of them"}, {"type", "category"}}};
    inputs.catalogue = repo.get();
    VodSectionHooks hooks;
    hooks.chooseSort = [](CatalogSort) -> QCoro::Task<std::optional<CatalogSort>> { co_return CatalogSort::az; };
    setSortModeFor(QStringLiteral("vod"), CatalogSort::provider);
    auto section = std::make_unique<VodSection>(VodTabSpec::movies(), std::move(inputs), std::move(hooks));
    VodSection* s = section.get();
    QWidget window;
    auto* body = new VodTabBody(std::move(section), &window);
    window.resize(1920, 1080);
    body->setGeometry(0, 0, 1920, 1080);
    TabRun run;
    StallProbe probe;
    QElapsedTimer open;
    probe.start();
    open.start();
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // The tab opens its category by itself after its first frame.
    waitFor([&] { return !s->loading() && s->selectedCategoryId() && body->grid()->isVisible(); });
    window.repaint();
    run.firstTiles = double(open.nsecsElapsed()) / 1e6;
    runFor(50);
    run.openStall = probe.stop();

    s->grid().selectGridIndex(0);
    runFor(50);
    std::vector<double> moves;
    probe.start();
    const int columns = std::max(1, s->grid().columns);
    const int steps = std::min(rows, n / columns - 1);
    for (int i = 0; i < steps; ++i) {
        QElapsedTimer step;
        step.start();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(target, &press);
        QCoreApplication::processEvents();
        window.repaint();
        moves.push_back(double(step.nsecsElapsed()) / 1e6);
        run.tilesAlive = std::max(run.tilesAlive, body->grid()->view()->poolSize());
        // The remote's repeat: the next press 30 ms after this one began.
        const qint64 left = 30 - step.elapsed();
        if (left > 0) {
            runFor(int(left));
        }
    }
    run.heldStall = probe.stop();
    run.moves = statsOf(moves);
    run.reachedRow = s->grid().selectedIndex() / columns;
    // The wheel, as far down as the held key went.
    probe.start();
    QScrollBar* bar = body->grid()->view()->verticalScrollBar();
    bar->setValue(0);
    for (int i = 0; i < steps && bar->value() < bar->maximum(); ++i) {
        QWheelEvent wheel(QPointF(900, 500), QPointF(900, 500), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(body->grid()->view()->viewport(), &wheel);
        QCoreApplication::processEvents();
        window.repaint();
        run.tilesAlive = std::max(run.tilesAlive, body->grid()->view()->poolSize());
    }
    run.wheelStall = probe.stop();
    run.rssKb = residentKb();

    // A-Z, then a catalogue change re-reads the category in that order.
    probe.start();
    QCoro::Task<> sorting = s->openSortSheet();
    waitFor([&] { return !s->loadingShown() && !s->displayedList()->isEmpty(); });
    runFor(50);
    run.sortStall = probe.stop();
    probe.start();
    emit repo->catalogChanged(true);
    runFor(2000);
    run.changeStall = probe.stop();
    body->deleteLater();
    QCoreApplication::processEvents();
    repo->dispose();
    return run;
}

// The catalogue alone: the category's rows and their normalised forms.
double bareLoad(int n) {
    auto repo = std::make_unique<CatalogRepository>(std::make_shared<BenchLine>(), CatalogRepositoryLinks{});
    repo->setBulkList(QStringLiteral("get_vod_streams"), readJsonArrayTolerant(movies(n, 100000), {}));
    QElapsedTimer t;
    t.start();
    bool done = false;
    RowList rows;
    auto load = [&]() -> QCoro::Task<> {
        rows = co_await repo->loadCategoryItems(QStringLiteral("1"), QStringLiteral("vod"));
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

void printRun(const char* label, const TabRun& r) {
    std::printf("%s\n", label);
    std::printf("  open: first tiles painted %.1f ms, longest stall %.1f ms\n", r.firstTiles, r.openStall);
    std::printf("  held Down: median %.2f ms, p99 %.2f ms, max %.2f ms per move, longest stall %.1f ms,"
                " reached row %d\n",
                r.moves.median, r.moves.p99, r.moves.max, r.heldStall, r.reachedRow);
    std::printf("  wheel: longest stall %.1f ms; tiles alive at most %d; resident %lld kB\n", r.wheelStall,
                r.tilesAlive, static_cast<long long>(r.rssKb));
    std::printf("  A-Z: longest stall %.1f ms; catalogue change: longest stall %.1f ms\n", r.sortStall,
                r.changeStall);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int kLarge = 100000;
    constexpr int kSmall = 200;
    const double bare = bareLoad(kLarge);
    const TabRun large = runTab(kLarge, 1000);
    const TabRun small = runTab(kSmall, 1000);
    std::printf("Movies tab, one category, offscreen at 1920x1080\n");
    printRun("100,000 titles", large);
    printRun("200 titles", small);
    std::printf("bare loadCategoryItems + normalising of 100,000 rows: %.1f ms; the tab's first tiles: %.2fx\n",
                bare, bare > 0 ? large.firstTiles / bare : 0.0);
    std::printf("per move, 100,000 against 200 titles: median %.2fx, p99 %.2fx\n",
                small.moves.median > 0 ? large.moves.median / small.moves.median : 0.0,
                small.moves.p99 > 0 ? large.moves.p99 / small.moves.p99 : 0.0);
    const double worst = std::max({large.openStall, large.heldStall, large.wheelStall, large.sortStall,
                                   large.changeStall});
    std::printf("goals: no stall over 50 ms (worst %.1f ms): %s; per move within 1.2x: %s\n", worst,
                worst <= 50 ? "met" : "not met",
                small.moves.median > 0 && large.moves.median <= 1.2 * small.moves.median ? "met" : "not met");
    return 0;
}
