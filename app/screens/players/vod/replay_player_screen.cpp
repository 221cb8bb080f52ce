/*
 * Ties the replay player's state to its widgets. Keys, taps and the bar's buttons act on the
 * state, the change signals of its parts call rebuild(), and that brings the video view, the
 * loading layer, the bar and the options in line with the state as it then stands. Callbacks and
 * coroutines can arrive after the state was closed, so many paths ask isOpen() first. The user
 * leaves through the frame, which ends the route, and disposal detaches the frame before it closes
 * the state.
 */
#include "screens/players/vod/replay_player_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "player/playback_errors.h"
#include "screens/players/controls/auto_hiding_controls.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/live/live_player_state.h"
#include "screens/players/core/playback_choices.h"
#include "screens/players/controls/player_control_bar.h"
#include "screens/players/core/player_engine_host.h"
#include "screens/players/core/player_keymap.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/core/player_screen_frame.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/vod/vod_bar_actions.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/route_view.h"

#include <QPointer>

#include <cmath>

namespace kvio {

namespace {

// The bar gives its widgets these keys and the focus code looks for them, so both sides have to
// use the same constants.
const QString kTimelineKey = QStringLiteral("replay_timeline");
const QString kPlayPauseKey = QStringLiteral("replay_play_pause");

} // namespace

// The state has to be built before the frame, which takes its clock from it. Without a clock of
// its own the screen runs on the app's.
ReplayPlayerScreen::ReplayPlayerScreen(ReplayPlayerArgs args, Clock* clock, QWidget* parent)
    : QWidget(parent),
      m_state(std::make_unique<ReplayPlayerState>(std::move(args), clock ? *clock : appClock(),
                                                  [this](const QString& refocusKey) { showReplayControls(refocusKey); })),
      m_frame(std::make_unique<PlayerScreenFrame>(
          this, m_state->clock(), QStringLiteral("Replay Player"),
          PlayerFrameHooks{
              .layout = [this] { placeLayers(); },
              .firstShown =
                  [this] {
                      // Playback starts only when the screen is first shown, and the focus is put
                      // on the screen layer before that, so keys have a target while the replay
                      // still loads.
                      m_layers.screen->setFocus(Qt::OtherFocusReason);
                      m_state->playback().start();
                  },
              // The system may pop only with the overlay hidden and no seek in progress; a refused pop runs back.
              .route = {.isOpen = [this] { return m_state->isOpen(); },
                        .blocksPop = [this] { return m_state->overlay().shown() || m_state->seek().isBusy(); },
                        .back = [this] { handleReplayBack(); },
                        .close = [this] { disposeReplay(); }},
              .lifecycle = [this](AppLifecycleState state) { onLifecycle(state); },
              // Every key but a release keeps the controls up a while longer.
              .rawKey =
                  [this](const KitKeyEvent& key) {
                      if (!key.isRelease()) {
                          keepControlsUp(*m_state);
                      }
                  },
              .press = [this] { keepControlsUp(*m_state); }})) {
    m_layers = setUpPlayerScreen(this,
                                 {.listener = QStringLiteral("key-listener"),
                                  .screen = QStringLiteral("replay-screen"),
                                  .loadingText = QStringLiteral("replay.loading"),
                                  .loadingTextSize = 28,
                                  .loadingGap = 20},
                                 {.back = [this] { handleReplayBack(); },
                                  .key = [this](const KitKeyEvent& key) { return handleReplayKey(key); },
                                  .tap = [this] { onReplayTap(); }});

    FilePlayback& playback = m_state->playback();
    connect(&m_state->overlay(), &ControlsOverlayController::changed, this, [this] { rebuild(); });
    connect(&m_state->choices(), &PlaybackChoices::changed, this, [this] { rebuild(); });
    connect(&m_state->controls(), &AutoHidingControls::changed, this, [this] { rebuild(); });
    // The focused button disappears with the bar, so the screen layer takes the focus and the next
    // key press still arrives here.
    connect(&m_state->controls(), &AutoHidingControls::hidden, this,
            [this] { m_layers.screen->setFocus(Qt::OtherFocusReason); });
    connect(&playback, &FilePlayback::changed, this, [this] { rebuild(); });
    connect(&playback, &FilePlayback::opened, this, [this] { showReplayControls(kPlayPauseKey); });
    connect(&playback, &FilePlayback::failed, this,
            [this](const QString& error) { startDetached(showReplayError(error)); });
    PlayerEngineHost& host = playback.host();
    connect(&host, &PlayerEngineHost::seekBusyChanged, this, [this] { rebuild(); });
    connect(&host, &PlayerEngineHost::tracksChanged, this, [this] { rebuild(); });
    // The view goes as soon as the host announces the release. The pointer is cleared because
    // placeLayers() and rebuildVideo() go on passing it along afterwards.
    connect(&host, &PlayerEngineHost::releasing, this, [this] {
        delete m_videoView;
        m_videoView = nullptr;
    });
}

ReplayPlayerScreen::~ReplayPlayerScreen() {
    disposeReplay();
}

QWidget* ReplayPlayerScreen::optionsLayer() const {
    return m_layers.options;
}

QWidget* ReplayPlayerScreen::screenNode() const {
    return m_layers.screen;
}

QWidget* ReplayPlayerScreen::keyListenerNode() const {
    return m_layers.listener;
}

// ---- showing ----

void ReplayPlayerScreen::placeLayers() {
    placePlayerLayers(this, {m_layers.listener, m_layers.screen, m_videoView, m_layers.loading, m_layers.bar, m_layers.options});
}

// ---- failure ----

QCoro::Task<> ReplayPlayerScreen::showReplayError(QString error) {
    // The dialog may stay up for long, and the screen can be deleted or closed meanwhile. After
    // the wait this guarded pointer has to be asked before any member is touched.
    QPointer self(this);
    const QString message = describePlaybackError(error);
    // A second failure while the dialog shows joins the one dialog.
    co_await showOkDialog(this, QStringLiteral("replay_error"), translate(u"player.replay_error"), message);
    if (!self || !self->m_state->isOpen()) {
        co_return;
    }
    // The route is removed directly and not through leaveReplay(), so it ends without kResult.
    if (RouteView* route = self->m_frame->claimRoute()) {
        route->navigator()->removeRoute(route);
    }
}

// ---- layers ----

void ReplayPlayerScreen::rebuild() {
    if (!m_state->isOpen()) {
        return;
    }
    rebuildVideo();
    m_layers.loading->showLoading(m_state->showsLoading(), m_state->showsLoadingText());
    rebuildBar();
    // With the engine gone the options are not presented, even if the overlay still counts as
    // shown.
    presentPlayerOptions(*m_layers.options, m_state->overlay(),
                         m_state->overlay().shown() && m_state->engine(), [this] { return replayOptionGroups(); },
                         m_layers.screen);
    // Comes after the video and the bar, since rebuildVideo() may have made a new view that still
    // has to take its place among the layers.
    placeLayers();
    emit rebuilt();
}

void ReplayPlayerScreen::rebuildVideo() {
    // The inset is the bar's height rounded to whole pixels while the bar shows, so 119.6 gives
    // 120, and 0 when it is hidden.
    const int inset = m_state->showsControlBar() ? int(std::lround(m_controlBarHeight)) : 0;
    syncPlayerVideoView(m_state->engine(), m_videoView, m_state->choices().aspectMode(), inset, m_layers.screen);
}

void ReplayPlayerScreen::rebuildBar() {
    // showsControlBar() also demands an engine, which is why engine() is used below without a test
    // of its own.
    if (!m_state->showsControlBar()) {
        m_layers.bar->hide();
        return;
    }
    PlayerControlBarInputs inputs;
    inputs.title = m_state->title();
    inputs.secondLine = m_state->channelName();
    inputs.badge = translate(u"replay.badge");
    inputs.seekController = &m_state->seek();
    inputs.playing = m_state->playback().playing();
    // The bar's back button leaves at once, whereas the back key goes through handleReplayBack()
    // and first closes what is open.
    inputs.backAction = [this] { leaveReplay(); };
    inputs.playPauseAction = [this] { toggleReplayPlayPause(); };
    inputs.actions = buildOptionBarActions(
        m_state->engine()->tracks(),
        PlayerOptionButtonKeys{QStringLiteral("replay_audio"), QStringLiteral("replay_subtitles"),
                               QStringLiteral("replay_picture"), QStringLiteral("replay_options")},
        [this](const std::optional<QString>& group, const QString& key) { openReplayOptions(group, key); });
    inputs.focusKeys = PlayerBarFocusKeys{QStringLiteral("replay_back"), kTimelineKey,
                                          QStringLiteral("replay_seek_backward"), kPlayPauseKey,
                                          QStringLiteral("replay_seek_forward")};
    // This callback syncs only the video, which takes its inset from m_controlBarHeight; a full
    // rebuild would come back to this very line from inside the bar's callback.
    finishPlayerBarInputs(inputs, m_state->overlay(), this, m_controlBarHeight, [this] {
        if (m_state->isOpen()) {
            rebuildVideo();
        }
    });
    // The options layer goes back on top here, so that the bar does not cover an open options
    // sheet.
    if (presentPlayerBar(*m_layers.bar, std::move(inputs), this)) {
        m_layers.options->raise();
    }
}

// ---- controls ----

void ReplayPlayerScreen::showReplayControls(const QString& focusKey) {
    if (!m_state->isOpen()) {
        return;
    }
    m_state->controls().reveal();
    QPointer self(this);
    afterFrame(this, [self, focusKey] {
        // The focus waits a frame so that the rebuild after reveal() can bring the bar up. By then
        // the screen may be gone or closed, or the controls hidden again; and before the playback
        // has started there is no bar, hence nothing to focus.
        if (!self || !self->m_state->isOpen() || !self->m_state->controlsVisible() ||
            !self->m_state->playback().started()) {
            return;
        }
        focusKeyUnlessHeld(focusKey);
    });
}

void ReplayPlayerScreen::hideReplayControls() {
    if (m_state->isOpen()) {
        m_state->controls().hide();
    }
}

void ReplayPlayerScreen::onReplayTap() {
    if (!m_state->isOpen() || m_state->overlay().shown()) {
        return;
    }
    m_state->controls().toggle();
}

void ReplayPlayerScreen::toggleReplayPlayPause() {
    if (PlayerEngine* engine = m_state->engine()) {
        startDetached(engine->playOrPause());
    }
    // The auto-hide delay begins anew with this press, whether or not there was an engine to
    // toggle.
    m_state->controls().restartAutoHide();
}

void ReplayPlayerScreen::openReplayOptions(const std::optional<QString>& group, const QString& refocusKey) {
    // The hide timer stops first, so the controls do not vanish while the user is choosing. The
    // refocus key comes back to showReplayControls() when the overlay hides.
    m_state->controls().cancelAutoHide();
    m_state->overlay().showOptionsOverlay(group, refocusKey);
}

// ---- keys and back ----

bool ReplayPlayerScreen::handleReplayKey(const KitKeyEvent& key) {
    if (!m_state->isOpen()) {
        return false;
    }
    const PlayerAction action = playerActionOf(PlayerKind::replay, key);
    PlayerEngine* engine = m_state->engine();
    // The playback keys come before every other rule, so they also work under the options overlay.
    // Only the press acts; their release falls through to the end and is answered with false.
    if (key.isPress()) {
        switch (action) {
        case PlayerAction::playPause:
            toggleReplayPlayPause();
            return true;
        case PlayerAction::play:
            m_state->playback().play();
            return true;
        case PlayerAction::pause:
            if (engine) {
                startDetached(engine->pause());
            }
            return true;
        default:
            break;
        }
    }
    const bool overlay = m_state->overlay().shown();
    const bool started = m_state->playback().started();
    const bool seekKey = action == PlayerAction::seekBack || action == PlayerAction::seekForward;
    if (seekKey && !overlay && started) {
        // The release does not bring the controls up, but it is still passed on below, so the seek
        // controller sees the end of a held key as well as its start.
        if (!key.isRelease()) {
            showReplayControls(kTimelineKey);
        }
        return m_state->seek().handleSeekKey(key);
    }
    // Back has to be turned away before the next rule, which would otherwise use it up to show the
    // controls. handleReplayBack() gets it through the layers' back hook.
    if (action == PlayerAction::back) {
        return false;
    }
    if (key.isPress() && !overlay && (!m_state->controlsVisible() || (started && m_layers.screen->hasFocus()))) {
        // Also with the controls up but the focus on the screen (after a tap):
        // the key brings it onto the controls instead of doing nothing.
        showReplayControls(kPlayPauseKey);
        return true;
    }
    return false;
}

void ReplayPlayerScreen::handleReplayBack() {
    if (!m_state->isOpen()) {
        return;
    }
    // Back undoes one thing at a time: a step in the options, then a seek in progress, then the
    // page. With a seek under way, the first press cancels it and the second leaves.
    if (m_state->overlay().shown()) {
        m_state->overlay().backInOptionsOverlay();
        return;
    }
    if (m_state->seek().cancelSeek()) {
        return;
    }
    leaveReplay();
}

void ReplayPlayerScreen::leaveReplay() {
    m_frame->leave(QString::fromLatin1(kResult));
}

// ---- lifecycle and release ----

void ReplayPlayerScreen::onLifecycle(AppLifecycleState state) {
    // The live player's rule decides, but only its stopForBackground answer is followed; nothing
    // here resumes the playback when the app returns.
    if (!m_state->isOpen() ||
        liveLifecycleAction(state, false, m_state->engine() != nullptr) != LifecycleAction::stopForBackground) {
        return;
    }
    // Detached, the engine is let go and the rebuild shows the screen without it. In the other
    // cases a pause is enough and the engine is kept.
    if (state == AppLifecycleState::detached) {
        m_state->playback().release();
        rebuild();
        return;
    }
    m_state->playback().pause();
}

void ReplayPlayerScreen::disposeReplay() {
    // Both the route's close hook and the destructor come here; whichever is second finds the
    // state closed and returns.
    if (!m_state->isOpen()) {
        return;
    }
    m_frame->detach();
    m_state->close();
}

// ---- options ----

QList<PlayerOptionGroup> ReplayPlayerScreen::replayOptionGroups() const {
    // The callback runs later and calls the non-const rebuild(), hence the cast. The guarded
    // pointer covers a callback that outlives the screen.
    QPointer self(const_cast<ReplayPlayerScreen*>(this));
    return m_state->choices().optionGroups([self] {
        if (self && self->m_state->isOpen()) {
            self->rebuild();
        }
    });
}

} // namespace kvio

#include "moc_replay_player_screen.cpp"
