/*
 * Plays one movie or episode on a page of stacked layers, whose visibility rebuild works out from
 * a set of flags. The first show starts runStart, which settles the resume point and resolves the
 * address before openVodStream creates the engine. Engine states and events come back through the
 * host and update the flags, end the episode or move playback to another origin. Coroutines check
 * after a wait that the page still exists and is open and that their run is still current.
 * closeVodPlayer saves the position, clears m_open and then lets go of the engine; most handlers
 * do nothing from then on.
 */
#include "screens/players/vod_player_screen.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "library/playback_progress.h"
#include "library/watch_history_service.h"
#include "player/playback_errors.h"
#include "player/stream_origin_resolver.h"
#include "screens/players/controls_overlay_controller.h"
#include "screens/players/live_key_node.h"
#include "screens/players/player_control_bar.h"
#include "screens/players/player_keymap.h"
#include "screens/players/player_option_groups.h"
#include "screens/players/player_options_panel.h"
#include "screens/players/player_picture_mode.h"
#include "screens/players/player_screen_layers.h"
#include "screens/players/seek_controller.h"
#include "screens/players/sleep_timer.h"
#include "screens/players/up_next_card.h"
#include "screens/players/vod_bar_actions.h"
#include "screens/players/vod_playback_rules.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QJsonValue>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {

const QString kPlayPauseKey = QStringLiteral("play_pause_button");
const QString kTimelineKey = QStringLiteral("vod_timeline");
const QString kRetryKey = QStringLiteral("error_retry");
const QString kNextNowKey = QStringLiteral("next_now");
const QString kSleepContinueKey = QStringLiteral("sleep_continue");

// Cuts off the fraction and lifts negative values to 0: a count of 1999999 gives 1, and -5000000
// gives 0.
qint64 wholeSeconds(Micros value) {
    return std::max<qint64>(0, value.count() / 1000000);
}

} // namespace

// Builds the layers and connects the signals, but plays nothing; that waits for the first
// showEvent. A null clock falls back to the app clock. m_seek is borrowed from the host, so it
// must not be used after the host is gone.
VodPlayerScreen::VodPlayerScreen(VodPlayerArgs args, Clock* clock, QWidget* parent)
    : QWidget(parent),
      m_args(std::move(args)),
      m_clock(clock ? *clock : appClock()),
      m_choices(new PlaybackChoices(0.7, this)),
      m_host(new PlayerEngineHost(m_clock, this)),
      m_seek(&m_host->seek()),
      m_countdown(new NextEpisodeCountdown(m_clock, this)),
      m_controls(new AutoHidingControls([this] { return canAutoHideVodControls(); }, clock, this)),
      m_fullScreen(m_clock, QStringLiteral("VOD Player")) {
    // A negative index counts as the first episode, so the steps to the next and the previous one
    // start from a usable base: -1 becomes 0, and the next episode is then 1.
    m_args.episodeIndex = std::max(0, m_args.episodeIndex);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);

    m_keyListener = new LiveKeyNode(QStringLiteral("vod-key-listener"), this);
    m_keyListener->setFocusPolicy(Qt::ClickFocus);
    m_keyListener->setHandler([this](const KitKeyEvent& key) {
        if (key.key != KitKey::back) {
            return false;
        }
        // Only a press acts; a held back key does not walk out of the player.
        if (key.isPress()) {
            handleVodBack();
        }
        // Repeats and releases of back count as handled too, though they do nothing. handleVodKey
        // returns false for back, which leaves the key to this handler.
        return true;
    });
    m_screenNode = new LiveKeyNode(QStringLiteral("vod-screen"), m_keyListener);
    m_screenNode->setFocusPolicy(Qt::ClickFocus);
    m_screenNode->setKeepsRepeatPhase(true);
    m_screenNode->setHandler([this](const KitKeyEvent& key) { return handleVodKey(key); });
    m_screenNode->setOnTap([this] { toggleVodControls(); });
    m_loadingLayer = new PlayerLoadingLayer(QStringLiteral("common.loading"), 30, 16, m_screenNode);
    m_bar = new PlayerControlBar(m_screenNode);
    m_bar->hide();
    m_errorLayer = new PlayerMessageLayer(KitIcon::error, 18, QColor(0, 0, 0, 0), m_screenNode);
    m_errorLayer->hide();
    m_optionsLayer = new PlayerOptionsLayer(m_screenNode);
    m_optionsLayer->hide();
    m_upNext = new UpNextCard(m_screenNode);
    m_upNext->hide();
    m_sleepLayer = new PlayerMessageLayer(KitIcon::info, 30, QColor(0, 0, 0, 217), m_screenNode);
    m_sleepLayer->hide();

    // Runs when the overlay wants the controls back; the key names the control that should get the
    // focus. After closing, the call is dropped.
    m_overlay = new ControlsOverlayController(
        [this](const QString& refocusKey) {
            if (m_open) {
                revealControls(refocusKey);
            }
        },
        this);
    m_sleepTimer = new SleepTimer(&m_clock, this);
    connect(m_host, &PlayerEngineHost::stateChanged, this, [this](const PlayerEngineState& state) { onVodEngineState(state); });
    connect(m_host, &PlayerEngineHost::tracksChanged, this, [this] { onVodTracksChanged(); });
    connect(m_host, &PlayerEngineHost::engineEvent, this,
            [this](PlayerEngine* engine, const PlayerEngineEvent& event) { onVodEngineEvent(engine, event); });
    connect(m_host, &PlayerEngineHost::releasing, this, [this] {
        // The view goes while the engine is being released, so it does not outlive the picture
        // source. The null lets placeLayers skip it until rebuildVideo runs for a new engine.
        delete m_videoView;
        m_videoView = nullptr;
    });
    connect(m_countdown, &NextEpisodeCountdown::ticked, this, [this] { rebuildUpNext(); });
    connect(m_countdown, &NextEpisodeCountdown::due, this, [this] { playEpisodeAt(m_args.episodeIndex + 1); });
    connect(m_controls, &AutoHidingControls::changed, this, [this] { rebuild(); });
    // Once the bar is hidden its buttons can no longer hold the focus, so it moves to the screen
    // node, where handleVodKey receives the next key.
    connect(m_controls, &AutoHidingControls::hidden, this, [this] { m_screenNode->setFocus(Qt::OtherFocusReason); });
    // Only the picture fit changes the layers; the rest goes to the engine.
    connect(m_choices, &PlaybackChoices::changed, this, [this](PlaybackChoices::Choice what) {
        if (what == PlaybackChoices::Choice::aspectMode) {
            rebuild();
        }
    });
}

