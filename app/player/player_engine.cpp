/*
 * Wraps one MpvPlayer and turns its reports into a published state and into events tagged with the
 * generation of the current open. Calling open resets what belongs to the previous file, then
 * hands the address to the player; the handlers connected in subscribe update copies of m_state
 * and pass them to publish. The first picture is pieced together from several reports, and a
 * failed open may be followed by a probe that finds the cause. After disposal publish and send
 * emit nothing.
 */
#include "player/player_engine.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "net/tls_context.h"
#include "player/keep_awake_service.h"
#include "player/mpv_player.h"
#include "player/mpv_properties.h"
#include "player/video_surface.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
// UI thread only.
int g_engineCounter = 0;
// Counts opens over all engines of the process, including ones that fail later.
int g_openCounter = 0;

} // namespace

// Built on first use and shared by reference. An engine reads its settings when it is constructed,
// so later changes reach new engines, while zapTrace is looked up at each step.
PlayerEnvironment& playerEnvironment() {
    static PlayerEnvironment environment;
    return environment;
}

void traceZapStep(const char* step) {
    if (const auto& trace = playerEnvironment().zapTrace) {
        trace(step);
    }
}

// These names form the keys of m_trackObjects. They differ from the player's own type names, which
// use "sub" for subtitles, so the two must not be mixed.
QString trackTypeName(PlayerTrackType kind) {
    switch (kind) {
    case PlayerTrackType::audio:
        return QStringLiteral("audio");
    case PlayerTrackType::subtitle:
        return QStringLiteral("subtitle");
    case PlayerTrackType::video:
        break;
    }
    return QStringLiteral("video");
}

HttpHeaders PlayerEngine::defaultHeaders() {
    // Providers recognise players by these; they stay as they are.
    return HttpHeaders{{"Connection", "keep-alive"}, {"User-Agent", "VLC/3.0.18 LibVLC/3.0.18"}, {"Accept", "*/*"}};
}

// Size 24 gives a scale of 1.0. The limits apply at the ends: 12 would give 0.5 and becomes 0.6,
// and 48 would give 2.0 and becomes 1.8.
double PlayerEngine::subtitleScaleFor(std::optional<int> size) {
    const int value = size.value_or(subtitleFontSize());
    return std::clamp(value / 24.0, 0.6, 1.8);
}

// Returns the hwdec value and whether acceleration is on. Any setting other than the two named
// ones leaves hwdec unset with acceleration on.
std::pair<std::optional<QString>, bool> PlayerEngine::decodingFor(const QString& decoderSetting) {
    if (decoderSetting == QLatin1String("software")) {
        return {QStringLiteral("no"), false};
    }
    if (decoderSetting == QLatin1String("hardware")) {
        return {QStringLiteral("auto-copy"), true};
    }
    return {std::nullopt, true};
}

int PlayerEngine::openCount() {
    return g_openCounter;
}

// The decoder setting is read here, so a changed setting takes effect with the next engine and not
// in a running one.
std::unique_ptr<PlayerEngine> createPlayerEngine(const PlayerEnvironment& environment,
                                                 std::optional<qint64> demuxerBufferBytes) {
    return std::make_unique<PlayerEngine>(environment, demuxerBufferBytes, readDecoderSetting());
}

