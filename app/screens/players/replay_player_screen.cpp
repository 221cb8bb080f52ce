/*
 * Plays one past programme from first show to disposal. The first showEvent installs the key and
 * press filters, attaches the route and starts a coroutine that creates the engine, resolves the
 * address and opens it. Engine states, user choices, controls and overlay changes all feed
 * rebuild(), which derives the layers from a few flags: m_buffering, m_started, m_failed and
 * m_playing. Keys go to the screen node first and back is left to its parent node. m_open is the
 * shared gate: disposeReplay() clears it before releasing anything, and callbacks and resumed
 * coroutines test it before acting.
 */
#include "screens/players/replay_player_screen.h"

#include "catalog/guide_model.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "player/playback_errors.h"
#include "player/stream_origin_resolver.h"
#include "screens/players/controls_overlay_controller.h"
#include "screens/players/live_key_node.h"
#include "screens/players/live_player_state.h"
#include "screens/players/player_control_bar.h"
#include "screens/players/player_keymap.h"
#include "screens/players/player_option_groups.h"
#include "screens/players/player_options_panel.h"
#include "screens/players/player_picture_mode.h"
#include "screens/players/player_screen_layers.h"
#include "screens/players/seek_controller.h"
#include "screens/players/vod_bar_actions.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QJsonValue>
#include <QMouseEvent>
#include <QPainter>

namespace kvio {

namespace {

const QString kTimelineKey = QStringLiteral("replay_timeline");
const QString kPlayPauseKey = QStringLiteral("replay_play_pause");

} // namespace

// A missing, null or empty title takes the translated fallback; the rest goes through the guide
// decoder.
QString decodeReplayTitle(const QVariantMap& programme) {
    const QVariant value = programme.value(QStringLiteral("title"));
    const QString raw = value.isValid() && !value.isNull() ? value.toString() : QString();
    if (raw.isEmpty()) {
        return translate(u"epg.programme");
    }
    // Strict: a plain title that happens to be base64 ("Film") stays as it came.
    return decodeGuideText(QJsonValue(raw));
}

QString replayChannelName(const QVariantMap& channel) {
    const QVariant value = channel.value(QStringLiteral("title"));
    const QString name = value.isValid() && !value.isNull() ? value.toString() : QString();
    return name.isEmpty() ? translate(u"player.channel") : name;
}

// Members initialise in the order the class declares them, not the order written here. The title
// and channel name read m_args after it has been moved in, and m_seek points into the host, so
// m_args and m_host must stay declared ahead of those that use them.
ReplayPlayerScreen::ReplayPlayerScreen(ReplayPlayerArgs args, Clock* clock, QWidget* parent)
    : QWidget(parent),
      m_args(std::move(args)),
      m_clock(clock ? *clock : appClock()),
      m_title(decodeReplayTitle(m_args.programme)),
      m_channelName(replayChannelName(m_args.channel)),
      m_choices(new PlaybackChoices(0.0, this)),
      m_host(new PlayerEngineHost(m_clock, this)),
      m_seek(&m_host->seek()),
      m_controls(new AutoHidingControls([this] { return canHideReplayControls(); }, clock, this)),
      m_fullScreen(m_clock, QStringLiteral("Replay Player")) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);

    m_keyListener = new LiveKeyNode(QStringLiteral("key-listener"), this);
    m_keyListener->setFocusPolicy(Qt::ClickFocus);
    m_keyListener->setHandler([this](const KitKeyEvent& key) { return onListenerKey(key); });
    // The screen node is a child of the key listener: handleReplayKey() turns back down, and
    // onListenerKey() on the parent node takes it.
    m_screenNode = new LiveKeyNode(QStringLiteral("replay-screen"), m_keyListener);
    m_screenNode->setFocusPolicy(Qt::ClickFocus);
    m_screenNode->setKeepsRepeatPhase(true);
    m_screenNode->setHandler([this](const KitKeyEvent& key) { return handleReplayKey(key); });
    m_screenNode->setOnTap([this] { onReplayTap(); });
    m_loadingLayer = new PlayerLoadingLayer(QStringLiteral("replay.loading"), 28, 20, m_screenNode);
    m_bar = new PlayerControlBar(m_screenNode);
    m_bar->hide();
    m_optionsLayer = new PlayerOptionsLayer(m_screenNode);
    m_optionsLayer->hide();

    m_overlay = new ControlsOverlayController(
        [this](const QString& refocusKey) {
            if (m_open) {
                showReplayControls(refocusKey);
            }
        },
        this);
    connect(m_overlay, &ControlsOverlayController::changed, this, [this] { rebuild(); });
    connect(m_choices, &PlaybackChoices::changed, this, [this] { rebuild(); });
    connect(m_controls, &AutoHidingControls::changed, this, [this] { rebuild(); });
    // The focus cannot stay on a bar that is going away. On the screen node the next press reaches
    // handleReplayKey(), which brings the controls up again.
    connect(m_controls, &AutoHidingControls::hidden, this, [this] { m_screenNode->setFocus(Qt::OtherFocusReason); });
    connect(m_host, &PlayerEngineHost::seekBusyChanged, this, [this] { rebuild(); });
    connect(m_host, &PlayerEngineHost::stateChanged, this, [this](const PlayerEngineState& state) { onEngineState(state); });
    connect(m_host, &PlayerEngineHost::tracksChanged, this, [this] { rebuild(); });
    connect(m_host, &PlayerEngineHost::engineEvent, this, [this](PlayerEngine*, const PlayerEngineEvent& event) {
        if (event.kind != PlayerEngineEventKind::failed || !m_open) {
            return;
        }
        // Both flags change before the rebuild. m_failed is what takes the loading layer down when
        // the failure comes before m_started is set, since showsLoading() would otherwise stay
        // true.
        m_buffering = false;
        m_failed = true;
        rebuild();
        startDetached(showReplayError(event.failureKind));
    });
    // The picture widget goes while the engine is being released, not later. Clearing the pointer
    // matters as well, because placeLayers() and rebuildVideo() read it again.
    connect(m_host, &PlayerEngineHost::releasing, this, [this] {
        delete m_videoView;
        m_videoView = nullptr;
    });
}

