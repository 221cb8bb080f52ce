// Zapping through the live player: channel up ten times on the screen (a
// real key event on the focused control, the screen's channel list, its
// session and engine, its picture drawn), key to the first drawn picture,
// beside a bare playback session zapping the same MPEG-TS addresses from a
// playing channel in the same run, round after round. Prints medians and
// their ratio.
// Needs ffmpeg; runs offscreen.
#include "bench_waits.h"
#include "core/detached.h"
#include "core/wait_for_task.h"
#include "player/playback_session.h"
#include "player/player_engine.h"
#include "player/stream_origin_resolver.h"
#include "screens/live/preview_player.h"
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_player_screen.h"
#include "ui_kit/app_navigator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <optional>
#include <thread>
#include <vector>

using namespace kvio;

namespace {

// Zaps in a round and rounds in a run: 30 timed zaps for the screen and 30 for the bare session.
// Each round needs one channel more than kChannels, the one playing before the first zap.
constexpr int kChannels = 10;
constexpr int kRounds = 3;
constexpr int kTimeoutMs = 20000;

// Writes four seconds of test picture and tone as MPEG-TS. At 25 frames a second, -g 25 puts a key
// frame at least once a second. Returns false if ffmpeg can't be started, fails, or takes longer
// than two minutes.
bool makeClip(const QString& folder) {
    QProcess ts;
    ts.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=4", "-f",
                        "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v", "mpeg2video", "-g", "25", "-c:a",
                        "mp2", "-f", "mpegts", QDir(folder).filePath("clip.ts")});
    return ts.waitForFinished(120000) && ts.exitCode() == 0;
}

// Measures from since, which the caller starts before the action it times. main counts a result of
// -1 as a zap that showed no picture within kTimeoutMs.
template <typename Done> qint64 waitFor(Done done, const QElapsedTimer& since) {
    return bench::waitUntil(done, since, kTimeoutMs);
}

void pause(int ms) {
    bench::idleFor(ms);
}

double median(std::vector<qint64> values) {
    return bench::medianMs(std::move(values));
}

