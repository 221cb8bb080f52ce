/*
 * Stacks the layers of the live player over a black background and routes keys, focus and back
 * presses between them and the LivePlayerState it owns. Change signals from the state, its
 * controls, the options sheet and the guide panels all end in rebuild(), while a newly attached
 * engine brings its own video view. The first show takes the focus and hooks the screen into its
 * route. Leaving takes the route out of the navigator, and teardown then closes the state once,
 * whether the route's result or the destructor gets there first.
 */
#include "screens/players/live/live_player_screen.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "player/player_engine.h"
#include "player/video_surface.h"
#include "screens/players/controls/player_options_controller.h"
#include "screens/players/controls/player_options_panel.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/live/live_guide_layer.h"
#include "screens/players/live/live_guide_panels.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/live/live_options_sheet.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_player_overlay.h"
#include "screens/players/live/live_sidebar_layer.h"
#include "screens/players/live/live_status_layer.h"
#include "screens/players/live/live_video_placeholder.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/route_view.h"
#include "ui_kit/toast.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace kvio {

LivePlayerScreen::LivePlayerScreen(LivePlayerArgs args, Clock* clock, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<LivePlayerState>(args, clock)) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);

    // Parentage matters here: park sits inside the key listener and the picture layers inside
    // park. Qt stacks siblings in creation order, so the placeholder lies lowest, then the status,
    // the overlay and the guide.
    m_layers.keyListener = new LiveKeyNode(QStringLiteral("key-listener"), this);
    m_layers.keyListener->setHandler([this](const KitKeyEvent& key) { return onLivePlayerKey(key); });
    m_layers.park = new LiveKeyNode(QStringLiteral("live-park"), m_layers.keyListener);
    m_layers.park->setHandler([this](const KitKeyEvent& key) { return onParkedKey(key); });
    m_layers.park->setOnTap([this] { onLiveVideoTap(); });
    m_layers.placeholder = new LiveVideoPlaceholder(m_layers.park);
    m_layers.status = new LiveStatusLayer(m_layers.park);
    m_layers.status->setRetryActions([this] { retryLiveFromButton(); },
                                     [this](const QString& direction) { return onRetryButtonDirection(direction); });
    m_layers.overlay = new LivePlayerOverlay(m_layers.park);

    // The guide of the playing channel and its panels over the picture.
    m_guidePanels = new LiveGuidePanels(*this, *m_state, args.catalog, this);
    m_layers.guide = new LiveGuideLayer(*m_guidePanels, m_layers.park);
    connect(m_guidePanels, &LiveGuidePanels::changed, this, [this] { rebuild(); });
    // The loader holds a guarded pointer to the panels, so a call after they are gone does
    // nothing.
    m_state->setGuideLoader([panels = QPointer(m_guidePanels)](LivePlayerState&) {
        if (panels) {
            panels->loadLivePlayerGuide();
        }
    });

    m_state->channelList()->setHostWidget(this);

    // Connected before start(), so that a signal emitted while starting, such as engineAttached,
    // is not lost.
    connectState();
    m_hardwareKeys = std::make_unique<LiveHardwareKeyFilter>([this](const KitKeyEvent& key) { onLiveHardwareKey(key); });
    m_state->start();
}

LivePlayerScreen::~LivePlayerScreen() {
    disposeLivePlayerScreen();
}

void LivePlayerScreen::connectState() {
    LivePlayerControls& controls = m_state->controls();
    connect(m_state.get(), &LivePlayerState::changed, this, [this] { rebuild(); });
    connect(&controls, &LivePlayerControls::changed, this, [this] { rebuild(); });
    connect(m_state.get(), &LivePlayerState::toastRequested, this,
            [this](const QString& text, KitIcon icon) { showLivePlayerToast(text, icon); });
    connect(m_state.get(), &LivePlayerState::playbackFailed, this, [this] { noteFocusOnFailure(); });
    connect(&m_state->playback(), &LivePlayback::engineAttached, this,
            [this](PlayerEngine* engine) { showEngine(engine); });
    connect(&controls, &LivePlayerControls::focusRequested, this, [this](const QString& key) { focusKeyNow(key); });
    LiveOptionsSheet& options = m_state->options();
    connect(&options, &LiveOptionsSheet::changed, this, [this] { rebuild(); });
    connect(&options, &LiveOptionsSheet::focusRequested, this, [this](const QString& key) { focusKeyNow(key); });
    connect(&controls, &LivePlayerControls::hiding, this, [this] { parkBeforeControlsHide(); });
    // A focused retry button keeps the focus; with any other key, or none at all, the focus goes
    // to the sidebar button.
    connect(&controls, &LivePlayerControls::firstFocusDue, this, [this] {
        if (focusedKey() != u"playback_retry") {
            focusKeyNow(QStringLiteral("sidebar_toggle"));
        }
    });
}

