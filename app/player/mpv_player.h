#pragma once

#include "core/async_state.h"
#include "net/http_headers.h"
#include "player/player_track.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

struct mpv_handle;
struct mpv_render_context;
struct mpv_event;

namespace kvio {

// A libmpv call failed, or an address was refused before libmpv saw it.
class PlayerError : public std::runtime_error {
public:
    explicit PlayerError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// libmpv reads numbers with the C library; it refuses to start under a locale
// whose decimal mark is not ".". Sets LC_NUMERIC to "C".
void ensureMpvNumericLocale();
// True when the loaded libmpv speaks client API 2.0 or later.
bool mpvClientApiSupported();

struct MpvPlayerConfig {
    std::optional<QString> hwdec;
    bool hardwareAcceleration = true;
    qint64 demuxerBufferBytes = 33554432;
    // Empty: libmpv's own choice.
    QString audioOutput;
    // The local media proxy libmpv fetches through, when there is one.
    std::optional<QString> httpProxy;
    // The CA certificates (a PEM file) https streams are checked against;
    // none: the TLS library's own system trust. Checked either way.
    std::optional<QString> tlsCaFile;
    // libmpv's render call waits for each frame's display time (its default);
    // off, the frame is handed over at once and libmpv keeps the timing.
    bool renderWaitsForFrameTime = false;
};

// The picture of one player: libmpv's render API, drawn into an OpenGL widget
// when one attaches, else rendered in software into an image.
class MpvVideoController final : public QObject {
    Q_OBJECT

public:
    // The largest software frame; bigger pictures are scaled down by libmpv.
    static constexpr int kMaxSoftwareWidth = 1920;
    static constexpr int kMaxSoftwareHeight = 1080;

    MpvVideoController(mpv_handle* handle, const MpvPlayerConfig& config, QObject* parent = nullptr);
    ~MpvVideoController() override;

    const std::optional<QString>& hwdec() const { return m_hwdec; }
    bool hardwareAcceleration() const { return m_hardwareAcceleration; }

    // The last software frame (null before the first one, and while drawn by OpenGL).
    const QImage& frame() const { return m_frame; }
    // The picture's display size as libmpv last reported it (empty before).
    QSize displaySize() const { return m_displaySize; }
    void setDisplaySize(QSize size) { m_displaySize = size; }
    bool usesOpenGl() const { return m_glContext != nullptr; }

    // Called by the OpenGL view with its current context; false when libmpv
    // could not make an OpenGL renderer (the software one stays).
    bool attachOpenGl(std::function<void*(const char* name)> resolve);
    void detachOpenGl();
    // The OpenGL widget whose context holds the renderer: libmpv has one per
    // player, so every view of one player shows the same widget.
    QObject* openGlOwner() const { return m_glOwner; }
    void setOpenGlOwner(QObject* owner) { m_glOwner = owner; }
    // Draws the current picture into the bound framebuffer.
    void renderOpenGl(int framebuffer, int width, int height);

    // Frees the render contexts; libmpv's handle must still exist.
    void release();
    // Nothing plays any more: the last picture goes (libmpv sends no new one).
    void clearPicture();

signals:
    // A picture libmpv handed over was drawn (in software, or by the OpenGL view).
    void frameReady();
    void openGlUpdate();
    // The views show black: nothing plays (cleared by clearPicture).
    void pictureCleared();

private:
    static void onRenderUpdate(void* context);
    void createSoftwareContext();
    void renderSoftwareFrame();
    void freeContext(mpv_render_context*& context);

    mpv_handle* m_handle;
    std::optional<QString> m_hwdec;
    bool m_hardwareAcceleration;
    mpv_render_context* m_swContext = nullptr;
    mpv_render_context* m_glContext = nullptr;
    std::function<void*(const char*)> m_resolve;
    QPointer<QObject> m_glOwner;
    std::atomic<bool> m_updatePosted{false};
    bool m_glFramePending = false;
    QImage m_frame;
    QSize m_displaySize;
};

// The one owner of a libmpv handle. Options are set before initialisation so
// that libmpv never opens a window or runs anything of its own; its events are
// drained on the UI thread and turned into the reports below.
class MpvPlayer final : public QObject {
    Q_OBJECT

public:
    // Throws PlayerError when libmpv cannot be created or initialised.
    explicit MpvPlayer(const MpvPlayerConfig& config, QObject* parent = nullptr);
    ~MpvPlayer() override;

    // Opens the address with these headers (User-Agent among them) and start
    // position in seconds; only http and https addresses are opened. A live
    // stream is opened without looking for its length.
    QCoro::Task<> open(QString address, HttpHeaders headers, std::optional<double> startSeconds, bool live = false);
    QCoro::Task<> command(QStringList arguments);
    // Asynchronous, in order with the other calls; a value libmpv refuses is
    // logged and leaves the previous one. Fails only once disposed.
    void setPropertyText(const char* name, const QString& value);
    // Asynchronous as well: none when the property has no value.
    QCoro::Task<std::optional<QString>> propertyText(const char* name);

    // The tracks of one kind as last listed; none of them marked selected.
    QList<PlayerTrack> tracksOfType(PlayerTrackType kind) const;
    // The selected id of "audio", "sub" or "video", or none.
    std::optional<QString> selectedTrackId(const QString& type) const;
    // id: a track's id, "auto" or "no".
    void selectTrack(const QString& type, const QString& id);

    MpvVideoController* videoController() const { return m_video; }
    bool isDisposed() const { return m_handle == nullptr; }
    // Frees the renderer, then the handle; no report is made afterwards.
    void dispose();

signals:
    void widthReported(int width);
    void heightReported(int height);
    void bufferingReported(bool buffering);
    void playingReported(bool playing);
    void errorReported(const QString& text);
    void logReported(const QString& prefix, const QString& level, const QString& text);
    void completedReported(bool completed);
    void positionReported(qint64 microseconds);
    void durationReported(qint64 microseconds);
    void bufferReported(qint64 microseconds);
    void trackListReported();
    void selectedTracksReported();
    // The picture's transfer function ("pq", "hlg", ...); empty when none.
    void gammaReported(const QString& gamma);
    // The current open's file has started: frames from now on are no longer
    // the previous file's playing on.
    void fileStartReported();
    // The current open's file restarted playback for the first time: its
    // first picture has been handed to the renderer by now.
    void fileRestartReported();

private:
    static void onWakeup(void* context);
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void handlePropertyChange(const mpv_event& event);
    void failPending();
    void updatePlaying();
    QCoro::Task<QVariant> request(QStringList arguments);

    mpv_handle* m_handle = nullptr;
    MpvVideoController* m_video = nullptr;
    QHash<QString, QString> m_selectedTracks;
    std::atomic<bool> m_drainPosted{false};
    quint64 m_nextRequest = 1;
    quint64 m_openSerial = 0;
    QByteArray m_demuxerOptions;
    QHash<quint64, AsyncStatePtr<QVariant>> m_pending;
    QList<PlayerTrack> m_tracks;
    // The playlist entry of the last open; reports of earlier entries are dropped.
    qint64 m_entryId = -1;
    bool m_entryStarted = false;
    bool m_entryRestarted = false;
    bool m_entryErrorReported = false;
    std::optional<QString> m_deferredEndError;
    bool m_paused = false;
    bool m_idle = true;
    bool m_playing = false;
};

} // namespace kvio
