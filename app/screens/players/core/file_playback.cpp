/*
 * Takes one address through resolving, opening and playing, and moves to another origin when a
 * failure allows it. The steps run as detached coroutines, while the engine's states and events
 * come back through the host's signals. An await can outlast this object or the open it belongs
 * to, so the code after it checks a QPointer and m_open, and where a newer open may have taken
 * over, also the generation or the current engine. An origin switch raises the generation, drops
 * the engine and opens again at the position reached.
 */
#include "screens/players/core/file_playback.h"

#include "core/detached.h"
#include "player/playback_errors.h"
#include "player/stream_origin_resolver.h"
#include "screens/players/core/playback_choices.h"
#include "screens/players/core/player_engine_host.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod/vod_playback_rules.h"

#include <QPointer>

namespace kvio {

namespace {

// Drops the fraction and stops at 0: 1,999,999 microseconds give 1, a negative value gives 0.
qint64 wholeSeconds(Micros value) {
    return std::max<qint64>(0, value.count() / 1000000);
}

} // namespace

FilePlayback::FilePlayback(FilePlaybackSource source, Clock& clock, PlaybackChoices& choices, QObject* parent)
    : QObject(parent),
      m_source(std::move(source)),
      m_clock(clock),
      m_choices(choices),
      m_host(new PlayerEngineHost(clock, this)) {
    connect(m_host, &PlayerEngineHost::stateChanged, this, [this](const PlayerEngineState& state) { onEngineState(state); });
    connect(m_host, &PlayerEngineHost::engineEvent, this,
            [this](PlayerEngine* engine, const PlayerEngineEvent& event) { onEngineEvent(engine, event); });
}

FilePlayback::~FilePlayback() {
    close();
}

PlayerEngine* FilePlayback::engine() const {
    return m_host->engine();
}

SeekController& FilePlayback::seek() const {
    return m_host->seek();
}

void FilePlayback::start() {
    if (!m_open) {
        return;
    }
    m_loading = true;
    // Until markOpened() sets it again, a completed state is not taken for the end of the stream.
    m_started = false;
    m_errorText.reset();
    emit changed();
    startDetached(m_source.replay ? openReplay() : runStart());
}

QCoro::Task<> FilePlayback::runStart() {
    QPointer self(this);
    // A later start or origin switch raises the number, so this run finds itself stale after its
    // await and leaves the newer one's state alone.
    const int generation = ++m_generation;
    Micros start(0);
    if (m_startPoint) {
        start = co_await m_startPoint();
        if (!self || !self->isCurrent(generation)) {
            co_return;
        }
    }
    const QString resolved = co_await StreamOriginResolver::instance().resolveStreamUrl(m_source.address);
    if (!self || !self->isCurrent(generation)) {
        co_return;
    }
    m_resolvedAddress = resolved;
    m_originSwitches = 0;
    co_await openStream(start);
}

QCoro::Task<> FilePlayback::openStream(Micros start) {
    QPointer self(this);
    release();
    m_firstFrameSeen = false;
    QPointer<PlayerEngine> current;
    try {
        PlayerEngine* engine = m_host->create(m_source.demuxerBytes);
        current = engine;
        emit changed();
        m_choices.attach(engine);
        // The wait is limited only while another origin is left. With two origins the first open
        // gets the timer (0 + 1 < 2); after one switch 1 + 1 < 2 fails, and the last origin may
        // take as long as it needs.
        if (m_originSwitches + 1 < StreamOriginResolver::instance().countStreamOrigins(m_source.address)) {
            m_firstFrameTimer = m_clock.after(kFirstFrameWait, [this, engine, start] { onFirstFrameTimeout(engine, start); });
        }
        co_await engine->open(m_resolvedAddress, 1, PlayerEngine::defaultHeaders(), false, start);
        // A released engine lives on until its background disposal ends, so a pointer that is not
        // null does not prove the engine is still the current one; the comparison with the host
        // does.
        if (!self || !self->m_open || !current || self->m_host->engine() != current) {
            co_return;
        }
        markOpened();
    } catch (...) {
        const QString error = kvio::errorText(std::current_exception());
        // A newer open replaced this engine: its failure is nobody's business.
        if (!self || !self->m_open || !current || self->m_host->engine() != current) {
            co_return;
        }
        // A switch that succeeds has already started the next open, so the failure is shown only
        // when it is refused.
        if (!tryOriginSwitch(classifyPlaybackError(error))) {
            fail(error);
        }
    }
}

QCoro::Task<> FilePlayback::openReplay() {
    QPointer self(this);
    try {
        PlayerEngine* engine = m_host->create(m_source.demuxerBytes);
        emit changed();
        m_choices.attach(engine);
        const QString address = co_await StreamOriginResolver::instance().resolveReplayStreamUrl(m_source.address);
        // The raw pointer is only compared here, as the engine may be gone after the await; a
        // mismatch returns before it is used.
        if (!self || !self->m_open || self->m_host->engine() != engine) {
            co_return;
        }
        m_resolvedAddress = address;
        QPointer<PlayerEngine> current(engine);
        co_await engine->open(address, 1, PlayerEngine::defaultHeaders());
        if (!self || !self->m_open || !current) {
            co_return;
        }
        markOpened();
    } catch (...) {
        const QString error = kvio::errorText(std::current_exception());
        if (self && self->m_open) {
            self->fail(error);
        }
    }
}

bool FilePlayback::tryOriginSwitch(const QString& kind) {
    StreamOriginResolver& resolver = StreamOriginResolver::instance();
    // With three origins a switch passes at 0 and 1 switches done and is refused at 2, because 2 +
    // 1 reaches the count.
    if (!m_open || m_source.replay || m_originSwitches + 1 >= resolver.countStreamOrigins(m_source.address) ||
        !isRetryablePlaybackFailure(kind, !m_firstFrameSeen)) {
        return false;
    }
    const std::optional<QString> pending = resolver.switchStreamOrigin(m_resolvedAddress, kind);
    if (!pending) {
        return false;
    }
    m_originSwitches += 1;
    // Read before release(), which empties the host: afterwards there is no engine to ask and the
    // new stream would open at 0.
    const Micros position = m_host->engine() ? m_host->engine()->state().position : Micros(0);
    release();
    const int generation = ++m_generation;
    m_loading = true;
    m_errorText.reset();
    emit changed();
    startDetached(reopenOnOrigin(*pending, generation, position));
    return true;
}

// Goes straight to openStream() instead of through runStart(), which would ask for the start point
// again and set the switch count back to 0, so the limit on switches would not hold.
QCoro::Task<> FilePlayback::reopenOnOrigin(QString pending, int generation, Micros start) {
    QPointer self(this);
    const QString address = co_await StreamOriginResolver::instance().resolveStreamUrl(pending);
    if (!self || !self->isCurrent(generation)) {
        co_return;
    }
    m_resolvedAddress = address;
    co_await openStream(start);
}

void FilePlayback::markOpened() {
    m_loading = false;
    m_started = true;
    // Assumed without waiting for the engine; the next engine state corrects it if it differs.
    m_playing = true;
    emit changed();
    emit opened();
}

void FilePlayback::fail(const QString& error) {
    if (!m_open) {
        return;
    }
    m_loading = false;
    // The screen gets the described text, while failed() carries the error as it came.
    m_errorText = describePlaybackError(error);
    m_errorFinal = isCertificateRefusal(error);
    emit changed();
    emit failed(error);
}

void FilePlayback::onEngineEvent(PlayerEngine* engine, const PlayerEngineEvent& event) {
    if (!m_open || engine != m_host->engine()) {
        return;
    }
    if (event.kind == PlayerEngineEventKind::firstFrame) {
        // tryOriginSwitch() hands this to the retry rule, and onEngineState() holds the HDR label
        // back until it is set.
        m_firstFrameSeen = true;
        m_firstFrameTimer.reset();
        return;
    }
    if (event.kind == PlayerEngineEventKind::failed && !tryOriginSwitch(event.failureKind)) {
        fail(event.failureKind);
    }
}

void FilePlayback::onFirstFrameTimeout(PlayerEngine* engine, Micros start) {
    m_firstFrameTimer.reset();
    // A position past the start counts as progress even without a first frame: opened at 60 s and
    // now at 61 s, the origin is kept.
    if (!m_open || engine != m_host->engine() || m_firstFrameSeen || engine->state().position > start) {
        return;
    }
    // Refused: playback keeps waiting.
    tryOriginSwitch(QStringLiteral("no_first_frame"));
}

void FilePlayback::onEngineState(const PlayerEngineState& state) {
    if (!m_open) {
        return;
    }
    const std::optional<QString> label = m_firstFrameSeen ? kvio::hdrLabel(state.hdrFormat) : std::nullopt;
    if (label != m_hdrLabel) {
        m_hdrLabel = label;
        emit hdrLabelChanged();
    }
    m_host->seek().updatePlayback(state.position, state.duration, state.buffer);
    // A shown failure keeps its layer whatever the engine says of buffering.
    const bool loading = m_errorText ? m_loading : state.buffering;
    // States that only move the position pass through here too; changed() goes out just when
    // playing or loading differs.
    if (state.playing != m_playing || loading != m_loading) {
        m_playing = state.playing;
        m_loading = loading;
        emit changed();
    }
    if (state.completed && !m_endHandled && m_started) {
        // An early end is treated as a network failure. If the switch is taken, m_endHandled stays
        // false, so the end of the next stream can still be reported.
        if (endedEarly(wholeSeconds(state.position), wholeSeconds(state.duration)) &&
            tryOriginSwitch(QStringLiteral("network"))) {
            return;
        }
        // Not set back anywhere, so ended() is emitted at most once per object, even after another
        // start().
        m_endHandled = true;
        emit ended();
    }
}

void FilePlayback::play() {
    if (m_host->engine()) {
        startDetached(m_host->engine()->play());
    }
}

void FilePlayback::pause() {
    if (m_host->engine()) {
        startDetached(m_host->engine()->pause());
    }
    if (m_open) {
        m_playing = false;
        emit changed();
    }
}

void FilePlayback::release() {
    // The timer's callback holds a raw engine pointer, so it goes before the engine does.
    m_firstFrameTimer.reset();
    m_choices.attach(nullptr);
    m_host->release(!m_source.replay);
}

void FilePlayback::close() {
    if (!m_open) {
        return;
    }
    // Cleared first, so that signals and coroutines resumed during or after the release find the
    // playback closed. It also makes the destructor's call do nothing after an explicit close().
    m_open = false;
    m_host->seek().dispose();
    release();
}

} // namespace kvio

#include "moc_file_playback.cpp"