// The route's close callback may have disposed of the screen already; m_open then makes this
// second call do nothing.
ReplayPlayerScreen::~ReplayPlayerScreen() {
    disposeReplay();
}

QWidget* ReplayPlayerScreen::screenNode() const {
    return m_screenNode;
}

QWidget* ReplayPlayerScreen::keyListenerNode() const {
    return m_keyListener;
}

// ---- showing ----

void ReplayPlayerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeLayers();
    // A widget can be shown again after being hidden. The filters, the route and the playback
    // below must be set up a single time.
    if (m_firstShown) {
        return;
    }
    m_firstShown = true;
    m_screenNode->setFocus(Qt::OtherFocusReason);
    // Every key but a release keeps the controls up a while longer.
    m_keyboard = std::make_unique<LiveHardwareKeyFilter>([this](const KitKeyEvent& key) {
        if (!key.isRelease() && m_open) {
            m_controls->keepUp();
        }
    });
    // The filter sits on the application so that presses on child widgets are seen too.
    // disposeReplay() removes it.
    qApp->installEventFilter(this);
    // The system may pop only with the overlay hidden and no seek in progress; a refused pop runs back.
    m_route = attachPlayerRoute(this, {.isOpen = [this] { return m_open; },
                                       .blocksPop = [this] { return m_overlay->shown() || m_seek->isBusy(); },
                                       .back = [this] { handleReplayBack(); },
                                       .close = [this] { disposeReplay(); },
                                       .enterFullScreen = [this] { m_fullScreen.enter(); }});
    m_lifecycle = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                          [this](AppLifecycleState state) { onLifecycle(state); });
    // This comes last because a QCoro task runs at once up to its first suspension: the engine is
    // created and the layers are rebuilt before this call returns.
    startDetached(startReplay());
}


void ReplayPlayerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

void ReplayPlayerScreen::placeLayers() {
    const QRect all(QPoint(0, 0), size());
    m_keyListener->setGeometry(all);
    m_screenNode->setGeometry(all);
    for (QWidget* layer : {m_videoView, m_loadingLayer, static_cast<QWidget*>(m_bar), m_optionsLayer}) {
        if (layer) {
            layer->setGeometry(all);
        }
    }
}

// ---- start ----

