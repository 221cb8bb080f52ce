/*
 * Runs the one playback session behind the live player, lent by the preview or made here, and
 * turns its reports into signals. open() tries the loan first, makes a session if there is none,
 * and has it play the address. Session reports pass through onSessionStatus() and engine changes
 * through onEngineStateChanged(), which lets through only what differs on screen. release() ends
 * it all: it sets m_released, which silences both handlers, and then gives the lent session back
 * or disposes its own.
 */
#include "screens/players/live/live_playback.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/redactor.h"
#include "player/player_engine.h"
#include "player/stream_origin_resolver.h"
#include "screens/live/preview_player.h"

namespace kvio {

namespace {

// Takes the session by value so that the coroutine owns it and keeps it alive until the
// asynchronous disposal has finished.
QCoro::Task<> disposeOwnedSession(std::unique_ptr<PlaybackSession> session) {
    co_await session->disposePlaybackSession();
}

} // namespace

LivePlayback::LivePlayback(std::shared_ptr<PreviewPlayer> preview, Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_preview(std::move(preview)) {}

// Covers an owner that never called release(); after an earlier call this one returns at once.
LivePlayback::~LivePlayback() {
    release();
}

PlaybackSession* LivePlayback::session() const {
    // The tab may dispose its preview session while it is lent here.
    return m_session && !m_session->isDisposed() ? m_session.data() : nullptr;
}

// Asked for anew at each use, since the session or its engine can be disposed between two calls.
PlayerEngine* LivePlayback::engine() const {
    PlaybackSession* s = session();
    return s && s->engine() && !s->engine()->isDisposed() ? s->engine() : nullptr;
}

// m_session is tested first, so that two null pointers do not count as a loan. The answer turns
// false once the preview holds another session.
bool LivePlayback::borrowsPreview() const {
    return m_preview && m_session && m_session == m_preview->session();
}

QCoro::Task<> LivePlayback::open(QString url) {
    QPointer self(this);
    // A lent session can outlive this object, so the listener reaches it through a QPointer.
    const auto listener = [self](const LivePlaybackStatus& status) {
        if (self) {
            self->onSessionStatus(status);
        }
    };
    try {
        // False does not mean that nothing was lent: with another address the preview's session is
        // already in m_session, so the block below is skipped and playSessionStream() runs on the
        // lent session.
        if (borrowPreview(url, listener)) {
            co_return;
        }
        // While an own session exists no second one is made, even if it has been disposed; the
        // null check further down then ends the call.
        if (!session() && !m_ownSession) {
            std::unique_ptr<PlayerEngine> made = createPlayerEngine(playerEnvironment());
            made->setVolume(m_volume);
            made->setSubtitleStyle(PlayerEngine::subtitleScaleFor(std::nullopt));
            m_ownSession = std::make_unique<PlaybackSession>(std::move(made), StreamOriginResolver::instance(),
                                                              &sendPlaybackEventToDiagnostics, listener);
            m_session = m_ownSession.get();
            // Attached before the stream starts, so that the engine's first state changes are
            // heard.
            attachEngine(m_session->engine());
        }
        PlaybackSession* current = session();
        if (!current || m_released) {
            co_return;
        }
        co_await current->playSessionStream(url);
    } catch (...) {
        debugLog(QStringLiteral("\u274C Error initializing live player: ") +
                 redactSecrets(errorText(std::current_exception())));
        // The failure can arrive after a wait, when this object may be gone or released. Otherwise
        // busy is cleared, so the controls do not go on waiting for a picture.
        if (self && !self->m_released) {
            self->m_busy = false;
            self->m_shownPlaying = false;
            emit self->changed();
        }
    }
}

bool LivePlayback::borrowPreview(const QString& url, const PlaybackStatusListener& listener) {
    if (session() || !m_preview || m_preview->stopped()) {
        return false;
    }
    PlaybackSession* lent = m_preview->session();
    if (!lent || lent->isDisposed()) {
        return false;
    }
    m_session = lent;
    // Saved before it is replaced, because release() puts this listener back.
    m_previewStatusListener = lent->statusListener();
    lent->setStatusListener(listener);
    m_listenerInstalled = true;
    lent->engine()->setVolume(m_volume);
    attachEngine(lent->engine());
    // The session is already running and reported its present status to the old listener, so that
    // status is passed on by hand.
    onSessionStatus(lent->status());
    // With the same address and a running session open() is done. Another address, or the same one
    // in a suspended session, gives false and open() plays it.
    return lent->requestedUrl() == url && lent->status().phase != LivePlaybackPhase::suspended;
}

void LivePlayback::attachEngine(PlayerEngine* engine) {
    // Drops the former engine first, so that only one is listened to. On the first call the
    // connection is empty and disconnect() does nothing.
    disconnect(m_engineListener);
    if (!engine) {
        return;
    }
    m_engineListener = connect(engine, &PlayerEngine::stateChanged, this, [this] { onEngineStateChanged(); });
    emit engineAttached(engine);
}

void LivePlayback::onSessionStatus(const LivePlaybackStatus& status) {
    if (m_released) {
        return;
    }
    // Read before m_status is overwritten: receivers get the old phase as the argument and the new
    // one from status().
    const LivePlaybackPhase previous = m_status.phase;
    m_status = status;
    m_busy = status.phase == LivePlaybackPhase::opening || status.phase == LivePlaybackPhase::buffering ||
             status.phase == LivePlaybackPhase::reconnecting;
    emit statusChanged(previous);
}

void LivePlayback::onEngineStateChanged() {
    PlayerEngine* current = engine();
    if (!current || m_released) {
        return;
    }
    const PlayerEngineState& state = current->state();
    // Whole seconds are compared, so moving from 12.2 s to 12.9 s emits nothing, while reaching
    // 13.0 s does.
    const qint64 position = std::chrono::duration_cast<std::chrono::seconds>(state.position).count();
    const qint64 duration = std::chrono::duration_cast<std::chrono::seconds>(state.duration).count();
    if (state.playing == m_shownPlaying && position == m_shownPosition && duration == m_shownDuration) {
        return;
    }
    m_shownPlaying = state.playing;
    m_shownPosition = position;
    m_shownDuration = duration;
    emit changed();
}

void LivePlayback::playOrPause() {
    if (PlayerEngine* current = engine()) {
        startDetached(current->playOrPause());
    }
}

bool LivePlayback::toggleSound() {
    PlayerEngine* current = engine();
    if (!current) {
        return false;
    }
    // Any volume above zero goes to 0.0, and zero goes to full volume; a level in between is not
    // remembered.
    const double target = m_volume > 0 ? 0.0 : 1.0;
    current->setVolume(target);
    // Checked after setVolume(), so that a release during that call leaves m_volume as it was.
    if (m_released) {
        return false;
    }
    m_volume = target;
    return true;
}

void LivePlayback::retry() {
    if (PlaybackSession* current = session()) {
        startDetached(current->retryCurrent());
    }
}

void LivePlayback::suspendForBackground() {
    const qint64 now = m_clock.elapsedMs();
    // With a stop at 5000 ms, an event at 5600 is dropped and one at 6000 acts. Dropped events do
    // not move the stored time, so a steady run of them cannot hold off the next stop.
    if (m_lastBackgroundStopAt && now - *m_lastBackgroundStopAt < kBackgroundDebounce.count()) {
        debugLog(QStringLiteral("\u23ED\uFE0F Background event debounced (too soon)"));
        return;
    }
    m_lastBackgroundStopAt = now;
    debugLog(QStringLiteral("\U0001F6D1 BACKGROUND EVENT: Stopping playback"));
    if (PlaybackSession* current = session()) {
        startDetached(current->suspendPlaybackSession());
    }
}

void LivePlayback::pauseOwnPicture() {
    // A player that was given a preview leaves the picture alone, whichever session it plays.
    if (m_preview) {
        return;
    }
    if (PlayerEngine* own = engine()) {
        startDetached(own->pause());
    }
}

void LivePlayback::release() {
    if (m_released) {
        return;
    }
    // Set first, so that any report caused by the steps below is ignored.
    m_released = true;
    debugLog(QStringLiteral("\U0001F6D1 FORCE STOP: Stopping and disposing playback"));
    try {
        disconnect(m_engineListener);
        // The member is cleared before any listener runs; session() already answers null to code
        // called from there.
        QPointer<PlaybackSession> taken = m_session;
        m_session = nullptr;
        if (taken && m_preview && taken == m_preview->session()) {
            // The Live tab's session goes on with the last channel played here.
            if (m_listenerInstalled && !taken->isDisposed()) {
                PlaybackStatusListener restored = m_previewStatusListener;
                taken->setStatusListener(restored);
                // The preview's listener heard nothing during the loan, so it is given the current
                // status to catch up.
                if (restored) {
                    restored(taken->status());
                }
            }
            m_listenerInstalled = false;
        } else if (m_ownSession) {
            startDetached(disposeOwnedSession(std::move(m_ownSession)));
        }
        debugLog(QStringLiteral("\u2705 Playback stopped and disposed"));
    } catch (...) {
        debugLog(QStringLiteral("\u274C Error in force stop: ") + redactSecrets(errorText(std::current_exception())));
    }
}

} // namespace kvio

#include "moc_live_playback.cpp"
