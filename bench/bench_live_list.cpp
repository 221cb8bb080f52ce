// The Live tab's channel list and grid over a 20,000-channel category, one
// run, beside a QListView on a QStringListModel of the same names: a held
// Down over 2,000 rows (event-loop time of each step: the key, the layout
// and the paint), a jump to the end and back, the row widgets alive, the
// guide requests started before the focus settles, and the answer of
// 20,000 rows to the first paint beside the model's reset.
#include "screens/live/live_channel_column.h"
#include "screens/live/live_channel_grid.h"
#include "screens/live/live_channel_list.h"
#include "screens/live/live_section.h"
#include "screens/live/live_view_layout.h"
#include "screens/main/category_rows.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/lazy_focus_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kvio;

namespace {

// The held run covers a tenth of the channels, so the list, starting at row 0, is still far from
// its end after the last step.
constexpr int kChannels = 20000;
constexpr int kSteps = 2000;

UiRows channelRows() {
    UiRows rows;
    rows.reserve(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        // Ids follow the row index, 100000 to 119999, and guideRequestsSince rebuilds them by the
        // same formula, so the two must change together. Titles count from 1: row 0 is "Channel
        // number 1".
        const QString id = QString::number(100000 + i);
        rows.append(UiRow{{"id", id},
                          {"title", QStringLiteral("Channel number %1").arg(i + 1)},
                          {"isLive", true},
                          {"streamUrl", "http://127.0.0.1:9/live/u/p/" + id + ".ts"}});
    }
    return rows;
}

void settle() {
    // Several rounds, because handling one event can post others, such as a layout request after a
    // selection change. It doesn't wait for timers that are not yet due.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

struct Stats {
    double median = 0, p99 = 0, max = 0;
};

// Sorts its own copy and reads by position. With 2,000 steps the median is the value at index 1000
// and p99 the one at index 1980, leaving 19 slower steps above it. Under 100 values p99 is simply
// the slowest. No values give zeros.
Stats statsOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        return {};
    }
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))], ms.back()};
}