QCoro::Task<> ReplayPlayerScreen::startReplay() {
    // The screen can be destroyed while the coroutine is suspended, so self is tested after each
    // wait before a member is touched.
    QPointer self(this);
    m_buffering = true;
    rebuild();
    try {
        PlayerEngine* engine = m_host->create();
        rebuild();
        m_choices->attach(engine);
        const QString address = co_await StreamOriginResolver::instance().resolveReplayStreamUrl(m_args.streamUrl);
        // The engine may have been released while the address was being resolved. The raw pointer
        // is compared here, not dereferenced, so a stale one does no harm.
        if (!self || !self->m_open || self->m_host->engine() != engine) {
            co_return;
        }
        // From here the engine itself is being waited on and can be deleted meanwhile; the
        // QPointer turns null when that happens.
        QPointer<PlayerEngine> opened(engine);
        co_await engine->open(address, 1, PlayerEngine::defaultHeaders());
        if (!self || !self->m_open || !opened) {
            co_return;
        }
        // All three flags are set before the rebuild: the bar needs m_started, and
        // canHideReplayControls() needs m_playing. The controls are shown afterwards, when there
        // is a bar to focus.
        m_buffering = false;
        m_started = true;
        m_playing = true;
        rebuild();
        showReplayControls(kPlayPauseKey);
    } catch (...) {
        // The exception is turned into text first, while it is still current. A handler may not
        // contain co_await, so the dialog runs as a detached task of its own.
        const QString error = errorText(std::current_exception());
        if (self && self->m_open) {
            self->m_buffering = false;
            self->m_failed = true;
            self->rebuild();
            startDetached(self->showReplayError(error));
        }
    }
}

// The text is taken by value because the coroutine outlives the caller's string.
QCoro::Task<> ReplayPlayerScreen::showReplayError(QString error) {
    QPointer self(this);
    const QString message = describePlaybackError(error);
    // A second failure while the dialog shows joins the one dialog.
    co_await showOkDialog(this, QStringLiteral("replay_error"), translate(u"player.replay_error"), message);
    // Two failures leave two of these coroutines waiting on one dialog. The first to resume sets
    // m_leaving, and the second stops here instead of removing the route again.
    if (!self || !self->m_open || self->m_leaving) {
        co_return;
    }
    RouteView* route = self->m_route;
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    if (!navigator || route->isPopped()) {
        co_return;
    }
    self->m_leaving = true;
    // The pop guard is lifted before the route is removed, and removeRoute() is given no result,
    // unlike leaveReplay().
    route->removePopGuard(self);
    navigator->removeRoute(route);
}

void ReplayPlayerScreen::onEngineState(const PlayerEngineState& state) {
    if (!m_open) {
        return;
    }
    // The seek controller gets each state, but the layers are rebuilt just when playing or
    // buffering flips. A state that merely moves the position from 10 to 11 seconds costs no
    // rebuild.
    m_seek->updatePlayback(state.position, state.duration, state.buffer);
    if (state.playing != m_playing || state.buffering != m_buffering) {
        m_playing = state.playing;
        m_buffering = state.buffering;
        rebuild();
    }
}

// ---- layers ----

bool ReplayPlayerScreen::showsLoading() const {
    // Before the open completes the loading layer stays, whatever the engine says of buffering.
    return !m_failed && (m_buffering || !m_started);
}

bool ReplayPlayerScreen::showsLoadingText() const {
    // The text belongs to the first opening. When playback stalls later, m_started is true and the
    // layer shows without it.
    return showsLoading() && !m_started;
}

bool ReplayPlayerScreen::showsControlBar() const {
    // The engine test is also a precondition of rebuildBar(), which dereferences the engine for
    // its tracks once this returns true.
    return m_controls->visible() && m_started && m_host->engine();
}

void ReplayPlayerScreen::rebuild() {
    if (!m_open) {
        return;
    }
    // Everything below is derived afresh from the flags, so callers set their flags first and then
    // call this; nothing is passed in to say what changed.
    rebuildVideo();
    static_cast<PlayerLoadingLayer*>(m_loadingLayer)->showLoading(showsLoading(), showsLoadingText());
    rebuildBar();
    const bool options = m_overlay->shown() && m_host->engine();
    auto* layer = static_cast<PlayerOptionsLayer*>(m_optionsLayer);
    PlayerOptionsPanelInputs panelInputs;
    if (options) {
        panelInputs = PlayerOptionsPanelInputs{replayOptionGroups(), &m_overlay->optionsController(),
                                               [this] { m_overlay->hideOptionsOverlay(); }};
    }
    // An open panel gets new inputs instead of being replaced, so a rebuild caused by a choice
    // made in it keeps the same widget.
    if (options && m_optionsLayer->isVisible() && layer->panel()) {
        layer->panel()->setInputs(std::move(panelInputs));
    } else if (options && !m_optionsLayer->isVisible()) {
        layer->setPanel(new PlayerOptionsPanel(std::move(panelInputs), m_optionsLayer));
        m_optionsLayer->show();
        m_optionsLayer->raise();
        // The bar gives up the focus: keys reach the screen, and back the overlay.
        m_screenNode->setFocus(Qt::OtherFocusReason);
    } else if (!options && m_optionsLayer->isVisible()) {
        // Reached when the overlay closes and also when the engine goes away under an open panel.
        m_optionsLayer->hide();
        layer->setPanel(nullptr);
    }
    placeLayers();
    emit rebuilt();
}

