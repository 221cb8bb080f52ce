#pragma once

#include "core/clock.h"
#include "player/player_engine.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class PlaybackChoices;
class PlayerEngineHost;
class SeekController;

// What a movie, episode or replay player opens.
struct FilePlaybackSource {
    // The address as the line gives it.
    QString address;
    // A programme of the past: the replay resolver, the engine made before
    // the address is resolved, no other server tried and the engine paused
    // rather than stopped when it goes.
    bool replay = false;
    // The demuxer's cache for this stream; none: the engine's own.
    std::optional<qint64> demuxerBytes;
};

// The playback of one file or replay, drivable without a window: a new
// engine for every open, the start point asked first, another server of
// the line when a stream fails before playing, stays black too long or
// ends too early, and what the screen shows of it (loading, started,
// playing, the failure, the HDR label). The screen re-reads it on changed().
class FilePlayback final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kFirstFrameWait{15000};

    FilePlayback(FilePlaybackSource source, Clock& clock, PlaybackChoices& choices, QObject* parent = nullptr);
    ~FilePlayback() override;

    PlayerEngineHost& host() const { return *m_host; }
    PlayerEngine* engine() const;
    SeekController& seek() const;
    const FilePlaybackSource& source() const { return m_source; }

    bool isOpen() const { return m_open; }
    // Buffering, or an open under way.
    bool loading() const { return m_loading; }
    bool started() const { return m_started; }
    bool playing() const { return m_playing; }
    // The failure shown, in the user's words.
    const std::optional<QString>& errorText() const { return m_errorText; }
    // The failure cannot pass by asking again (a refused certificate).
    bool errorFinal() const { return m_errorFinal; }
    const QString& resolvedAddress() const { return m_resolvedAddress; }
    int originSwitches() const { return m_originSwitches; }
    bool firstFrameSeen() const { return m_firstFrameSeen; }
    bool firstFrameTimerRunning() const { return bool(m_firstFrameTimer); }
    // The label of the picture's dynamic range once it shows.
    const std::optional<QString>& hdrLabel() const { return m_hdrLabel; }
    // The end of the stream was handled (once per page).
    bool endHandled() const { return m_endHandled; }

    // Asked before each fresh open for the point to open at (the resume
    // question); none: the start.
    void setStartPoint(std::function<QCoro::Task<Micros>()> startPoint) { m_startPoint = std::move(startPoint); }

    // Opens from the first server: the start point, the address resolved,
    // then the engine. A failed open tries the next server first.
    void start();
    // Moves to the line's next server for a failure of the given kind,
    // at the position reached; false when no server is left or the kind
    // does not allow it.
    bool tryOriginSwitch(const QString& kind);
    void play();
    // Pauses the engine; shown as paused at once.
    void pause();
    // Lets the engine go; a later start makes a new one.
    void release();
    // Lets the engine go for good; nothing changes after it.
    void close();

signals:
    // Loading, started, playing or the failure changed.
    void changed();
    void hdrLabelChanged();
    // An open completed: the stream plays.
    void opened();
    // An open or the playback failed and no other server takes over.
    void failed(const QString& error);
    // The stream played to its end.
    void ended();

private:
    QCoro::Task<> runStart();
    QCoro::Task<> openStream(Micros start);
    QCoro::Task<> openReplay();
    QCoro::Task<> reopenOnOrigin(QString pending, int generation, Micros start);
    void markOpened();
    void fail(const QString& error);
    void onEngineState(const PlayerEngineState& state);
    void onEngineEvent(PlayerEngine* engine, const PlayerEngineEvent& event);
    void onFirstFrameTimeout(PlayerEngine* engine, Micros start);
    bool isCurrent(int generation) const { return m_open && m_generation == generation; }

    FilePlaybackSource m_source;
    Clock& m_clock;
    PlaybackChoices& m_choices;
    PlayerEngineHost* m_host = nullptr;
    std::function<QCoro::Task<Micros>()> m_startPoint;
    bool m_open = true;
    bool m_loading = true;
    bool m_started = false;
    bool m_playing = false;
    std::optional<QString> m_errorText;
    bool m_errorFinal = false;
    QString m_resolvedAddress;
    int m_originSwitches = 0;
    bool m_firstFrameSeen = false;
    std::unique_ptr<ClockTimer> m_firstFrameTimer;
    int m_generation = 0;
    std::optional<QString> m_hdrLabel;
    bool m_endHandled = false;
};

} // namespace kvio