PlayerEngine::PlayerEngine(const PlayerEnvironment& environment, std::optional<qint64> demuxerBufferBytes,
                           const QString& decoderSetting)
    : m_id(++g_engineCounter) {
    // Registered so that the two types can travel through queued signal connections.
    qRegisterMetaType<PlayerEngineState>();
    qRegisterMetaType<PlayerEngineEvent>();
    const auto [hwdec, acceleration] = decodingFor(decoderSetting);
    MpvPlayerConfig config;
    config.hwdec = hwdec;
    config.hardwareAcceleration = acceleration;
    config.demuxerBufferBytes = demuxerBufferBytes.value_or(kDefaultDemuxerBytes);
    config.audioOutput = environment.audioOutput;
    config.renderWaitsForFrameTime = environment.renderWaitsForFrameTime;
    // Every handle, preview and full screen, checks https streams against the
    // file whose roots the HTTP client trusts (TlsContext), read again for
    // each handle as the client does.
    config.tlsCaFile = environment.tlsCaFile ? environment.tlsCaFile : systemCaFile();
    // The proxy step: libmpv fetches through the local media proxy when there is one.
    try {
        config.httpProxy = environment.proxyUrl ? environment.proxyUrl() : std::nullopt;
    } catch (...) {
        // Without the proxy the player fetches directly.
    }
    m_player = std::make_unique<MpvPlayer>(config);

    // Yields the function that undoes the registration; dispose or the destructor calls it.
    m_keepAwakeRelease = registerEngineKeepAwake(this);
    subscribe();
}

PlayerEngine::~PlayerEngine() {
    // Does the teardown when dispose was not called before. The flag goes up first, so nothing
    // that happens during the teardown is published.
    if (!m_disposed) {
        m_disposed = true;
        m_probeCancel.cancel();
        if (m_keepAwakeRelease) {
            m_keepAwakeRelease();
        }
        for (const auto& connection : std::as_const(m_subscriptions)) {
            disconnect(connection);
        }
        m_player->dispose();
    }
}

MpvVideoController* PlayerEngine::videoController() const {
    return m_player ? m_player->videoController() : nullptr;
}

// Connects the player's reports and keeps each connection, so that teardown can cut them before
// the player is disposed. The handlers share one pattern: copy m_state, change the copy, publish
// it.
void PlayerEngine::subscribe() {
    MpvPlayer* p = m_player.get();
    m_subscriptions << connect(p, &MpvPlayer::widthReported, this, &PlayerEngine::onWidth);
    // Frames drawn from here on belong to the new file, so the count starts again at zero.
    m_subscriptions << connect(p, &MpvPlayer::fileStartReported, this, [this] {
        m_fileStarted = true;
        m_framesSinceFileStart = 0;
    });
    m_subscriptions << connect(p, &MpvPlayer::fileRestartReported, this, [this] {
        m_fileRestarted = true;
        countFirstFrame();
    });
    // Without a controller no frames are counted, and countFirstFrame then never reports a
    // picture.
    if (p->videoController()) {
        m_subscriptions << connect(p->videoController(), &MpvVideoController::frameReady, this,
                                   &PlayerEngine::onFrameDrawn);
    }
    m_subscriptions << connect(p, &MpvPlayer::heightReported, this, [this](int h) {
        auto s = m_state;
        s.height = h;
        publish(s);
    });
    m_subscriptions << connect(p, &MpvPlayer::bufferingReported, this, [this](bool b) {
        auto s = m_state;
        s.buffering = b;
        publish(s);
        // Sent after publish, so a receiver of the event already finds the new value in the state.
        send(PlayerEngineEventKind::bufferingChanged, m_generation, b);
    });
    m_subscriptions << connect(p, &MpvPlayer::playingReported, this, [this](bool b) {
        auto s = m_state;
        s.playing = b;
        s.wantsPlay = b;
        // Playing again withdraws an earlier end of file.
        if (b) {
            s.completed = false;
        }
        publish(s);
        send(PlayerEngineEventKind::playingChanged, m_generation);
    });
    m_subscriptions << connect(p, &MpvPlayer::errorReported, this, &PlayerEngine::onError);
    // Log lines arrive apart from the error itself; m_hint collects them so that onError can name
    // a more exact cause.
    m_subscriptions << connect(
        p, &MpvPlayer::logReported, this,
        [this](const QString& prefix, const QString&, const QString& text) { m_hint.feed(prefix, text); });
    m_subscriptions << connect(p, &MpvPlayer::completedReported, this, [this](bool b) {
        if (!b) {
            return;
        }
        auto s = m_state;
        s.completed = true;
        publish(s);
        // The generation is 0 until the first open, and an end reported before that belongs to no
        // request.
        if (m_generation > 0) {
            send(PlayerEngineEventKind::ended, m_generation);
        }
    });
    m_subscriptions << connect(p, &MpvPlayer::positionReported, this, &PlayerEngine::onPosition);
    m_subscriptions << connect(p, &MpvPlayer::durationReported, this, &PlayerEngine::onDuration);
    m_subscriptions << connect(p, &MpvPlayer::bufferReported, this, [this](qint64 us) {
        auto s = m_state;
        s.buffer = Micros(us);
        publish(s);
    });
    m_subscriptions << connect(p, &MpvPlayer::gammaReported, this, [this](const QString& gamma) {
        auto s = m_state;
        s.hdrFormat = gamma == u"pq"    ? std::optional<QString>(QStringLiteral("hdr10"))
                      : gamma == u"hlg" ? std::optional<QString>(QStringLiteral("hlg"))
                                        : std::nullopt;
        // Published on a change alone; gammas other than pq and hlg count as no HDR format.
        if (s.hdrFormat != m_state.hdrFormat) {
            publish(s);
        }
    });
    m_subscriptions << connect(p, &MpvPlayer::trackListReported, this, &PlayerEngine::rebuildTracks);
    m_subscriptions << connect(p, &MpvPlayer::selectedTracksReported, this, &PlayerEngine::rebuildTracks);
}