VodPlayerScreen::~VodPlayerScreen() {
    // Does nothing if the route has closed the page before, because closeVodPlayer returns when
    // m_open is false.
    closeVodPlayer();
}

QWidget* VodPlayerScreen::screenNode() const {
    return m_screenNode;
}

qint64 VodPlayerScreen::demuxerBytes() const {
    return vodDemuxerBytes(m_args.item, m_args.streamAddress);
}

QString VodPlayerScreen::progressKey() const {
    // Uses the address the page was opened with and not the resolved one, so a switch of origin
    // does not change the key. Loading, saving, clearing and the history share it.
    return playbackProgressKey(m_args.item, m_args.streamAddress);
}

// ---- showing ----

void VodPlayerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeLayers();
    // A widget can be shown many times. What follows must happen once, or the signals would be
    // connected twice and playback would start again.
    if (m_firstShown) {
        return;
    }
    m_firstShown = true;
    // The connection is kept so that closeVodPlayer can cut it before the page itself is
    // destroyed.
    m_lifecycle = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                          [this](AppLifecycleState state) { onVodLifecycleChanged(state); });
    m_screenNode->setFocus(Qt::OtherFocusReason);
    m_keyboard = std::make_unique<LiveHardwareKeyFilter>([this](const KitKeyEvent& key) { onVodRawKey(key); });
    // Installed on the application so that presses inside child widgets are seen as well.
    // closeVodPlayer takes it off again.
    qApp->installEventFilter(this);
    connect(m_host, &PlayerEngineHost::seekBusyChanged, this, [this] { rebuild(); });
    connect(m_overlay, &ControlsOverlayController::changed, this, [this] { rebuild(); });
    connect(m_sleepTimer, &SleepTimer::changed, this, [this] { rebuildOptions(); });
    m_sleepTimer->setOnExpired([this] { onVodSleepExpired(); });
    // The system's back may pop only when nothing lies over the picture.
    m_route = attachPlayerRoute(this, {.isOpen = [this] { return m_open; },
                                       .blocksPop = [this] { return isVodOverlayBlocking() || m_seek->isBusy(); },
                                       .back = [this] { handleVodBack(); },
                                       .close = [this] { closeVodPlayer(); },
                                       .enterFullScreen = [this] { m_fullScreen.enter(); }});
    // Comes last, so the key filter, the lifecycle connection and the route are in place before
    // playback can report anything.
    startVodPlayback();
}

void VodPlayerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

// Gives each layer the full page; what lies on top is decided by the raise calls and not by
// geometry. It runs after a resize and at the end of rebuild, since the video view may have been
// created or removed in between.
void VodPlayerScreen::placeLayers() {
    const QRect all(QPoint(0, 0), size());
    m_keyListener->setGeometry(all);
    m_screenNode->setGeometry(all);
    for (QWidget* layer : {m_videoView, m_loadingLayer, m_errorLayer, static_cast<QWidget*>(m_bar), m_optionsLayer,
                           m_upNext, m_sleepLayer}) {
        if (layer && layer->geometry() != all) {
            layer->setGeometry(all);
        }
    }
}

// ---- start and opens ----

void VodPlayerScreen::startVodPlayback() {
    // Serves the first start and the retry button alike. With m_started false the loading view
    // stays until an open completes, and clearing the error text takes the error layer away in the
    // rebuild below.
    if (!m_open) {
        return;
    }
    m_loading = true;
    m_started = false;
    m_errorText.reset();
    rebuild();
    startDetached(runStart());
}

QCoro::Task<> VodPlayerScreen::runStart() {
    QPointer self(this);
    // Numbers this run so that an older one can tell it was overtaken. If run 1 is still waiting
    // when another start or an origin switch raises the counter to 2, run 1 finds the mismatch and
    // stops without opening anything.
    const int generation = ++m_openGeneration;
    // The first start asks about resuming before anything is heard or seen,
    // and the engine then opens at the chosen point; a retry starts at 0.
    Micros start(0);
    if (!m_resumeChecked) {
        start = co_await checkVodResume();
        // self is tested first because the page may have been deleted during the wait, and reading
        // a member would then touch freed memory.
        if (!self || !self->m_open || self->m_openGeneration != generation) {
            co_return;
        }
    }
    const QString resolved = co_await StreamOriginResolver::instance().resolveStreamUrl(m_args.streamAddress);
    if (!self || !self->m_open || self->m_openGeneration != generation) {
        co_return;
    }
    m_resolvedAddress = resolved;
    // A fresh start gets the full number of origins again, whatever an earlier attempt used up.
    m_originSwitches = 0;
    co_await openVodStream(start);
}

// Replaces the current engine with a new one and waits for it to open at the given start. Success
// sets the playing flags and starts the progress timer; a failure goes to the origin switch first
// and is shown when that refuses.
QCoro::Task<> VodPlayerScreen::openVodStream(Micros start) {
    QPointer self(this);
    releaseVodEngine();
    m_firstFrameSeen = false;
    // A tracked pointer turns null when the engine is deleted during the wait. A plain one could
    // match a later engine that happens to get the same memory.
    QPointer<PlayerEngine> opened;
    try {
        PlayerEngine* engine = m_host->create(demuxerBytes());
        opened = engine;
        // Gives rebuildVideo the new engine before the open begins, while the loading view stays
        // up because m_loading is still true.
        rebuild();
        m_choices->attach(engine);
        // The timer is set while another origin is left to try. With two origins and no switch so
        // far, 0 + 1 < 2 sets it; after one switch 1 + 1 < 2 fails, and the last origin may take
        // as long as it needs.
        if (m_originSwitches + 1 < StreamOriginResolver::instance().countStreamOrigins(m_args.streamAddress)) {
            m_firstFrameTimer = m_clock.after(kFirstFrameWait, [this, engine, start] { onVodFirstFrameTimeout(engine, start); });
        }
        co_await engine->open(m_resolvedAddress, 1, PlayerEngine::defaultHeaders(), false, start);
        // The open may finish after this engine was released or replaced. Without the comparison
        // its success would mark the newer engine as started.
        if (!self || !self->m_open || !opened || self->m_host->engine() != opened) {
            co_return;
        }
        m_loading = false;
        // Must be set before the controls are revealed: the bar and its deferred focus both depend
        // on m_started.
        m_started = true;
        m_playing = true;
        rebuild();
        revealControls(kPlayPauseKey);
        startVodProgressTimer();
        recordVodHistory();
    } catch (...) {
        const QString error = kvio::errorText(std::current_exception());
        // A newer open replaced this engine: its failure is nobody's business.
        if (!self || !self->m_open || !opened || self->m_host->engine() != opened) {
            co_return;
        }
        if (!tryVodOriginSwitch(classifyPlaybackError(error))) {
            showVodError(error);
        }
    }
}

