/*
 * Drives libmpv as a stream player: it loads http and https addresses, turns libmpv's events into
 * Qt signals and draws the picture in software or through OpenGL. libmpv's own threads touch the
 * Qt side in two callbacks, which post at most one queued call each to the UI thread. There
 * MpvPlayer drains the events, keeps its copies of the tracks, pause and idle state, and completes
 * the coroutines waiting in m_pending by request id. MpvVideoController borrows the same handle
 * and holds one render context at a time. Reads, writes and commands go out asynchronously,
 * because the core may itself be waiting for this thread to take a frame. On teardown the render
 * context is freed first, then the handle, and then the open requests fail.
 */
#include "player/mpv_player.h"

#include "player/player_engine.h"

#include "player/mpv_properties.h"

#include <QDebug>
#include <QUrl>
#include <QVariant>

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <clocale>
#include <utility>
#include <vector>

namespace kvio {

namespace {

// Ids passed to mpv_observe_property and read back from reply_userdata in handlePropertyChange().
// They count up from 1, so obsPause is 4. They may equal a request id from m_nextRequest without
// harm, since replies arrive under other event types and are looked up in m_pending instead.
enum Observed : quint64 {
    obsWidth = 1,
    obsHeight,
    obsPausedForCache,
    obsPause,
    obsTimePos,
    obsDuration,
    obsCacheTime,
    obsTrackList,
    obsAid,
    obsSid,
    obsVid,
    obsIdleActive,
    obsDisplayWidth,
    obsDisplayHeight,
    obsVideoGamma,
};

// Whatever a provider's playlist names, the demuxer opens network protocols only.
const char* const kProtocolWhitelist = "protocol_whitelist=[udp,rtp,tcp,tls,data,http,https,crypto]";
// Adds httpproxy, the protocol FFmpeg opens to tunnel a TLS connection through an HTTP proxy. Both
// whitelists close with their one ']', which open() searches for to cut the live options off
// again, so an edit has to keep a single ']' at the end.
const char* const kProxyProtocolWhitelist = "protocol_whitelist=[udp,rtp,tcp,tls,data,http,https,crypto,httpproxy]";
// A live MPEG-TS stream has no end to find: without this the demuxer seeks to
// the end for the length, one or two more connections per zap.
const char* const kLiveDemuxerOptions = ",skip_estimate_duration_from_pts=1";

// Replies to property writes carry this id: a refusal is logged, nobody awaits it.
constexpr quint64 kPropertyWriteReply = 0;

// Copies the text, so the result outlives the libmpv event it came from. A null pointer gives a
// null QString.
QString textOf(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// Looks the key up one by one in a libmpv map node. A node of another format gives null, so
// callers can pass whatever a reply holds. The pointer returned belongs to the map and lasts no
// longer than the event that carries it.
const mpv_node* mapValue(const mpv_node& map, const char* key) {
    if (map.format != MPV_FORMAT_NODE_MAP || !map.u.list) {
        return nullptr;
    }
    for (int i = 0; i < map.u.list->num; ++i) {
        if (qstrcmp(map.u.list->keys[i], key) == 0) {
            return &map.u.list->values[i];
        }
    }
    return nullptr;
}

// A missing key and a value of another type both give nullopt, which keeps "not told" apart from
// an empty text.
std::optional<QString> stringValue(const mpv_node& map, const char* key) {
    const mpv_node* value = mapValue(map, key);
    if (value && value->format == MPV_FORMAT_STRING) {
        return textOf(value->u.string);
    }
    return std::nullopt;
}

// Takes doubles as well and cuts off the fraction: 2.9 gives 2.
std::optional<qint64> intValue(const mpv_node& map, const char* key) {
    const mpv_node* value = mapValue(map, key);
    if (value && value->format == MPV_FORMAT_INT64) {
        return value->u.int64;
    }
    if (value && value->format == MPV_FORMAT_DOUBLE) {
        return qint64(value->u.double_);
    }
    return std::nullopt;
}

// Refuses what an int field cannot hold instead of wrapping it: a bit rate of 3000000000 lies
// above 2147483647 and gives nullopt, as does any negative value.
std::optional<int> smallInt(const mpv_node& map, const char* key) {
    const auto value = intValue(map, key);
    if (!value || *value < 0 || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return int(*value);
}

// A refused option throws, so the constructor gives up instead of running with, say, certificate
// checks left unset.
void setOption(mpv_handle* handle, const char* name, const QString& value) {
    const int status = mpv_set_option_string(handle, name, value.toUtf8().constData());
    if (status < 0) {
        throw PlayerError(QStringLiteral("libmpv refused option %1: %2").arg(name, textOf(mpv_error_string(status))));
    }
}

} // namespace

// The version number holds the major part in its upper 16 bits, so 2.0 is 2 * 65536 = 131072 and
// any lower major compares as smaller.
bool mpvClientApiSupported() {
    return mpv_client_api_version() >= MPV_MAKE_VERSION(2, 0);
}

// mpv_create returns null under a numeric locale other than "C", because libmpv reads and writes
// decimal points. This changes the locale for the whole process, so it has to come before the
// handle is made.
void ensureMpvNumericLocale() {
    std::setlocale(LC_NUMERIC, "C");
}

// Starts with software drawing, so that the handle has a render context before any view offers
// OpenGL. The handle is borrowed: the player destroys it after release().
MpvVideoController::MpvVideoController(mpv_handle* handle, const MpvPlayerConfig& config, QObject* parent)
    : QObject(parent), m_handle(handle), m_hwdec(config.hwdec), m_hardwareAcceleration(config.hardwareAcceleration) {
    createSoftwareContext();
}

MpvVideoController::~MpvVideoController() {
    release();
}

void MpvVideoController::onRenderUpdate(void* context) {
    // libmpv's thread: hand the update to the UI thread, once per turn.
    auto* self = static_cast<MpvVideoController*>(context);
    // The flag is true while a call is queued. Many updates in a row therefore lead to one queued
    // call, and the later ones return here.
    if (self->m_updatePosted.exchange(true)) {
        return;
    }
    // The controller is the context object of the queued call, so Qt drops the call if the
    // controller is destroyed first.
    QMetaObject::invokeMethod(
        self,
        [self] {
            // Cleared before libmpv is asked for its state: an update arriving during the work
            // below posts a new call. Clearing it afterwards could lose that update and leave the
            // picture standing still.
            self->m_updatePosted = false;
            // The contexts are looked at here and not on libmpv's thread, so a switch between
            // OpenGL and software made while the call was queued is seen. With neither context the
            // call does nothing.
            if (self->m_glContext) {
                // A new picture is drawn by the view's next paint, which then reports it.
                if (mpv_render_context_update(self->m_glContext) & MPV_RENDER_UPDATE_FRAME) {
                    self->m_glFramePending = true;
                }
                emit self->openGlUpdate();
            } else if (self->m_swContext) {
                self->renderSoftwareFrame();
            }
        },
        Qt::QueuedConnection);
}

void MpvVideoController::createSoftwareContext() {
    // Called at the start, after a failed OpenGL attach and after a detach. A controller already
    // released has no handle and gets no new context.
    if (!m_handle || m_swContext) {
        return;
    }
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    // On failure there is simply no software picture; attachOpenGl() can still succeed later.
    if (mpv_render_context_create(&m_swContext, m_handle, params) < 0) {
        m_swContext = nullptr;
        return;
    }
    mpv_render_context_set_update_callback(m_swContext, &MpvVideoController::onRenderUpdate, this);
}

void MpvVideoController::renderSoftwareFrame() {
    if (!m_swContext) {
        return;
    }
    // The update call has to follow each callback and tells what is due. Without the frame flag
    // there is nothing new to draw, and the last picture stays.
    const uint64_t flags = mpv_render_context_update(m_swContext);
    if (!(flags & MPV_RENDER_UPDATE_FRAME)) {
        return;
    }
    traceZapStep("frame taken");
    // The size comes from observed properties: asking libmpv here would wait
    // for its core, which may itself be waiting for this frame.
    // A frame libmpv hands over is always taken, also before the size is
    // known: its video output waits until the frame is rendered.
    QSize size = !m_displaySize.isEmpty() ? m_displaySize : m_frame.size();
    // QSize is empty when either side is zero, so a half known 1920x0 falls back to the size of
    // the last frame. With no last frame either, a 16x16 picture is drawn just to take the frame
    // off libmpv's hands.
    if (size.isEmpty()) {
        size = QSize(16, 16);
    }
    // Limits the work done on the UI thread. The shape is kept, and libmpv scales the picture to
    // the size it is given.
    if (size.width() > kMaxSoftwareWidth || size.height() > kMaxSoftwareHeight) {
        size = size.scaled(kMaxSoftwareWidth, kMaxSoftwareHeight, Qt::KeepAspectRatio);
    }
    // The image is reused while the size stays the same, which saves an allocation per frame.
    if (m_frame.size() != size) {
        m_frame = QImage(size, QImage::Format_RGB32);
    }
    // "bgr0" names bytes in memory order: RGB32 on little-endian machines.
    int sizeParam[2] = {size.width(), size.height()};
    // RGB32 takes four bytes per pixel, so a 1920 wide frame has a stride of 7680. bits() below
    // detaches the image if someone still holds a copy of it, so that copy keeps its old picture.
    size_t stride = size_t(m_frame.bytesPerLine());
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, sizeParam},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, m_frame.bits()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(m_swContext, params) >= 0) {
        traceZapStep("frame rendered");
        emit frameReady();
    }
}

// Switches from software to OpenGL drawing; the view's GL context must be current. Returns true at
// once if already attached, in which case the resolver passed in is not used. On failure software
// drawing is set up again and false is returned.
bool MpvVideoController::attachOpenGl(std::function<void*(const char* name)> resolve) {
    if (!m_handle) {
        return false;
    }
    if (m_glContext) {
        return true;
    }
    // Stored before the context is created, because libmpv looks up the GL functions through it
    // during the creation.
    m_resolve = std::move(resolve);
    // libmpv allows one render context per handle, so the software one has to go before the OpenGL
    // one can be made.
    freeContext(m_swContext);
    mpv_opengl_init_params init{[](void* context, const char* name) -> void* {
                                    auto* self = static_cast<MpvVideoController*>(context);
                                    return self->m_resolve ? self->m_resolve(name) : nullptr;
                                },
                                this};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_create(&m_glContext, m_handle, params) < 0) {
        m_glContext = nullptr;
        m_resolve = nullptr;
        createSoftwareContext();
        return false;
    }
    // OpenGL pictures do not pass through m_frame; dropping it frees the memory and leaves no old
    // picture behind.
    m_frame = QImage();
    mpv_render_context_set_update_callback(m_glContext, &MpvVideoController::onRenderUpdate, this);
    return true;
}