void ReplayPlayerScreen::rebuildVideo() {
    // The height is a double and is rounded for the picture: 87.6 gives an inset of 88. With the
    // bar hidden the inset is 0.
    const int inset = showsControlBar() ? int(std::lround(m_controlBarHeight)) : 0;
    syncPlayerVideoView(m_host->engine(), m_videoView, m_choices->aspectMode(), inset, m_screenNode);
}

void ReplayPlayerScreen::rebuildBar() {
    if (!showsControlBar()) {
        m_bar->hide();
        return;
    }
    PlayerControlBarInputs inputs;
    inputs.title = m_title;
    inputs.secondLine = m_channelName;
    inputs.badge = translate(u"replay.badge");
    inputs.seekController = m_seek;
    inputs.playing = m_playing;
    // The back button leaves directly, whereas the back key first closes the options or cancels a
    // seek in handleReplayBack().
    inputs.backAction = [this] { leaveReplay(); };
    inputs.playPauseAction = [this] { toggleReplayPlayPause(); };
    inputs.actions = buildOptionBarActions(
        m_host->engine()->tracks(),
        PlayerOptionButtonKeys{QStringLiteral("replay_audio"), QStringLiteral("replay_subtitles"),
                               QStringLiteral("replay_picture"), QStringLiteral("replay_options")},
        [this](const std::optional<QString>& group, const QString& key) { openReplayOptions(group, key); });
    inputs.focusKeys = PlayerBarFocusKeys{QStringLiteral("replay_back"), kTimelineKey,
                                          QStringLiteral("replay_seek_backward"), kPlayPauseKey,
                                          QStringLiteral("replay_seek_forward")};
    // The callback refreshes the picture alone, as its inset is what depends on the bar's height.
    // A full rebuild would present the bar again from within its own callback.
    finishPlayerBarInputs(inputs, *m_overlay, this, m_controlBarHeight, [this] {
        if (m_open) {
            rebuildVideo();
        }
    });
    // The options layer is put back on top so that presenting the bar cannot leave it covering an
    // open panel.
    if (presentPlayerBar(*m_bar, std::move(inputs), this)) {
        m_optionsLayer->raise();
    }
}

// ---- controls ----

void ReplayPlayerScreen::showReplayControls(const QString& focusKey) {
    if (!m_open) {
        return;
    }
    // Revealing comes first and the focus follows a frame later, when the bar has been rebuilt.
    // The conditions are tested again then, since the controls may have hidden or the screen
    // closed in between. Before m_started there is no bar, so the focus stays where it is.
    m_controls->reveal();
    QPointer self(this);
    afterFrame(this, [self, focusKey] {
        if (!self || !self->m_open || !self->m_controls->visible() || !self->m_started) {
            return;
        }
        focusKeyUnlessHeld(focusKey);
    });
}

void ReplayPlayerScreen::hideReplayControls() {
    if (m_open) {
        m_controls->hide();
    }
}

bool ReplayPlayerScreen::canHideReplayControls() const {
    // All of these must hold. A paused picture, a seek in progress, open options or a modal dialog
    // each keep the controls up.
    return m_open && m_playing && !m_seek->isBusy() && !m_overlay->shown() && !currentModalId();
}

void ReplayPlayerScreen::onReplayTap() {
    // With the options open a tap must not toggle the controls beneath them.
    if (!m_open || m_overlay->shown()) {
        return;
    }
    m_controls->toggle();
}

void ReplayPlayerScreen::toggleReplayPlayPause() {
    // m_playing is not touched here; it follows when the engine reports its new state. The hide
    // timer restarts even without an engine.
    if (m_host->engine()) {
        startDetached(m_host->engine()->playOrPause());
    }
    m_controls->restartAutoHide();
}

void ReplayPlayerScreen::openReplayOptions(const std::optional<QString>& group, const QString& refocusKey) {
    // The timer stops before the overlay opens. refocusKey names the control the focus should
    // return to.
    m_controls->cancelAutoHide();
    m_overlay->showOptionsOverlay(group, refocusKey);
}

