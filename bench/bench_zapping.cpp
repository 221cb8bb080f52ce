// Zapping latency, key to the first drawn picture, over ten channels on loopback (as
// MPEG-TS and as HLS): through the playback session with the media proxy and
// without it, beside a bare libmpv handle that opens the same addresses
// directly with libmpv's defaults, taking turns channel by channel in one run.
// Every zap is made while the channel before plays, as channel up is; the
// channels alternate the colour of a box in their corner, and each side counts
// the zaps whose counted picture still showed the channel before.
// Prints medians, their spread, the ratios and the requests each zap made.
// Every side runs twice: with libmpv's render call waiting for each frame's
// display time (its default) and without that wait (the app's setting), and
// reports how long the waiting thread is held while a channel plays. Every
// side sleeps while it waits, as an app does: a side that spun would warm the
// processor for the side after it. Every side's figure is the moment it
// counts the first picture by one rule (a frame drawn once the new file has a
// size and has restarted playback), the bare handle in its own loop, a
// session's engine in the event loop; for a session, how long after that its
// wait returned is printed too.
// Needs ffmpeg.
#include "bench_waits.h"
#include "core/detached.h"
#include "core/wait_for_task.h"
#include "net/connection_task.h"
#include "net/media_proxy.h"
#include "player/mpv_player.h"
#include "player/playback_session.h"
#include "player/player_engine.h"
#include "player/stream_origin_resolver.h"
#include "support/loopback_media_proxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>
#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <clocale>
#include <map>
#include <string>
#include <string_view>
#include <cstdio>
#include <thread>
#include <vector>

using namespace kvio;

