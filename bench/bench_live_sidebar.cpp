// The live player's channel sidebar opened on long lists: from building the
// layer to the first paint of the playing channel's row, offscreen at
// 1920 x 1080. Beside it the same opening on a short list, where the row
// is on the first page, so what the long list costs shows as a ratio.
#include "core/clock.h"
#include "screens/live/channel_row.h"
#include "screens/players/live/live_sidebar_layer.h"
#include "ui_kit/focus_registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kvio;

namespace {

// Each row's id is its index as text, so the row at index 5 has id "5". openOnce depends on this
// when it turns an index into the id to watch for.
UiRows channels(int n) {
    UiRows rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        const QString id = QString::number(i);
        rows.append(UiRow{{"id", id},
                          {"title", QStringLiteral("Channel number %1").arg(i)},
                          {"stream_icon", QStringLiteral("file:/none/%1.png").arg(i)},
                          {"isLive", true},
                          {"streamUrl", QStringLiteral("http://127.0.0.1:9/live/u/p/%1.ts").arg(i)}});
    }
    return rows;
}

// Sees the first paint of the row bound to one channel.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QString id) : m_id(std::move(id)) {}
    bool painted = false;

protected:
    // Installed on the application, so it sees an event before the widget does: the flag is set as
    // the paint is delivered, not once the row has drawn. Returning false lets the paint go on as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!painted && event->type() == QEvent::Paint) {
            if (auto* row = qobject_cast<ChannelRow*>(watched); row && row->boundId() == m_id) {
                painted = true;
            }
        }
        return false;
    }

private:
    QString m_id;
};

// Returns the milliseconds until the paint was noticed, or -1 if none came within 5 seconds. The
// index must be valid for the list, since it picks both the row and the id.
double openOnce(QWidget& window, const UiRows& list, int playing) {
    FocusRegistry::instance().resetForTests();
    const QString id = QString::number(playing);
    PaintWatch watch(id);
    qApp->installEventFilter(&watch);
    LiveSidebarInputs in;
    in.title = QStringLiteral("All channels");
    in.channels = list;
    in.currentChannelId = id;
    // Answers at once with an empty guide, so no guide request is part of the measured time.
    in.guideFetcher = [](QString) -> QCoro::Task<QJsonArray> {
        return []() -> QCoro::Task<QJsonArray> { co_return QJsonArray{}; }();
    };
    in.onSelect = [](int, std::optional<QString>) {};
    in.onClose = [] {};

    QElapsedTimer timer;
    timer.start();
    auto* layer = new LiveSidebarLayer(in, list.at(playing), nullptr, &window);
    // The flag is checked between calls, so the time also covers other events handled in the same
    // call as the paint.
    while (!watch.painted && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Read before the clean-up below, which keeps the layer's destruction out of the result.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    qApp->removeEventFilter(&watch);
    delete layer;
    // Deferred deletions are sent explicitly because processEvents does not deliver them when no
    // event loop is running. Repeating it catches objects released by earlier passes, so they
    // don't burden the next opening.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return watch.painted ? ms : -1;
}

struct Figures {
    double median, low, high;
};

// Needs at least one run. The median is the element at size / 2: the 11th of 21 sorted times, or
// the upper middle one for an even count.
Figures measure(QWidget& window, const UiRows& list, int playing, int runs) {
    std::vector<double> times;
    openOnce(window, list, playing); // warm the fonts and the pool code
    for (int i = 0; i < runs; ++i) {
        times.push_back(openOnce(window, list, playing));
    }
    std::sort(times.begin(), times.end());
    return Figures{times[times.size() / 2], times.front(), times.back()};
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    // Must be set before the QApplication is made, because its constructor picks the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is not a number becomes 0 and is raised to 3.
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 21;

    QWidget window;
    window.resize(1920, 1080);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // Handles the window's own show and activation events before any timing starts.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }

    const UiRows shortList = channels(20);
    const UiRows longList = channels(20000);
    // Indexes count from zero, so 5 is row 6. The next measurement uses the same index, leaving
    // list length as the difference between the two.
    const Figures base = measure(window, shortList, 5, runs);
    const Figures top = measure(window, longList, 5, runs);
    const Figures deep = measure(window, longList, 15000, runs);
    const Figures last = measure(window, longList, 19999, runs);
    std::printf("sidebar open to the playing row's first paint, %d runs, median [min-max]\n", runs);
    std::printf("  20 channels, row 6:          %7.2f ms [%.2f-%.2f]\n", base.median, base.low, base.high);
    const auto line = [&](const char* what, const Figures& f) {
        std::printf("  %-28s %7.2f ms [%.2f-%.2f]  %.2fx\n", what, f.median, f.low, f.high, f.median / base.median);
    };
    line("20,000 channels, row 6:", top);
    line("20,000 channels, row 15,001:", deep);
    line("20,000 channels, last row:", last);
    return 0;
}
