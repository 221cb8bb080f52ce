// Play on a movie: the movie player's page pushed on a navigator (its
// server choice, engine, controls, progress store and picture drawn), to the
// first drawn picture, beside a bare PlayerEngine created and opened on the
// same address; and to the first picture at a 60 s resume point (stored, with
// resuming set to "always") beside a bare engine opened with that start. An mp4 (h264, faststart) and an MPEG-TS (mpeg2) movie of
// two minutes at 640x360, served with byte ranges on loopback and fetched
// through the app's media proxy; the sides take turns. Prints the medians and
// their ratios, and the median moment of each step of both sides' opens (the
// engine's trace), so what the page does before the engine opens shows.
// Needs ffmpeg; runs offscreen.
#include "bench_media.h"
#include "bench_waits.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/wait_for_task.h"
#include "library/playback_progress.h"
#include "net/connection_task.h"
#include "net/media_proxy.h"
#include "net/resolve_types.h"
#include "player/player_engine.h"
#include "screens/players/vod/vod_playback_rules.h"
#include "screens/players/vod/vod_player_screen.h"
#include "ui_kit/app_navigator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace kvio;

namespace {

constexpr int kRounds = 10;
constexpr int kTimeoutMs = 20000;
constexpr qint64 kDurationS = 120;
constexpr qint64 kResumeS = 60;
constexpr Micros kTolerance{3000000};

bool makeMovie(const QString& path, const QStringList& codecs) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                       QStringLiteral("testsrc=size=640x360:rate=25:duration=%1").arg(kDurationS),
                                       "-f", "lavfi", "-i",
                                       QStringLiteral("sine=frequency=440:duration=%1").arg(kDurationS), "-g", "50"} +
                               codecs + QStringList{path});
    return ffmpeg.waitForFinished(600000) && ffmpeg.exitCode() == 0;
}