// Returns true when a reopen is under way, so the caller must show no error. A refusal returns
// false and changes none of the page's flags. The retry rule gets the kind of failure and whether
// the picture has yet to appear.
bool VodPlayerScreen::tryVodOriginSwitch(const QString& kind) {
    StreamOriginResolver& resolver = StreamOriginResolver::instance();
    if (!m_open || m_originSwitches + 1 >= resolver.countStreamOrigins(m_args.streamAddress) ||
        !isRetryablePlaybackFailure(kind, !m_firstFrameSeen)) {
        return false;
    }
    const std::optional<QString> pending = resolver.switchStreamOrigin(m_resolvedAddress, kind);
    if (!pending) {
        return false;
    }
    m_originSwitches += 1;
    // Read before the release below, which takes the engine away. Playback continues from here on
    // the other origin; without an engine the start is 0.
    const Micros position = m_host->engine() ? m_host->engine()->state().position : Micros(0);
    releaseVodEngine();
    // Makes runs that are still waiting give up, so they cannot open their old address over this
    // one. The coroutine gets the new number to compare with later.
    const int generation = ++m_openGeneration;
    m_loading = true;
    m_errorText.reset();
    rebuild();
    startDetached(reopenOnOrigin(*pending, generation, position));
    return true;
}

// The parameters are values because the coroutine outlives its caller. The pending address is a
// local of tryVodOriginSwitch, and a reference to it would dangle after the first wait.
QCoro::Task<> VodPlayerScreen::reopenOnOrigin(QString pending, int generation, Micros start) {
    QPointer self(this);
    const QString address = co_await StreamOriginResolver::instance().resolveStreamUrl(pending);
    // A retry or another switch during the resolving raises the generation, and this reopen then
    // ends without touching the address or the engine.
    if (!self || !self->m_open || self->m_openGeneration != generation) {
        co_return;
    }
    m_resolvedAddress = address;
    co_await openVodStream(start);
}

void VodPlayerScreen::showVodError(const QString& error) {
    if (!m_open) {
        return;
    }
    m_loading = false;
    m_errorText = describePlaybackError(error);
    // A refused certificate makes the error final: rebuild then offers a button that leaves the
    // page in place of one that tries again.
    m_errorFinal = isCertificateRefusal(error);
    rebuild();
    QPointer self(this);
    // The button gets its focus one frame later, when the layer is up. The check is repeated then
    // because a new start may have cleared the error meanwhile.
    afterFrame(this, [self] {
        if (self && self->m_open && self->m_errorText) {
            focusByKey(kRetryKey);
        }
    });
}

void VodPlayerScreen::onVodEngineEvent(PlayerEngine* engine, const PlayerEngineEvent& event) {
    // An engine that has been replaced can still deliver events. They are dropped here, or its
    // failure would tear down the engine now playing.
    if (!m_open || engine != m_host->engine()) {
        return;
    }
    if (event.kind == PlayerEngineEventKind::firstFrame) {
        // From here on the HDR label may show, the timeout has no more reason to act, and the
        // retry rule is told that a picture was seen.
        m_firstFrameSeen = true;
        m_firstFrameTimer.reset();
        return;
    }
    if (event.kind == PlayerEngineEventKind::failed) {
        if (!tryVodOriginSwitch(event.failureKind)) {
            showVodError(event.failureKind);
        }
    }
}

void VodPlayerScreen::onVodFirstFrameTimeout(PlayerEngine* engine, Micros start) {
    m_firstFrameTimer.reset();
    // The order matters: the pointer is compared with the current engine before it is used, since
    // it may belong to one that no longer exists. A position past the start counts as playback
    // even without a frame: with a start of 60 seconds, 61 prevents the switch.
    if (!m_open || engine != m_host->engine() || m_firstFrameSeen || engine->state().position > start) {
        return;
    }
    // Refused: playback keeps waiting.
    tryVodOriginSwitch(QStringLiteral("no_first_frame"));
}

// Carries an engine state into the page's flags, the seek controller and the bar. The full rebuild
// is kept for a change of playing or loading; a state that just moves the position goes no further
// than the seek controller.
void VodPlayerScreen::onVodEngineState(const PlayerEngineState& state) {
    if (!m_open) {
        return;
    }
    // The format is held back until the first frame, so the label does not appear before there is
    // a picture.
    const std::optional<QString> label = m_firstFrameSeen ? hdrLabel(state.hdrFormat) : std::nullopt;
    if (label != m_hdrLabel) {
        m_hdrLabel = label;
        rebuildBar();
    }
    m_seek->updatePlayback(state.position, state.duration, state.buffer);
    // While an error is up, the buffering of the engine is ignored, so the loading flag keeps the
    // value that showVodError gave it.
    const bool loading = m_errorText ? m_loading : state.buffering;
    if (state.playing != m_playing || loading != m_loading) {
        m_playing = state.playing;
        m_loading = loading;
        rebuild();
    }
    // The completed flag can stand in several states in a row; m_endHandled lets the end be acted
    // on once. An end before the open has finished is not taken as one.
    if (state.completed && !m_endHandled && m_started) {
        // A stream that stops well before its length is treated as a broken connection. If another
        // origin takes over, the episode has not ended, so the flag stays unset and neither the
        // progress nor the next episode is touched.
        if (endedEarly(wholeSeconds(state.position), wholeSeconds(state.duration)) &&
            tryVodOriginSwitch(QStringLiteral("network"))) {
            return;
        }
        m_endHandled = true;
        onVodPlaybackEnded();
    }
}

// The timer and the choices let go of the engine before the host releases it, so neither holds a
// pointer to an engine that is gone.
void VodPlayerScreen::releaseVodEngine() {
    m_firstFrameTimer.reset();
    m_choices->attach(nullptr);
    m_host->release(true);
}