// The one place where m_state is replaced. After disposal it stays as it was, even if a handler
// still runs.
void PlayerEngine::publish(const PlayerEngineState& state) {
    if (m_disposed) {
        return;
    }
    m_state = state;
    emit stateChanged(m_state);
}

void PlayerEngine::send(PlayerEngineEventKind kind, int generation, bool buffering, const QString& failureKind) {
    if (m_disposed) {
        return;
    }
    emit engineEvent(PlayerEngineEvent{kind, generation, buffering, failureKind});
}

void PlayerEngine::onWidth(int width) {
    // Traced on the step from no width to a width, so later size changes within the same file are
    // not traced.
    if (width > 0 && m_state.width <= 0) {
        traceZapStep("video size");
    }
    auto s = m_state;
    s.width = std::max(width, 0);
    publish(s);
    countFirstFrame();
}

// Frames before the file's start are left over from the previous one and are not counted. After
// start, frame, restart, the count is 1 and the restart handler completes the first picture; after
// start, restart, frame, it is completed here.
void PlayerEngine::onFrameDrawn() {
    if (m_fileStarted) {
        ++m_framesSinceFileStart;
    }
    if (m_fileRestarted) {
        countFirstFrame();
    }
}

// Called from the width, restart and frame handlers, since any of them may bring the last missing
// condition. The flag makes later calls return until the next open.
void PlayerEngine::countFirstFrame() {
    // The container names the video's size before anything is decoded, and
    // while one channel plays on, frames of it are still drawn after the next
    // one is asked for. The first picture is therefore a frame drawn once the
    // new file has a video size and has restarted playback; libmpv shows that
    // file's first frame before it tells the restart, so a frame drawn between
    // the file's start and its restart is its own and counts at the restart.
    if (m_firstFrameSeen || m_state.width <= 0 || !m_fileRestarted || m_framesSinceFileStart == 0) {
        return;
    }
    m_firstFrameSeen = true;
    traceZapStep("first frame");
    auto s = m_state;
    s.firstFrame = true;
    publish(s);
    send(PlayerEngineEventKind::firstFrame, m_generation);
}

