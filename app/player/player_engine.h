#pragma once

#include "net/http_headers.h"
#include "core/cancel_token.h"
#include "player/playback_errors.h"
#include "player/player_track.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kvio {

class MpvPlayer;
class MpvVideoController;

using Micros = std::chrono::microseconds;

struct PlayerEngineState {
    Micros position{0};
    Micros duration{0};
    Micros buffer{0};
    bool playing = false;
    bool buffering = false;
    bool wantsPlay = false;
    bool completed = false;
    bool live = false;
    int width = 0;
    int height = 0;
    bool firstFrame = false;
    // "hdr10" (PQ) or "hlg" from the picture's transfer function; none otherwise.
    std::optional<QString> hdrFormat;
};

enum class PlayerEngineEventKind { firstFrame, bufferingChanged, playingChanged, failed, ended };

// Every event carries the generation of the open it belongs to.
struct PlayerEngineEvent {
    PlayerEngineEventKind kind = PlayerEngineEventKind::playingChanged;
    int generation = 0;
    bool buffering = false;
    QString failureKind;
};

// What an engine needs of the rest of the app, given to each engine made:
// the media proxy's address (with its per-run credentials) and the audio
// output (empty: libmpv's choice).
struct PlayerEnvironment {
    std::function<std::optional<QString>()> proxyUrl;
    QString audioOutput;
    // Steps of an open on its way to a picture, for the zapping benchmark's
    // trace (unset in the app).
    std::function<void(const char* step)> zapTrace;
    // libmpv's default frame timing, for the zapping benchmark's comparison.
    bool renderWaitsForFrameTime = false;
    // The CA file https streams are checked against; none: the system's
    // (systemCaFile). Tests hand over a CA of their own.
    std::optional<QString> tlsCaFile;
};
// Notes a step of the open under way when the process's trace is set.
void traceZapStep(const char* step);
// The process's environment: the composition root sets its proxy, tests and
// benchmarks their audio output and trace; screens hand it to the engines
// they make.
PlayerEnvironment& playerEnvironment();

// The program's one player object: a libmpv player and the controller that
// draws its picture, with a small surface of commands, a state, a track list
// and events tagged with the generation of their open.
class PlayerEngine final : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kDefaultDemuxerBytes = 33554432;

    // Throws PlayerError when libmpv cannot start.
    PlayerEngine(const PlayerEnvironment& environment, std::optional<qint64> demuxerBufferBytes,
                 const QString& decoderSetting);
    ~PlayerEngine() override;

    static HttpHeaders defaultHeaders();
    static double subtitleScaleFor(std::optional<int> size);
    // The libmpv hwdec value and the video output's acceleration of a decoder setting.
    static std::pair<std::optional<QString>, bool> decodingFor(const QString& decoderSetting);

    int id() const { return m_id; }
    int generation() const { return m_generation; }
    const PlayerEngineState& state() const { return m_state; }
    const QList<PlayerTrack>& tracks() const { return m_tracks; }
    MpvPlayer* player() const { return m_player.get(); }
    MpvVideoController* videoController() const;
    bool isDisposed() const { return m_disposed; }

    QCoro::Task<> open(QString address, int generation, HttpHeaders headers, bool live = false,
                       Micros start = Micros(0));
    QCoro::Task<> openLive(QString address, int generation, HttpHeaders headers);
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> playOrPause();
    QCoro::Task<> stop();
    QCoro::Task<> seek(Micros position);
    void setRate(double factor);
    void setVolume(double volume);
    void setSubtitleStyle(double scale, double backgroundOpacity = 0);
    void selectTrack(PlayerTrackType kind, const std::optional<PlayerTrack>& track);
    // The picture of this engine; fit as Qt's aspect modes name it.
    QWidget* videoView(Qt::AspectRatioMode fit, int subtitleInset = 0, double zoom = 1, QWidget* parent = nullptr);
    QCoro::Task<> dispose();

    static int openCount();

signals:
    void stateChanged(const kvio::PlayerEngineState& state);
    void tracksChanged(const QList<kvio::PlayerTrack>& tracks);
    void engineEvent(const kvio::PlayerEngineEvent& event);

private:
    void subscribe();
    void publish(const PlayerEngineState& state);
    void send(PlayerEngineEventKind kind, int generation, bool buffering = false, const QString& failureKind = {});
    void onWidth(int width);
    void onFrameDrawn();
    void countFirstFrame();
    void onError(const QString& text);
    void onPosition(qint64 micros);
    void onDuration(qint64 micros);
    void runEarlySeek(Micros value);
    void rebuildTracks();
    QCoro::Task<> runProbe(QString address, HttpHeaders headers, int generation, quint64 token);

    int m_id;
    std::unique_ptr<MpvPlayer> m_player;
    QList<QMetaObject::Connection> m_subscriptions;
    std::function<void()> m_keepAwakeRelease;
    int m_generation = 0;
    bool m_firstFrameSeen = false;
    // Frames drawn since the current open's file started, and whether that
    // file has restarted playback: the first picture is counted only then.
    int m_framesSinceFileStart = 0;
    bool m_fileStarted = false;
    bool m_fileRestarted = false;
    bool m_disposed = false;
    // The error classifier of the current open.
    std::optional<QString> m_address;
    HttpHeaders m_headers;
    PlaybackLogHint m_hint;
    quint64 m_pendingProbe = 0;
    // Stops the running probe when another stream opens or the engine goes.
    CancelToken m_probeCancel;
    quint64 m_probeCounter = 0;
    EarlySeek m_earlySeek;
    PlayerEngineState m_state;
    QList<PlayerTrack> m_tracks;
    QHash<QString, QString> m_trackObjects;
};

// Reads the decoder setting and makes a new engine.
// An engine over the environment with the stored decoder setting.
std::unique_ptr<PlayerEngine> createPlayerEngine(const PlayerEnvironment& environment,
                                                 std::optional<qint64> demuxerBufferBytes = std::nullopt);

QString trackTypeName(PlayerTrackType kind);

} // namespace kvio

Q_DECLARE_METATYPE(kvio::PlayerEngineState)
Q_DECLARE_METATYPE(kvio::PlayerEngineEvent)