// ---- showing, layout ----

void LivePlayerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeLayers();
    // Qt sends a show event again after each hide, but the focus, the pop guard and the waiting
    // coroutine must be set up only once.
    if (m_firstShown) {
        return;
    }
    m_firstShown = true;
    m_layers.keyListener->setFocus(Qt::OtherFocusReason);
    // A system back request that the route refuses runs the back order.
    if (auto* route = findAncestor<RouteView>(this)) {
        m_route = route;
        QPointer self(this);
        // The guard answers true whatever the back press did, even if it only closed a panel;
        // false comes only once the screen is gone.
        route->addPopGuard(this, [self] {
            if (!self) {
                return false;
            }
            self->handleLivePlayerBack();
            return true;
        });
        startDetached(closeWithRoute(route));
    }
}

QCoro::Task<> LivePlayerScreen::closeWithRoute(QPointer<RouteView> route) {
    // The screen can be destroyed while the coroutine is suspended, so it is held weakly and
    // tested again after the wait.
    QPointer self(this);
    // Teardown runs when the route is popped, before the widgets go.
    co_await route->result();
    if (self) {
        self->disposeLivePlayerScreen();
    }
}

void LivePlayerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

// Gives each layer the full size of the screen and skips those that are null, such as the video
// before an engine is attached. Code that creates a layer has to call this again, as showEngine()
// does, since no resize event follows.
void LivePlayerScreen::placeLayers() {
    const QRect all(QPoint(0, 0), size());
    m_layers.keyListener->setGeometry(all);
    m_layers.park->setGeometry(all);
    for (QWidget* layer : {m_layers.video, static_cast<QWidget*>(m_layers.placeholder),
                           static_cast<QWidget*>(m_layers.status), static_cast<QWidget*>(m_layers.overlay),
                           static_cast<QWidget*>(m_layers.sidebar), static_cast<QWidget*>(m_layers.guide)}) {
        if (layer) {
            layer->setGeometry(all);
        }
    }
    // The sheet stays clear of the overlay's bottom bar while the controls show.
    if (m_layers.optionsTrap) {
        // With a view 720 high and an inset of 150.4, the sheet gets 570. The inset is capped at
        // the view's height, so a view 100 high leaves 0 and not a negative height.
        const int inset = m_state->controls().visible() ? int(std::lround(m_optionsBottomInset)) : 0;
        m_layers.optionsTrap->setGeometry(all.adjusted(0, 0, 0, -std::min(inset, all.height())));
        // The sheet is a child of its trap, so its box starts at 0,0 in the trap's own
        // coordinates.
        m_layers.options->setGeometry(QRect(QPoint(0, 0), m_layers.optionsTrap->size()));
    }
    if (m_layers.sleepTrap) {
        m_layers.sleepTrap->setGeometry(all);
        m_layers.sleepPrompt->setGeometry(all);
    }
}

// Replaces the video view when the engine changes; the same engine again keeps its view, so the
// picture is not interrupted.
void LivePlayerScreen::showEngine(PlayerEngine* engine) {
    if (m_videoEngine == engine) {
        return;
    }
    delete m_layers.video;
    const LiveAspectLook look = liveAspectLook(m_state->aspectRatio());
    m_layers.video = engine->videoView(look.fit, 0, look.zoom, m_layers.park);
    m_videoEngine = engine;
    // Another stream brings other tracks: the sheet's groups follow them.
    connect(engine, &PlayerEngine::tracksChanged, this, [this] { rebuild(); });
    // Also hands over the natural size, which videoView() was not given.
    applyPictureMode();
    // Clicks pass through the picture to park, whose tap handler deals with them.
    m_layers.video->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_layers.video->setFocusPolicy(Qt::NoFocus);
    // As park's newest child the view would cover the other layers, so it goes to the bottom of
    // the stack.
    m_layers.video->lower();
    m_layers.video->show();
    m_layers.status->setOverPicture(true);
    placeLayers();
}

