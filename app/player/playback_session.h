/*
 * Declares the live playback session together with the status value and the two callbacks through
 * which it reports. A caller hands over an engine, starts with playSessionStream, and may suspend
 * and later resume the same request; once disposed, the playing, retrying and suspending calls
 * return without effect. The private methods form a cycle: runLoop and loopBody open,
 * onEngineEvent and the timers detect trouble, and fail and retry lead back to runLoop.
 */
#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "net/http_headers.h"
#include "player/player_engine.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class StreamOriginResolver;

enum class LivePlaybackPhase { idle, opening, buffering, playing, reconnecting, failed, suspended };

// A snapshot for the listener. The attempt numbers and kind are filled in while reconnecting or
// failed, and buffering carries over what was there before; the other phases report zeros and no
// kind.
struct LivePlaybackStatus {
    LivePlaybackPhase phase = LivePlaybackPhase::idle;
    std::optional<QString> url;
    int attempt = 0;
    int attemptLimit = 0;
    std::optional<QString> kind;
    bool operator==(const LivePlaybackStatus& other) const = default;
};

using PlaybackEventSink = std::function<void(const QString& name, const QVariantMap& data)>;
using PlaybackStatusListener = std::function<void(const LivePlaybackStatus& status)>;

// Drives one engine for live television: debounces zapping, moves each address
// onto the line's best server, tags every open with a generation, watches for
// the first picture and for stalls, switches server before the first picture
// and otherwise reconnects with back-off. Owns and disposes its engine.
class PlaybackSession final : public QObject {
    Q_OBJECT

public:
    // Indexed by the attempts already made, so it needs at least kAttemptLimit entries.
    static constexpr std::array<Millis, 5> kBackoff{Millis(1000), Millis(2000), Millis(4000), Millis(8000),
                                                    Millis(15000)};
    static constexpr int kAttemptLimit = 5;
    // Shared by the first-picture watch and the stall watch.
    static constexpr Millis kWatchTime{15000};
    static constexpr Millis kStableTime{30000};
    static constexpr Millis kDebounce{300};

    // resolver: where stream addresses are resolved and switched between
    // their line's servers (the process's, for the screens).
    PlaybackSession(std::unique_ptr<PlayerEngine> engine, StreamOriginResolver& resolver,
                    PlaybackEventSink eventSink, PlaybackStatusListener statusListener = {});
    ~PlaybackSession() override;

    QCoro::Task<> playSessionStream(QString address);
    QCoro::Task<> retryCurrent();
    QCoro::Task<> resumePreviewPlayback();
    QCoro::Task<> suspendPlaybackSession();
    QCoro::Task<> disposePlaybackSession();

    const LivePlaybackStatus& status() const { return m_status; }
    const std::optional<QString>& requestedUrl() const { return m_requestedUrl; }
    // The session keeps ownership; the pointer is valid as long as the session lives.
    PlayerEngine* engine() const { return m_engine.get(); }
    const PlaybackStatusListener& statusListener() const { return m_statusListener; }
    // The new listener is not called with the present status; read status() for that.
    void setStatusListener(PlaybackStatusListener listener) { m_statusListener = std::move(listener); }
    int generation() const { return m_generation; }
    bool isDisposed() const { return m_disposed; }

private:
    QCoro::Task<> runLoop();
    QCoro::Task<> loopBody(AsyncStatePtr<void> done);
    void setStatus(LivePlaybackStatus status);
    void setWanted(bool wants);
    void onEngineEvent(const PlayerEngineEvent& event);
    void fail(int generation, const QString& kind);
    void armFirstFrameTimer(int generation, const QString& address);
    void retry(int generation);
    void cancelTimers();
    void wakeDebounce();
    void stopEngine();

    Clock& m_clock;
    StreamOriginResolver& m_resolver;
    std::unique_ptr<PlayerEngine> m_engine;
    HttpHeaders m_headers;
    PlaybackStatusListener m_statusListener;
    PlaybackEventSink m_eventSink;
    QMetaObject::Connection m_engineSubscription;
    // Number of the current open; 0 until the first one.
    int m_generation = 0;
    // The address as the caller gave it, kept across suspension so that resuming and retrying can
    // use it.
    std::optional<QString> m_requestedUrl;
    std::optional<QString> m_lastOpenedUrl;
    // Completion state of the latest loop run, shared by those who wait for it.
    AsyncStatePtr<void> m_loop;
    AsyncStatePtr<void> m_debounceWake;
    bool m_disposed = false;
    bool m_suspended = false;
    int m_attempt = 0;
    // Dropping one of these pointers is how a pending callback is cancelled.
    std::unique_ptr<ClockTimer> m_retryTimer;
    std::unique_ptr<ClockTimer> m_stallTimer;
    std::unique_ptr<ClockTimer> m_stableTimer;
    std::unique_ptr<ClockTimer> m_firstFrameTimer;
    // The address after resolving, which is what the resolver is asked about when counting or
    // switching servers.
    std::optional<QString> m_resolvedUrl;
    // Reset by a new request, not by a retry or a stable picture.
    int m_originSwitches = 0;
    bool m_bufferingSeen = false;
    std::optional<qint64> m_openStartedAt;
    std::optional<qint64> m_lastRequestAt;
    bool m_rapidZap = false;
    // Compared before and after the debounce pause to notice newer requests.
    int m_requestCount = 0;
    bool m_firstFrameSeen = false;
    LivePlaybackStatus m_status;
    bool m_reopenPending = false;
};

} // namespace kvio
