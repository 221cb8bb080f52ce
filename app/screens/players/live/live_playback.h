#pragma once

#include "core/clock.h"
#include "player/playback_session.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

class PlayerEngine;
class PreviewPlayer;

// The live player's playback: the Live tab's preview session when it is
// lent one (the picture goes on without a second connection and the session
// is handed back on release), else an engine and session of its own; the
// status the session reports and the engine's state the controls show.
// Knows nothing of widgets.
class LivePlayback final : public QObject {
    Q_OBJECT

public:
    // Background events closer together than this stop the playback once.
    static constexpr Millis kBackgroundDebounce{1000};

    LivePlayback(std::shared_ptr<PreviewPlayer> preview, Clock& clock, QObject* parent = nullptr);
    ~LivePlayback() override;

    const LivePlaybackStatus& status() const { return m_status; }
    // Opening, buffering or reconnecting (no picture to show yet).
    bool busy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }
    double volume() const { return m_volume; }
    PlaybackSession* session() const;
    PlayerEngine* engine() const;
    bool borrowsPreview() const;

    // Plays url on the lent preview session (no second open when it already
    // plays url) or else on a session of its own.
    QCoro::Task<> open(QString url);
    void playOrPause();
    // Mutes or brings the sound back; false without an engine.
    bool toggleSound();
    void retry();
    // The app went to the background: the session is suspended.
    void suspendForBackground();
    // A player opened without a preview pauses its own picture as it leaves.
    void pauseOwnPicture();
    // Hands a lent session back to the Live tab, or disposes the own one;
    // nothing is reported after it.
    void release();

signals:
    // The session reported a status (status() holds it); previous is the phase before.
    void statusChanged(LivePlaybackPhase previous);
    // What the controls show of the engine (playing, position, duration) or busy() changed.
    void changed();
    // The picture now comes from this engine.
    void engineAttached(PlayerEngine* engine);

private:
    // Takes the preview's session while it goes on; true when it already plays url.
    bool borrowPreview(const QString& url, const PlaybackStatusListener& listener);
    void attachEngine(PlayerEngine* engine);
    void onSessionStatus(const LivePlaybackStatus& status);
    void onEngineStateChanged();

    Clock& m_clock;
    std::shared_ptr<PreviewPlayer> m_preview;
    QPointer<PlaybackSession> m_session;
    std::unique_ptr<PlaybackSession> m_ownSession;
    PlaybackStatusListener m_previewStatusListener;
    bool m_listenerInstalled = false;
    QMetaObject::Connection m_engineListener;
    bool m_released = false;

    LivePlaybackStatus m_status;
    bool m_busy = true;
    bool m_shownPlaying = false;
    qint64 m_shownPosition = 0;
    qint64 m_shownDuration = 0;
    double m_volume = 1.0;
    std::optional<qint64> m_lastBackgroundStopAt;
};

} // namespace kvio