// Goes back to software drawing. The GL context the view attached with must still be current,
// since freeing the render context deletes GL objects.
void MpvVideoController::detachOpenGl() {
    if (!m_glContext) {
        return;
    }
    freeContext(m_glContext);
    m_resolve = nullptr;
    createSoftwareContext();
}

void MpvVideoController::renderOpenGl(int framebuffer, int width, int height) {
    if (!m_glContext) {
        return;
    }
    // The last field is the framebuffer's internal format; 0 means not known. The flip is needed
    // because OpenGL counts rows from the bottom.
    mpv_opengl_fbo fbo{framebuffer, width, height, 0};
    int flipY = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    // The view also paints without a new picture, for example after a resize. frameReady is sent
    // just for the first successful paint after libmpv announced a frame, and a failed paint
    // leaves the mark for the next one.
    if (mpv_render_context_render(m_glContext, params) >= 0 && m_glFramePending) {
        m_glFramePending = false;
        emit frameReady();
    }
}

// Takes the member by reference and sets it to null, so a queued update that runs later finds no
// context. The callback is removed first, so that libmpv does not call in while the context is
// being freed.
void MpvVideoController::freeContext(mpv_render_context*& context) {
    if (!context) {
        return;
    }
    mpv_render_context_set_update_callback(context, nullptr, nullptr);
    mpv_render_context_free(context);
    context = nullptr;
}