// ---- tracks ----

void VodPlayerScreen::onVodTracksChanged() {
    if (!m_open || !m_host->engine()) {
        return;
    }
    m_audioTracks.clear();
    m_subtitleTracks.clear();
    for (const PlayerTrack& track : m_host->engine()->tracks()) {
        if (isAudioTrack(track)) {
            m_audioTracks << track;
        } else if (isSubtitleTrack(track)) {
            m_subtitleTracks << track;
        }
    }
    const bool applied = applyVodTrackPreferences();
    // The preferences report success on a single call at most. On later track reports
    // m_subtitleChosen alone tells a wanted subtitle from one the engine turned on.
    if (!applied && m_host->engine() && !m_subtitleChosen &&
        std::any_of(m_subtitleTracks.begin(), m_subtitleTracks.end(), [](const PlayerTrack& t) { return t.selected; })) {
        // The engine switched subtitles on by itself; the user did not ask.
        m_host->engine()->selectTrack(PlayerTrackType::subtitle, std::nullopt);
    }
    rebuildBar();
    rebuildOptions();
}

// True means that a subtitle was selected; a changed audio track does not count, because the
// caller uses the answer solely to decide about subtitles.
bool VodPlayerScreen::applyVodTrackPreferences() {
    // A report without tracks does not use up the one application, so the next report can still
    // bring it.
    if (m_preferencesApplied || !m_host->engine() || (m_audioTracks.isEmpty() && m_subtitleTracks.isEmpty())) {
        return false;
    }
    // Set before the selecting, so tracks reported again later leave the user's own choice alone.
    m_preferencesApplied = true;
    const auto languages = [](const QList<PlayerTrack>& tracks) {
        QList<std::optional<QString>> out;
        for (const PlayerTrack& track : tracks) {
            out << track.language;
        }
        return out;
    };
    const QJsonValue audioSetting = readSetting(QStringLiteral("audio_language"));
    // A missing setting or one of another type becomes no language at all, not an empty string.
    const std::optional<QString> audioLanguage =
        audioSetting.isString() ? std::optional<QString>(audioSetting.toString()) : std::nullopt;
    const std::optional<int> i = indexOfLanguage(languages(m_audioTracks), audioLanguage);
    // The index of the current audio track is compared first, so a track already in use is not
    // selected again.
    if (i && *i != m_audioIndex) {
        selectVodAudio(*i);
    }
    const std::optional<int> j = indexOfLanguage(languages(m_subtitleTracks), preferredSubtitleLanguage());
    if (!j) {
        return false;
    }
    selectVodSubtitle(*j);
    return true;
}

void VodPlayerScreen::selectVodAudio(int index) {
    if (m_host->engine() && index < m_audioTracks.size()) {
        m_host->engine()->selectTrack(PlayerTrackType::audio, m_audioTracks[index]);
    }
    m_audioIndex = index;
}

void VodPlayerScreen::selectVodSubtitle(int index) {
    // An index outside the list is ignored, and the subtitle counts as chosen when the engine has
    // really been asked for it.
    if (m_host->engine() && index >= 0 && index < m_subtitleTracks.size()) {
        m_host->engine()->selectTrack(PlayerTrackType::subtitle, m_subtitleTracks[index]);
        m_subtitleChosen = true;
    }
}

// ---- resume and progress ----

QCoro::Task<Micros> VodPlayerScreen::checkVodResume() {
    // Loads the stored point, applies the resume mode and returns where the engine should start. A
    // return because the page has closed leaves m_resumeDecided false, so closing during the
    // question saves nothing over the stored point.
    if (m_resumeChecked) {
        co_return Micros(0);
    }
    // Set before the first wait, so a retry neither loads nor asks again and starts at 0.
    m_resumeChecked = true;
    QPointer self(this);
    const QString key = progressKey();
    std::optional<PlaybackProgress> point;
    try {
        const OrderedJson map = co_await PlaybackProgressStore().loadPlaybackProgress();
        if (!self || !self->m_open) {
            co_return Micros(0);
        }
        // Presence is tested apart from reading, because an entry that exists but cannot be read
        // is handled differently from one that is absent.
        if (map.is_object() && map.contains(key.toStdString())) {
            const std::optional<PlaybackProgress> stored = playbackProgressOf(map, key);
            if (!stored) {
                // Unreadable: no question, and the entry stays.
                decideResume();
                co_return Micros(0);
            }
            if (offersResume(stored->position, stored->duration)) {
                point = stored;
            } else {
                // The entry is readable but not worth offering, so it is removed and playback
                // starts at 0.
                co_await PlaybackProgressStore().clearPlaybackProgress(key);
                if (!self || !self->m_open) {
                    co_return Micros(0);
                }
            }
        }
    } catch (...) {
        // A store that fails must not prevent playback: the failure is logged, point stays empty
        // and the start is 0.
        logDroppedFailure(QStringLiteral("VOD resume point"));
    }
    if (!self || !self->m_open) {
        co_return Micros(0);
    }
    const QJsonValue modeValue = readSetting(QStringLiteral("resume_mode"));
    // Without a readable setting the user is asked.
    const QString mode = modeValue.isString() ? modeValue.toString() : QStringLiteral("ask");
    if (!point || mode == u"never") {
        decideResume();
        co_return Micros(0);
    }
    m_resumePosition = point->position;
    // The mode is tested first, so "always" resumes without opening the dialog. In the other case
    // the answer true means start over.
    const bool startOver = mode != u"always" && co_await askVodResume(*point);
    if (!self || !self->m_open) {
        co_return Micros(0);
    }
    decideResume();
    if (startOver) {
        startVodOver();
        co_return Micros(0);
    }
    // The stored position is in seconds and the engine wants microseconds: 90 becomes 90000000.
    co_return Micros(*m_resumePosition * 1000000);
}

void VodPlayerScreen::decideResume() {
    // Opens the gate that saveVodProgress and recordVodHistory check. Before the decision they
    // write nothing, so a position near 0 cannot replace the stored point while the question is
    // still open.
    if (m_resumeDecided) {
        return;
    }
    m_resumeDecided = true;
    recordVodHistory();
}

