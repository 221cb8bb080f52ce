#pragma once

// The movie and episode player over real parts: stream servers on loopback
// serving clips that ffmpeg made (with byte ranges), libmpv fetching them
// through the app's media proxy, a line of one or two servers, a navigator
// holding the player's page, one fake clock for the app and a window that
// records the full-screen calls.

#include "library/playback_progress.h"
#include "screens/players/controls/auto_hiding_controls.h"
#include "screens/players/vod/next_episode_countdown.h"
#include "screens/players/core/playback_choices.h"
#include "screens/players/player_world.h"
#include "screens/players/vod/vod_player_screen.h"
#include "screens/players/vod/vod_resume.h"
#include "support/fake_provider.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace kvio::test {

// The clips of the movie tests, made once per process.
struct VodClips {
    // 90 s, audio in English and German, French subtitles (Matroska).
    QByteArray movie;
    // 3 s of the shared clip (MPEG-TS): an episode that ends while a test runs.
    QByteArray episode;
    // 20 s tagged as PQ (HDR10) in its colour description (Matroska).
    QByteArray hdr;
    // 4 s of MP4 as ffmpeg writes it (its index after the media): a movie
    // that plays to its end while a test runs.
    QByteArray shortMovie;

    static const VodClips* get() {
        static const VodClips* clips = [] () -> VodClips* {
            auto* made = new VodClips;
            const QString folder = freshFolder(QStringLiteral("vod-clips"));
            QFile srt(folder + QStringLiteral("/fra.srt"));
            if (!srt.open(QIODevice::WriteOnly)) {
                return nullptr;
            }
            srt.write("1\n00:00:00,000 --> 00:01:30,000\nBonjour\n");
            srt.close();
            const QString file = folder + QStringLiteral("/movie.mkv");
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=90", "-f",
                          "lavfi", "-i", "sine=frequency=440:duration=90", "-f", "lavfi", "-i",
                          "sine=frequency=660:duration=90", "-i", srt.fileName(), "-map", "0", "-map", "1", "-map", "2",
                          "-map", "3", "-c:v", "mpeg4", "-g", "25", "-c:a", "mp2", "-c:s", "srt", "-metadata:s:a:0",
                          "language=eng", "-metadata:s:a:1", "language=ger", "-metadata:s:s:0", "language=fra", file});
            QFile out(file);
            if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0 || !out.open(QIODevice::ReadOnly)) {
                return nullptr;
            }
            made->movie = out.readAll();
            const QString hdrFile = folder + QStringLiteral("/hdr.mkv");
            QProcess tagged;
            tagged.start(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=20", "-c:v",
                          "mpeg4", "-g", "25", "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace",
                          "bt2020nc", hdrFile});
            QFile hdrOut(hdrFile);
            if (!tagged.waitForFinished(60000) || tagged.exitCode() != 0 || !hdrOut.open(QIODevice::ReadOnly)) {
                return nullptr;
            }
            made->hdr = hdrOut.readAll();
            const QString shortFile = folder + QStringLiteral("/short.mp4");
            QProcess shortened;
            shortened.start(QStringLiteral("ffmpeg"),
                            {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f",
                             "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v", "mpeg4", "-g", "25", "-c:a", "aac",
                             shortFile});
            QFile shortOut(shortFile);
            if (!shortened.waitForFinished(60000) || shortened.exitCode() != 0 || !shortOut.open(QIODevice::ReadOnly)) {
                return nullptr;
            }
            made->shortMovie = shortOut.readAll();
            const MediaClips* shared = mediaClips();
            if (!shared) {
                return nullptr;
            }
            made->episode = shared->ts;
            return made;
        }();
        return clips;
    }
};

// One stream server: "/movie/..." the movie, "/episode/..." the short
// episode, "/hdr/..." the HDR clip, "/short/..." the short movie, all with
// byte ranges; while failing, 503 for everything. With cutAt, the server
// goes away in the middle of a file: the answer announces the whole length,
// its body stops at that byte and the connection closes; from then on it
// answers 503.
class VodOrigin {
public:
    bool failing = false;
    std::optional<qint64> cutAt;

