/*
 * Keeps one live address playing on an engine and recovers it after failures. A request is
 * recorded in members and handed to a single coroutine, loopBody, which debounces, resolves and
 * opens; runLoop starts that coroutine or joins the one already running. Engine events and watch
 * timers lead into fail, which chooses between another server, a delayed retry and giving up, and
 * retry re-enters runLoop. m_generation ties this together: it rises at each open, failure and
 * suspension, so events and retries carrying an older number are dropped. Suspending and disposing
 * set their flag first, wait for the loop to end and then stop or dispose the engine.
 */
#include "player/playback_session.h"

#include "core/detached.h"
#include "player/keep_awake_service.h"
#include "player/playback_errors.h"
#include "player/stream_origin_resolver.h"

#include <QDebug>
#include <QPointer>

namespace kvio {

PlaybackSession::PlaybackSession(std::unique_ptr<PlayerEngine> engine, StreamOriginResolver& resolver,
                                 PlaybackEventSink eventSink, PlaybackStatusListener statusListener)
    : m_clock(appClock()), m_resolver(resolver),
      m_engine(std::move(engine)), m_headers(PlayerEngine::defaultHeaders()),
      m_statusListener(std::move(statusListener)), m_eventSink(std::move(eventSink)) {
    KeepAwakeService::instance().registerKeepAwakeHolder(this);
    m_engineSubscription = connect(m_engine.get(), &PlayerEngine::engineEvent, this, &PlaybackSession::onEngineEvent);
}

PlaybackSession::~PlaybackSession() {
    // Timer callbacks hold a plain this, and the engine is destroyed after this body has run, so
    // both the timers and the subscription are cut first.
    cancelTimers();
    disconnect(m_engineSubscription);
    KeepAwakeService::instance().releaseKeepAwake(this);
}

void PlaybackSession::setWanted(bool wants) {
    // Disposal gives up the keep-awake holder, so a late status change must not ask for it again.
    if (!m_disposed) {
        KeepAwakeService::instance().setKeepAwakeWanted(this, wants);
    }
}

void PlaybackSession::setStatus(LivePlaybackStatus status) {
    m_status = std::move(status);
    // The session asks for keep-awake while no picture is expected yet; each other phase withdraws
    // the wish.
    setWanted(m_status.phase == LivePlaybackPhase::opening || m_status.phase == LivePlaybackPhase::reconnecting);
    if (m_statusListener) {
        // Called through a copy, because a listener may replace itself with setStatusListener and
        // would otherwise destroy the function it is running in.
        auto listener = m_statusListener;
        listener(m_status);
    }
}

void PlaybackSession::wakeDebounce() {
    // A suspended or disposed session does not wait out the zapping pause.
    if (m_debounceWake) {
        m_debounceWake->setValue();
    }
}

// The debounce timer is not among these: it lives in loopBody's frame and is cut short through
// wakeDebounce.
void PlaybackSession::cancelTimers() {
    m_retryTimer.reset();
    m_stallTimer.reset();
    m_stableTimer.reset();
    m_firstFrameTimer.reset();
}

QCoro::Task<> PlaybackSession::playSessionStream(QString address) {
    if (m_disposed) {
        co_return;
    }
    // A new request also ends a suspension, which is how resumePreviewPlayback works.
    m_suspended = false;
    cancelTimers();
    m_attempt = 0;
    m_originSwitches = 0;
    m_requestedUrl = address;
    const qint64 now = m_clock.elapsedMs();
    // The first request, or one that comes 400 ms after the last, opens at once. One that comes
    // 200 ms after it is below kDebounce and makes the loop wait.
    m_rapidZap = m_lastRequestAt && now - *m_lastRequestAt < kDebounce.count();
    m_lastRequestAt = now;
    m_requestCount += 1;
    m_openStartedAt = now;
    m_firstFrameSeen = false;
    setStatus({LivePlaybackPhase::opening, address, 0, 0, std::nullopt});
    co_await runLoop();
}

QCoro::Task<> PlaybackSession::retryCurrent() {
    if (m_requestedUrl) {
        co_await playSessionStream(*m_requestedUrl);
    }
}

// Acts only on a suspended session, so calling it while a stream plays does not reopen that
// stream.
QCoro::Task<> PlaybackSession::resumePreviewPlayback() {
    if (!m_disposed && m_suspended && m_requestedUrl) {
        co_await playSessionStream(*m_requestedUrl);
    }
}

QCoro::Task<> PlaybackSession::runLoop() {
    // Set before looking at the loop, so a running loop makes another round even when the address
    // is unchanged.
    m_reopenPending = true;
    if (!m_loop || m_loop->isDone()) {
        m_loop = makeAsyncState<void>();
        startDetached(loopBody(m_loop));
    }
    // A local copy keeps the state alive while waiting; m_loop may be replaced by a later run, or
    // vanish with the session.
    auto loop = m_loop;
    co_await awaitState(loop);
}

QCoro::Task<> PlaybackSession::loopBody(AsyncStatePtr<void> done) {
    QPointer<PlaybackSession> self(this);
    // Releases whoever waits in runLoop, suspend or dispose on each way out. It captures done, not
    // this, because the session may be gone by then.
    auto finish = qScopeGuard([done] { done->setValue(); });
    traceZapStep("session loop");
    while (!m_disposed && !m_suspended) {
        if (!m_requestedUrl) {
            break;
        }
        const QString url = *m_requestedUrl;
        // The requested address is already open and nobody asked for a reopening, so the loop is
        // finished.
        if (!m_reopenPending && m_lastOpenedUrl == url) {
            break;
        }
        if (m_rapidZap) {
            // Zapping: wait until the requests stop coming, then open the last.
            const int count = m_requestCount;
            // The wait ends through the timer or through wakeDebounce, whichever sets the state
            // first.
            auto wake = makeAsyncState<void>();
            m_debounceWake = wake;
            auto timer = m_clock.after(kDebounce, [wake] { wake->setValue(); });
            co_await awaitState(wake);
            if (!self || m_disposed || m_suspended) {
                break;
            }
            // Another request arrived during the pause. m_rapidZap is still set, so the next round
            // waits a full kDebounce again, and of five quick requests just the last is opened.
            if (count != m_requestCount) {
                continue;
            }
            m_rapidZap = false;
            traceZapStep("debounce over");
        }
        // Cleared before the waits below, so that a request arriving during them sets it again and
        // gets its own round.
        m_reopenPending = false;
        const QString resolved = co_await m_resolver.resolveStreamUrl(url);
        if (!self || m_disposed || m_suspended) {
            break;
        }
        traceZapStep("origin resolved");
        // The request changed while resolving; the result belongs to the old address and is
        // dropped before a generation is spent on it.
        if (m_requestedUrl != url) {
            continue;
        }
        m_resolvedUrl = resolved;
        // Raised before the engine is called, so that whatever it still reports for the previous
        // stream no longer matches.
        const int g = ++m_generation;
        armFirstFrameTimer(g, resolved);
        std::optional<QString> error;
        try {
            co_await m_engine->openLive(resolved, g, m_headers);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("open failed");
        }
        // The exception text is held in a local and the session is checked here first, since it
        // may have been destroyed during the open.
        if (!self) {
            break;
        }
        if (!error) {
            // Stores the address that was opened, not m_requestedUrl, which may have changed
            // meanwhile; the comparison at the top of the loop then notices the difference.
            m_lastOpenedUrl = url;
        } else {
            m_lastOpenedUrl.reset();
            if (g == m_generation && m_requestedUrl == url) {
                fail(g, classifyPlaybackError(*error));
            }
        }
    }
}

// Arms the watch while a switch is still possible. With three servers it is armed after 0 and 1
// switches, but not after 2, since 2 + 1 is not below 3.
void PlaybackSession::armFirstFrameTimer(int generation, const QString& address) {
    m_firstFrameTimer.reset();
    m_bufferingSeen = false;
    // A line with a single server has nowhere to switch to: no watch.
    if (m_originSwitches + 1 < m_resolver.countStreamOrigins(address)) {
        m_firstFrameTimer = m_clock.after(kWatchTime, [this, generation] {
            if (!m_firstFrameSeen) {
                fail(generation, QStringLiteral("no_first_frame"));
            }
        });
    }
}

void PlaybackSession::onEngineEvent(const PlayerEngineEvent& event) {
    if (m_disposed || m_suspended || event.generation != m_generation) {
        return;
    }
    const int g = event.generation;
    switch (event.kind) {
    case PlayerEngineEventKind::ended:
        fail(g, QStringLiteral("ended"));
        return;
    case PlayerEngineEventKind::failed:
        fail(g, event.failureKind);
        return;
    case PlayerEngineEventKind::playingChanged:
        // From here the engine's own keep-awake rule decides.
        setWanted(false);
        return;
    case PlayerEngineEventKind::bufferingChanged:
        setWanted(false);
        if (event.buffering) {
            // Remembered because an end of buffering means something only after a start: a lone
            // "not buffering" report must not cancel the first-frame watch.
            m_bufferingSeen = true;
            setStatus(
                {LivePlaybackPhase::buffering, m_requestedUrl, m_status.attempt, m_status.attemptLimit, m_status.kind});
            m_stallTimer = m_clock.after(kWatchTime, [this, g] { fail(g, QStringLiteral("stall")); });
        } else {
            m_stallTimer.reset();
            // The buffer has filled, so this server delivers data and is no longer a candidate for
            // switching on a missing picture.
            if (m_bufferingSeen) {
                m_firstFrameTimer.reset();
            }
            if (m_firstFrameSeen) {
                setStatus({LivePlaybackPhase::playing, m_requestedUrl, 0, 0, std::nullopt});
            }
        }
        return;
    case PlayerEngineEventKind::firstFrame: {
        setWanted(false);
        m_stallTimer.reset();
        m_firstFrameTimer.reset();
        if (!m_firstFrameSeen) {
            m_firstFrameSeen = true;
            // Counted from the request or the latest retry, so debounce and resolving are
            // included; -1 stands for an unknown start.
            const qint64 openMs = m_openStartedAt ? m_clock.elapsedMs() - *m_openStartedAt : -1;
            if (m_eventSink) {
                m_eventSink(QStringLiteral("channel_open"),
                            {{QStringLiteral("open_ms"), openMs}, {QStringLiteral("attempt"), m_attempt}});
            }
        }
        setStatus({LivePlaybackPhase::playing, m_requestedUrl, 0, 0, std::nullopt});
        // The attempt count survives the first picture and is cleared after kStableTime. A stream
        // that drops after 20 seconds therefore continues its back-off instead of starting over at
        // one second.
        m_stableTimer = m_clock.after(kStableTime, [this] { m_attempt = 0; });
        return;
    }
    }
}

void PlaybackSession::fail(int generation, const QString& kind) {
    if (m_disposed || m_suspended || generation != m_generation) {
        return;
    }
    m_stallTimer.reset();
    m_stableTimer.reset();
    m_firstFrameTimer.reset();
    if (m_eventSink) {
        m_eventSink(QStringLiteral("playback_error"),
                    {{QStringLiteral("kind"), kind}, {QStringLiteral("attempt"), m_attempt}});
    }
    // Closes the failed open: a second report of the same failure is dropped, and the retry below
    // carries the new number.
    const int g2 = ++m_generation;
    const bool final = isFinalPlaybackFailure(kind);
    if (final) {
        // The server refused the address: asking again would only keep the spinner going.
        qWarning().noquote() << QStringLiteral("KVIO_PLAYBACK failed for good: %1")
                                    .arg(kind == QLatin1String(kTlsCertificateFailure)
                                             ? QStringLiteral("the server's certificate was refused")
                                             : QStringLiteral("the server answered %1").arg(kind.mid(5)));
    }
    // Switching is limited to the time before the first picture and does not use up an attempt.
    // With three servers up to two switches come before the back-off.
    if (m_resolvedUrl && !m_firstFrameSeen && m_originSwitches + 1 < m_resolver.countStreamOrigins(*m_resolvedUrl) &&
        isRetryablePlaybackFailure(kind, true)) {
        // The switched address is not used: the retry resolves the request
        // again and lands on the server the switch selected.
        if (m_resolver.switchStreamOrigin(*m_resolvedUrl, kind)) {
            m_originSwitches += 1;
            setStatus({LivePlaybackPhase::reconnecting, m_requestedUrl, m_attempt, kAttemptLimit, kind});
            m_retryTimer = m_clock.after(Millis(0), [this, g2] { retry(g2); });
            return;
        }
    }
    if (!final && m_attempt < kAttemptLimit) {
        // The check above keeps the index within 0 to 4. Attempts wait 1, 2, 4, 8 and 15 seconds,
        // and the sixth failure ends in the failed phase.
        const Millis delay = kBackoff[size_t(m_attempt)];
        m_attempt += 1;
        setStatus({LivePlaybackPhase::reconnecting, m_requestedUrl, m_attempt, kAttemptLimit, kind});
        m_retryTimer = m_clock.after(delay, [this, g2] { retry(g2); });
        return;
    }
    setStatus({LivePlaybackPhase::failed, m_requestedUrl, m_attempt, kAttemptLimit, kind});
    stopEngine();
}

void PlaybackSession::retry(int generation) {
    if (m_disposed || m_suspended || generation != m_generation) {
        return;
    }
    // Restarted so that open_ms measures this try alone; the attempt and switch counts are kept,
    // which bounds the retries.
    m_openStartedAt = m_clock.elapsedMs();
    m_firstFrameSeen = false;
    startDetached(runLoop());
}

void PlaybackSession::stopEngine() {
    // The pointer is a parameter, not a capture: parameters live in the coroutine's frame, while
    // the lambda object is gone once the first wait returns.
    startDetached([](QPointer<PlayerEngine> engine) -> QCoro::Task<> {
        if (!engine || engine->isDisposed()) {
            co_return;
        }
        try {
            co_await engine->stop();
        } catch (...) {
            // Stopping a failed stream may fail as well; nothing to undo.
        }
    }(QPointer<PlayerEngine>(m_engine.get())));
}

QCoro::Task<> PlaybackSession::suspendPlaybackSession() {
    if (m_disposed) {
        co_return;
    }
    QPointer<PlaybackSession> self(this);
    // The flag must be up before the debounce is woken, or the loop would go on to open the
    // stream.
    m_suspended = true;
    cancelTimers();
    wakeDebounce();
    // Retires events and timers of the stream being left, and the cleared address below lets a
    // resume open it again.
    m_generation += 1;
    m_lastOpenedUrl.reset();
    setStatus({LivePlaybackPhase::suspended, m_requestedUrl, 0, 0, std::nullopt});
    // An open may still be under way; stopping is put off until the loop has left it.
    if (m_loop && !m_loop->isDone()) {
        auto loop = m_loop;
        co_await awaitState(loop);
    }
    if (!self || m_disposed) {
        co_return;
    }
    try {
        co_await m_engine->stop();
    } catch (...) {
        // The session is suspended either way; the next open starts the engine afresh.
        logDroppedFailure(QStringLiteral("Player not stopped at suspend"));
    }
}

QCoro::Task<> PlaybackSession::disposePlaybackSession() {
    if (m_disposed) {
        co_return;
    }
    QPointer<PlaybackSession> self(this);
    m_disposed = true;
    // Called directly, because setWanted does nothing once m_disposed is set.
    KeepAwakeService::instance().releaseKeepAwake(this);
    cancelTimers();
    wakeDebounce();
    disconnect(m_engineSubscription);
    // The loop may still be inside openLive, so the engine is disposed after it has ended.
    if (m_loop && !m_loop->isDone()) {
        auto loop = m_loop;
        co_await awaitState(loop);
    }
    if (!self) {
        co_return;
    }
    co_await m_engine->dispose();
}

} // namespace kvio

#include "moc_playback_session.cpp"