// Shows the question and returns true for "start over" alone. Continuing, going back and the
// running out of the timer all give false, which means resume.
QCoro::Task<bool> VodPlayerScreen::askVodResume(PlaybackProgress point) {
    QPointer self(this);
    // The two flags have separate jobs: the first hides the loading view during the question, the
    // second says that the dialog will still answer itself and ends at a key press.
    m_resumeAsking = true;
    m_resumeAutoPending = true;
    rebuild();
    m_resumeAutoTimer = m_clock.after(kResumeAuto, [self] {
        // Still queued behind another dialog: it waits for the user.
        if (self && self->m_resumeClose) {
            // Called through a copy, since closing can lead to m_resumeClose being cleared while
            // the function is still running.
            const ModalClose close = self->m_resumeClose;
            close(false);
        }
    });
    const QString message = translate(u"vod.resume_message", {{"t", formatPlaybackDuration(point.position)}});
    auto builder = [self, message](ModalClose close) -> QWidget* {
        if (self) {
            // Kept for the timer, which has no other way to close the dialog. Until the builder
            // has run it is empty, and the timer then does nothing.
            self->m_resumeClose = close;
        }
        QList<QWidget*> buttons;
        buttons << new FocusButton({.focusKey = QStringLiteral("resume_continue"),
                                    .label = translate(u"player.resume"),
                                    .icon = KitIcon::play,
                                    .action = [close] { return runNow([close] { popWithFalse(close); }); },
                                    .tone = KvTone::primary,
                                    .rightKey = QStringLiteral("resume_start_over"),
                                    .autofocus = true,
                                    .expand = true});
        buttons << new FocusButton({.focusKey = QStringLiteral("resume_start_over"),
                                    .label = translate(u"player.start_over"),
                                    .icon = KitIcon::refresh,
                                    .action = [close] { return runNow([close] { popWithTrue(close); }); },
                                    .tone = KvTone::secondary,
                                    .leftKey = QStringLiteral("resume_continue"),
                                    .expand = true});
        auto* frame = new DialogFrame({.title = translate(u"player.resume_title"),
                                       .message = message,
                                       .extraText = self && self->m_resumeAutoPending
                                                        ? std::optional<QString>(translate(u"player.resume_auto"))
                                                        : std::nullopt,
                                       .buttons = buttons,
                                       .backAction = [close] { popWithFalse(close); }});
        if (self) {
            self->m_resumeDialog = frame;
        }
        return frame;
    };
    const QVariant result = co_await showQueuedModal(this, builder, QStringLiteral("vod_resume"), kPlayPauseKey);
    if (!self) {
        co_return false;
    }
    // Stops the timer and drops the close function, so neither can reach a dialog that has been
    // answered.
    m_resumeAutoTimer.reset();
    m_resumeClose = {};
    m_resumeAsking = false;
    m_resumeAutoPending = false;
    if (m_open) {
        rebuild();
    }
    // A dialog closed without a boolean result counts as false, so playback resumes and the stored
    // point is kept.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

void VodPlayerScreen::startVodOver() {
    startDetached(PlaybackProgressStore().clearPlaybackProgress(progressKey()));
}

void VodPlayerScreen::startVodProgressTimer() {
    // Runs after each completed open. The assignment replaces the timer of an earlier open, so an
    // origin switch does not leave two of them saving.
    m_progressTimer = m_clock.every(kProgressEvery, [this] {
        if (m_open && m_playing) {
            saveVodProgress();
        }
    });
}

void VodPlayerScreen::saveVodProgress() {
    if (!m_resumeDecided) {
        return;
    }
    const qint64 duration = wholeSeconds(m_seek->duration());
    // A length of 0 means it is not known yet. Saving against it would replace a good entry with
    // one that cannot be judged.
    if (duration <= 0) {
        return;
    }
    const qint64 position = wholeSeconds(m_seek->displayedPosition());
    recordVodHistory();
    startDetached(saveOrClear(progressKey(), position, duration));
}

// Takes the key by value because the coroutine runs on after saveVodProgress has returned. The
// rule for position and duration decides whether the entry is stored or removed.
QCoro::Task<> VodPlayerScreen::saveOrClear(QString key, qint64 position, qint64 duration) {
    if (saveClearsProgress(position, duration)) {
        co_await PlaybackProgressStore().clearPlaybackProgress(key);
    } else {
        co_await PlaybackProgressStore().savePlaybackProgress(key, position, duration);
    }
}

void VodPlayerScreen::recordVodHistory() {
    if (!m_resumeDecided) {
        return;
    }
    const qint64 duration = wholeSeconds(m_seek->duration());
    const qint64 position = wholeSeconds(m_seek->displayedPosition());
    // The record may be empty, and then nothing is written. A duration of 0 is no obstacle here,
    // unlike in saveVodProgress.
    if (auto record = vodHistoryRecord(m_args.item, progressKey(), position, duration)) {
        startDetached(WatchHistoryService().recordPlayback(std::move(*record)));
    }
}

// ---- end and next episode ----

bool VodPlayerScreen::hasNextEpisode() const {
    // With ten episodes, index 8 has a next one because 9 < 10, and index 9 has none. Without a
    // list the answer is false.
    return m_args.episodes && m_args.episodeIndex + 1 < m_args.episodes->size();
}

bool VodPlayerScreen::hasPreviousEpisode() const {
    return m_args.episodes && m_args.episodeIndex >= 1;
}

// Removes the stored point, so the next viewing begins at the start. Then either the countdown to
// the next episode begins or the controls come back.
void VodPlayerScreen::onVodPlaybackEnded() {
    startDetached(PlaybackProgressStore().clearPlaybackProgress(progressKey()));
    if (hasNextEpisode() && readAutoplayNextSetting()) {
        // The options would otherwise compete with the countdown card for the screen and the keys,
        // as back handles the countdown first.
        m_overlay->closeOptionsOverlayQuietly();
        m_countdown->start();
        rebuild();
        QPointer self(this);
        afterFrame(this, [self] {
            if (self && self->m_open && self->m_countdown->seconds()) {
                focusByKey(kNextNowKey);
            }
        });
        return;
    }
    revealControls(kPlayPauseKey);
}

void VodPlayerScreen::cancelNextCountdown() {
    // Goes first, because the rebuild and the focus after the reveal both look at the remaining
    // seconds.
    m_countdown->cancel();
    rebuild();
    revealControls(kPlayPauseKey);
}

void VodPlayerScreen::playEpisodeAt(int index) {
    // m_leaving stops a second change of episode when the countdown and a button ask at nearly the
    // same time. The index is checked here, so callers may pass the current one plus or minus a
    // step.
    if (!m_args.episodes || index < 0 || index >= m_args.episodes->size() || !m_open || m_leaving) {
        return;
    }
    // From here on the countdown must not ask for another episode while this page is on its way
    // out.
    m_countdown->stopTicking();
    saveVodProgress();
    RouteView* route = m_route;
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    if (!navigator || route->isPopped()) {
        return;
    }
    const EpisodePlayEntry& entry = m_args.episodes->at(index);
    VodPlayerArgs next{entry.item, entry.url, m_args.episodes, index};
    m_leaving = true;
    // The guard would otherwise still have a say over a route that is to be removed.
    route->removePopGuard(this);
    // In place of this page: the new one goes on top, then this one goes;
    // the window stays full screen across the two.
    auto* screen = new VodPlayerScreen(std::move(next), &m_clock);
    screen->m_fullScreen.takeOverFrom(m_fullScreen);
    navigator->pushRoute(screen, QStringLiteral("VodPlayerScreen"));
    navigator->removeRoute(route);
}

// ---- controls ----

void VodPlayerScreen::revealControls(const QString& focusKey) {
    if (!m_open) {
        return;
    }
    m_controls->reveal();
    QPointer self(this);
    afterFrame(this, [self, focusKey] {
        if (!self || !self->m_open || !self->m_controls->visible() || !self->m_started || self->m_errorText ||
            self->m_sleepPromptShown || self->m_countdown->seconds()) {
            return;
        }
        if (!self->m_overlay->shown()) {
            focusKeyUnlessHeld(focusKey);
        }
    });
}

// The bar stays while playback is paused, while a seek is running and while something that needs
// an answer is on the screen.
bool VodPlayerScreen::canAutoHideVodControls() const {
    return m_open && m_playing && !m_seek->isBusy() && !m_overlay->shown() && !currentModalId() &&
           !m_sleepPromptShown && !m_countdown->seconds();
}

void VodPlayerScreen::toggleVodControls() {
    if (!m_open || isVodOverlayBlocking()) {
        return;
    }
    m_controls->toggle();
}

bool VodPlayerScreen::isVodOverlayBlocking() const {
    return m_overlay->shown() || m_sleepPromptShown || m_countdown->seconds().has_value();
}

void VodPlayerScreen::pauseVodPlayback() {
    if (m_host->engine()) {
        startDetached(m_host->engine()->pause());
    }
    if (m_open) {
        // Set here without waiting for the engine's state, so the bar shows the pause right away
        // and the progress timer stops saving.
        m_playing = false;
        rebuild();
    }
}

// Leaves m_playing alone: the engine's next state changes it and triggers the rebuild. The pause
// saves the progress because the timer does not save while paused.
void VodPlayerScreen::toggleVodPlayPause() {
    if (m_playing) {
        if (m_host->engine()) {
            startDetached(m_host->engine()->pause());
        }
        saveVodProgress();
    } else if (m_host->engine()) {
        startDetached(m_host->engine()->play());
    }
    m_controls->restartAutoHide();
}

void VodPlayerScreen::onVodRawKey(const KitKeyEvent& key) {
    if (!m_open) {
        return;
    }
    if (!key.isRelease()) {
        m_controls->keepUp();
    }
    // A key press shows that someone is there, so the question stops answering itself. The dialog
    // stays open and just loses its hint; before it has been built there is no text to change.
    if (key.isPress() && m_resumeAutoPending) {
        m_resumeAutoTimer.reset();
        m_resumeAutoPending = false;
        if (m_resumeDialog) {
            m_resumeDialog->setExtraText(std::nullopt);
        }
    }
}

// Watches without consuming: a press within the page keeps the controls up and then goes on to its
// widget.
bool VodPlayerScreen::eventFilter(QObject* watched, QEvent* event) {
    if (m_open && isPressWithin(this, watched, event)) {
        m_controls->keepUp();
    }
    return QWidget::eventFilter(watched, event);
}

// Handles the play keys itself, turns the first press on a hidden bar into showing it, and passes
// seek keys to the seek controller. What returns false is left to the focused control or the key
// listener.
bool VodPlayerScreen::handleVodKey(const KitKeyEvent& key) {
    if (!m_open) {
        return false;
    }
    const PlayerAction action = playerActionOf(PlayerKind::vod, key);
    switch (action) {
    case PlayerAction::play:
    case PlayerAction::pause:
    case PlayerAction::playPause:
        // Their repeats are consumed without effect: a held key toggles once.
        if (key.isPress()) {
            if (action == PlayerAction::play) {
                if (m_host->engine()) {
                    startDetached(m_host->engine()->play());
                }
            } else if (action == PlayerAction::pause) {
                pauseVodPlayback();
            } else {
                toggleVodPlayPause();
            }
        }
        return true;
    default:
        break;
    }
    const bool seekKey = action == PlayerAction::seekBack || action == PlayerAction::seekForward;
    // Under an overlay, before the start or with an error up, the seek keys are ordinary direction
    // keys and must not move the playback position.
    if (!seekKey || isVodOverlayBlocking() || !m_started || m_errorText) {
        const bool back = action == PlayerAction::back;
        // The press that brings the bar up is consumed, so it does not also trigger a button the
        // user could not see.
        if (key.isPress() && !back && !m_controls->visible() && !isVodOverlayBlocking()) {
            revealControls(kPlayPauseKey);
            return true;
        }
        if (key.isPress() && !back && !isVodOverlayBlocking() && m_started && !m_errorText &&
            m_screenNode->hasFocus()) {
            // The bar shows but the focus sits on the screen (after a tap): onto the controls.
            revealControls(kPlayPauseKey);
            return true;
        }
        return false;
    }
    // Presses and repeats keep the bar up with the focus on the timeline. The release skips this
    // but still goes to the seek controller, which follows the key to its end.
    if (!key.isRelease()) {
        revealControls(kTimelineKey);
    }
    return m_seek->handleSeekKey(key);
}

// Takes away one thing per press and leaves the page when nothing is open and no seek is running.
// The last branch is therefore reached during a seek alone.
void VodPlayerScreen::handleVodBack() {
    if (!m_open) {
        return;
    }
    if (!isVodOverlayBlocking() && !m_seek->isBusy()) {
        leaveVod();
        return;
    }
    if (m_countdown->seconds()) {
        cancelNextCountdown();
    } else if (m_sleepPromptShown) {
        continueAfterSleep();
    } else if (m_overlay->shown()) {
        m_overlay->backInOptionsOverlay();
    } else {
        m_seek->cancelSeek();
    }
}

void VodPlayerScreen::leaveVod() {
    leavePlayerRoute(m_route, m_leaving, this);
}

// ---- sleep ----

void VodPlayerScreen::onVodSleepExpired() {
    if (!m_open) {
        return;
    }
    // Pauses and saves before the prompt appears, so the position is kept even if nobody answers
    // it.
    pauseVodPlayback();
    saveVodProgress();
    m_overlay->closeOptionsOverlayQuietly();
    m_sleepPromptShown = true;
    rebuild();
    QPointer self(this);
    afterFrame(this, [self] {
        if (self && self->m_open && self->m_sleepPromptShown) {
            focusByKey(kSleepContinueKey);
        }
    });
}

void VodPlayerScreen::continueAfterSleep() {
    // Cleared before the rebuild and the reveal, since both hold back the bar and its focus while
    // the prompt is shown.
    m_sleepPromptShown = false;
    rebuild();
    if (m_host->engine()) {
        startDetached(m_host->engine()->play());
    }
    revealControls(kPlayPauseKey);
}

// ---- lifecycle and close ----

void VodPlayerScreen::onVodLifecycleChanged(AppLifecycleState state) {
    if (!m_open) {
        return;
    }
    // Saves at once, because an app in the background may be ended without further notice. Coming
    // back does not restart playback; that is left to the user.
    if (state == AppLifecycleState::paused || state == AppLifecycleState::detached) {
        pauseVodPlayback();
        saveVodProgress();
    } else if (state == AppLifecycleState::resumed) {
        // Shown again, and the layers re-read after the time away.
        m_controls->reveal();
        rebuild();
    }
}

// Ends the page once, whether the route or the destructor calls it. Input and timers stop first,
// then the progress is saved, and after that the parts it was read from are shut down.
void VodPlayerScreen::closeVodPlayer() {
    if (!m_open) {
        return;
    }
    m_keyboard.reset();
    qApp->removeEventFilter(this);
    m_controls->cancelAutoHide();
    m_progressTimer.reset();
    m_countdown->stopTicking();
    m_resumeAutoTimer.reset();
    m_firstFrameTimer.reset();
    m_sleepTimer->disposeSleepTimer();
    // Must run while m_seek still works, because position and duration come from it.
    saveVodProgress();
    // Cleared before the rest is dismantled, so signals sent during that work meet handlers that
    // return at once.
    m_open = false;
    m_overlay->dispose();
    m_seek->dispose();
    m_fullScreen.leave();
    if (m_route) {
        m_route->removePopGuard(this);
    }
    releaseVodEngine();
    disconnect(m_lifecycle);
}

// ---- layers ----

bool VodPlayerScreen::showsLoading() const {
    // Until the open completes the view stays, whatever the engine says of buffering.
    // Nothing loads while the resume question waits for its answer.
    return (m_loading || !m_started) && !m_errorText && !isVodOverlayBlocking() && !m_resumeAsking;
}

bool VodPlayerScreen::showsControlBar() const {
    // Includes the engine itself, which lets rebuildBar use the engine's tracks without a check of
    // its own.
    return m_controls->visible() && m_started && !m_errorText && !m_sleepPromptShown && !m_countdown->seconds() && m_host->engine();
}

// Derives the visible layers from the flags, so code that changes a flag calls this afterwards. It
// may run at any time while the page is open and replaces the contents of the message layers as
// rarely as it can.
void VodPlayerScreen::rebuild() {
    if (!m_open) {
        return;
    }
    rebuildVideo();
    static_cast<PlayerLoadingLayer*>(m_loadingLayer)->showLoading(showsLoading(), showsLoadingText());

    auto* error = static_cast<PlayerMessageLayer*>(m_errorLayer);
    const bool showsError = m_errorText && !isVodOverlayBlocking();
    // The button is made anew when the layer was hidden or its text has changed. Doing so at each
    // rebuild would take the focus from it again and again.
    if (showsError && (!m_errorLayer->isVisible() || error->text() != *m_errorText)) {
        QPointer self(this);
        // Copied into the action, so the button does what its label says even if m_errorFinal
        // changes later.
        const bool final = m_errorFinal;
        error->setMessage(*m_errorText,
                          new FocusButton({.focusKey = kRetryKey,
                                           .label = translate(final ? u"common.back" : u"common.retry"),
                                           .icon = final ? KitIcon::back : KitIcon::refresh,
                                           .action = [self, final] {
                                               return runNow([self, final] {
                                                   if (!self) {
                                                       return;
                                                   }
                                                   final ? self->leaveVod() : self->startVodPlayback();
                                               });
                                           },
                                           .tone = KvTone::primary,
                                           .upKey = kRetryKey,
                                           .downKey = kRetryKey,
                                           .leftKey = kRetryKey,
                                           .rightKey = kRetryKey,
                                           .autofocus = true}));
    }
    m_errorLayer->setVisible(showsError);

    rebuildBar();
    rebuildOptions();
    rebuildUpNext();

    auto* sleep = static_cast<PlayerMessageLayer*>(m_sleepLayer);
    if (m_sleepPromptShown && !m_sleepLayer->isVisible()) {
        QPointer self(this);
        sleep->setMessage(translate(u"popt.sleep_done"),
                          new FocusButton({.focusKey = kSleepContinueKey,
                                           .label = translate(u"popt.continue"),
                                           .icon = KitIcon::play,
                                           .action = [self] { return runNow([self] { if (self) self->continueAfterSleep(); }); },
                                           .tone = KvTone::primary,
                                           .upKey = kSleepContinueKey,
                                           .downKey = kSleepContinueKey,
                                           .leftKey = kSleepContinueKey,
                                           .rightKey = kSleepContinueKey}));
    }
    m_sleepLayer->setVisible(m_sleepPromptShown);
    // A later entry ends up above the earlier ones, which puts the sleep prompt on top of the
    // stack.
    for (QWidget* layer : {m_errorLayer, m_optionsLayer, m_upNext, m_sleepLayer}) {
        if (layer->isVisible()) {
            layer->raise();
        }
    }
    // With the bar hidden and no widget focused, key presses would reach nobody; the screen node
    // takes them until a panel or prompt claims the focus.
    if ((m_optionsLayer->isVisible() || m_sleepPromptShown || m_countdown->seconds()) && m_bar->isVisible() == false &&
        !m_screenNode->hasFocus() && !QApplication::focusWidget()) {
        m_screenNode->setFocus(Qt::OtherFocusReason);
    }
    placeLayers();
    emit rebuilt();
}

void VodPlayerScreen::rebuildVideo() {
    // Nothing to show the picture in while the page has no size.
    PlayerEngine* engine = width() > 0 && height() > 0 ? m_host->engine() : nullptr;
    // The video gets the bar's height as its inset while the bar shows, rounded to whole pixels:
    // 95.6 becomes 96. Without the bar it is 0.
    const int inset = showsControlBar() ? int(std::lround(m_controlBarHeight)) : 0;
    syncPlayerVideoView(engine, m_videoView, m_choices->aspectMode(), inset, m_screenNode);
}

void VodPlayerScreen::rebuildBar() {
    if (!m_open) {
        return;
    }
    if (!showsControlBar()) {
        m_bar->hide();
        return;
    }
    const auto [title, second] = vodBarTitles(m_args.item);
    PlayerControlBarInputs inputs;
    inputs.title = title;
    inputs.secondLine = second;
    inputs.hdrLabel = m_hdrLabel;
    inputs.seekController = m_seek;
    inputs.playing = m_playing;
    inputs.backAction = [this] { leaveVod(); };
    inputs.playPauseAction = [this] { toggleVodPlayPause(); };
    QPointer self(this);
    inputs.actions = buildVodBarActions(VodBarActionInputs{
        m_host->engine()->tracks(), hasPreviousEpisode(), hasNextEpisode(),
        [self](const std::optional<QString>& group, const QString& key) {
            if (self && self->m_open) {
                // Hiding is called off before the options open, so the bar's timer does not run
                // out under the panel.
                self->m_controls->cancelAutoHide();
                self->m_overlay->showOptionsOverlay(group, key);
            }
        },
        [self](int step) {
            if (self) {
                // The step is added to the current index: at index 3, a step of -1 asks for 2.
                // playEpisodeAt refuses a result outside the list.
                self->playEpisodeAt(self->m_args.episodeIndex + step);
            }
        }});
    inputs.focusKeys = vodBarFocusKeys();
    // The callback renews just the video, because its inset comes from m_controlBarHeight.
    // Rebuilding the bar from here could call it again without end.
    finishPlayerBarInputs(inputs, *m_overlay, this, m_controlBarHeight, [this] {
        if (m_open) {
            rebuildVideo();
        }
    });
    presentPlayerBar(*m_bar, std::move(inputs), this);
}

QList<PlayerOptionGroup> VodPlayerScreen::buildVodOptionGroups() const {
    if (!m_host->engine()) {
        return {};
    }
    // The method is const, but the actions in the groups change the page later, so they need a
    // pointer without const. It is tracked because a group may outlive the page.
    QPointer self(const_cast<VodPlayerScreen*>(this));
    const auto changed = [self] {
        if (self && self->m_open) {
            self->rebuildOptions();
        }
    };
    QList<PlayerOptionGroup> groups = m_choices->optionGroups(changed);
    groups << buildSleepOptionGroup(m_sleepTimer, changed);
    // The wrapper notes that a subtitle choice came from the user, so onVodTracksChanged does not
    // switch it off again.
    return wrapSubtitleChoices(std::move(groups), [self] {
        if (self) {
            self->m_subtitleChosen = true;
        }
    });
}

void VodPlayerScreen::rebuildOptions() {
    if (!m_open) {
        return;
    }
    auto* layer = static_cast<PlayerOptionsLayer*>(m_optionsLayer);
    const bool shown = m_overlay->shown() && m_host->engine();
    if (!shown) {
        if (m_optionsLayer->isVisible()) {
            m_optionsLayer->hide();
            layer->setPanel(nullptr);
        }
        return;
    }
    QPointer self(this);
    PlayerOptionsPanelInputs inputs{buildVodOptionGroups(), &m_overlay->optionsController(), [self] {
                                        if (self) {
                                            self->m_overlay->hideOptionsOverlay();
                                        }
                                    }};
    // A panel that is already up gets new inputs in place. A new one would lose the focus and the
    // place the user had reached in it.
    if (layer->panel() && m_optionsLayer->isVisible()) {
        layer->panel()->setInputs(std::move(inputs));
        return;
    }
    layer->setPanel(new PlayerOptionsPanel(std::move(inputs), m_optionsLayer));
    m_optionsLayer->setGeometry(rect());
    m_optionsLayer->show();
    m_optionsLayer->raise();
    // The bar gives up the focus: the panel takes it after its first frame.
    m_screenNode->setFocus(Qt::OtherFocusReason);
}

void VodPlayerScreen::rebuildUpNext() {
    if (!m_open) {
        return;
    }
    auto* card = static_cast<UpNextCard*>(m_upNext);
    // The check for a next episode also keeps the list access below in range.
    const bool shows = m_countdown->seconds() && hasNextEpisode();
    if (shows) {
        QPointer self(this);
        // Set again at each tick, so the card shows the seconds that are left.
        card->setContent(*m_countdown->seconds(), upNextLine(m_args.episodes->at(m_args.episodeIndex + 1).item),
                         [self] {
                             if (self) {
                                 self->playEpisodeAt(self->m_args.episodeIndex + 1);
                             }
                         },
                         [self] {
                             if (self) {
                                 self->cancelNextCountdown();
                             }
                         });
    }
    // appear runs when the card comes up and not at each tick, so its entrance is not repeated
    // while it counts.
    if (shows != m_upNext->isVisible()) {
        m_upNext->setVisible(shows);
        if (shows) {
            m_upNext->raise();
            card->appear();
        }
    }
}

// ---- opener ----

RouteView* openVodPlayerScreen(QWidget* from, const VodPlayRequest& request) {
    AppNavigator* navigator = navigatorOf(from);
    // Without a navigator no page is created and the caller gets null. The page made below gets no
    // clock and so runs on the app clock.
    if (!navigator) {
        return nullptr;
    }
    VodPlayerArgs args{request.item, request.url, request.queue, request.index};
    return navigator->pushRoute(new VodPlayerScreen(std::move(args)), QStringLiteral("VodPlayerScreen"));
}

} // namespace kvio