// Notes the first frame of the engine's current open.
struct FirstFrame {
    bool seen = false;
    QMetaObject::Connection connection;
    void follow(PlayerEngine* engine) {
        // Drops the earlier connection first, so only the engine followed last can set seen. On
        // the first call there is nothing to drop, which is harmless.
        QObject::disconnect(connection);
        connection = QObject::connect(engine, &PlayerEngine::engineEvent, [this, engine](const PlayerEngineEvent& e) {
            // A frame of an earlier open can still be reported after the next zap has begun;
            // comparing generations keeps it from ending the new zap's wait too soon. seen stays
            // true until the caller clears it, and the handler holds this object's address, so the
            // object must stay where it is while connected.
            if (e.kind == PlayerEngineEventKind::firstFrame && e.generation == engine->generation()) {
                seen = true;
            }
        });
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!makeClip(folder.path())) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    httplib::Server origin;
    // The server keeps a worker busy for as long as a connection lasts, so a small pool could be
    // used up by connections of channels just left, and a new zap would wait for a free one.
    origin.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The clip is read into memory once, so no request waits for the disk. The handler refers to
    // this string from the server's threads, so it must live until the serving thread has been
    // joined.
    std::string clip;
    if (FILE* f = std::fopen(QDir(folder.path()).filePath("clip.ts").toUtf8().constData(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            clip.append(buffer, n);
        }
        std::fclose(f);
    }
    // Each address under /live/ gets the same bytes, so zaps differ in address but not in content.
    // A query such as ?bare is not part of the matched path.
    origin.Get(R"(/live/(.*))", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(clip, "video/mp2t");
    });
    // Binding comes before the thread starts, so the port is known for the addresses below and an
    // early connection waits in the queue instead of being refused.
    const int port = origin.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { origin.listen_after_bind(); });
    // Set before the first engine is created, so the bench needs no sound device.
    playerEnvironment().audioOutput = QStringLiteral("null");

    const auto address = [port](int round, int channel) {
        // The number is unique across rounds as long as a round has fewer than 100 channels: round
        // 2, channel 10 gives 210.
        return QStringLiteral("http://127.0.0.1:%1/live/u/p/%2.ts").arg(port).arg(round * 100 + channel);
    };
    // Each round gets channels of its own, so no zap finds an address already open.
    int round = 0;
    const auto rowsOf = [&](int r) {
        UiRows rows;
        // One row more than there are zaps: row 0 is the channel the screen opens on, rows 1 to 10
        // are the ones zapped to.
        for (int i = 0; i < kChannels + 1; ++i) {
            rows.append(UiRow{{"id", QString::number(r * 100 + i)},
                              {"stream_id", QString::number(r * 100 + i)},
                              {"title", QStringLiteral("Channel %1").arg(i)},
                              {"streamUrl", address(r, i)}});
        }
        return rows;
    };

    std::vector<qint64> screenTimes, sessionTimes;
    // Where a zap spends its time, step by step after the key (first time each step comes).
    QElapsedTimer traceKey;
    // Points at the table of the player being timed and is null between zaps, so steps reported
    // while a screen opens, or during the pauses, are dropped.
    std::map<std::string, std::vector<qint64>>* steps = nullptr;
    std::map<std::string, std::vector<qint64>> screenSteps, sessionSteps;
    std::map<std::string, bool> seenThisZap;
    playerEnvironment().zapTrace = [&](const char* step) {
        if (steps && !seenThisZap[step]) {
            // Only the first report of a step counts within a zap; the time is kept in whole
            // microseconds since traceKey was started.
            seenThisZap[step] = true;
            (*steps)[step].push_back(traceKey.nsecsElapsed() / 1000);
        }
    };
    // The same event sink as the player's session (the diagnostics).
    auto bare = std::make_unique<PlaybackSession>(createPlayerEngine(playerEnvironment()), StreamOriginResolver::instance(),
                                                  &sendPlaybackEventToDiagnostics);
    FirstFrame bareFrame;
    bareFrame.follow(bare->engine());

    for (round = 0; round < kRounds; ++round) {
        AppNavigator navigator;
        navigator.resize(1280, 720);
        // An empty page below the player, so that popping the player later leaves the navigator
        // with a page to show.
        navigator.pushRoute(new QWidget);
        navigator.show();
        const UiRows rows = rowsOf(round);
        LivePlayerArgs args;
        args.item = rows[0];
        args.streamUrl = rows[0].value("streamUrl").toString();
        args.categories = UiRows{UiRow{{"id", "1"}, {"title", "News"}}};
        args.initialCategoryId = QStringLiteral("1");
        args.loadCategoryRows = [rows](QString) -> QCoro::Task<UiRows> { co_return rows; };
        auto* screen = new LivePlayerScreen(args);
        navigator.pushRoute(screen);
        QElapsedTimer opening;
        opening.start();
        // The list comes 300 ms after opening; the first channel plays.
        waitFor([&] { return screen->state().playback().engine() && screen->state().channelList()->channels().size() == rows.size(); }, opening);
        FirstFrame screenFrame;
        screenFrame.follow(screen->state().playback().engine());
        // Asks the engine's state instead of screenFrame, because the first picture may have come
        // before screenFrame was connected, and its event would then be missed.
        waitFor([&] { return screen->state().playback().engine()->state().firstFrame; }, opening);
        for (int channel = 1; channel <= kChannels; ++channel) {
            // Lets the channel play for a while, so each zap starts from steady playback and not
            // from the tail of the previous one.
            pause(400);
            // The flag, both timers and the step table are made ready before the key is sent:
            // sendEvent runs the key's handlers before it returns, so steps can be reported within
            // that call.
            screenFrame.seen = false;
            QElapsedTimer key;
            key.start();
            traceKey.start();
            seenThisZap.clear();
            steps = &screenSteps;
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : screen;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_PageUp, Qt::NoModifier);
            // The focused widget is looked up again, as the press may have moved the focus.
            QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : screen, &release);
            screenTimes.push_back(waitFor([&] { return screenFrame.seen; }, key));
            steps = nullptr;
        }
        // The screen is taken down and given time to stop before the bare session is timed, so
        // that the two don't compete for the processor.
        navigator.pop();
        pause(300);
        // The session alone, zapping the same way: from a playing channel to the next.
        bareFrame.seen = false;
        QElapsedTimer warm;
        warm.start();
        // The added query makes the address differ from the one the screen used for the same
        // channel, so the session doesn't meet an address already opened, while the server still
        // answers with the same clip.
        startDetached(bare->playSessionStream(address(round, 0) + QStringLiteral("?bare")));
        waitFor([&] { return bareFrame.seen; }, warm);
        for (int channel = 1; channel <= kChannels; ++channel) {
            pause(400);
            bareFrame.seen = false;
            QElapsedTimer bareKey;
            bareKey.start();
            traceKey.start();
            seenThisZap.clear();
            steps = &sessionSteps;
            // Started without waiting for the task to finish; the time ends with the first frame,
            // just as for the screen.
            startDetached(bare->playSessionStream(address(round, channel) + QStringLiteral("?bare")));
            sessionTimes.push_back(waitFor([&] { return bareFrame.seen; }, bareKey));
            steps = nullptr;
        }
        // Waited for, so the bare session has stopped playing before the next round times a
        // screen.
        waitForTask(bare->suspendPlaybackSession());
    }
    const double screenMedian = median(screenTimes);
    const double sessionMedian = median(sessionTimes);
    std::printf("Channel up through the live player, key to the first drawn picture, %d zaps x %d rounds on "
                "loopback MPEG-TS (ms, median)\n",
                kChannels, kRounds);
    std::printf("  session alone      %.1f\n", sessionMedian);
    std::printf("  live player screen %.1f (%.2fx of the session)\n", screenMedian, screenMedian / sessionMedian);
    for (const auto& [name, byStep] : {std::pair{"session alone", &sessionSteps}, std::pair{"screen", &screenSteps}}) {
        std::printf("  steps, %s (ms after the key, median):", name);
        // The map is sorted by step name, so the steps print in alphabetical order, not in the
        // order they happen.
        for (const auto& [step, times] : *byStep) {
            std::printf(" %s %.2f;", step.c_str(), median(times));
        }
        std::printf("\n");
    }
    // Both lists are searched for the -1 of a wait that ran out. Such zaps are reported, but the
    // exit code stays 0.
    const auto failures = std::count(screenTimes.begin(), screenTimes.end(), -1) +
                          std::count(sessionTimes.begin(), sessionTimes.end(), -1);
    if (failures > 0) {
        std::printf("%d zaps showed no picture within %d ms\n", int(failures), kTimeoutMs);
    }
    // The session is closed while the server still answers. After that stop() lets
    // listen_after_bind() return, and the thread must be joined before its object is destroyed, or
    // the program would be terminated.
    waitForTask(bare->disposePlaybackSession());
    origin.stop();
    serving.join();
    return 0;
}
