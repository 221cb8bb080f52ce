/*
 * Runs the movie and episode player page, tying the parts held by m_state to widgets stacked over
 * the picture. Changes in playback, controls, overlay and resume arrive as signals and mostly end
 * in rebuild(), which derives the layers from the state anew instead of patching them. Handlers
 * therefore change the state first and rebuild after. Focus follows a frame later through
 * afterFrame(), with the state checked again at that point. closeVodPlayer() ends the page, and
 * handlers test isOpen() so that late signals and keys do nothing.
 */
#include "screens/players/vod/vod_player_screen.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "library/playback_progress.h"
#include "screens/players/controls/auto_hiding_controls.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/vod/next_episode_countdown.h"
#include "screens/players/core/playback_choices.h"
#include "screens/players/controls/player_control_bar.h"
#include "screens/players/core/player_engine_host.h"
#include "screens/players/core/player_keymap.h"
#include "screens/players/controls/player_option_groups.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/core/player_screen_frame.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/controls/sleep_timer.h"
#include "screens/players/vod/up_next_card.h"
#include "screens/players/vod/vod_bar_actions.h"
#include "screens/players/vod/vod_playback_rules.h"
#include "screens/players/vod/vod_resume.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/route_view.h"

#include <QApplication>

#include <cmath>

namespace kvio {

namespace {

const QString kPlayPauseKey = QStringLiteral("play_pause_button");
const QString kTimelineKey = QStringLiteral("vod_timeline");
const QString kRetryKey = QStringLiteral("error_retry");
// Must stay the same text as in up_next_card.cpp: the card's button is focused through this key.
const QString kNextNowKey = QStringLiteral("next_now");
const QString kSleepContinueKey = QStringLiteral("sleep_continue");

} // namespace

// m_frame takes its clock from m_state, so m_state has to be declared, and with that built, before
// it. Without a clock the app's own is used; playEpisodeAt() hands its clock on so that the next
// page runs on the same one. The body makes the layers and connects the signals, but playback
// waits for the first showing.
VodPlayerScreen::VodPlayerScreen(VodPlayerArgs args, Clock* clock, QWidget* parent)
    : QWidget(parent),
      m_state(std::make_unique<VodPlayerState>(std::move(args), clock ? *clock : appClock(),
                                               [this](const QString& refocusKey) { revealControls(refocusKey); })),
      m_frame(std::make_unique<PlayerScreenFrame>(
          this, m_state->clock(), QStringLiteral("VOD Player"),
          PlayerFrameHooks{
              .layout = [this] { placeLayers(); },
              .firstShown =
                  [this] {
                      m_layers.screen->setFocus(Qt::OtherFocusReason);
                      startVodPlayback();
                  },
              // The system's back may pop only when nothing lies over the picture.
              .route = {.isOpen = [this] { return m_state->isOpen(); },
                        .blocksPop = [this] { return m_state->isOverlayBlocking() || m_state->seek().isBusy(); },
                        .back = [this] { handleVodBack(); },
                        .close = [this] { closeVodPlayer(); }},
              .lifecycle = [this](AppLifecycleState state) { onVodLifecycleChanged(state); },
              .rawKey = [this](const KitKeyEvent& key) { onVodRawKey(key); },
              .press = [this] { keepControlsUp(*m_state); }})) {
    m_layers = setUpPlayerScreen(this,
                                 {.listener = QStringLiteral("vod-key-listener"),
                                  .screen = QStringLiteral("vod-screen"),
                                  .loadingText = QStringLiteral("common.loading"),
                                  .loadingTextSize = 30,
                                  .loadingGap = 16},
                                 {.back = [this] { handleVodBack(); },
                                  .key = [this](const KitKeyEvent& key) { return handleVodKey(key); },
                                  .tap = [this] { toggleVodControls(); }});
    m_errorLayer = new PlayerMessageLayer(KitIcon::error, 18, QColor(0, 0, 0, 0), m_layers.screen);
    // Hidden explicitly, as child widgets would otherwise appear together with their parent.
    // rebuild() also reads isVisible() to tell whether a layer is newly shown.
    m_errorLayer->hide();
    m_upNext = new UpNextCard(m_layers.screen);
    m_upNext->hide();
    m_sleepLayer = new PlayerMessageLayer(KitIcon::info, 30, QColor(0, 0, 0, 217), m_layers.screen);
    m_sleepLayer->hide();

    FilePlayback& playback = m_state->playback();
    connect(&playback, &FilePlayback::changed, this, [this] { rebuild(); });
    connect(&playback, &FilePlayback::hdrLabelChanged, this, [this] { rebuildBar(); });
    connect(&playback, &FilePlayback::opened, this, [this] { onVodOpened(); });
    connect(&playback, &FilePlayback::failed, this, [this] { onVodFailed(); });
    connect(&playback, &FilePlayback::ended, this, [this] { onVodPlaybackEnded(); });
    PlayerEngineHost& host = playback.host();
    connect(&host, &PlayerEngineHost::tracksChanged, this, [this] { onVodTracksChanged(); });
    // The view goes while the host lets go of its engine. The pointer is cleared because
    // placeLayers() and rebuildVideo() still pass it on afterwards.
    connect(&host, &PlayerEngineHost::releasing, this, [this] {
        delete m_videoView;
        m_videoView = nullptr;
    });
    connect(&host, &PlayerEngineHost::seekBusyChanged, this, [this] { rebuild(); });
    VodResume& resume = m_state->resume();
    resume.setAsk([this](const PlaybackProgress& point) { return askVodResume(point); });
    connect(&resume, &VodResume::changed, this, [this] { rebuild(); });
    connect(&resume, &VodResume::autoContinueDue, this, [this] {
        // Still queued behind another dialog: it waits for the user.
        if (m_resumeClose) {
            // Closing may resume askVodResume(), which clears m_resumeClose; the copy keeps the
            // function alive during its own call. The false it is given means going on from the
            // saved position.
            const ModalClose close = m_resumeClose;
            close(false);
        }
    });
    NextEpisodeCountdown& countdown = m_state->countdown();
    connect(&countdown, &NextEpisodeCountdown::ticked, this, [this] { rebuildUpNext(); });
    // Same way as the card's own button, so a run-out countdown and a press cannot differ.
    connect(&countdown, &NextEpisodeCountdown::due, this, [this] { playEpisodeAt(m_state->args().episodeIndex + 1); });
    connect(&m_state->controls(), &AutoHidingControls::changed, this, [this] { rebuild(); });
    // The focus returns to the screen node when the bar hides, since a hidden button cannot keep
    // it and handleVodKey() tests for focus there.
    connect(&m_state->controls(), &AutoHidingControls::hidden, this,
            [this] { m_layers.screen->setFocus(Qt::OtherFocusReason); });
    connect(&m_state->overlay(), &ControlsOverlayController::changed, this, [this] { rebuild(); });
    // The timer shows among the options, so those are rebuilt without the rest.
    connect(&m_state->sleepTimer(), &SleepTimer::changed, this, [this] { rebuildOptions(); });
    m_state->sleepTimer().setOnExpired([this] { onVodSleepExpired(); });
    // Only the picture fit changes the layers; the rest goes to the engine.
    connect(&m_state->choices(), &PlaybackChoices::changed, this, [this](PlaybackChoices::Choice what) {
        if (what == PlaybackChoices::Choice::aspectMode) {
            rebuild();
        }
    });
}

// Closes a page that is destroyed without having been closed; otherwise the call returns at once.
// It runs in the body, while m_state and m_frame still exist.
VodPlayerScreen::~VodPlayerScreen() {
    closeVodPlayer();
}

QWidget* VodPlayerScreen::optionsLayer() const {
    return m_layers.options;
}

QWidget* VodPlayerScreen::screenNode() const {
    return m_layers.screen;
}

// ---- showing ----

void VodPlayerScreen::placeLayers() {
    // m_videoView is read anew at each call and is null after the host has released its engine.
    placePlayerLayers(this, {m_layers.listener, m_layers.screen, m_videoView, m_layers.loading, m_errorLayer, m_layers.bar,
                             m_layers.options, m_upNext, m_sleepLayer});
}

// ---- start and failures ----

void VodPlayerScreen::startVodPlayback() {
    m_state->playback().start();
}

void VodPlayerScreen::onVodOpened() {
    // Timer and history entry wait for the opened signal, so a start that fails does not get them
    // from here.
    revealControls(kPlayPauseKey);
    m_state->resume().startProgressTimer();
    m_state->resume().recordHistory();
}

void VodPlayerScreen::onVodFailed() {
    // The retry button is made by rebuild(), which may run after this handler, so the focus waits
    // a frame. By then the page may be deleted, closed or free of the error, hence the three
    // checks.
    QPointer self(this);
    afterFrame(this, [self] {
        if (self && self->m_state->isOpen() && self->m_state->playback().errorText()) {
            focusByKey(kRetryKey);
        }
    });
}

// ---- tracks ----

void VodPlayerScreen::onVodTracksChanged() {
    PlayerEngine* engine = m_state->engine();
    if (!m_state->isOpen() || !engine) {
        return;
    }
    // The track rules see the new list first; bar and options are built from the outcome. A second
    // audio track, for one, brings up the audio button here.
    m_state->tracks().onTracks(*engine);
    rebuildBar();
    rebuildOptions();
}

// ---- resume ----

QCoro::Task<bool> VodPlayerScreen::askVodResume(PlaybackProgress point) {
    // Gives true for starting over and false for going on from the saved point. Back, the
    // automatic continue and a page destroyed while waiting also give false.
    QPointer self(this);
    const QString message = translate(u"vod.resume_message", {{"t", formatPlaybackDuration(point.position)}});
    auto builder = [self, message](ModalClose close) -> QWidget* {
        if (self) {
            // Set when the dialog is really built, not when it is queued. That is how the
            // autoContinueDue handler tells an open dialog from a waiting one.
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
        // The note about continuing by itself depends on the moment of building: a key pressed
        // while the dialog was still queued has already cancelled that. onVodRawKey() takes the
        // note away later.
        auto* frame = new DialogFrame({.title = translate(u"player.resume_title"),
                                       .message = message,
                                       .extraText = self && self->m_state->resume().autoPending()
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
    // The page may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self) {
        co_return false;
    }
    // Dropped so that a late autoContinueDue does not call the closer of a finished dialog.
    m_resumeClose = {};
    // A dialog closed without a bool result counts as false, which keeps the saved position.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

// ---- end and next episode ----

void VodPlayerScreen::onVodPlaybackEnded() {
    m_state->resume().clear();
    if (m_state->hasNextEpisode() && readAutoplayNextSetting()) {
        // The options go before the countdown starts, so they do not lie over the picture together
        // with the card.
        m_state->overlay().closeOptionsOverlayQuietly();
        m_state->countdown().start();
        rebuild();
        QPointer self(this);
        // The card has just been shown by rebuild(); its button gets the focus a frame later,
        // unless the countdown was cancelled in between.
        afterFrame(this, [self] {
            if (self && self->m_state->isOpen() && self->m_state->countdown().seconds()) {
                focusByKey(kNextNowKey);
            }
        });
        return;
    }
    revealControls(kPlayPauseKey);
}

void VodPlayerScreen::cancelNextCountdown() {
    // Cancelled before the controls are revealed, because the focus step in revealControls() gives
    // up while the countdown holds a value.
    m_state->countdown().cancel();
    rebuild();
    revealControls(kPlayPauseKey);
}

void VodPlayerScreen::playEpisodeAt(int index) {
    // Callers may pass index plus or minus one unchecked: from episode 0, a step of -1 gives -1
    // and is ignored here. The test for a page already leaving keeps a second press from opening
    // another episode.
    const VodPlayerArgs& args = m_state->args();
    if (!args.episodes || index < 0 || index >= args.episodes->size() || !m_state->isOpen() || m_frame->leaving()) {
        return;
    }
    // Ticking stops first, so the countdown cannot come due during the change. The position is
    // saved while this page still has its playback.
    m_state->countdown().stopTicking();
    m_state->resume().save();
    RouteView* route = m_frame->claimRoute();
    if (!route) {
        return;
    }
    const EpisodePlayEntry& entry = args.episodes->at(index);
    // Filled from this page's arguments while the page still exists; entry is a reference into its
    // list.
    VodPlayerArgs next{entry.item, entry.url, args.episodes, index};
    // In place of this page: the new one goes on top, then this one goes;
    // the window stays full screen across the two.
    AppNavigator* navigator = route->navigator();
    auto* screen = new VodPlayerScreen(std::move(next), &m_state->clock());
    screen->m_frame->fullScreen().takeOverFrom(m_frame->fullScreen());
    navigator->pushRoute(screen, QStringLiteral("VodPlayerScreen"));
    // Kept as the last step: this page may go with its route, so nothing of it is to be used
    // afterwards.
    navigator->removeRoute(route);
}

// ---- controls ----

void VodPlayerScreen::revealControls(const QString& focusKey) {
    if (!m_state->isOpen()) {
        return;
    }
    // The bar is revealed at once, but its button can take the focus only after it has been laid
    // out, so that part waits a frame.
    m_state->controls().reveal();
    QPointer self(this);
    afterFrame(this, [self, focusKey] {
        if (!self) {
            return;
        }
        const VodPlayerState& state = *self->m_state;
        // The error, the sleep prompt and the countdown have buttons of their own that must keep
        // the focus. The same goes for an open options overlay, tested next.
        if (!state.isOpen() || !state.controlsVisible() || !state.playback().started() || state.playback().errorText() ||
            state.sleepPromptShown() || state.countdown().seconds()) {
            return;
        }
        if (!state.overlay().shown()) {
            focusKeyUnlessHeld(focusKey);
        }
    });
}

void VodPlayerScreen::toggleVodControls() {
    // A tap does nothing while something lies over the picture, so the bar does not come and go
    // beneath it.
    if (!m_state->isOpen() || m_state->isOverlayBlocking()) {
        return;
    }
    m_state->controls().toggle();
}

void VodPlayerScreen::pauseVodPlayback() {
    m_state->playback().pause();
}

void VodPlayerScreen::toggleVodPlayPause() {
    if (m_state->playback().playing()) {
        if (PlayerEngine* engine = m_state->engine()) {
            startDetached(engine->pause());
        }
        // Pausing saves the position; starting again has nothing new to save.
        m_state->resume().save();
    } else {
        m_state->playback().play();
    }
    // In both cases the hiding time starts afresh, so the bar stays long enough to show the new
    // state.
    m_state->controls().restartAutoHide();
}

void VodPlayerScreen::onVodRawKey(const KitKeyEvent& key) {
    if (!m_state->isOpen()) {
        return;
    }
    // Presses and repeats keep the controls up; a release does not prolong them.
    if (!key.isRelease()) {
        m_state->controls().keepUp();
    }
    // cancelAuto() stands before the dialog test, so a press also stops the automatic continue
    // when the dialog has not been built yet. The note is removed only if something was cancelled.
    if (key.isPress() && m_state->resume().cancelAuto() && m_resumeDialog) {
        m_resumeDialog->setExtraText(std::nullopt);
    }
}

bool VodPlayerScreen::handleVodKey(const KitKeyEvent& key) {
    // True means the key is used up, false leaves it to others. Media keys come first and work
    // even under an overlay; then keys that merely bring up the bar; seek keys last.
    if (!m_state->isOpen()) {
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
                m_state->playback().play();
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
    const bool blocking = m_state->isOverlayBlocking();
    const bool playable = m_state->playback().started() && !m_state->playback().errorText();
    const bool seekKey = action == PlayerAction::seekBack || action == PlayerAction::seekForward;
    // Seeking needs a started playback without error and nothing lying over it. In other cases a
    // seek key is treated like an ordinary one.
    if (!seekKey || blocking || !playable) {
        const bool back = action == PlayerAction::back;
        // The first press with the bar hidden only brings it up and is not passed on, so it cannot
        // trigger a button the user has not seen. Back is left out and returns false below.
        if (key.isPress() && !back && !m_state->controlsVisible() && !blocking) {
            revealControls(kPlayPauseKey);
            return true;
        }
        if (key.isPress() && !back && !blocking && playable && m_layers.screen->hasFocus()) {
            // The bar shows but the focus sits on the screen (after a tap): onto the controls.
            revealControls(kPlayPauseKey);
            return true;
        }
        return false;
    }
    // A release does not reveal the bar again but still reaches the seek controller, which gets
    // both ends of a held key.
    if (!key.isRelease()) {
        revealControls(kTimelineKey);
    }
    return m_state->seek().handleSeekKey(key);
}

void VodPlayerScreen::handleVodBack() {
    if (!m_state->isOpen()) {
        return;
    }
    // The same two conditions as in blocksPop above; they must stay equal, or the system's back
    // and this one would disagree on when the page goes.
    if (!m_state->isOverlayBlocking() && !m_state->seek().isBusy()) {
        leaveVod();
        return;
    }
    // One thing is undone per press, in this order. With the options open during a seek, Back goes
    // to the options first, and the seek is cancelled only once they are closed.
    if (m_state->countdown().seconds()) {
        cancelNextCountdown();
    } else if (m_state->sleepPromptShown()) {
        continueAfterSleep();
    } else if (m_state->overlay().shown()) {
        m_state->overlay().backInOptionsOverlay();
    } else {
        m_state->seek().cancelSeek();
    }
}

void VodPlayerScreen::leaveVod() {
    m_frame->leave();
}

// ---- sleep ----

void VodPlayerScreen::onVodSleepExpired() {
    if (!m_state->isOpen()) {
        return;
    }
    // Paused and saved before the prompt appears, so the position is kept even if nobody answers
    // it.
    pauseVodPlayback();
    m_state->resume().save();
    m_state->overlay().closeOptionsOverlayQuietly();
    // Set before rebuild(), which shows the sleep layer from this flag and makes the button
    // focused a frame later.
    m_state->setSleepPromptShown(true);
    rebuild();
    QPointer self(this);
    afterFrame(this, [self] {
        if (self && self->m_state->isOpen() && self->m_state->sleepPromptShown()) {
            focusByKey(kSleepContinueKey);
        }
    });
}

void VodPlayerScreen::continueAfterSleep() {
    // Cleared before revealControls(), whose focus step gives up while the prompt is shown.
    m_state->setSleepPromptShown(false);
    rebuild();
    m_state->playback().play();
    revealControls(kPlayPauseKey);
}

// ---- lifecycle and close ----

void VodPlayerScreen::onVodLifecycleChanged(AppLifecycleState state) {
    if (!m_state->isOpen()) {
        return;
    }
    // Saved here because the app may be ended in the background without coming back. Coming back
    // does not start playback by itself; that is left to the user.
    if (state == AppLifecycleState::paused || state == AppLifecycleState::detached) {
        pauseVodPlayback();
        m_state->resume().save();
    } else if (state == AppLifecycleState::resumed) {
        // Shown again, and the layers re-read after the time away.
        m_state->controls().reveal();
        rebuild();
    }
}

void VodPlayerScreen::closeVodPlayer() {
    if (!m_state->isOpen()) {
        return;
    }
    // The frame's hooks read m_state, so the frame is detached before the state closes. The test
    // above lets both the close hook and the destructor call this.
    m_frame->detach();
    m_state->closeVod();
}

// ---- layers ----

void VodPlayerScreen::rebuild() {
    // May be called at any time and repeatedly: message layers get new content only when they
    // appear or their text changes, the rest is set again from the state.
    if (!m_state->isOpen()) {
        return;
    }
    const VodPlayerState& state = *m_state;
    rebuildVideo();
    m_layers.loading->showLoading(state.showsLoading(), state.showsLoadingText());

    auto* error = static_cast<PlayerMessageLayer*>(m_errorLayer);
    const std::optional<QString>& errorText = state.playback().errorText();
    // An error gives way to a blocking overlay and returns with the rebuild after that closes.
    const bool showsError = errorText && !state.isOverlayBlocking();
    // Making the button anew on each rebuild would take the focus from it, so it is replaced only
    // for a newly shown layer or a different text.
    if (showsError && (!m_errorLayer->isVisible() || error->text() != *errorText)) {
        QPointer self(this);
        // A final error cannot be retried, so its button leaves the page; otherwise it starts
        // playback again. The value is captured, so label and action stay a pair.
        const bool final = state.playback().errorFinal();
        error->setMessage(*errorText,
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
    // Comes after the test above, which needs the visibility from before this rebuild.
    m_errorLayer->setVisible(showsError);

    rebuildBar();
    rebuildOptions();
    rebuildUpNext();

    auto* sleep = static_cast<PlayerMessageLayer*>(m_sleepLayer);
    // Filled at the moment it appears; later rebuilds leave the focused button alone.
    if (state.sleepPromptShown() && !m_sleepLayer->isVisible()) {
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
    m_sleepLayer->setVisible(state.sleepPromptShown());
    // Raised in list order, so the last visible one ends on top: the sleep prompt over the card,
    // the card over the options, the options over the error.
    for (QWidget* layer : {m_errorLayer, static_cast<QWidget*>(m_layers.options), m_upNext, m_sleepLayer}) {
        if (layer->isVisible()) {
            layer->raise();
        }
    }
    // With the bar hidden and no widget focused, keys would reach nobody. The screen node takes
    // the focus, so that Back and the other keys still work.
    if ((m_layers.options->isVisible() || state.sleepPromptShown() || state.countdown().seconds()) &&
        m_layers.bar->isVisible() == false && !m_layers.screen->hasFocus() && !QApplication::focusWidget()) {
        m_layers.screen->setFocus(Qt::OtherFocusReason);
    }
    // After rebuildVideo() and the bar, so a video view made in this pass gets its place too.
    placeLayers();
    emit rebuilt();
}

void VodPlayerScreen::rebuildVideo() {
    // Nothing to show the picture in while the page has no size.
    PlayerEngine* engine = width() > 0 && height() > 0 ? m_state->engine() : nullptr;
    // The bar's height counts only while the bar shows: 215.6 gives 216, a hidden bar gives 0.
    const int inset = m_state->showsControlBar() ? int(std::lround(m_controlBarHeight)) : 0;
    syncPlayerVideoView(engine, m_videoView, m_state->choices().aspectMode(), inset, m_layers.screen);
}

void VodPlayerScreen::rebuildBar() {
    if (!m_state->isOpen()) {
        return;
    }
    // Past this point an engine is required, since the actions below read its tracks.
    if (!m_state->showsControlBar()) {
        m_layers.bar->hide();
        return;
    }
    const auto [title, second] = vodBarTitles(m_state->args().item);
    PlayerControlBarInputs inputs;
    inputs.title = title;
    inputs.secondLine = second;
    inputs.hdrLabel = m_state->playback().hdrLabel();
    inputs.seekController = &m_state->seek();
    inputs.playing = m_state->playback().playing();
    inputs.backAction = [this] { leaveVod(); };
    inputs.playPauseAction = [this] { toggleVodPlayPause(); };
    QPointer self(this);
    inputs.actions = buildVodBarActions(VodBarActionInputs{
        m_state->engine()->tracks(), m_state->hasPreviousEpisode(), m_state->hasNextEpisode(),
        [self](const std::optional<QString>& group, const QString& key) {
            if (self && self->m_state->isOpen()) {
                // Hiding is called off before the overlay opens, so the bar does not vanish while
                // the user is in the options.
                self->m_state->controls().cancelAutoHide();
                self->m_state->overlay().showOptionsOverlay(group, key);
            }
        },
        [self](int step) {
            if (self) {
                // The step is added to the index at the press; playEpisodeAt() ignores a result
                // outside the list.
                self->playEpisodeAt(self->m_state->args().episodeIndex + step);
            }
        }});
    inputs.focusKeys = vodBarFocusKeys();
    // The callback fits the picture to m_controlBarHeight. It calls rebuildVideo() and not
    // rebuild(), which would come back here and build the bar again.
    finishPlayerBarInputs(inputs, m_state->overlay(), this, m_controlBarHeight, [this] {
        if (m_state->isOpen()) {
            rebuildVideo();
        }
    });
    presentPlayerBar(*m_layers.bar, std::move(inputs), this);
}

QList<PlayerOptionGroup> VodPlayerScreen::buildVodOptionGroups() const {
    if (!m_state->engine()) {
        return {};
    }
    // The choices made here run after this const method has returned and change the page, hence
    // the cast. The QPointer covers a page deleted in the meantime.
    QPointer self(const_cast<VodPlayerScreen*>(this));
    const auto changed = [self] {
        if (self && self->m_state->isOpen()) {
            self->rebuildOptions();
        }
    };
    // The playback choices come first and the sleep timer last. Both get the same callback, which
    // rebuilds the options to show the new selection.
    QList<PlayerOptionGroup> groups = m_state->choices().optionGroups(changed);
    groups << buildSleepOptionGroup(&m_state->sleepTimer(), changed);
    // A subtitle picked from the menu is also reported to tracks(), which onVodTracksChanged()
    // calls on for new track lists.
    return wrapSubtitleChoices(std::move(groups), [self] {
        if (self) {
            self->m_state->tracks().noteSubtitleChosen();
        }
    });
}

void VodPlayerScreen::rebuildOptions() {
    if (!m_state->isOpen()) {
        return;
    }
    // Without an engine the options are not shown even if the overlay is open, as there would be
    // no groups to list.
    presentPlayerOptions(*m_layers.options, m_state->overlay(),
                         m_state->overlay().shown() && m_state->engine(), [this] { return buildVodOptionGroups(); },
                         m_layers.screen);
}

void VodPlayerScreen::rebuildUpNext() {
    if (!m_state->isOpen()) {
        return;
    }
    auto* card = static_cast<UpNextCard*>(m_upNext);
    const VodPlayerArgs& args = m_state->args();
    // seconds() is an optional, so a value of 0 still shows the card. hasNextEpisode() keeps the
    // index plus one used below inside the list.
    const bool shows = m_state->countdown().seconds() && m_state->hasNextEpisode();
    if (shows) {
        QPointer self(this);
        // Called before the card is made visible, so a first showing jumps to its size; later
        // ticks find it visible and let it move.
        card->setContent(*m_state->countdown().seconds(), upNextLine(args.episodes->at(args.episodeIndex + 1).item),
                         [self] {
                             if (self) {
                                 self->playEpisodeAt(self->m_state->args().episodeIndex + 1);
                             }
                         },
                         [self] {
                             if (self) {
                                 self->cancelNextCountdown();
                             }
                         });
    }
    // Acts on a change only; otherwise the fade would start again with each tick.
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
    // Gives null when the widget has no navigator; nothing is created in that case.
    AppNavigator* navigator = navigatorOf(from);
    if (!navigator) {
        return nullptr;
    }
    // The request's queue and index become the episode list and the place in it. Without a list,
    // playEpisodeAt() refuses any step.
    VodPlayerArgs args{request.item, request.url, request.queue, request.index};
    return navigator->pushRoute(new VodPlayerScreen(std::move(args)), QStringLiteral("VodPlayerScreen"));
}

} // namespace kvio

#include "moc_vod_player_screen.cpp"