namespace {

constexpr int kChannels = 10;
constexpr int kRounds = 3;
constexpr int kTimeoutMs = 20000;

// The corner box of every picture: even channels red, odd ones blue.
constexpr int kBox = 64;
const char* const kColours[] = {"red", "blue"};

// The colour of the corner box in a 640x360 bgr0 picture, or "other".
std::string boxColour(const uchar* pixels, size_t stride) {
    const uchar* pixel = pixels + size_t(kBox / 2) * stride + size_t(kBox / 2) * 4;
    const int blue = pixel[0];
    const int red = pixel[2];
    if (red > 150 && blue < 100) {
        return "red";
    }
    if (blue > 150 && red < 100) {
        return "blue";
    }
    return "other";
}

bool makeClip(const QString& folder, const char* colour) {
    QDir().mkpath(folder);
    const QString picture = QStringLiteral("testsrc=size=640x360:rate=25:duration=4,drawbox=x=0:y=0:w=%1:h=%1:color=%2:t=fill")
                                .arg(kBox)
                                .arg(QString::fromLatin1(colour));
    const QStringList source{"-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             picture,
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:duration=4",
                             "-c:v",
                             "mpeg2video",
                             "-g",
                             "25",
                             "-c:a",
                             "mp2"};
    QProcess ts;
    ts.start("ffmpeg", source + QStringList{"-f", "mpegts", QDir(folder).filePath("clip.ts")});
    QDir().mkpath(QDir(folder).filePath("hls"));
    QProcess hls;
    hls.start("ffmpeg",
              source + QStringList{"-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_segment_filename",
                                   QDir(folder).filePath("hls/seg%d.ts"), QDir(folder).filePath("hls/index.m3u8")});
    return ts.waitForFinished(120000) && ts.exitCode() == 0 && hls.waitForFinished(120000) && hls.exitCode() == 0;
}

bool makeClips(const QString& folder) {
    return makeClip(QDir(folder).filePath(kColours[0]), kColours[0]) &&
           makeClip(QDir(folder).filePath(kColours[1]), kColours[1]);
}

// How long the UI thread is held while a channel plays: the longest stretch
// between waking and sleeping again, and the share of the time spent in
// stretches over 2 ms (on this thread that is the session's render call).
struct Stall {
    std::vector<qint64> longestUs;
    std::vector<double> heldShare;
    void add(qint64 longest, qint64 held, qint64 total) {
        longestUs.push_back(longest);
        heldShare.push_back(total > 0 ? double(held) / double(total) : 0);
    }
};

template <typename Done> qint64 waitFor(Done done, const QElapsedTimer& since) {
    return bench::waitUntil(done, since, kTimeoutMs);
}

void pause(int ms, Stall* stall = nullptr) {
    const bench::BusyStretches busy = bench::idleFor(ms);
    if (stall) {
        stall->add(busy.longestUs, busy.heldUs, busy.totalUs);
    }
}

// libmpv as it comes: only a software picture (so that video is decoded and
// drawn as in the app) and no sound device. Its thread sleeps until libmpv
// wakes it (an event or a frame to render), as a client of libmpv would.
class BareMpv {
public:
    explicit BareMpv(bool waitsForFrameTime) {
        std::setlocale(LC_NUMERIC, "C");
        m_handle = mpv_create();
        mpv_set_option_string(m_handle, "vo", "libmpv");
        mpv_set_option_string(m_handle, "ao", "null");
        if (!waitsForFrameTime) {
            mpv_set_option_string(m_handle, "video-timing-offset", "0");
        }
        mpv_initialize(m_handle);
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_create(&m_render, m_handle, params);
        mpv_observe_property(m_handle, 1, "width", MPV_FORMAT_INT64);
        mpv_set_wakeup_callback(m_handle, &BareMpv::wake, this);
        mpv_render_context_set_update_callback(m_render, &BareMpv::wake, this);
    }
    ~BareMpv() {
        mpv_render_context_free(m_render);
        mpv_terminate_destroy(m_handle);
    }
    // Microseconds from loadfile to the new file's first picture: the first
    // frame drawn once that file has a video size and has restarted playback
    // (libmpv draws the file's first frame before it tells the restart, so a
    // frame drawn since the file started counts at the restart). The colour
    // of the counted picture's box goes to colour.
    qint64 zap(const QString& address, std::string* colour = nullptr) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray url = address.toUtf8();
        const char* command[] = {"loadfile", url.constData(), "replace", nullptr};
        mpv_command(m_handle, command);
        bool started = false;
        bool sized = false;
        bool restarted = false;
        int drawn = 0;
        while (timer.elapsed() < kTimeoutMs) {
            drainEvents([&](const mpv_event& event) {
                if (event.event_id == MPV_EVENT_START_FILE) {
                    started = true;
                    drawn = 0;
                } else if (started && event.event_id == MPV_EVENT_PLAYBACK_RESTART) {
                    restarted = true;
                } else if (started && event.event_id == MPV_EVENT_PROPERTY_CHANGE) {
                    auto* property = static_cast<mpv_event_property*>(event.data);
                    if (property->format == MPV_FORMAT_INT64 && *static_cast<int64_t*>(property->data) > 0) {
                        sized = true;
                    }
                }
            });
            if (render() && started) {
                ++drawn;
            }
            if (sized && restarted && drawn > 0) {
                if (colour) {
                    *colour = boxColour(reinterpret_cast<const uchar*>(m_pixels.data()), 640 * 4);
                }
                return timer.nsecsElapsed() / 1000;
            }
            sleepUntilWoken(kTimeoutMs - timer.elapsed());
        }
        return -1;
    }
    // Stops playback and waits until the handle is idle.
    void stop() {
        const char* command[] = {"stop", nullptr};
        mpv_command(m_handle, command);
        QElapsedTimer timer;
        timer.start();
        bool idle = false;
        while (timer.elapsed() < kTimeoutMs) {
            drainEvents([&](const mpv_event& event) { idle = idle || event.event_id == MPV_EVENT_IDLE; });
            if (idle) {
                return;
            }
            render();
            sleepUntilWoken(kTimeoutMs - timer.elapsed());
        }
    }
    // Plays on for a while, noting how long each render call holds the thread.
    void idle(int ms, Stall& stall) {
        QElapsedTimer timer;
        timer.start();
        qint64 longest = 0;
        qint64 held = 0;
        while (timer.elapsed() < ms) {
            drainEvents([](const mpv_event&) {});
            const qint64 before = timer.nsecsElapsed();
            render();
            const qint64 call = (timer.nsecsElapsed() - before) / 1000;
            longest = std::max(longest, call);
            if (call > 2000) {
                held += call;
            }
            sleepUntilWoken(ms - timer.elapsed());
        }
        stall.add(longest, held, timer.nsecsElapsed() / 1000);
    }

private:
    // Hands every queued event to onEvent, without waiting.
    template <typename OnEvent> void drainEvents(OnEvent onEvent) {
        for (mpv_event* event = mpv_wait_event(m_handle, 0); event->event_id != MPV_EVENT_NONE;
             event = mpv_wait_event(m_handle, 0)) {
            onEvent(*event);
        }
    }
    // libmpv's threads: an event is queued or a frame is ready.
    static void wake(void* context) {
        auto* self = static_cast<BareMpv*>(context);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_woken = true;
        }
        self->m_wakeup.notify_one();
    }
    void sleepUntilWoken(qint64 ms) {
        std::unique_lock lock(m_mutex);
        m_wakeup.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(ms, 0)), [this] { return m_woken; });
        m_woken = false;
    }
    // True when a frame was drawn.
    bool render() {
        if (!(mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME)) {
            return false;
        }
        int size[2] = {640, 360};
        size_t stride = 640 * 4;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                     {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
                                     {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                     {MPV_RENDER_PARAM_SW_POINTER, m_pixels.data()},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        return mpv_render_context_render(m_render, params) >= 0;
    }
    mpv_handle* m_handle = nullptr;
    mpv_render_context* m_render = nullptr;
    std::vector<char> m_pixels = std::vector<char>(640 * 360 * 4);
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    bool m_woken = false;
};

std::vector<qint64> answered(std::vector<qint64> values) {
    values.erase(std::remove(values.begin(), values.end(), -1), values.end());
    std::sort(values.begin(), values.end());
    return values;
}

// The value at a fraction of the way through the sorted values (interpolated).
double quantile(const std::vector<qint64>& sorted, double q) {
    if (sorted.empty()) {
        return -1;
    }
    const double at = q * double(sorted.size() - 1);
    const size_t low = size_t(at);
    const size_t high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (at - double(low));
}

double median(const std::vector<qint64>& values) {
    return quantile(answered(values), 0.5);
}

} // namespace