// Reports a failure by the best cause at hand. Errors other than "failed to open" are classified
// from their text; for that one the collected hint comes first, and a probe of the address is the
// last resort.
void PlayerEngine::onError(const QString& text) {
    auto s = m_state;
    s.playing = false;
    s.buffering = false;
    publish(s);
    const QString kind = classifyPlaybackError(text);
    // Lower-cased first, so the wording matches in any capitalisation.
    if (!text.toLower().contains(QLatin1String("failed to open"))) {
        send(PlayerEngineEventKind::failed, m_generation, false, kind);
        return;
    }
    if (m_hint.hint()) {
        send(PlayerEngineEventKind::failed, m_generation, false, *m_hint.hint());
        return;
    }
    if (!m_address) {
        send(PlayerEngineEventKind::failed, m_generation, false,
             kind == QLatin1String("open_failed") ? QStringLiteral("network") : kind);
        return;
    }
    if (m_pendingProbe != 0) {
        return; // the running probe reports
    }
    // The token stays set after the probe has reported, until open clears it, so one open starts
    // at most one probe. Later errors are answered from the hint that the probe leaves behind.
    m_pendingProbe = ++m_probeCounter;
    startDetached(runProbe(*m_address, m_headers, m_generation, m_pendingProbe));
}

// Address and headers are taken by value because the members may be overwritten by another open
// while the probe waits.
QCoro::Task<> PlayerEngine::runProbe(QString address, HttpHeaders headers, int generation, quint64 token) {
    QPointer<PlayerEngine> self(this);
    QElapsedTimer timer;
    timer.start();
    const QString kind = co_await probeStream(address, headers, m_probeCancel);
    // The generation alone would not do if an open reused the same number. Since open clears
    // m_pendingProbe and tokens keep rising, an outdated probe fails the token check.
    if (!self || m_disposed || m_generation != generation || m_pendingProbe != token) {
        co_return;
    }
    qDebug().noquote()
        << QStringLiteral("KVIO_MPV probe player=%1 kind=%2 ms=%3").arg(m_id).arg(kind).arg(timer.elapsed());
    m_hint.set(kind);
    send(PlayerEngineEventKind::failed, generation, false, kind);
}

void PlayerEngine::onPosition(qint64 micros) {
    const Micros p(micros);
    // Publishes once per half second of playback. Going from 1.1 s to 1.4 s stays in step 2 and is
    // skipped, while 1.6 s falls in step 3 and is published. The stored position can therefore lag
    // behind the player's.
    if (p.count() / 500000 != m_state.position.count() / 500000) {
        auto s = m_state;
        s.position = p;
        publish(s);
    }
    // Runs for each report, including those not published.
    runEarlySeek(p);
}

void PlayerEngine::onDuration(qint64 micros) {
    auto s = m_state;
    s.duration = Micros(micros);
    publish(s);
    runEarlySeek(Micros(micros));
}

// Hands the reported time to m_earlySeek, which answers with a target when a seek has to be sent
// to the player. Both position and duration reports lead here.
void PlayerEngine::runEarlySeek(Micros value) {
    const auto target = m_earlySeek.report(value);
    if (!target || m_disposed) {
        return;
    }
    qDebug().noquote()
        << QStringLiteral("KVIO_MPV early-seek player=%1 to=%2s").arg(m_id).arg(target->count() / 1000000);
    // A seek that fails leaves playback where it is.
    startQuietly(
        [](QPointer<PlayerEngine> self, Micros to) -> QCoro::Task<> {
            // Checked again inside the coroutine, which holds a guarded pointer instead of this.
            if (!self || self->m_disposed) {
                co_return;
            }
            // Seconds with three decimals: 12,345,678 microseconds become "12.346".
            co_await self->m_player->command(
                {QStringLiteral("seek"), QString::number(to.count() / 1e6, 'f', 3), QStringLiteral("absolute")});
        }(QPointer<PlayerEngine>(this), *target),
        QStringLiteral("Early seek failed"));
}