// One step of a held key: a repeat press through the focused widget, the
// events it posts, and the window's paint.
double heldStep(QWidget& window, Qt::Key key) {
    QElapsedTimer timer;
    timer.start();
    // Looked up anew for each step, since a step may move the focus to another widget. Without a
    // focused widget the window itself gets the key.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    // The last argument marks the press as an auto-repeat, as a key held down sends it; no release
    // follows between steps.
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(target, &event);
    settle();
    // Draws the window before the timer is read, so a step can't look fast by leaving its painting
    // for later.
    window.repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The same measure as heldStep for a step made by a direct call instead of a key: the call, the
// events it posts and the paint.
double timed(QWidget& window, const std::function<void()>& step) {
    QElapsedTimer timer;
    timer.start();
    step();
    settle();
    window.repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

void show(QWidget& window, QSize size) {
    window.resize(size);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    settle();
}

// Guide entries of the channels passed that were asked for since t.
int guideRequestsSince(LiveSection& section, int first, int last, const QDateTime& t) {
    // Both ends of the range count, and so does a request made exactly at t. The entry is looked
    // up only after hasEntry says it is there, and one that has never been requested has no time
    // and isn't counted.
    int n = 0;
    NowNextLoader& loader = section.context().guideLoader();
    for (int i = first; i <= last; ++i) {
        const QString id = QString::number(100000 + i);
        if (loader.hasEntry(id)) {
            const auto& when = loader.guideEntryFor(id)->lastRequested();
            n += when && *when >= t ? 1 : 0;
        }
    }
    return n;
}

void printRow(const char* what, const Stats& ours, const Stats& base) {
    std::printf("%-34s median %6.2f ms  p99 %6.2f ms  max %6.2f ms | baseline median %6.2f  p99 %6.2f  max %6.2f"
                " | p99 ratio %.2fx\n",
                what, ours.median, ours.p99, ours.max, base.median, base.p99, base.max,
                base.p99 > 0 ? ours.p99 / base.p99 : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const UiRows rows = channelRows();
    QStringList names;
    names.reserve(kChannels);
    for (const UiRow& row : rows) {
        names << row.value("title").toString();
    }

    LiveSectionInputs inputs;
    inputs.sectionCategories = {UiRow{{"id", "1"}, {"title", "All"}, {"type", "category"}, {"isLive", true}}};
    // Hands over the ready rows at once, whatever category is asked for, so the first-paint figure
    // holds no network time. The closure keeps its own copy of the rows.
    inputs.loadCategoryRows = [rows](QString) -> QCoro::Task<UiRows> { co_return rows; };
    LiveSection section(std::move(inputs));

    // ---- the list, in the wide arrangement ----
    QWidget window;
    // The window owns the column and is declared after the section, so it is destroyed first and
    // the column never outlives the section it refers to.
    auto* column = new LiveChannelColumn(section, &window);
    show(window, QSize(1920, 1080));
    const LiveBodyLayout layout = layoutLiveSectionBody(section, QSizeF(1920, 1080), liveLayoutMetricsOf(&window), false);
    // No layout manager places the column, so it is set by hand where the wide arrangement would
    // put it: to the right of the categories, with the channels' width. The baseline view later
    // gets the same width.
    column->setGeometry(int(layout.columns.categories), 0, int(layout.columns.channels), 1080);
    section.firstShown();
    settle();

    QElapsedTimer paint;
    paint.start();
    section.categoryState().selectLiveCategory("1", "All", 1);
    // Waits until loading is over and all 20,000 rows are in. It spins without sleeping, so no
    // idle wait is added to the time, and it has no time limit: a load that never finishes would
    // hang the run.
    while (section.channelState().loading() || section.channelState().channels().size() != kChannels) {
        QCoreApplication::processEvents();
    }
    window.repaint();
    const double firstPaint = double(paint.nsecsElapsed()) / 1e6;

    LiveChannelList* list = column->list();
    // Puts the run at row 0 and lets that selection settle first, so its work falls neither into
    // the first step nor after runStart.
    section.channelState().channelList().selectListIndex(0);
    settle();
    const QDateTime runStart = QDateTime::currentDateTime();
    std::vector<double> listSteps;
    int listWidgets = 0;
    for (int i = 0; i < kSteps; ++i) {
        listSteps.push_back(heldStep(window, Qt::Key_Down));
        // Sampled after every step, as the highest count on the way shows whether the list reuses
        // its row widgets; a count at the end alone could miss a peak.
        listWidgets = std::max(listWidgets, list->rowWidgetCount());
    }
    // Read right after the last step, before the jumps change the selection again. Row 0 is left
    // out because it was selected before the run; rows 1 to 2,000 are those the held key passes or
    // ends on.
    const int listGuideEarly = guideRequestsSince(section, 1, kSteps, runStart);
    const int listAt = section.channelState().channelList().selectedIndex();
    const double listToEnd =
        timed(window, [&] { section.channelState().channelList().selectListIndex(kChannels - 1); });
    const double listBack = timed(window, [&] { section.channelState().channelList().selectListIndex(0); });
    // The jumps count towards the peak too, since they swap all visible rows at once.
    listWidgets = std::max(listWidgets, list->rowWidgetCount());
    const int listBound = list->boundRowCount();

    // ---- the grid, in the medium arrangement ----
    QWidget gridWindow;
    // The same section is switched to the other arrangement, so the grid works on the rows already
    // loaded and needs no second answer.
    section.layoutCategorySection(700, 112, false);
    section.context().setPreviewLayout(false);
    auto* grid = new LiveChannelGrid(section);
    auto* stack = new LiveContentStack(section, grid, &gridWindow);
    show(gridWindow, QSize(700, 1080));
    stack->setGeometry(0, 0, 700, 1080);
    grid->reload();
    // Starts the grid's run from the first tile and settles it outside the timing, as was done for
    // the list.
    grid->focusTile(0);
    settle();
    std::vector<double> gridSteps;
    int gridWidgets = 0;
    for (int i = 0; i < kSteps; ++i) {
        gridSteps.push_back(heldStep(gridWindow, Qt::Key_Down));
        gridWidgets = std::max(gridWidgets, grid->tileWidgetCount());
    }
    const double gridToEnd = timed(gridWindow, [&] { grid->focusTile(kChannels - 1); });
    const double gridBack = timed(gridWindow, [&] { grid->focusTile(0); });
    gridWidgets = std::max(gridWidgets, grid->tileWidgetCount());
    const int gridBound = grid->view()->boundCount();
    const int gridColumns = grid->columns();

    // ---- the baseline ----
    QListView view;
    QStringListModel model;
    // Lets QListView take one item's size for all of them instead of measuring each, which makes
    // the baseline a fast one to be compared with.
    view.setUniformItemSizes(true);
    // The model is still empty when the view is shown, so the timed step below is just the reset
    // to 20,000 names and its paint.
    view.setModel(&model);
    show(view, QSize(int(layout.columns.channels), 1080));
    QElapsedTimer reset;
    reset.start();
    model.setStringList(names);
    view.repaint();
    const double baseFirstPaint = double(reset.nsecsElapsed()) / 1e6;
    view.setCurrentIndex(model.index(0));
    // heldStep sends its key to the focused widget, so the view must have the focus, with row 0
    // current for the first Down to start from.
    view.setFocus();
    settle();
    std::vector<double> baseSteps;
    for (int i = 0; i < kSteps; ++i) {
        baseSteps.push_back(heldStep(view, Qt::Key_Down));
    }
    const double baseToEnd = timed(view, [&] {
        view.setCurrentIndex(model.index(kChannels - 1));
        view.scrollTo(model.index(kChannels - 1));
    });
    const double baseBack = timed(view, [&] {
        view.setCurrentIndex(model.index(0));
        view.scrollTo(model.index(0));
    });

    const Stats listStats = statsOf(listSteps);
    const Stats gridStats = statsOf(gridSteps);
    const Stats base = statsOf(baseSteps);
    std::printf("Live channel list and grid over %d channels, held Down %d steps (key, layout, paint)\n", kChannels,
                kSteps);
    printRow("list, held Down", listStats, base);
    printRow("grid, held Down", gridStats, base);
    std::printf("list reached row %d; row widgets alive at most %d (bound at the end %d)\n", listAt, listWidgets,
                listBound);
    std::printf("grid of %d columns; tile widgets alive at most %d (bound at the end %d)\n", gridColumns,
                gridWidgets, gridBound);
    std::printf("guide requests started during the held run, before the settle: %d\n", listGuideEarly);
    std::printf("jump to the end / back: list %.2f / %.2f ms, grid %.2f / %.2f ms, baseline %.2f / %.2f ms\n",
                listToEnd, listBack, gridToEnd, gridBack, baseToEnd, baseBack);
    std::printf("20,000-row answer to first paint: %.2f ms; baseline model reset and paint: %.2f ms (%.2fx)\n",
                firstPaint, baseFirstPaint, baseFirstPaint > 0 ? firstPaint / baseFirstPaint : 0.0);
    // Both limits must hold: with a baseline p99 of 3 ms the bound is 6 ms, with one of 10 ms it
    // is 16 ms, not 20. A missed goal is only printed; the exit code stays 0.
    std::printf("goals: p99 within 2x of the baseline and under 16 ms: list %s, grid %s\n",
                listStats.p99 <= 2 * base.p99 && listStats.p99 < 16 ? "met" : "not met",
                gridStats.p99 <= 2 * base.p99 && gridStats.p99 < 16 ? "met" : "not met");
    // Closed while the windows and the application still exist, before the locals are destroyed in
    // reverse order.
    section.close();
    return 0;
}