int main(int argc, char** argv) {
    // Qt's own event dispatcher reports each wake from sleep, which the stall figures need.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    if (!makeClips(folder.path())) {
        std::fprintf(stderr, "ffmpeg could not make the clips\n");
        return 1;
    }

    // The stream server: every channel path serves the clip of its colour.
    httplib::Server origin;
    // Enough workers that kept-alive connections of earlier zaps never queue a new one.
    origin.new_task_queue = [] { return new httplib::ThreadPool(64); };
    origin.set_mount_point("/media", folder.path().toStdString());
    std::atomic<int> requests{0};
    origin.Get(R"(/ch(\d+)/(.*))", [&](const httplib::Request& request, httplib::Response& response) {
        requests += 1;
        const std::string colour = kColours[std::stoi(request.matches[1].str()) % 2];
        const std::string file = folder.path().toStdString() + "/" + colour + "/" + request.matches[2].str();
        std::string body;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
                body.append(buffer, n);
            }
            std::fclose(f);
            response.set_content(body, file.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t");
        } else {
            response.status = 404;
        }
    });
    const int port = origin.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { origin.listen_after_bind(); });

    // The proxy on its own loop, as in the network worker: a session's
    // rendering on this thread would otherwise hold up its relaying.
    auto proxy = std::make_unique<test::ThreadedLoopbackMediaProxy>();
    const std::optional<QString> proxyUrl = proxy->proxyUrl();
    playerEnvironment().audioOutput = QStringLiteral("null");

    // One session through the proxy and one fetching directly, beside the bare
    // handle, each with and without the render call's wait for the frame's
    // time; all take turns channel by channel, the others stopped first.
    std::optional<int> firstFrameOf;
    std::string firstColour;
    // The key of the zap being timed; the session's figure is the moment its
    // engine counts the first picture, by the bare handle's rule, as the bare
    // handle's figure is the moment it counts its own.
    QElapsedTimer key;
    qint64 firstFrameAtUs = -1;
    auto makeSession = [&](bool proxied, bool waits) {
        if (proxied) {
            playerEnvironment().proxyUrl = [proxyUrl] { return proxyUrl; };
        } else {
            playerEnvironment().proxyUrl = {};
        }
        playerEnvironment().renderWaitsForFrameTime = waits;
        auto session = std::make_unique<PlaybackSession>(createPlayerEngine(playerEnvironment()),
                                                         StreamOriginResolver::instance(), PlaybackEventSink{});
        PlaybackSession* raw = session.get();
        QObject::connect(raw->engine(), &PlayerEngine::engineEvent,
                         [&firstFrameOf, &firstColour, &key, &firstFrameAtUs, raw](const PlayerEngineEvent& event) {
                             if (event.kind == PlayerEngineEventKind::firstFrame &&
                                 event.generation == raw->generation()) {
                                 firstFrameAtUs = key.nsecsElapsed() / 1000;
                                 firstFrameOf = event.generation;
                                 // The picture the event counted, at the app's own size.
                                 const QImage frame = raw->engine()->videoController()->frame().scaled(
                                     640, 360, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                                 firstColour = frame.isNull()
                                                   ? std::string("none")
                                                   : boxColour(frame.constBits(), size_t(frame.bytesPerLine()));
                             }
                         });
        return session;
    };
    struct Side {
        std::string name;
        std::unique_ptr<PlaybackSession> session; // null: the bare handle
        std::unique_ptr<BareMpv> bare;
    };
    std::vector<Side> sides;
    for (const bool waits : {true, false}) {
        const std::string timing = waits ? ", waiting" : ", no wait";
        sides.push_back({"bare libmpv" + timing, nullptr, std::make_unique<BareMpv>(waits)});
        sides.push_back({"session + proxy" + timing, makeSession(true, waits), nullptr});
        sides.push_back({"session, direct" + timing, makeSession(false, waits), nullptr});
    }
    playerEnvironment().renderWaitsForFrameTime = false;

    struct Kind {
        const char* name;
        const char* path;
        std::map<std::string, std::vector<qint64>> times, requests;
        std::map<std::string, Stall> stalls;
        // Zaps whose counted picture was not the new channel's.
        std::map<std::string, int> wrongPictures;
        // For a session: from the counted picture to its wait's return (µs).
        std::map<std::string, std::vector<qint64>> waitLags;
    };
    std::vector<Kind> kinds{{"mpeg-ts", "clip.ts", {}, {}, {}, {}, {}},
                            {"hls", "hls/index.m3u8", {}, {}, {}, {}, {}}};
    // Each step of a session's zap, in microseconds from the key, per side and kind.
    std::vector<std::pair<std::string, qint64>>* steps = nullptr;
    playerEnvironment().zapTrace = [&](const char* step) {
        if (steps) {
            steps->emplace_back(step, key.nsecsElapsed() / 1000);
        }
    };
    std::map<std::string, std::map<std::string, std::vector<qint64>>> stepTimes; // "kind side" -> step -> times
    auto sessionZap = [&](PlaybackSession& session, const QString& playing, const QString& address,
                          const std::string& trace, Stall& stall, std::string& colour, int& requestsAtKey,
                          std::vector<qint64>& waitLags) {
        // The channel before plays first, untimed.
        firstFrameOf.reset();
        key.start();
        startDetached(session.playSessionStream(playing));
        waitFor([&] { return firstFrameOf.has_value(); }, key);
        pause(400);
        requestsAtKey = requests.load();
        // The key: a new channel, more than the zapping pause after the last one.
        firstFrameOf.reset();
        firstFrameAtUs = -1;
        std::vector<std::pair<std::string, qint64>> marks;
        steps = &marks;
        key.start();
        startDetached(session.playSessionStream(address));
        const qint64 returned = waitFor([&] { return firstFrameOf.has_value(); }, key);
        const qint64 elapsed = returned < 0 ? -1 : firstFrameAtUs;
        if (returned >= 0) {
            waitLags.push_back(returned - firstFrameAtUs);
        }
        steps = nullptr;
        for (const auto& [step, us] : marks) {
            // The first time each step comes in this zap; for the frame steps,
            // the last one before the first picture (the frame it counted).
            auto& times = stepTimes[trace][step];
            if (times.size() < stepTimes[trace]["key"].size() + 1) {
                times.push_back(us);
            } else if (std::string_view(step).starts_with("frame ") && us <= elapsed) {
                times.back() = us;
            }
        }
        stepTimes[trace]["key"].push_back(0);
        colour = firstColour;
        pause(400, &stall);
        waitForTask(session.suspendPlaybackSession());
        return elapsed;
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Kind& kind : kinds) {
            for (int channel = 0; channel < kChannels; ++channel) {
                const int number = channel + 100 * round;
                const QString address = QStringLiteral("http://127.0.0.1:%1/ch%2/%3").arg(port).arg(number).arg(kind.path);
                // The channel playing when the key comes: another colour, an address of its own.
                const QString playing =
                    QStringLiteral("http://127.0.0.1:%1/ch%2/%3").arg(port).arg(number + 51).arg(kind.path);
                const std::string expected = kColours[number % 2];
                // Each side zaps after a different one from channel to channel:
                // the one before can leave the processor warmer or colder.
                for (size_t turn = 0; turn < sides.size(); ++turn) {
                    Side& side = sides[(turn + size_t(channel)) % sides.size()];
                    int before = 0;
                    Stall& stall = kind.stalls[side.name];
                    std::string colour;
                    if (side.session) {
                        kind.times[side.name].push_back(sessionZap(*side.session, playing, address,
                                                                   std::string(kind.name) + " " + side.name, stall,
                                                                   colour, before, kind.waitLags[side.name]));
                    } else {
                        side.bare->zap(playing);
                        Stall primed;
                        side.bare->idle(400, primed);
                        before = requests.load();
                        kind.times[side.name].push_back(side.bare->zap(address, &colour));
                        side.bare->idle(400, stall);
                        side.bare->stop();
                    }
                    if (colour != expected) {
                        kind.wrongPictures[side.name] += 1;
                    }
                    kind.requests[side.name].push_back(requests.load() - before);
                }
            }
        }
    }

    std::printf("Zapping while the channel before plays, key to the new channel's first drawn picture, %d channels x "
                "%d rounds on loopback (ms): median [25th-75th percentile] (min-max)\n",
                kChannels, kRounds);
    auto spread = [](const std::vector<qint64>& values) {
        const auto sorted = answered(values);
        return QStringLiteral("%1 [%2-%3] (%4-%5)")
            .arg(quantile(sorted, 0.5) / 1000, 0, 'f', 1)
            .arg(quantile(sorted, 0.25) / 1000, 0, 'f', 1)
            .arg(quantile(sorted, 0.75) / 1000, 0, 'f', 1)
            .arg(quantile(sorted, 0) / 1000, 0, 'f', 1)
            .arg(quantile(sorted, 1) / 1000, 0, 'f', 1);
    };
    // Ratio of the medians of each round: how far one run's figure moves.
    auto roundRatios = [&](const std::vector<qint64>& side, const std::vector<qint64>& base) {
        double low = 1e9, high = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto from = size_t(round * kChannels);
            const double r = median({side.begin() + from, side.begin() + from + kChannels}) /
                             median({base.begin() + from, base.begin() + from + kChannels});
            low = std::min(low, r);
            high = std::max(high, r);
        }
        return QStringLiteral("%1x (rounds %2x-%3x)")
            .arg(median(side) / median(base), 0, 'f', 2)
            .arg(low, 0, 'f', 2)
            .arg(high, 0, 'f', 2);
    };
    for (Kind& kind : kinds) {
        std::printf("%s\n", kind.name);
        for (const Side& side : sides) {
            // Each side beside the bare handle with the same render timing.
            const bool waits = side.name.ends_with(", waiting");
            const std::string base = waits ? "bare libmpv, waiting" : "bare libmpv, no wait";
            std::printf("  %-26s %s, %.0f requests per zap, %d of %zu counted pictures not the new channel's",
                        side.name.c_str(), qPrintable(spread(kind.times[side.name])), median(kind.requests[side.name]),
                        kind.wrongPictures[side.name], kind.times[side.name].size());
            if (side.session) {
                const auto lags = answered(kind.waitLags[side.name]);
                std::printf("; %s of bare; its wait returned %.2f ms (max %.2f) after the picture was counted",
                            qPrintable(roundRatios(kind.times[side.name], kind.times[base])),
                            quantile(lags, 0.5) / 1000, quantile(lags, 1) / 1000);
            }
            std::printf("\n");
        }
    }
    // How long the thread that renders is held while a channel plays, per side.
    std::printf("while playing (400 ms after the first picture): longest busy stretch of the thread that renders, ms, "
                "median (max); share of the time in stretches over 2 ms, median\n");
    for (Kind& kind : kinds) {
        for (const Side& side : sides) {
            Stall& stall = kind.stalls[side.name];
            std::vector<qint64> shares;
            for (const double share : stall.heldShare) {
                shares.push_back(qint64(share * 1000));
            }
            const auto longest = answered(stall.longestUs);
            std::printf("  %s %-26s %.1f (%.1f); %.1f%%\n", kind.name, side.name.c_str(),
                        quantile(longest, 0.5) / 1000, quantile(longest, 1) / 1000, median(shares) / 10);
        }
    }
    // Where a session's zap spends its time: the median moment of each step
    // after the key, and the median step to step.
    static const char* const order[] = {"session loop", "debounce over", "origin resolved", "engine open",
                                        "loadfile sent", "loadfile answered", "video size", "frame taken",
                                        "frame rendered", "playback restart", "first frame"};
    std::printf("steps of a session's zap, median ms after the key [25th-75th percentile]\n");
    for (const auto& [trace, byStep] : stepTimes) {
        std::printf("  %s:", trace.c_str());
        for (const char* step : order) {
            const auto it = byStep.find(step);
            if (it == byStep.end() || it->second.empty()) {
                continue;
            }
            const auto sorted = answered(it->second);
            std::printf("  %s %.2f [%.2f-%.2f]", step, quantile(sorted, 0.5) / 1000, quantile(sorted, 0.25) / 1000,
                        quantile(sorted, 0.75) / 1000);
        }
        std::printf("\n");
    }
    int failures = 0;
    for (Kind& kind : kinds) {
        for (const auto& [name, values] : kind.times) {
            failures += int(std::count(values.begin(), values.end(), -1));
        }
    }
    if (failures > 0) {
        std::printf("%d zaps showed no picture within %d ms\n", failures, kTimeoutMs);
    }
    for (Side& side : sides) {
        if (side.session) {
            waitForTask(side.session->disposePlaybackSession());
        }
    }
    sides.clear();
    proxy.reset();
    origin.stop();
    serving.join();
    return 0;
}