// Rebuilds the list and the id map from scratch after a change of tracks or of the selection, so
// no entry of an earlier file stays selectable.
void PlayerEngine::rebuildTracks() {
    if (m_disposed) {
        return;
    }
    m_trackObjects.clear();
    QList<PlayerTrack> tracks;
    const std::pair<PlayerTrackType, QString> kinds[] = {{PlayerTrackType::audio, QStringLiteral("audio")},
                                                         {PlayerTrackType::subtitle, QStringLiteral("sub")},
                                                         {PlayerTrackType::video, QStringLiteral("video")}};
    for (const auto& [kind, type] : kinds) {
        const auto selected = m_player->selectedTrackId(type);
        for (PlayerTrack track : m_player->tracksOfType(kind)) {
            // These two ids are choices, not tracks of the file.
            if (track.id == QLatin1String("auto") || track.id == QLatin1String("no")) {
                continue;
            }
            // The type is part of the key because the player numbers tracks per type: audio 1 and
            // subtitle 1 may both exist.
            m_trackObjects.insert(trackTypeName(kind) + QLatin1Char(':') + track.id, track.id);
            if (kind != PlayerTrackType::audio) {
                track.channels.reset();
            }
            if (kind != PlayerTrackType::video) {
                track.height.reset();
            }
            // When nothing of this type is selected the optional is empty and equals no id.
            track.selected = selected == track.id;
            tracks.append(track);
        }
    }
    m_tracks = tracks;
    emit tracksChanged(m_tracks);
}

// Resets the per-file members before the player is called, so its first reports meet a clean slate
// under the new generation. Throws when the engine is disposed or the player refuses, and the
// caller has to handle both.
QCoro::Task<> PlayerEngine::open(QString address, int generation, HttpHeaders headers, bool live, Micros start) {
    if (m_disposed) {
        throw PlayerError(QStringLiteral("player disposed"));
    }
    QPointer<PlayerEngine> self(this);
    m_generation = generation;
    m_firstFrameSeen = false;
    m_fileStarted = false;
    m_fileRestarted = false;
    m_framesSinceFileStart = 0;
    m_address = address.isEmpty() ? std::nullopt : std::optional<QString>(address);
    m_headers = headers;
    m_hint.reset();
    m_pendingProbe = 0;
    // Cancels a probe for the previous address. The token is then replaced, because a later probe
    // must not start out cancelled.
    m_probeCancel.cancel();
    m_probeCancel = CancelToken();
    m_earlySeek.reset(live);
    // Starts from a default state rather than the old one. The width has to fall back with it, as
    // countFirstFrame would otherwise accept the previous file's size.
    PlayerEngineState s;
    s.playing = true;
    s.wantsPlay = true;
    s.live = live;
    publish(s);
    ++g_openCounter;
    qDebug().noquote() << QStringLiteral("KVIO_MPV open player=%1 opens=%2 live=%3")
                              .arg(m_id)
                              .arg(g_openCounter)
                              .arg(live ? QStringLiteral("true") : QStringLiteral("false"));
    // Zero or a negative start means no start position; 1,500,000 microseconds become 1.5 seconds.
    const std::optional<double> startSeconds =
        start >= Micros(1) ? std::optional<double>(start.count() / 1e6) : std::nullopt;
    traceZapStep("engine open");
    try {
        co_await m_player->open(address, headers, startSeconds, live);
    } catch (...) {
        // If another open took over during the wait, the state is already that one's and must not
        // be marked as failed.
        if (self && m_generation == generation) {
            auto failed = m_state;
            failed.playing = false;
            failed.buffering = false;
            publish(failed);
        }
        // No failed event is sent from here; the caller learns of it through the exception.
        throw;
    }
}

QCoro::Task<> PlayerEngine::openLive(QString address, int generation, HttpHeaders headers) {
    co_await open(std::move(address), generation, std::move(headers), true);
}

// The state is not touched here; it follows when the player reports the change.
QCoro::Task<> PlayerEngine::play() {
    m_player->setPropertyText(mpvname::kPause, QStringLiteral("no"));
    co_return;
}

QCoro::Task<> PlayerEngine::pause() {
    m_player->setPropertyText(mpvname::kPause, QStringLiteral("yes"));
    co_return;
}

QCoro::Task<> PlayerEngine::playOrPause() {
    co_await m_player->command({QStringLiteral("cycle"), QString::fromLatin1(mpvname::kPause)});
}