    VodOrigin()
        : m_server([this](const ReceivedRequest& request) -> ScriptedReply {
              const QString path = QString::fromUtf8(request.target).section(QLatin1Char('?'), 0, 0);
              m_requests << path;
              const VodClips* clips = VodClips::get();
              if (failing || !clips) {
                  return {httpResponse(503, "busy", {{"Content-Type", "text/plain"}}), false};
              }
              const QByteArray* body = path.startsWith(QLatin1String("/movie/"))     ? &clips->movie
                                       : path.startsWith(QLatin1String("/episode/")) ? &clips->episode
                                       : path.startsWith(QLatin1String("/hdr/"))     ? &clips->hdr
                                       : path.startsWith(QLatin1String("/short/"))   ? &clips->shortMovie
                                                                                     : nullptr;
              if (!body) {
                  return {httpResponse(404, "not found", {{"Content-Type", "text/plain"}}), false};
              }
              const QByteArray type = body == &clips->episode      ? "video/mp2t"
                                      : body == &clips->shortMovie ? "video/mp4"
                                                                   : "video/x-matroska";
              const QByteArray range = request.headers.valueOr("Range");
              qint64 from = 0;
              if (range.startsWith("bytes=")) {
                  from = range.mid(6).split('-').value(0).toLongLong();
              }
              QByteArray reply;
              if (from <= 0 || from >= body->size()) {
                  reply = httpResponse(200, *body, {{"Content-Type", type}, {"Accept-Ranges", "bytes"}});
              } else {
                  reply = httpResponse(206, body->mid(from),
                                       {{"Content-Type", type},
                                        {"Accept-Ranges", "bytes"},
                                        {"Content-Range", "bytes " + QByteArray::number(from) + "-" +
                                                              QByteArray::number(body->size() - 1) + "/" +
                                                              QByteArray::number(body->size())}});
              }
              if (cutAt && from < *cutAt) {
                  const qsizetype head = reply.indexOf("\r\n\r\n") + 4;
                  failing = true;
                  return {reply.left(head + (*cutAt - std::max<qint64>(from, 0))), true};
              }
              return {reply, false};
          }) {
        m_server.listen();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()); }
    int requests() const { return int(m_requests.size()); }

private:
    QStringList m_requests;
    ScriptedHttpServer m_server;
};

// What the movie tests share for the whole run: two servers and the proxy.
struct VodServers {
    std::unique_ptr<VodOrigin> a;
    std::unique_ptr<VodOrigin> b;
    std::unique_ptr<MediaProxy> proxy;

    void start() {
        playerEnvironment().audioOutput = QStringLiteral("null");
        QVERIFY2(VodClips::get(), "ffmpeg could not make the clips");
        a = std::make_unique<VodOrigin>();
        b = std::make_unique<VodOrigin>();
        proxy = startLoopbackMediaProxy();
        QVERIFY(proxy);
        playerEnvironment().proxyUrl = [this] { return proxy->proxyUrl(); };
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void stop() {
        playerEnvironment().proxyUrl = {};
        proxy.reset();
    }
    void reset() {
        a->failing = false;
        b->failing = false;
        a->cutAt.reset();
        b->cutAt.reset();
    }
};

inline PlayItem movieItem(const QString& id = QStringLiteral("9")) {
    return PlayItem{{"stream_id", id}, {"id", id}, {"name", "Clip movie"}, {"title", "Clip movie"},
                    {"stream_icon", "http://img/poster.jpg"}};
}

inline EpisodePlayEntry episodeEntry(const QString& base, int season, int episode, const QString& title) {
    const QString id = QString::number(5000 + season * 100 + episode);
    return EpisodePlayEntry{PlayItem{{"stream_id", id},
                                     {"id", id},
                                     {"name", "Clip show"},
                                     {"series_id", "77"},
                                     {"season", QString::number(season)},
                                     {"episode", QString::number(episode)},
                                     {"episode_title", title}},
                            base + "/episode/u/p/" + id + ".ts"};
}

struct VodWorld : PlayerPageWorld {
    QPointer<VodPlayerScreen> screen;
    QPointer<RouteView> route;

    explicit VodWorld(QSize size = QSize(1280, 720)) : PlayerPageWorld(size) {}
    ~VodWorld() {
        for (RouteView* r : navigator.routes()) {
            if (r->content() != base && !r->isPopped()) {
                navigator.removeRoute(r);
            }
        }
        settle();
    }

    VodPlayerScreen& push(VodPlayerArgs args) {
        screen = new VodPlayerScreen(std::move(args), &*appTime);
        route = navigator.pushRoute(screen, QStringLiteral("VodPlayerScreen"));
        return *screen;
    }
    VodPlayerScreen& open(VodPlayerArgs args) {
        push(std::move(args));
        settle();
        return *screen;
    }
    // The player page now on top (after an episode replaced the first).
    VodPlayerScreen* current() const {
        RouteView* top = navigator.topRoute();
        return top ? qobject_cast<VodPlayerScreen*>(top->content()) : nullptr;
    }
    // Waits for real work (libmpv, the servers) with the app's clock standing
    // still, for the tests that count its seconds.
    bool waitStill(const std::function<bool()>& done, int ms = 20000) {
        return QTest::qWaitFor(
            [&] {
                settle();
                return done();
            },
            ms);
    }
    bool started() {
        return waitFor([&] { return current() && current()->state().playback().started(); });
    }
    QString focusName() const { return focusNameOver(current() ? current()->screenNode() : nullptr); }
};

inline std::optional<PlaybackProgress> storedProgress(const QString& key) {
    return playbackProgressOf(await(PlaybackProgressStore().loadPlaybackProgress()), key);
}

} // namespace kvio::test