void MpvVideoController::clearPicture() {
    m_frame = QImage();
    emit pictureCleared();
}

// Must run before the handle is destroyed, as libmpv requires its render contexts to be gone by
// then. Both dispose() and the destructor come here; the second call finds null pointers and
// changes nothing. With m_handle null no context can be made again.
void MpvVideoController::release() {
    freeContext(m_glContext);
    freeContext(m_swContext);
    m_resolve = nullptr;
    m_handle = nullptr;
}

MpvPlayer::MpvPlayer(const MpvPlayerConfig& config, QObject* parent) : QObject(parent) {
    ensureMpvNumericLocale();
    m_handle = mpv_create();
    if (!m_handle) {
        throw PlayerError(QStringLiteral("libmpv could not be created"));
    }
    try {
        // libmpv draws only through our render context and runs nothing of its own.
        setOption(m_handle, mpvname::kVo, QStringLiteral("libmpv"));
        if (!config.audioOutput.isEmpty()) {
            setOption(m_handle, mpvname::kAo, config.audioOutput);
        }
        // Without a sound device that opens, libmpv plays the picture alone
        // and then ends the file as failed; a silent output keeps it a
        // playback that ends when the file does.
        setOption(m_handle, mpvname::kAudioFallbackToNull, QStringLiteral("yes"));
        // With keep-open off, a file that runs out ends with an end-of-file event, which
        // handleEvent() turns into completedReported. Otherwise libmpv would pause on the last
        // frame.
        for (const char* name :
             {mpvname::kConfig, mpvname::kLoadScripts, mpvname::kYtdl, mpvname::kOsc, mpvname::kInputDefaultBindings,
              mpvname::kInputVoKeyboard, mpvname::kTerminal, mpvname::kKeepOpen, mpvname::kAudioDisplay}) {
            setOption(m_handle, name, QStringLiteral("no"));
        }
        // Keeps the core running with nothing loaded. Without it libmpv would shut down when its
        // playlist is empty, and a later open() would find no core.
        setOption(m_handle, mpvname::kIdle, QStringLiteral("yes"));
        // The frames are rendered on the UI thread: by default libmpv's render
        // call sleeps there until each frame's display time (most of every
        // frame's interval). With no offset libmpv keeps A/V sync itself and
        // the call returns as soon as the frame is drawn.
        if (!config.renderWaitsForFrameTime) {
            setOption(m_handle, mpvname::kVideoTimingOffset, QStringLiteral("0"));
        }
        setOption(m_handle, mpvname::kDemuxerMaxBytes, QString::number(config.demuxerBufferBytes));
        // Before the core runs, so that no call made later has to wait for it.
        m_demuxerOptions = config.httpProxy ? kProxyProtocolWhitelist : kProtocolWhitelist;
        setOption(m_handle, mpvname::kDemuxerLavfOptions, QString::fromLatin1(m_demuxerOptions));
        if (config.httpProxy) {
            setOption(m_handle, mpvname::kHttpProxy, *config.httpProxy);
        }
        if (config.hwdec) {
            setOption(m_handle, mpvname::kHwdec, *config.hwdec);
        }
        // libmpv does not check https certificates by default, and stream
        // addresses carry the line's user name and password.
        setOption(m_handle, mpvname::kTlsVerify, QStringLiteral("yes"));
        if (config.tlsCaFile) {
            setOption(m_handle, mpvname::kTlsCaFile, *config.tlsCaFile);
        }
        // The subtitle look of the video surface: white, size 32, on black at two thirds.
        setOption(m_handle, mpvname::kSubFontSize, QStringLiteral("32"));
        setOption(m_handle, mpvname::kSubColor, QStringLiteral("#FFFFFFFF"));
        // The first byte is the alpha: AA is 170 of 255, about 0.67.
        setOption(m_handle, mpvname::kSubBackColor, QStringLiteral("#AA000000"));
        setOption(m_handle, mpvname::kSubBorderSize, QStringLiteral("0"));
        setOption(m_handle, mpvname::kSubShadowOffset, QStringLiteral("0"));
        setOption(m_handle, mpvname::kSubSpacing, QStringLiteral("0"));
        setOption(m_handle, mpvname::kSubBold, QStringLiteral("no"));
        setOption(m_handle, mpvname::kSubAlignX, QStringLiteral("center"));
        setOption(m_handle, mpvname::kSubMarginY, QStringLiteral("24"));
        setOption(m_handle, mpvname::kSubScaleWithWindow, QStringLiteral("yes"));

        // The level "warn" brings errors and fatal lines too, and handleEvent() needs those to
        // tell why an open failed.
        mpv_request_log_messages(m_handle, "warn");
        // The format asked for here must match the type handlePropertyChange() casts to: int64_t
        // for INT64, int for FLAG, double for DOUBLE, char* for STRING. A change on one side needs
        // the same change on the other.
        mpv_observe_property(m_handle, obsWidth, mpvname::kWidth, MPV_FORMAT_INT64);
        mpv_observe_property(m_handle, obsHeight, mpvname::kHeight, MPV_FORMAT_INT64);
        mpv_observe_property(m_handle, obsDisplayWidth, mpvname::kDisplayWidth, MPV_FORMAT_INT64);
        mpv_observe_property(m_handle, obsDisplayHeight, mpvname::kDisplayHeight, MPV_FORMAT_INT64);
        mpv_observe_property(m_handle, obsPausedForCache, mpvname::kPausedForCache, MPV_FORMAT_FLAG);
        mpv_observe_property(m_handle, obsPause, mpvname::kPause, MPV_FORMAT_FLAG);
        mpv_observe_property(m_handle, obsTimePos, mpvname::kTimePos, MPV_FORMAT_DOUBLE);
        mpv_observe_property(m_handle, obsDuration, mpvname::kDuration, MPV_FORMAT_DOUBLE);
        mpv_observe_property(m_handle, obsCacheTime, mpvname::kCacheTime, MPV_FORMAT_DOUBLE);
        mpv_observe_property(m_handle, obsTrackList, mpvname::kTrackList, MPV_FORMAT_NODE);
        mpv_observe_property(m_handle, obsAid, mpvname::kAid, MPV_FORMAT_STRING);
        mpv_observe_property(m_handle, obsSid, mpvname::kSid, MPV_FORMAT_STRING);
        mpv_observe_property(m_handle, obsVid, mpvname::kVid, MPV_FORMAT_STRING);
        mpv_observe_property(m_handle, obsIdleActive, mpvname::kIdleActive, MPV_FORMAT_FLAG);
        mpv_observe_property(m_handle, obsVideoGamma, mpvname::kVideoGamma, MPV_FORMAT_STRING);
        // Set before the core starts, so that its first events are announced as well. The queued
        // drain runs once control is back in the event loop, after this constructor.
        mpv_set_wakeup_callback(m_handle, &MpvPlayer::onWakeup, this);
        const int status = mpv_initialize(m_handle);
        if (status < 0) {
            throw PlayerError(QStringLiteral("libmpv could not start: %1").arg(textOf(mpv_error_string(status))));
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle has to be destroyed
        // here.
        mpv_set_wakeup_callback(m_handle, nullptr, nullptr);
        mpv_terminate_destroy(m_handle);
        m_handle = nullptr;
        throw;
    }
    // Made after the core has started and before any open(), so libmpv's video output finds a
    // render context when the first file loads. As a child object it is deleted after dispose()
    // has released it.
    m_video = new MpvVideoController(m_handle, config, this);
}

MpvPlayer::~MpvPlayer() {
    dispose();
}

void MpvPlayer::onWakeup(void* context) {
    // Any libmpv thread; the drain runs on the UI thread, and is dropped with the player.
    auto* self = static_cast<MpvPlayer*>(context);
    // Same scheme as for render updates: one queued drain covers any number of wakeups.
    if (self->m_drainPosted.exchange(true)) {
        return;
    }
    QMetaObject::invokeMethod(
        self, [self] { self->drainEvents(); }, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents() {
    // Cleared before the queue is read, so an event that arrives while the loop is ending posts
    // another drain instead of being left in the queue.
    m_drainPosted = false;
    // A slot connected to one of the signals may dispose of or delete the player, so both are
    // checked before the queue is touched again.
    QPointer<MpvPlayer> self(this);
    while (self && m_handle) {
        // A timeout of 0 returns at once with MPV_EVENT_NONE when the queue is empty. The event's
        // memory belongs to libmpv and is valid until the next call, which is why the handlers
        // copy what they keep.
        mpv_event* event = mpv_wait_event(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) {
            break;
        }
        handleEvent(*event);
    }
    // libmpv hands out its log lines after its events: an end of file with an
    // error speaks only when no log line of that open already told the cause.
    if (self && m_handle && m_deferredEndError) {
        const QString text = *m_deferredEndError;
        // Copied and cleared before the signal, since a slot may call open() and start with a
        // fresh error state.
        m_deferredEndError.reset();
        if (!m_entryErrorReported) {
            m_entryErrorReported = true;
            emit errorReported(text);
        }
    }
}

void MpvPlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_PROPERTY_CHANGE:
        handlePropertyChange(event);
        break;
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        // Copied into QStrings before logReported goes out: a slot that disposes of the player
        // frees the event's memory. The handle check below covers that case too.
        const QString prefix = textOf(message->prefix);
        const QString level = textOf(message->level);
        const QString text = textOf(message->text).trimmed();
        emit logReported(prefix, level, text);
        // Errors of libmpv itself that end an open; the library's own lines are hints only.
        if (m_handle && (level == QLatin1String("error") || level == QLatin1String("fatal")) &&
            !prefix.startsWith(QLatin1String("ffmpeg"))) {
            const QString lower = text.toLower();
            if (lower.contains(QLatin1String("failed to open")) ||
                lower.contains(QLatin1String("failed to recognize file format"))) {
                m_entryErrorReported = true;
                emit errorReported(text);
            }
        }
        break;
    }
    case MPV_EVENT_START_FILE: {
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        // An id below zero means that the answer to loadfile has not come yet, so the starting
        // file is taken as the one just opened. Otherwise starts of other entries are ignored.
        if (m_entryId < 0 || start->playlist_entry_id == m_entryId) {
            m_entryId = start->playlist_entry_id;
            m_entryStarted = true;
            m_entryRestarted = false;
            updatePlaying();
            emit fileStartReported();
        }
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        // Seeks restart playback too: only the file's first one is told.
        if (m_entryStarted && !m_entryRestarted) {
            m_entryRestarted = true;
            traceZapStep("playback restart");
            emit fileRestartReported();
        }
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        // Replacing a file ends the old one as well. open() has set the id to -1 by then, so that
        // late end does not count against the new address.
        if (end->playlist_entry_id != m_entryId) {
            break;
        }
        // Cleared before the reason is looked at, so listeners hear that playing stopped before
        // they hear that the file completed.
        m_entryStarted = false;
        updatePlaying();
        // For example, entry 4 turns out to be a list of three: libmpv inserts entries 5 to 7 and
        // reports 5 as the first. The id becomes 5, and the start of entry 5 then passes the check
        // above.
        if (end->reason == MPV_END_FILE_REASON_REDIRECT && end->playlist_insert_num_entries > 0) {
            // The address was a playlist: its first entry plays in its place.
            m_entryId = end->playlist_insert_id;
        } else if (end->reason == MPV_END_FILE_REASON_REDIRECT) {
            m_deferredEndError = QStringLiteral("Failed to recognize file format: empty playlist");
        } else if (end->reason == MPV_END_FILE_REASON_EOF) {
            emit completedReported(true);
        } else if (end->reason == MPV_END_FILE_REASON_ERROR && !m_entryErrorReported) {
            // Held back until drainEvents() has read the log lines behind this event, which often
            // name the cause better. Ends by stop or quit match no branch and report nothing.
            m_deferredEndError = textOf(mpv_error_string(end->error));
        }
        break;
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
        if (event.error < 0) {
            qWarning().noquote() << QStringLiteral("KVIO_MPV refused a property value: %1")
                                        .arg(textOf(mpv_error_string(event.error)));
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        // take() removes the entry, so each waiting coroutine is answered once. An unknown id
        // gives null and is skipped.
        const auto pending = m_pending.take(event.reply_userdata);
        if (!pending) {
            break;
        }
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        QVariant value;
        // A failed read leaves the value invalid instead of raising an error; propertyText() turns
        // that into nullopt. Commands differ: their failure reaches the waiting caller as an
        // exception.
        if (event.error >= 0 && property && property->format == MPV_FORMAT_STRING && property->data) {
            value = textOf(*static_cast<char**>(property->data));
        }
        pending->setValue(value);
        break;
    }
    case MPV_EVENT_COMMAND_REPLY: {
        const auto pending = m_pending.take(event.reply_userdata);
        if (!pending) {
            break;
        }
        if (event.error < 0) {
            pending->setError(std::make_exception_ptr(
                PlayerError(QStringLiteral("libmpv command failed: %1").arg(textOf(mpv_error_string(event.error))))));
            break;
        }
        const auto* result = static_cast<const mpv_event_command*>(event.data);
        QVariant value;
        if (result) {
            // loadfile answers with a map that holds the id of its playlist entry, which open()
            // needs. A command without that key gives an invalid QVariant.
            if (const auto id = intValue(result->result, "playlist_entry_id")) {
                value = *id;
            }
        }
        pending->setValue(value);
        break;
    }
    default:
        break;
    }
}

void MpvPlayer::handlePropertyChange(const mpv_event& event) {
    const auto* property = static_cast<const mpv_event_property*>(event.data);
    // libmpv sends a change without a value when a property becomes unavailable, as most do
    // between files. microsOf does not test this itself, so its callers check it before they read.
    const bool none = property->format == MPV_FORMAT_NONE || !property->data;
    auto int64Of = [&] { return none ? qint64(0) : qint64(*static_cast<int64_t*>(property->data)); };
    auto flagOf = [&] { return !none && *static_cast<int*>(property->data) != 0; };
    // libmpv counts in seconds and the signals in microseconds: 1.5 becomes 1500000.
    auto microsOf = [&] { return qint64(*static_cast<double*>(property->data) * 1e6); };
    switch (event.reply_userdata) {
    case obsWidth: {
        // A size left over from the previous address is not this one's picture.
        const qint64 width = m_entryStarted ? int64Of() : 0;
        // Kept between 0 and 65536 before it is narrowed to int, so a broken stream cannot report
        // a negative or wrapped size.
        emit widthReported(int(std::clamp<qint64>(width, 0, 65536)));
        break;
    }
    case obsHeight: {
        const qint64 height = m_entryStarted ? int64Of() : 0;
        emit heightReported(int(std::clamp<qint64>(height, 0, 65536)));
        break;
    }
    case obsDisplayWidth:
    case obsDisplayHeight:
        if (m_video) {
            const int value = int(std::clamp<qint64>(int64Of(), 0, 65536));
            // Width and height arrive as separate events, so each one keeps the other side as last
            // known. In between the size may be mixed or half empty.
            m_video->setDisplaySize(event.reply_userdata == obsDisplayWidth
                                        ? QSize(value, m_video->displaySize().height())
                                        : QSize(m_video->displaySize().width(), value));
        }
        break;
    case obsPausedForCache:
        emit bufferingReported(flagOf());
        break;
    case obsPause:
    case obsIdleActive: {
        // Playing: a file is loaded and not paused; an idle player plays nothing.
        if (event.reply_userdata == obsPause) {
            const bool wasPaused = std::exchange(m_paused, flagOf());
            if (m_paused && !wasPaused && !m_playing) {
                // Paused before the file started: the engine took the open
                // as playing, and updatePlaying() below sees no change.
                emit playingReported(false);
            }
        } else {
            // A missing value counts as idle, so that nothing is reported as playing without word
            // from the core.
            m_idle = none || flagOf();
            // Without this the last frame of an ended file would stay on the screen.
            if (m_idle && m_video) {
                m_video->clearPicture();
            }
        }
        // Runs after either value changed, because playing depends on both of them and on the
        // file's start.
        updatePlaying();
        break;
    }
    case obsTimePos:
        if (!none) {
            emit positionReported(microsOf());
        }
        break;
    case obsDuration:
        if (!none) {
            emit durationReported(microsOf());
        }
        break;
    case obsCacheTime:
        emit bufferReported(none ? 0 : microsOf());
        break;
    case obsTrackList: {
        // Each report carries the full list, so it is rebuilt from nothing. Without a value the
        // list ends up empty and is still reported, which tells listeners that the tracks are
        // gone.
        m_tracks.clear();
        const auto* node = none ? nullptr : static_cast<const mpv_node*>(property->data);
        if (node && node->format == MPV_FORMAT_NODE_ARRAY && node->u.list) {
            for (int i = 0; i < node->u.list->num; ++i) {
                const mpv_node& entry = node->u.list->values[i];
                const auto id = intValue(entry, "id");
                const auto type = stringValue(entry, "type");
                // An entry without an id could not be selected later, and one without a type could
                // not be sorted, so both are left out. Types other than audio, sub and video are
                // skipped below as well.
                if (!id || !type) {
                    continue;
                }
                PlayerTrackType kind = PlayerTrackType::audio;
                if (*type == QLatin1String("sub")) {
                    kind = PlayerTrackType::subtitle;
                } else if (*type == QLatin1String("video")) {
                    kind = PlayerTrackType::video;
                } else if (*type != QLatin1String("audio")) {
                    continue;
                }
                m_tracks.append(PlayerTrack{kind, QString::number(*id), stringValue(entry, "lang"),
                                            stringValue(entry, "title"), stringValue(entry, "codec"),
                                            smallInt(entry, "demux-channel-count"), smallInt(entry, "demux-h"),
                                            smallInt(entry, "demux-bitrate")});
            }
        }
        emit trackListReported();
        break;
    }
    case obsVideoGamma:
        emit gammaReported(!none && property->format == MPV_FORMAT_STRING
                               ? QString::fromUtf8(*static_cast<char**>(property->data))
                               : QString());
        break;
    case obsAid:
    case obsSid:
    case obsVid: {
        const QString type = event.reply_userdata == obsAid   ? QStringLiteral("audio")
                             : event.reply_userdata == obsSid ? QStringLiteral("sub")
                                                              : QStringLiteral("video");
        if (!none && property->format == MPV_FORMAT_STRING) {
            m_selectedTracks.insert(type, QString::fromUtf8(*static_cast<char**>(property->data)));
        } else {
            // Removing the entry makes selectedTrackId() return nullopt. That differs from
            // libmpv's "no", which is stored as text and means that the track kind is switched
            // off.
            m_selectedTracks.remove(type);
        }
        emit selectedTracksReported();
        break;
    }
    default:
        break;
    }
}

QList<PlayerTrack> MpvPlayer::tracksOfType(PlayerTrackType kind) const {
    QList<PlayerTrack> out;
    for (const PlayerTrack& track : m_tracks) {
        if (track.kind == kind) {
            out.append(track);
        }
    }
    return out;
}

std::optional<QString> MpvPlayer::selectedTrackId(const QString& type) const {
    // As last observed: a synchronous read from this thread could wait for a
    // core that waits for this thread to take a frame.
    const auto it = m_selectedTracks.constFind(type);
    return it == m_selectedTracks.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

// Any type other than "audio" and "sub" is taken as video. The choice shows in selectedTrackId()
// once libmpv reports the change, not when this returns.
void MpvPlayer::selectTrack(const QString& type, const QString& id) {
    const char* name = type == QLatin1String("audio") ? mpvname::kAid
                       : type == QLatin1String("sub") ? mpvname::kSid
                                                      : mpvname::kVid;
    setPropertyText(name, id);
}

void MpvPlayer::setPropertyText(const char* name, const QString& value) {
    if (!m_handle) {
        throw PlayerError(QStringLiteral("player disposed"));
    }
    // A synchronous write from this thread could wait for libmpv's core while
    // its video output waits for this thread to take a frame.
    const QByteArray bytes = value.toUtf8();
    const char* text = bytes.constData();
    // For a string libmpv expects the address of the char pointer, not the pointer itself. A
    // status below zero here means the request was not queued; a value the core refuses later
    // shows up as a logged reply in handleEvent().
    const int status = mpv_set_property_async(m_handle, kPropertyWriteReply, name, MPV_FORMAT_STRING, &text);
    if (status < 0) {
        throw PlayerError(QStringLiteral("libmpv refused property %1: %2").arg(name, textOf(mpv_error_string(status))));
    }
}

// Gives nullopt when the player is disposed, when the request cannot be queued and when the
// property has no value. If the player is disposed while this waits, failPending() makes it throw
// instead.
QCoro::Task<std::optional<QString>> MpvPlayer::propertyText(const char* name) {
    if (!m_handle) {
        co_return std::nullopt;
    }
    QPointer self(this);
    const quint64 id = m_nextRequest++;
    auto state = makeAsyncState<QVariant>();
    if (mpv_get_property_async(m_handle, id, name, MPV_FORMAT_STRING) < 0) {
        co_return std::nullopt;
    }
    // Inserting after the request was sent loses no reply, since replies are read on this same
    // thread by a later drain.
    m_pending.insert(id, state);
    const QVariant value = co_await awaitState(state);
    // The player may have been deleted during the wait, so the guard is tested before anything
    // else.
    if (!self || !value.isValid()) {
        co_return std::nullopt;
    }
    co_return value.toString();
}

QCoro::Task<> MpvPlayer::command(QStringList arguments) {
    co_await request(std::move(arguments));
}

// Sends one command and waits for its reply. The arguments are taken by value because a coroutine
// can outlive the caller's variables. Errors reach whoever awaits the task.
QCoro::Task<QVariant> MpvPlayer::request(QStringList arguments) {
    if (!m_handle) {
        throw PlayerError(QStringLiteral("player disposed"));
    }
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;
    for (const QString& argument : arguments) {
        bytes.push_back(argument.toUtf8());
    }
    // The pointers borrow from bytes, which must stay unchanged until the command has been sent.
    // The null pointer at the end marks the end of the list for libmpv.
    for (const QByteArray& b : bytes) {
        pointers.push_back(b.constData());
    }
    pointers.push_back(nullptr);
    const quint64 id = m_nextRequest++;
    auto state = makeAsyncState<QVariant>();
    const int status = mpv_command_async(m_handle, id, pointers.data());
    if (status < 0) {
        throw PlayerError(QStringLiteral("libmpv command failed: %1").arg(textOf(mpv_error_string(status))));
    }
    m_pending.insert(id, state);
    co_return co_await awaitState(state);
}

// Sets the headers, start position and demuxer options, then sends loadfile and waits for the id
// of its entry. Returning means that libmpv accepted the command, not that the stream opened: that
// is told later by fileStartReported or errorReported.
QCoro::Task<> MpvPlayer::open(QString address, HttpHeaders headers, std::optional<double> startSeconds, bool live) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Checked here so that libmpv never sees a local path or another protocol.
        throw PlayerError(QStringLiteral("Refused to open the address: not an http or https address"));
    }
    if (!m_handle) {
        throw PlayerError(QStringLiteral("player disposed"));
    }
    QByteArray userAgent;
    std::vector<QByteArray> fields;
    // The user agent has a property of its own in libmpv, so it is kept out of the general header
    // list. The name is compared without regard to case, as HTTP header names are.
    for (const auto& [name, value] : headers.fields()) {
        if (name.compare("user-agent", Qt::CaseInsensitive) == 0) {
            userAgent = value;
        } else {
            fields.push_back(name + ": " + value);
        }
    }
    // Passed as a list of nodes and not as one text, because libmpv would split a text at commas,
    // which header values may contain. The list is written even when empty, so the headers of the
    // previous address do not stay in force.
    std::vector<mpv_node> values(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        values[i].format = MPV_FORMAT_STRING;
        values[i].u.string = const_cast<char*>(fields[i].constData());
    }
    mpv_node_list list{int(values.size()), values.data(), nullptr};
    mpv_node node;
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    // Asynchronous, in order before the loadfile: a synchronous call from this
    // thread would wait for libmpv's core while its video output waits for
    // this thread to take a frame.
    mpv_set_property_async(m_handle, kPropertyWriteReply, mpvname::kHttpHeaderFields, MPV_FORMAT_NODE, &node);
    if (!userAgent.isEmpty()) {
        const char* agent = userAgent.constData();
        mpv_set_property_async(m_handle, kPropertyWriteReply, mpvname::kUserAgent, MPV_FORMAT_STRING, &agent);
    }
    // The property stays set between files, so "none" has to clear the position of an earlier
    // open. Otherwise 12.5 seconds is written as "12.500".
    const QByteArray start = startSeconds ? QByteArray::number(*startSeconds, 'f', 3) : QByteArray("none");
    const char* startText = start.constData();
    mpv_set_property_async(m_handle, kPropertyWriteReply, mpvname::kStart, MPV_FORMAT_STRING, &startText);
    // Cuts back to the whitelist, which ends at ']', and adds the live options anew if they are
    // needed. Going from a live address to a film drops the suffix and writes the property; from
    // one live address to the next the text is equal and nothing is sent.
    QByteArray options = m_demuxerOptions.left(m_demuxerOptions.indexOf(']') + 1);
    if (live) {
        options += kLiveDemuxerOptions;
    }
    if (options != m_demuxerOptions) {
        m_demuxerOptions = options;
        const char* optionsText = options.constData();
        mpv_set_property_async(m_handle, kPropertyWriteReply, mpvname::kDemuxerLavfOptions, MPV_FORMAT_STRING, &optionsText);
    }
    // Reports of the address played so far are dropped from now on.
    m_entryId = -1;
    // Reset before loadfile goes out, since events of the new file may be handled while this
    // coroutine waits. An error left over from the last address would otherwise be told for this
    // one.
    m_entryStarted = false;
    m_entryRestarted = false;
    m_entryErrorReported = false;
    m_deferredEndError.reset();
    // Marks this open as the latest one. If address A gets serial 1 and B gets 2 while A still
    // waits, A's answer finds 1 against 2 and leaves the entry id alone.
    const quint64 serial = ++m_openSerial;
    traceZapStep("loadfile sent");
    const QVariant entry = co_await request({QStringLiteral("loadfile"), address, QStringLiteral("replace")});
    traceZapStep("loadfile answered");
    if (serial == m_openSerial && entry.isValid()) {
        m_entryId = entry.toLongLong();
    }
}