// The fastest and slowest of times in microseconds, in milliseconds; time-outs (-1) left out.
double extremeMs(std::vector<qint64> values, bool slowest) {
    values.erase(std::remove(values.begin(), values.end(), -1), values.end());
    if (values.empty()) {
        return -1;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return double(slowest ? *high : *low) / 1000;
}

bool near(const PlayerEngine& engine, Micros target) {
    return bench::isNear(engine, target, kTolerance);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // The app's stores (settings, progress, history) in a folder of this run.
    qputenv("KESTRIVIO_HOME", home.path().toUtf8());
    qputenv("KESTRIVIO_KEYRING", "off");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    struct Kind {
        const char* name;
        const char* extension;
        const char* type;
        QStringList codecs;
        std::string body;
    };
    std::vector<Kind> kinds{
        {"mp4", "mp4", "video/mp4",
         {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"},
         {}},
        {"mpeg-ts", "ts", "video/mp2t", {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}, {}}};
    for (Kind& kind : kinds) {
        const QString path = QDir(folder.path()).filePath(QStringLiteral("movie.") + kind.extension);
        if (!makeMovie(path, kind.codecs)) {
            std::fprintf(stderr, "ffmpeg could not make the %s movie\n", kind.name);
            return 1;
        }
        kind.body = bench::readWholeFile(path);
    }

    httplib::Server origin;
    origin.new_task_queue = [] { return new httplib::ThreadPool(16); };
    // set_content answers Range requests itself.
    origin.Get(R"(/movie/u/p/(\d+)\.(\w+))", [&](const httplib::Request& request, httplib::Response& response) {
        for (const Kind& kind : kinds) {
            if (request.matches[2].str() == kind.extension) {
                response.set_content(kind.body, kind.type);
                return;
            }
        }
        response.status = 404;
    });
    const int port = origin.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { origin.listen_after_bind(); });
    // On its own thread, as in the app: on this one the page's own work would
    // hold up the relaying of its stream, which the bare engine never meets.
    auto proxy = std::make_unique<test::ThreadedLoopbackMediaProxy>();
    const std::optional<QString> proxyUrl = proxy->proxyUrl();
    playerEnvironment().audioOutput = QStringLiteral("null");
    playerEnvironment().proxyUrl = [proxyUrl] { return proxyUrl; };
    waitForTask(SettingsStore::instance().loadSettings());
    waitForTask(SettingsStore::instance().writeSetting("resume_mode", "always"));

    AppNavigator navigator;
    navigator.resize(1280, 720);
    navigator.pushRoute(new QWidget);
    navigator.show();

    const auto address = [port](const Kind& kind) {
        return QStringLiteral("http://127.0.0.1:%1/movie/u/p/9.%2").arg(port).arg(QString::fromLatin1(kind.extension));
    };
    const PlayItem item{{"stream_id", "9"}, {"id", "9"}, {"name", "Bench movie"}, {"title", "Bench movie"}};
    const QString progressKey = playbackProgressKey(item, address(kinds.front()));
    const Micros resumeAt = std::chrono::seconds(kResumeS);

    // Restarted at Play, for the engine's steps.
    QElapsedTimer stepClock;
    stepClock.start();
    // The page from Play to its first picture (at the resume point when one
    // is stored); then it closes.
    const auto screenOpen = [&](const Kind& kind, bool resume) -> qint64 {
        if (resume) {
            waitForTask(PlaybackProgressStore().savePlaybackProgress(progressKey, kResumeS, kDurationS));
        } else {
            waitForTask(PlaybackProgressStore().clearPlaybackProgress(progressKey));
        }
        bench::idleFor(300);
        QElapsedTimer play;
        play.start();
        stepClock.start();
        QPointer<VodPlayerScreen> screen = new VodPlayerScreen(VodPlayerArgs{item, address(kind), std::nullopt, 0});
        navigator.pushRoute(screen, QStringLiteral("VodPlayerScreen"));
        const qint64 elapsed = bench::waitUntil(
            [&] {
                PlayerEngine* engine = screen ? screen->state().engine() : nullptr;
                return engine && engine->state().firstFrame && (!resume || near(*engine, resumeAt));
            },
            play, kTimeoutMs);
        navigator.pop();
        // The popped page goes by deferred delete, which a wait outside exec() must hand out itself.
        QElapsedTimer closing;
        closing.start();
        bench::waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return screen.isNull();
            },
            closing, kTimeoutMs);
        bench::idleFor(300);
        return elapsed;
    };
    const auto bareOpen = [&](const Kind& kind, bool resume) -> qint64 {
        bench::idleFor(300);
        QElapsedTimer play;
        play.start();
        stepClock.start();
        auto engine = createPlayerEngine(playerEnvironment());
        startDetached(engine->open(address(kind), 1, PlayerEngine::defaultHeaders(), false,
                                   resume ? resumeAt : Micros(0)));
        const qint64 elapsed = bench::waitUntil(
            [&] { return engine->state().firstFrame && (!resume || near(*engine, resumeAt)); }, play, kTimeoutMs);
        waitForTask(engine->dispose());
        return elapsed;
    };

    std::map<std::string, std::vector<qint64>> times; // "kind side" -> microseconds
    // The engine's steps of the open being timed: "kind side" -> step -> µs after Play.
    std::map<std::string, std::map<std::string, std::vector<qint64>>> steps;
    std::map<std::string, std::vector<qint64>>* tracing = nullptr;
    playerEnvironment().zapTrace = [&](const char* step) {
        // The first time each step comes in an open.
        if (tracing && (*tracing)[step].size() < (*tracing)["play"].size()) {
            (*tracing)[step].push_back(stepClock.nsecsElapsed() / 1000);
        }
    };
    const auto traced = [&](const std::string& name, auto open) {
        tracing = &steps[name];
        (*tracing)["play"].push_back(0);
        const qint64 elapsed = open();
        (*tracing)["picture seen"].push_back(elapsed);
        tracing = nullptr;
        return elapsed;
    };
    for (int round = 0; round < kRounds; ++round) {
        for (const Kind& kind : kinds) {
            for (const bool resume : {false, true}) {
                const std::string which = std::string(kind.name) + (resume ? " resume" : " start");
                // Who goes first changes from round to round.
                const auto page = [&] {
                    times[which + " page"].push_back(traced(which + " page", [&] { return screenOpen(kind, resume); }));
                };
                const auto bare = [&] {
                    times[which + " bare"].push_back(traced(which + " bare", [&] { return bareOpen(kind, resume); }));
                };
                if (round % 2 == 0) {
                    page();
                    bare();
                } else {
                    bare();
                    page();
                }
            }
        }
    }

    std::printf("Play on a movie to its first drawn picture, %d rounds, 640x360 over loopback through the media "
                "proxy (ms, median [min-max])\n",
                kRounds);
    int failures = 0;
    for (const Kind& kind : kinds) {
        for (const bool resume : {false, true}) {
            const std::string which = std::string(kind.name) + (resume ? " resume" : " start");
            const std::vector<qint64>& page = times[which + " page"];
            const std::vector<qint64>& bare = times[which + " bare"];
            failures += int(std::count(page.begin(), page.end(), -1) + std::count(bare.begin(), bare.end(), -1));
            const double pageMs = bench::medianMs(page);
            const double bareMs = bench::medianMs(bare);
            std::printf("  %-8s %-28s page %.1f [%.1f-%.1f], bare engine %.1f [%.1f-%.1f]: %.2fx (goal within %.1fx)\n",
                        kind.name,
                        resume ? "at a resume point (60 s):" : "from the start:", pageMs,
                        extremeMs(page, false), extremeMs(page, true), bareMs, extremeMs(bare, false),
                        extremeMs(bare, true),
                        pageMs / bareMs, resume ? 1.2 : 1.1);
        }
    }
    static const char* const order[] = {"engine open", "loadfile sent", "loadfile answered", "video size",
                                        "frame taken", "frame rendered", "playback restart", "first frame",
                                        "picture seen"};
    std::printf("steps of each open, median ms after Play (the page's time before \"engine open\" is its own: "
                "the progress store, the server choice, the engine made and the page built)\n");
    for (auto& [name, byStep] : steps) {
        std::printf("  %-20s", name.c_str());
        for (const char* step : order) {
            if (!byStep[step].empty()) {
                std::printf("  %s %.1f", step, bench::medianMs(byStep[step]));
            }
        }
        std::printf("\n");
    }
    if (failures > 0) {
        std::printf("%d opens showed no picture within %d ms\n", failures, kTimeoutMs);
    }
    bench::idleFor(300);
    proxy.reset();
    origin.stop();
    serving.join();
    return 0;
}