// The view draws the state's mode; changed in place, the picture keeps playing.
void LivePlayerScreen::applyPictureMode() {
    // The cast yields null both before a view exists and for a view without this interface; the
    // mode is then left alone.
    auto* surface = dynamic_cast<VideoSurfaceState*>(m_layers.video);
    if (!surface) {
        return;
    }
    const LiveAspectLook look = liveAspectLook(m_state->aspectRatio());
    surface->setFit(look.fit);
    surface->setZoom(look.zoom);
    surface->setNaturalSize(look.naturalSize);
}

// ---- focus ----

void LivePlayerScreen::noteFocusOnFailure() {
    m_state->controls().noteFocusOnFailure(m_layers.park->hasFocus(), focusedKey());
}

// Moves the focus to park before the controls vanish, as Qt would otherwise pick another widget
// once the focused one is hidden. An open panel keeps its focus, and so does a tile that is not
// one of the controls.
void LivePlayerScreen::parkBeforeControlsHide() {
    const std::optional<QString> key = focusedKey();
    if ((!key || isLiveControlKey(*key)) && !m_state->controls().anyPanelOpen()) {
        m_layers.park->setFocus(Qt::OtherFocusReason);
    }
}

void LivePlayerScreen::focusKeyNow(const QString& key) {
    focusByKey(key);
}

// Empty when the focus is outside this screen or on a widget that belongs to no tile, such as park
// itself.
std::optional<QString> LivePlayerScreen::focusedKey() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus)) {
        return std::nullopt;
    }
    if (auto* tile = findAncestor<FocusTile>(focus)) {
        return tile->focusKey();
    }
    return std::nullopt;
}

void LivePlayerScreen::showLivePlayerToast(const QString& text, KitIcon icon) {
    showToast(text, icon == KitIcon::error ? KvToastTone::error : KvToastTone::info, icon, this,
              KvToastPlacement::middle);
}

// ---- back and leaving ----

void LivePlayerScreen::handleLivePlayerBack() {
    // One press takes one step: each branch that handles it returns, and the player is left only
    // when nothing was open to close.
    if (m_state->isClosed() || m_guidePanels->handleBack()) {
        return;
    }
    // Innermost first: the sleep prompt plays again; the sheet closes its open group, then itself.
    LivePlayerControls& controls = m_state->controls();
    LiveOptionsSheet& options = m_state->options();
    if (controls.panelOpen(LivePanel::sleepPrompt)) {
        options.continueAfterSleep();
        return;
    }
    if (controls.panelOpen(LivePanel::options)) {
        if (!dismissOptionsSheet(options.controller())) {
            options.close();
        }
        return;
    }
    if (controls.closeInnermostPanel()) {
        return;
    }
    leavePlayer();
}

void LivePlayerScreen::leavePlayer() {
    RouteView* route = m_route;
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    // Without a route, or with nothing to pop to, the screen stays. m_leaving stops a second back
    // press from removing the route twice.
    if (m_leaving || !navigator || !navigator->canPop() || route->isPopped()) {
        return;
    }
    m_leaving = true;
    debugLog(QStringLiteral("\U0001F519 Navigating back - disposing player"));
    m_state->playback().pauseOwnPicture();
    // The guard goes first, so that removing the route cannot run the back order again.
    route->removePopGuard(this);
    navigator->removeRoute(route);
}

void LivePlayerScreen::disposeLivePlayerScreen() {
    if (m_state->isClosed()) {
        return;
    }
    // The key filter is dropped before the state closes, so no hardware key reaches a closed
    // state.
    m_hardwareKeys.reset();
    m_state->close();
}

} // namespace kvio

#include "moc_live_player_screen.cpp"