QCoro::Task<> PlayerEngine::stop() {
    auto s = m_state;
    // Published before the command is sent, so viewers of the state lose the picture without
    // waiting for the player.
    s.firstFrame = false;
    s.playing = false;
    publish(s);
    co_await m_player->command({QStringLiteral("stop")});
}

QCoro::Task<> PlayerEngine::seek(Micros position) {
    // Noted before the command goes out, so that runEarlySeek can send it again if m_earlySeek
    // asks for it.
    m_earlySeek.seek(position);
    co_await m_player->command(
        {QStringLiteral("seek"), QString::number(position.count() / 1e6, 'f', 3), QStringLiteral("absolute")});
}

void PlayerEngine::setRate(double factor) {
    m_player->setPropertyText(mpvname::kSpeed, QString::number(factor, 'f', 3));
}

void PlayerEngine::setVolume(double volume) {
    // NaN passes through clamp unchanged, so non-finite values are turned into silence first. The
    // player counts to 100: 0.5 becomes "50.0".
    const double clamped = std::clamp(std::isfinite(volume) ? volume : 0.0, 0.0, 1.0);
    m_player->setPropertyText(mpvname::kVolume, QString::number(clamped * 100, 'f', 1));
}

void PlayerEngine::setSubtitleStyle(double scale, double backgroundOpacity) {
    try {
        m_player->setPropertyText(mpvname::kSubScale, QString::number(scale, 'f', 2));
        const double opacity = std::clamp(std::isfinite(backgroundOpacity) ? backgroundOpacity : 0.0, 0.0, 1.0);
        const int alpha = int(std::lround(opacity * 255));
        // Builds alpha followed by black. An opacity of 0.5 gives 127.5, rounded to 128, hence
        // "#80000000"; padding to two digits keeps small values such as 5 valid as "05".
        m_player->setPropertyText(mpvname::kSubBackColor, QLatin1Char('#') +
                                                              QStringLiteral("%1").arg(alpha, 2, 16, QLatin1Char('0')) +
                                                              QStringLiteral("000000"));
    } catch (...) {
        // The style is cosmetic; a refused value leaves the previous one.
    }
}

// A track is looked up in the current list, so one that is no longer there is treated like no
// track: subtitles are switched off, and audio and video go back to automatic choice.
void PlayerEngine::selectTrack(PlayerTrackType kind, const std::optional<PlayerTrack>& track) {
    std::optional<QString> object;
    if (track) {
        const auto it = m_trackObjects.constFind(trackTypeName(kind) + QLatin1Char(':') + track->id);
        if (it != m_trackObjects.constEnd()) {
            object = *it;
        }
    }
    const QString type = kind == PlayerTrackType::audio      ? QStringLiteral("audio")
                         : kind == PlayerTrackType::subtitle ? QStringLiteral("sub")
                                                             : QStringLiteral("video");
    const QString fallback = kind == PlayerTrackType::subtitle ? QStringLiteral("no") : QStringLiteral("auto");
    m_player->selectTrack(type, object.value_or(fallback));
}

QWidget* PlayerEngine::videoView(Qt::AspectRatioMode fit, int subtitleInset, double zoom, QWidget* parent) {
    return createVideoSurface(m_player.get(), fit, subtitleInset, zoom, parent);
}

// A second call returns at once, and the destructor then skips its own teardown. The player object
// itself remains until the engine is destroyed.
QCoro::Task<> PlayerEngine::dispose() {
    if (m_disposed) {
        co_return;
    }
    if (m_keepAwakeRelease) {
        // Moved out before the call, so a release that leads back here finds the member empty.
        auto release = std::move(m_keepAwakeRelease);
        m_keepAwakeRelease = nullptr;
        release();
    }
    for (const auto& connection : std::as_const(m_subscriptions)) {
        disconnect(connection);
    }
    m_subscriptions.clear();
    m_disposed = true;
    m_probeCancel.cancel();
    // Comes last, when no handler is connected any more and the probe has been cancelled.
    m_player->dispose();
    co_return;
}

} // namespace kvio

#include "moc_player_engine.cpp"
