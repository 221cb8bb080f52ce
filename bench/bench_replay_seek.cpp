// Seeking in the replay player: a 2-hour low-resolution mp4 (faststart)
// served with ranges on loopback and fetched through the app's media proxy.
// Each seek is committed through the replay screen's seek controller and
// timed until the engine reports a position within 3 s of the target,
// beside a bare PlayerEngine seeking the same file, seek by seek in turn.
// Prints the medians of 20 seeks and their ratio.
// Needs ffmpeg; runs offscreen.
#include "bench_media.h"
#include "bench_waits.h"
#include "core/detached.h"
#include "net/connection_task.h"
#include "net/media_proxy.h"
#include "net/resolve_types.h"
#include "player/player_engine.h"
#include "screens/players/vod/replay_player_screen.h"
#include "screens/players/controls/seek_controller.h"
#include "ui_kit/app_navigator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace kvio;

namespace {

constexpr int kSeeks = 20;
constexpr int kTimeoutMs = 20000;
// Sets both the length of the generated film and the range of the seek targets, so the two stay in
// step.
constexpr qint64 kDurationS = 7200;
constexpr Micros kTolerance{3000000};

bool makeFilm(const QString& path) {
    QProcess ffmpeg;
    // Ten frames a second in groups of 50 put keyframes at most 5 s apart. Faststart moves the mp4
    // index to the front, so a player can learn the layout without first fetching the end of the
    // file.
    ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                            QStringLiteral("testsrc=size=160x90:rate=10:duration=%1").arg(kDurationS), "-c:v",
                            "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-an", "-movflags",
                            "+faststart", path});
    // The wait is false for an ffmpeg that is missing as well as for one still encoding after ten
    // minutes; the exit code is read second because it means nothing until the process has
    // finished.
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0;
}

// Taken by value, so the caller's list keeps its -1 entries, which main counts after the medians.
double median(std::vector<qint64> values) {
    return bench::medianMs(std::move(values));
}

bool near(const PlayerEngine& engine, Micros target) {
    return bench::isNear(engine, target, kTolerance);
}


} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is built, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath("film.mp4");
    if (!makeFilm(path)) {
        std::fprintf(stderr, "ffmpeg could not make the film\n");
        return 1;
    }
    const std::string film = bench::readWholeFile(path);
    httplib::Server origin;
    // A kept-alive connection holds a worker thread, and two engines read from this server. The
    // pool has to be chosen before listening starts.
    origin.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // set_content answers Range requests itself.
    origin.Get(R"(/timeshift/(.*))", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(film, "video/mp4");
    });
    // Binding here yields the port for the address and opens the socket, so a request made before
    // the thread accepts waits instead of being refused.
    const int port = origin.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { origin.listen_after_bind(); });
    auto proxy = test::startLoopbackMediaProxy();
    playerEnvironment().audioOutput = QStringLiteral("null");
    playerEnvironment().proxyUrl = [&] { return proxy->proxyUrl(); };
    const QString address =
        QStringLiteral("http://127.0.0.1:%1/timeshift/u/p/120/2026-03-14:20-30/7.ts").arg(port);

    AppNavigator navigator;
    navigator.resize(1280, 720);
    navigator.pushRoute(new QWidget);
    navigator.show();
    auto* screen = new ReplayPlayerScreen(
        ReplayPlayerArgs{address, QVariantMap{{"title", "Film"}}, QVariantMap{{"title", "Bench"}}});
    navigator.pushRoute(screen);
    auto bare = createPlayerEngine(playerEnvironment());
    bare->setVolume(1);

    QElapsedTimer opening;
    opening.start();
    // Seeking needs a known length, so a first frame alone is not enough; the null test covers a
    // screen that has no engine yet.
    const auto ready = [](const PlayerEngine* engine) {
        return engine && engine->state().firstFrame && engine->state().duration > Micros(0);
    };
    if (bench::waitUntil([&] { return screen->state().playback().started() && ready(screen->state().engine()); }, opening, 60000) < 0) {
        std::fprintf(stderr, "the replay did not start\n");
        return 1;
    }
    // Opened once the replay is running, so the two openings do not compete. The query makes the
    // address differ from the screen's, and the route still matches because the server compares
    // the path alone.
    startDetached(bare->open(address + QStringLiteral("?bare"), 1, PlayerEngine::defaultHeaders()));
    if (bench::waitUntil([&] { return ready(bare.get()); }, opening, 60000) < 0) {
        std::fprintf(stderr, "the bare engine did not start\n");
        return 1;
    }

    std::vector<qint64> replayTimes, bareTimes;
    // Targets lie between 60 and 7139 s. For i = 1, 2 and 3 the offsets are 2617, 5234 and 7851 %
    // 7080 = 771, which gives 2677 s, 5294 s and then back to 831 s.
    for (int i = 0; i < kSeeks; ++i) {
        // Spread over the film, forward and back, never near its ends.
        const qint64 seconds = 60 + (i * 2617) % (kDurationS - 120);
        const Micros target = std::chrono::seconds(seconds);
        bench::idleFor(300);
        QElapsedTimer replaySeek;
        replaySeek.start();
        screen->state().seek().seekTo(target);
        replayTimes.push_back(bench::waitUntil([&] { return near(*screen->state().engine(), target); }, replaySeek, kTimeoutMs));
        bench::idleFor(300);
        QElapsedTimer bareSeek;
        bareSeek.start();
        startDetached(bare->seek(target));
        bareTimes.push_back(bench::waitUntil([&] { return near(*bare, target); }, bareSeek, kTimeoutMs));
    }
    const double replayMedian = median(replayTimes);
    const double bareMedian = median(bareTimes);
    std::printf("Seeking a 2-hour mp4 (160x90, faststart) on loopback through the media proxy, commit to a position "
                "within 3 s of the target, %d seeks (ms, median)\n",
                kSeeks);
    std::printf("  bare PlayerEngine        %.1f\n", bareMedian);
    std::printf("  replay seek controller   %.1f (%.2fx of the bare engine; goal within 1.2x)\n", replayMedian,
                replayMedian / bareMedian);
    const auto failures = std::count(replayTimes.begin(), replayTimes.end(), -1) +
                          std::count(bareTimes.begin(), bareTimes.end(), -1);
    if (failures > 0) {
        std::printf("%d seeks did not arrive within %d ms\n", int(failures), kTimeoutMs);
    }
    // Teardown goes from the users to what they use: the screen and the bare engine first, with
    // pauses for their detached work, then the proxy they fetch through, then the origin. Stopping
    // the origin ends the listening call, without which the join would wait forever.
    navigator.pop();
    bench::idleFor(300);
    startDetached(bare->dispose());
    bench::idleFor(100);
    proxy.reset();
    origin.stop();
    serving.join();
    return 0;
}