void MpvPlayer::updatePlaying() {
    // Playing: a file of the current open has started and is not paused; an
    // idle or starting player plays nothing.
    const bool playing = !m_paused && !m_idle && m_entryStarted;
    // Callers may run this after any change of state; a signal goes out just when the result
    // differs from the last one.
    if (playing != m_playing) {
        m_playing = playing;
        emit playingReported(playing);
    }
}

void MpvPlayer::failPending() {
    // Moved out first: a coroutine woken by the error may reach m_pending again, which must not
    // change the container this loop walks over.
    const auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& state : pending) {
        state->setError(std::make_exception_ptr(PlayerError(QStringLiteral("player disposed"))));
    }
}

// Ends the player and can be called again without effect, as the destructor does after an explicit
// call.
void MpvPlayer::dispose() {
    if (!m_handle) {
        return;
    }
    mpv_handle* handle = m_handle;
    // After this returns libmpv calls nothing of ours; the render context goes before the handle.
    mpv_set_wakeup_callback(handle, nullptr, nullptr);
    if (m_video) {
        m_video->release();
    }
    // Set to null before anything waiting is woken, so that code resumed by failPending() gets
    // "player disposed" instead of using a dead handle.
    m_handle = nullptr;
    mpv_terminate_destroy(handle);
    // No reply can arrive once the handle is gone, so coroutines still waiting would hang without
    // this.
    failPending();
}

} // namespace kvio

#include "moc_mpv_player.cpp"