bool ReplayPlayerScreen::eventFilter(QObject* watched, QEvent* event) {
    // A press anywhere on the screen keeps the controls up a while longer.
    if (m_open && isPressWithin(this, watched, event)) {
        m_controls->keepUp();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- keys and back ----

bool ReplayPlayerScreen::handleReplayKey(const KitKeyEvent& key) {
    // The order of the tests below matters: media keys, then seeking, then back, then revealing
    // the controls. A false return leaves the key to the parent node.
    if (!m_open) {
        return false;
    }
    const PlayerAction action = playerActionOf(PlayerKind::replay, key);
    // Media keys act on the press, so holding one does not toggle playback repeatedly. They also
    // work while the options are shown.
    if (key.isPress()) {
        switch (action) {
        case PlayerAction::playPause:
            toggleReplayPlayPause();
            return true;
        case PlayerAction::play:
            if (m_host->engine()) {
                startDetached(m_host->engine()->play());
            }
            return true;
        case PlayerAction::pause:
            if (m_host->engine()) {
                startDetached(m_host->engine()->pause());
            }
            return true;
        default:
            break;
        }
    }
    const bool seekKey = action == PlayerAction::seekBack || action == PlayerAction::seekForward;
    if (seekKey && !m_overlay->shown() && m_started) {
        // Presses and repeats bring up the timeline. The release skips that but is still passed
        // on, so the seek controller sees the whole hold from start to end.
        if (!key.isRelease()) {
            showReplayControls(kTimelineKey);
        }
        return m_seek->handleSeekKey(key);
    }
    // This must precede the test below: with the controls hidden, back would otherwise reveal them
    // instead of leaving.
    if (action == PlayerAction::back) {
        return false;
    }
    if (key.isPress() && !m_overlay->shown() &&
        (!m_controls->visible() || (m_started && m_screenNode->hasFocus()))) {
        // Also with the controls up but the focus on the screen (after a tap):
        // the key brings it onto the controls instead of doing nothing.
        showReplayControls(kPlayPauseKey);
        return true;
    }
    return false;
}

bool ReplayPlayerScreen::onListenerKey(const KitKeyEvent& key) {
    if (key.key != KitKey::back) {
        return false;
    }
    // Only a press acts; a held back key does not walk out of the replay.
    if (key.isPress()) {
        handleReplayBack();
    }
    // Repeats and releases of back are consumed as well, so they do not travel further up.
    return true;
}

void ReplayPlayerScreen::handleReplayBack() {
    if (!m_open) {
        return;
    }
    // One press undoes one layer. With the options open over a pending seek, the first press goes
    // to the overlay, a later one cancels the seek, and the next leaves the screen.
    if (m_overlay->shown()) {
        m_overlay->backInOptionsOverlay();
        return;
    }
    if (m_seek->cancelSeek()) {
        return;
    }
    leaveReplay();
}

void ReplayPlayerScreen::leaveReplay() {
    leavePlayerRoute(m_route, m_leaving, this, QString::fromLatin1(kResult));
}

// ---- lifecycle and release ----

void ReplayPlayerScreen::onLifecycle(AppLifecycleState state) {
    if (!m_open || liveLifecycleAction(state, false, m_host->engine() != nullptr) != LifecycleAction::stopForBackground) {
        return;
    }
    // A detached application gives up the engine for good. In the other background states the
    // engine is kept and paused, so its open stream remains.
    if (state == AppLifecycleState::detached) {
        releaseReplayEngine();
        rebuild();
        return;
    }
    startDetached(m_host->engine()->pause());
    // Set at once, without waiting for the engine's report, so the bar is redrawn as paused and
    // the controls may not hide. No branch here starts playback again.
    m_playing = false;
    rebuild();
}

void ReplayPlayerScreen::releaseReplayEngine() {
    // The choices let go of the engine before the host releases it, so they are not left attached
    // to one that is going away.
    m_choices->attach(nullptr);
    m_host->release(false);
}

void ReplayPlayerScreen::disposeReplay() {
    if (!m_open) {
        return;
    }
    // Cleared first: signals raised by the steps below then find rebuild() closed, and coroutines
    // still waiting give up when they resume. It also makes repeated calls harmless.
    m_open = false;
    m_keyboard.reset();
    qApp->removeEventFilter(this);
    disconnect(m_lifecycle);
    m_controls->cancelAutoHide();
    m_overlay->dispose();
    // The seek controller belongs to the host and is stopped while the engine still exists; the
    // engine goes last.
    m_seek->dispose();
    m_fullScreen.leave();
    if (m_route) {
        m_route->removePopGuard(this);
    }
    releaseReplayEngine();
}

// ---- options ----

QList<PlayerOptionGroup> ReplayPlayerScreen::replayOptionGroups() const {
    // The callback may be called after the screen is gone, hence the QPointer. The cast is needed
    // because rebuild() is not const while this getter is.
    QPointer self(const_cast<ReplayPlayerScreen*>(this));
    return m_choices->optionGroups([self] {
        if (self && self->m_open) {
            self->rebuild();
        }
    });
}

} // namespace kvio
