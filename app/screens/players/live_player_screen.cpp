/*
 * Runs the full-screen live player: it opens the stream, reacts to session and engine changes, and
 * moves focus between controls, panels and the retry button. Playback uses either the session lent
 * by the preview or one the screen owns, and session() and engine() hide the difference. State
 * changes go into members, followed by rebuild(); focus moves usually wait one frame so that they
 * meet the rebuilt widgets. Timers and callbacks test m_closed, which disposeLivePlayerScreen()
 * sets first. Teardown returns a lent session to its former listener and disposes an owned one.
 */
#include "screens/players/live_player_screen.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/redactor.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "player/stream_origin_resolver.h"
#include "screens/live/live_rows.h"
#include "screens/live/preview_player.h"
#include "screens/players/live_player_channel_list.h"
#include "screens/players/live_sidebar_layer.h"
#include "screens/players/live_key_node.h"
#include "screens/players/live_player_overlay.h"
#include "screens/players/live_status_layer.h"
#include "screens/players/live_video_placeholder.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/route_view.h"
#include "ui_kit/toast.h"

#include <QApplication>
#include <QUrl>

namespace kvio {

namespace {

// These keys count as part of the controls: focus on one of them is parked when the controls hide,
// and one of them can be the place the retry button returns to.
const QStringList& controlKeySet() {
    static const QStringList keys{"back_button",        "sidebar_toggle",      "epg_more_button",
                                  "live_ctl_favorite",  "live_ctl_audio",      "live_ctl_subtitles",
                                  "aspect_ratio_button", "options_button",     "last_channel_button",
                                  "live_ctl_ch_down",   "live_ctl_ch_up"};
    return keys;
}

// Takes the session by value, so the coroutine frame owns it until the awaited disposal has
// finished, even when the screen has gone by then.
QCoro::Task<> disposeOwnedSession(std::unique_ptr<PlaybackSession> session) {
    co_await session->disposePlaybackSession();
}

Qt::AspectRatioMode fitOf(AspectRatioMode mode) {
    switch (mode) {
    case AspectRatioMode::stretch:
        return Qt::IgnoreAspectRatio;
    case AspectRatioMode::fill:
        return Qt::KeepAspectRatioByExpanding;
    // original, fit and zoom share this mode; attachEngine() sets zoom apart by passing a factor
    // of 1.2.
    default:
        return Qt::KeepAspectRatio;
    }
}

} // namespace

AspectRatioMode liveAspectRatioFromSetting() {
    const QString name = effectiveLiveAspectRatio();
    if (name == u"original") {
        return AspectRatioMode::original;
    }
    if (name == u"fit") {
        return AspectRatioMode::fit;
    }
    if (name == u"fill") {
        return AspectRatioMode::fill;
    }
    if (name == u"zoom") {
        return AspectRatioMode::zoom;
    }
    // "stretch" and any name not listed above end here.
    return AspectRatioMode::stretch;
}

LifecycleAction liveLifecycleAction(AppLifecycleState state, bool stoppedForBackground, bool hasEngine) {
    switch (state) {
    case AppLifecycleState::resumed:
        // Coming back restarts playback only if this screen stopped it. A resume without an
        // earlier stop leaves the running stream alone.
        return stoppedForBackground ? LifecycleAction::resumePlayback : LifecycleAction::none;
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
        return hasEngine ? LifecycleAction::stopForBackground : LifecycleAction::none;
    case AppLifecycleState::inactive:
    case AppLifecycleState::hidden:
        break;
    }
    return LifecycleAction::none;
}

bool LivePlayerScreen::isControlKey(const QString& key) {
    return controlKeySet().contains(key);
}

LivePlayerScreen::LivePlayerScreen(LivePlayerArgs args, Clock* clock, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)), m_clock(clock ? *clock : appClock()) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    m_livePlayerClock = [] { return appClock().now(); };
    m_preview = m_args.preview;
    m_aspectRatio = liveAspectRatioFromSetting();
    m_channel = m_args.item;
    m_streamUrl = m_args.streamUrl;

    m_keyListener = new LiveKeyNode(QStringLiteral("key-listener"), this);
    m_keyListener->setHandler([this](const KitKeyEvent& key) { return onLivePlayerKey(key); });
    m_park = new LiveKeyNode(QStringLiteral("live-park"), m_keyListener);
    m_park->setHandler([this](const KitKeyEvent& key) { return onParkedKey(key); });
    m_park->setOnTap([this] { onLiveVideoTap(); });
    // Siblings stack in creation order, so the status box lies over the placeholder and the
    // overlay over both. attachEngine() later puts the video view beneath them with lower().
    m_placeholder = new LiveVideoPlaceholder(m_park);
    m_statusLayer = new LiveStatusLayer(m_park);
    m_statusLayer->setRetryActions([this] { retryLiveFromButton(); },
                                   [this](const QString& direction) { return onRetryButtonDirection(direction); });
    m_overlay = new LivePlayerOverlay(m_park);

    LivePlayerChannelListInputs listInputs;
    listInputs.channel = m_channel;
    listInputs.streamUrl = m_streamUrl;
    listInputs.categories = m_args.categories;
    listInputs.categoryId = m_args.initialCategoryId;
    listInputs.loadCategoryChannels = m_args.loadCategoryRows;
    listInputs.favorites = m_args.favorites;
    listInputs.catalogue = m_args.catalog;
    m_channels = new LivePlayerChannelList(std::move(listInputs), &m_clock, this);
    m_channels->setHostWidget(this);
    m_channels->setPlayerToastHook([this](const QString& text, KitIcon icon) { showLivePlayerToast(text, icon); });
    connect(m_channels, &LivePlayerChannelList::channelsChanged, this, [this] { rebuild(); });
    connect(m_channels, &LivePlayerChannelList::favoriteIdsChanged, this, [this] { rebuild(); });
    connect(m_channels, &LivePlayerChannelList::channelSwitched, this,
            [this](const LiveFocusKey& key) { onChannelSwitched(key); });
    connect(m_channels, &LivePlayerChannelList::playingChannelChosen, this,
            [this](const LiveFocusKey& key) { onPlayingChannelChosen(key); });

    // Comes last because start-up uses the channel list and layers created above.
    initLivePlayerScreen();
}

LivePlayerScreen::~LivePlayerScreen() {
    // Does nothing if closing the route has already torn the screen down. Otherwise the child
    // widgets still exist here, since QWidget deletes them after this body, so m_channels can
    // still be closed.
    disposeLivePlayerScreen();
}

// ---- start-up ----

void LivePlayerScreen::initLivePlayerScreen() {
    m_hardwareKeys = std::make_unique<LiveHardwareKeyFilter>([this](const KitKeyEvent& key) { onLiveHardwareKey(key); });
    m_lifecycle = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                          [this](AppLifecycleState state) { onLiveLifecycleChanged(state); });
    afterFrame(this, [this] { enterLivePlayerFullscreen(); });
    // Only the host: the address carries the line's credentials.
    debugLog(QStringLiteral("\U0001F310 Pre-warming connection to: ") + QUrl(m_streamUrl).host());
    // The handle is kept so that teardown can cancel an opening that has not begun. The channel
    // list and the guide do not wait for this delay.
    m_startTimer = m_clock.after(kStartDelay, [this] { startLivePlayback(); });
    m_channels->start();
    loadLivePlayerGuide();
    m_guideRefreshTimer = m_clock.every(kGuideRefresh, [this] {
        if (!m_closed) {
            loadLivePlayerGuide();
        }
    });
    m_panelRefreshTimer = m_clock.every(kPanelRefresh, [this] {
        // Rebuilds on a timer only while controls or a panel are on screen; a bare picture has
        // nothing here to refresh.
        if (!m_closed && (anyPanelOpen() || m_controlsVisible)) {
            rebuild();
        }
    });
    afterFrame(this, [this] {
        m_firstFocusTimer = m_clock.after(kFirstFocusDelay, [this] {
            // A stream that failed at once keeps the focus on its retry button.
            if (!m_closed && m_controlsVisible && focusedKey() != u"playback_retry") {
                focusKeyNow(QStringLiteral("sidebar_toggle"));
            }
        });
    });
    restartLiveControlsHideTimer();
    rebuild();
}

void LivePlayerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeLayers();
    // Qt sends a show event each time the widget is shown again, but focus, pop guard and route
    // watcher must be set up once.
    if (m_firstShown) {
        return;
    }
    m_firstShown = true;
    m_keyListener->setFocus(Qt::OtherFocusReason);
    // A system back request that the route refuses runs the back order.
    if (auto* route = findAncestor<RouteView>(this)) {
        m_route = route;
        QPointer self(this);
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

// The coroutine can outlast the screen, so the guarded pointer is taken before the wait and tested
// after it.
QCoro::Task<> LivePlayerScreen::closeWithRoute(QPointer<RouteView> route) {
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

void LivePlayerScreen::placeLayers() {
    const QRect all(QPoint(0, 0), size());
    m_keyListener->setGeometry(all);
    m_park->setGeometry(all);
    // The video view does not exist until an engine is attached, and other layers may be absent
    // too, hence the null test in the loop.
    for (QWidget* layer : {m_videoView, static_cast<QWidget*>(m_placeholder), static_cast<QWidget*>(m_statusLayer),
                           static_cast<QWidget*>(m_overlay), static_cast<QWidget*>(m_sidebarLayer)}) {
        if (layer) {
            layer->setGeometry(all);
        }
    }
}

// ---- playback ----

PlaybackSession* LivePlayerScreen::session() const {
    // The tab may dispose its preview session while it is lent here.
    return m_session && !m_session->isDisposed() ? m_session.data() : nullptr;
}

// Returns null when the session or its engine is missing or disposed, so callers need this one
// test before using the engine. Ask again after a wait instead of keeping the pointer.
PlayerEngine* LivePlayerScreen::engine() const {
    PlaybackSession* s = session();
    return s && s->engine() && !s->engine()->isDisposed() ? s->engine() : nullptr;
}

bool LivePlayerScreen::borrowsPreview() const {
    return m_preview && m_session && m_session == m_preview->session();
}

void LivePlayerScreen::startLivePlayback() {
    if (m_closed) {
        return;
    }
    m_busy = true;
    // An address holding the word "null" is treated like an empty one: the user gets a message and
    // no session is created.
    if (m_streamUrl.isEmpty() || m_streamUrl == u"null") {
        m_busy = false;
        showLivePlayerToast(translate(u"player.no_url"), KitIcon::error);
        rebuild();
        return;
    }
    rebuild();
    startDetached(openLivePlayback());
}

// Chooses the session in a fixed order: one already held is reused, else the preview's is
// borrowed, else one is created. A channel switch or a return from the background therefore
// normally skips both blocks and just plays m_streamUrl on the held session.
QCoro::Task<> LivePlayerScreen::openLivePlayback() {
    QPointer self(this);
    // The session may report after the screen has gone, so the listener holds a guarded pointer
    // and drops such reports.
    const auto listener = [self](const LivePlaybackStatus& status) {
        if (self) {
            self->onLiveSessionStatus(status);
        }
    };
    try {
        if (!session() && m_preview && !m_preview->stopped()) {
            PlaybackSession* lent = m_preview->session();
            if (lent && !lent->isDisposed()) {
                m_session = lent;
                // The preview's own listener is saved before it is replaced;
                // forceStopLivePlayback() puts it back.
                m_previewStatusListener = lent->statusListener();
                lent->setStatusListener(listener);
                m_listenerInstalled = true;
                lent->engine()->setVolume(m_volume);
                attachEngine(lent->engine());
                // Feeds in the status the session already has, so the screen does not show a stale
                // phase until the next change.
                onLiveSessionStatus(lent->status());
                // A suspended session is not playing even if the address matches, so it goes on to
                // the open call below, as does a preview of another channel.
                if (lent->requestedUrl() == m_streamUrl && lent->status().phase != LivePlaybackPhase::suspended) {
                    // The preview already plays this channel: no second open.
                    co_return;
                }
            }
        }
        if (!session() && !m_ownSession) {
            std::unique_ptr<PlayerEngine> made = createPlayerEngine(playerEnvironment());
            // Volume and subtitle style are set while this function still owns the engine, before
            // std::move hands it to the session.
            made->setVolume(m_volume);
            made->setSubtitleStyle(PlayerEngine::subtitleScaleFor(std::nullopt));
            m_ownSession = std::make_unique<PlaybackSession>(std::move(made), StreamOriginResolver::instance(), &sendPlaybackEventToDiagnostics, listener);
            m_session = m_ownSession.get();
            attachEngine(m_session->engine());
        }
        PlaybackSession* current = session();
        if (!current || m_closed) {
            co_return;
        }
        co_await current->playSessionStream(m_streamUrl);
    } catch (...) {
        debugLog(QStringLiteral("\u274C Error initializing live player: ") +
                 redactSecrets(errorText(std::current_exception())));
        // The awaited call can fail after the screen was destroyed, so self is tested before any
        // member is touched.
        if (self && !self->m_closed) {
            self->m_busy = false;
            self->m_shownPlaying = false;
            self->rebuild();
        }
    }
}

void LivePlayerScreen::attachEngine(PlayerEngine* engine) {
    // Drops the former connection first; otherwise attaching the same engine twice would deliver
    // each state change twice.
    disconnect(m_engineListener);
    if (!engine) {
        return;
    }
    m_engineListener = connect(engine, &PlayerEngine::stateChanged, this, [this] { onLiveEngineStateChanged(); });
    // The view belongs to one engine, so it is rebuilt only when the engine differs. Attaching the
    // same engine again keeps the picture and renews just the connection.
    if (m_videoEngine != engine) {
        delete m_videoView;
        const double zoom = m_aspectRatio == AspectRatioMode::zoom ? 1.2 : 1.0;
        m_videoView = engine->videoView(fitOf(m_aspectRatio), 0, zoom, m_park);
        m_videoEngine = engine;
        m_videoView->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_videoView->setFocusPolicy(Qt::NoFocus);
        // A new child widget starts on top of its siblings and would cover the status box and the
        // overlay. It also needs show(), because Qt does not show children added to a visible
        // parent by itself.
        m_videoView->lower();
        m_videoView->show();
        placeLayers();
    }
}

void LivePlayerScreen::onLiveSessionStatus(const LivePlaybackStatus& status) {
    if (m_closed) {
        return;
    }
    // Must be read before m_status is overwritten, since the failure branch needs to know whether
    // the failure is new.
    const LivePlaybackPhase previous = m_status.phase;
    m_status = status;
    m_busy = status.phase == LivePlaybackPhase::opening || status.phase == LivePlaybackPhase::buffering ||
             status.phase == LivePlaybackPhase::reconnecting;
    if (status.phase == LivePlaybackPhase::failed) {
        // Recorded only on entering the failed phase, because a repeated failure may find the
        // focus already on the retry button. With focus on "live_ctl_ch_up" the return key is that
        // control; with focus on "back_button", or on no control, it is "sidebar_toggle".
        if (previous != LivePlaybackPhase::failed) {
            m_parkedOnFailure = m_park->hasFocus();
            const std::optional<QString> key = focusedKey();
            m_retryReturnKey = key && isControlKey(*key) && *key != u"back_button" ? *key
                                                                                    : QStringLiteral("sidebar_toggle");
        }
        QPointer self(this);
        // Focus waits a frame so that the rebuild() below comes first. An open panel keeps the
        // focus, and that is checked when the frame arrives, not now.
        afterFrame(this, [self] {
            if (self && !self->m_closed && !self->anyPanelOpen()) {
                self->focusKeyNow(QStringLiteral("playback_retry"));
            }
        });
    }
    rebuild();
}

void LivePlayerScreen::onLiveEngineStateChanged() {
    PlayerEngine* current = engine();
    if (!current || m_closed) {
        return;
    }
    const PlayerEngineState& state = current->state();
    const qint64 position = std::chrono::duration_cast<std::chrono::seconds>(state.position).count();
    const qint64 duration = std::chrono::duration_cast<std::chrono::seconds>(state.duration).count();
    // Positions are compared in whole seconds, so 12.3 s and 12.9 s both count as 12 and cause no
    // rebuild. This limits rebuilding to about once a second during plain playback.
    if (state.playing == m_shownPlaying && position == m_shownPosition && duration == m_shownDuration) {
        return;
    }
    m_shownPlaying = state.playing;
    m_shownPosition = position;
    m_shownDuration = duration;
    rebuild();
}

// ---- channels ----

void LivePlayerScreen::onChannelSwitched(const std::optional<QString>& focusKey) {
    if (m_closed) {
        return;
    }
    // The channel list has already switched, so its channel and address are copied before
    // startLivePlayback() reads m_streamUrl.
    m_channel = m_channels->channel();
    m_streamUrl = m_channels->streamUrl();
    m_selectedQuality.reset();
    // The old guide is cleared at once; until the new one arrives, currentLiveProgramme() finds
    // nothing instead of a programme of the previous channel.
    m_liveGuide = ChannelGuide{};
    m_liveGuideChannelId.reset();
    m_guideFailed = false;
    m_sidebarOpen = false;
    m_busy = true;
    m_controlsVisible = true;
    rebuild();
    QPointer self(this);
    afterFrame(this, [self, focusKey] {
        if (self && !self->m_closed) {
            self->restartLiveControlsHideTimer();
            if (focusKey) {
                self->focusKeyNow(*focusKey);
            }
        }
    });
    startLivePlayback();
    loadLivePlayerGuide();
}

// The chosen channel is already playing, so the sidebar closes and the controls return, but the
// stream is not opened again and the guide is kept.
void LivePlayerScreen::onPlayingChannelChosen(const std::optional<QString>& focusKey) {
    if (m_closed) {
        return;
    }
    m_sidebarOpen = false;
    m_controlsVisible = true;
    rebuild();
    QPointer self(this);
    afterFrame(this, [self, focusKey] {
        if (self && !self->m_closed) {
            self->restartLiveControlsHideTimer();
            if (focusKey) {
                self->focusKeyNow(*focusKey);
            }
        }
    });
}

void LivePlayerScreen::toggleLiveSidebar() {
    if (m_closed) {
        return;
    }
    if (!m_sidebarOpen) {
        // Set before the timer call: restartLiveControlsHideTimer() then sees an open panel and
        // only cancels the countdown, so the controls stay while the sidebar is open.
        m_sidebarOpen = true;
        restartLiveControlsHideTimer();
        rebuild();
        m_channels->reloadChannelsIfEmpty();
        return;
    }
    // Cleared before showLiveControls(), which starts the hide countdown only when no panel is
    // open.
    m_sidebarOpen = false;
    rebuild();
    showLiveControls(QStringLiteral("sidebar_toggle"));
}

void LivePlayerScreen::loadLivePlayerGuide() {
    if (m_guideLoader && !m_closed) {
        m_guideLoader(*this);
    }
}

void LivePlayerScreen::setLiveGuide(ChannelGuide guide, std::optional<QString> channelId) {
    m_liveGuide = std::move(guide);
    m_liveGuideChannelId = std::move(channelId);
    rebuild();
}

std::optional<OverlayProgramme> LivePlayerScreen::currentLiveProgramme() const {
    const QDateTime now = m_livePlayerClock();
    std::optional<OverlayProgramme> found;
    for (const GuideProgrammePtr& programme : m_liveGuide.programmes) {
        // The end is exclusive: with programmes from 20:00 to 21:00 and 21:00 to 22:00, 21:00
        // belongs to the second. If entries overlap, the last match in the list wins, as the loop
        // does not stop early.
        if (programme && programme->isTimed() && *programme->start <= now && now < *programme->end) {
            found = OverlayProgramme{programme->title, *programme->start, *programme->end};
        }
    }
    return found;
}

// ---- controls ----

bool LivePlayerScreen::anyPanelOpen() const {
    return m_guidePanelOpen || m_sidebarOpen || m_optionsOpen || m_sleepPromptOpen || m_allProgrammesOpen ||
           m_replayListOpen;
}

void LivePlayerScreen::restartLiveControlsHideTimer() {
    // The old countdown is dropped even when no new one starts, so opening a panel also stops a
    // pending hide.
    m_controlsHideTimer.reset();
    if (m_closed || anyPanelOpen()) {
        return;
    }
    m_controlsHideTimer = m_clock.after(kControlsHide, [this] {
        // Checked again on firing, because a panel may have opened during the countdown without
        // restarting the timer.
        if (!m_closed && !anyPanelOpen()) {
            hideLiveControls();
        }
    });
}

void LivePlayerScreen::hideLiveControls() {
    const std::optional<QString> key = focusedKey();
    m_controlsVisible = false;
    // Focus on a tile outside the control set, such as "playback_retry", stays where it is. No
    // focused tile at all counts as a reason to park.
    if ((!key || isControlKey(*key)) && !anyPanelOpen()) {
        // Parked before the controls go, so Qt does not hand the focus elsewhere.
        m_park->setFocus(Qt::OtherFocusReason);
    }
    rebuild();
}

void LivePlayerScreen::showLiveControls(const std::optional<QString>& focusKey) {
    if (m_closed) {
        return;
    }
    m_controlsVisible = true;
    rebuild();
    restartLiveControlsHideTimer();
    // Without a key the controls appear and the focus stays where it was.
    if (focusKey) {
        focusAfterFrame(*focusKey);
    }
}

void LivePlayerScreen::focusAfterFrame(const QString& key) {
    QPointer self(this);
    afterFrame(this, [self, key] {
        if (self && !self->m_closed) {
            self->focusKeyNow(key);
        }
    });
}

void LivePlayerScreen::focusKeyNow(const QString& key) {
    focusByKey(key);
}

std::optional<QString> LivePlayerScreen::focusedKey() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus)) {
        return std::nullopt;
    }
    // The focused widget may be a child of a tile, so the search goes up through its parents.
    // Focus on the parking node, which lies in no tile, gives no key.
    if (auto* tile = findAncestor<FocusTile>(focus)) {
        return tile->focusKey();
    }
    return std::nullopt;
}

void LivePlayerScreen::showLivePlayerToast(const QString& text, KitIcon icon) {
    showToast(text, icon == KitIcon::error ? KvToastTone::error : KvToastTone::info, icon, this,
              KvToastPlacement::middle);
}

void LivePlayerScreen::toggleLivePlayerSound() {
    PlayerEngine* current = engine();
    if (!current) {
        return;
    }
    // Any level above zero becomes 0, and zero becomes full volume: 0.4 goes to 0 and then to 1.0.
    // m_volume keeps the result for the next engine that is opened.
    const double target = m_volume > 0 ? 0.0 : 1.0;
    current->setVolume(target);
    if (m_closed) {
        return;
    }
    m_volume = target;
    rebuild();
    showLivePlayerToast(translate(target > 0 ? u"lp.sound_on" : u"lp.sound_off"), KitIcon::none);
}

void LivePlayerScreen::toggleLivePlayPause() {
    PlayerEngine* current = engine();
    if (!current) {
        return;
    }
    startDetached(current->playOrPause());
    restartLiveControlsHideTimer();
}

// ---- back, lifecycle, window ----

void LivePlayerScreen::handleLivePlayerBack() {
    if (m_closed) {
        return;
    }
    // Open panels close one at a time, the innermost first, each handing the
    // focus back to the control that opens it.
    const std::pair<bool*, const char*> panels[] = {
        {&m_sleepPromptOpen, "options_button"},   {&m_optionsOpen, "options_button"},
        {&m_replayListOpen, "epg_more_button"},   {&m_allProgrammesOpen, "epg_more_button"},
        {&m_guidePanelOpen, "epg_more_button"},   {&m_sidebarOpen, "sidebar_toggle"}};
    // With the sleep prompt over the options, the first back closes the prompt, the second the
    // options, and the third leaves the player.
    for (const auto& [open, control] : panels) {
        if (*open) {
            *open = false;
            // The flag must be cleared before this call, or the hide countdown would not start.
            showLiveControls(QString::fromLatin1(control));
            return;
        }
    }
    leavePlayer();
}

void LivePlayerScreen::leavePlayer() {
    RouteView* route = m_route;
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    // A second back during leaving stops at m_leaving. The flag is set only after the other tests
    // pass, so a refused attempt can be repeated later.
    if (m_leaving || !navigator || !navigator->canPop() || route->isPopped()) {
        return;
    }
    m_leaving = true;
    debugLog(QStringLiteral("\U0001F519 Navigating back - disposing player"));
    if (!m_preview) {
        if (PlayerEngine* own = engine()) {
            startDetached(own->pause());
        }
    }
    // The guard is taken off first so that this departure does not run the back order again.
    // Teardown then follows from closeWithRoute() when the route delivers its result.
    route->removePopGuard(this);
    navigator->removeRoute(route);
}

void LivePlayerScreen::onLiveLifecycleChanged(AppLifecycleState state) {
    switch (liveLifecycleAction(state, m_stoppedForBackground, engine() != nullptr)) {
    case LifecycleAction::none:
        return;
    case LifecycleAction::stopForBackground:
        // Set before the stop, which may return early as debounced; the next resume still restarts
        // playback in that case.
        m_stoppedForBackground = true;
        stopLiveForBackground();
        return;
    case LifecycleAction::resumePlayback:
        m_stoppedForBackground = false;
        if (m_closed) {
            return;
        }
        m_controlsVisible = true;
        rebuild();
        restartLiveControlsHideTimer();
        startLivePlayback();
        loadLivePlayerGuide();
        return;
    }
}

void LivePlayerScreen::stopLiveForBackground() {
    const qint64 now = m_clock.elapsedMs();
    if (m_lastBackgroundStopAt && now - *m_lastBackgroundStopAt < kBackgroundDebounce.count()) {
        debugLog(QStringLiteral("\u23ED\uFE0F Background event debounced (too soon)"));
        return;
    }
    // Only an accepted stop moves the time mark. A burst of events is measured from the first one
    // accepted, so ignored events do not lengthen the quiet period.
    m_lastBackgroundStopAt = now;
    debugLog(QStringLiteral("\U0001F6D1 BACKGROUND EVENT: Stopping playback"));
    if (PlaybackSession* current = session()) {
        startDetached(current->suspendPlaybackSession());
    }
}

void LivePlayerScreen::enterLivePlayerFullscreen() {
    WindowControl* window = platformServices().window;
    if (m_closed || !window) {
        return;
    }
    // Remembered before anything changes, so that leaving can restore a maximized window.
    m_wasMaximized = window->isMaximized();
    const auto enter = [this, window] {
        // The delayed call may come when the screen is already closing, and must not bring full
        // screen back then.
        if (m_closed) {
            return;
        }
        window->setFullScreen(true);
        m_fullScreenEntered = true;
        debugLog(QStringLiteral("\U0001FA9F Live Player: Entered fullscreen mode (title bar hidden)"));
    };
    if (m_wasMaximized) {
        // A maximized window is restored first and goes full screen only after a delay; any other
        // window switches at once.
        window->unmaximize();
        m_fullScreenTimer = m_clock.after(kFullScreenDelay, enter);
    } else {
        enter();
    }
}

void LivePlayerScreen::exitLivePlayerFullscreen() {
    WindowControl* window = platformServices().window;
    if (!window) {
        return;
    }
    window->setFullScreen(false);
    if (m_wasMaximized) {
        window->maximize();
    }
    debugLog(QStringLiteral("\U0001FA9F Live Player: Exited fullscreen mode"));
}

void LivePlayerScreen::forceStopLivePlayback() {
    debugLog(QStringLiteral("\U0001F6D1 FORCE STOP: Stopping and disposing playback"));
    try {
        disconnect(m_engineListener);
        QPointer<PlaybackSession> taken = m_session;
        // Cleared before the former listener runs, so anything that asks session() from there on
        // gets null. The local copy carries the session through the rest of the function.
        m_session = nullptr;
        if (taken && m_preview && taken == m_preview->session()) {
            // The Live tab's session goes on with the last channel played here.
            if (m_listenerInstalled && !taken->isDisposed()) {
                PlaybackStatusListener restored = m_previewStatusListener;
                taken->setStatusListener(restored);
                if (restored) {
                    // The former listener missed every change while the screen held the session,
                    // so it is given the present status once by hand.
                    restored(taken->status());
                }
            }
            m_listenerInstalled = false;
        } else if (m_ownSession) {
            // Ownership moves into the detached coroutine, so disposal can finish after the screen
            // is destroyed.
            startDetached(disposeOwnedSession(std::move(m_ownSession)));
        }
        debugLog(QStringLiteral("\u2705 Playback stopped and disposed"));
    } catch (...) {
        debugLog(QStringLiteral("\u274C Error in force stop: ") + redactSecrets(errorText(std::current_exception())));
    }
}

void LivePlayerScreen::disposeLivePlayerScreen() {
    if (m_closed) {
        return;
    }
    // Set before any cleanup, so callbacks fired by the steps below return early and a second call
    // from the destructor does nothing.
    m_closed = true;
    m_channels->close();
    m_hardwareKeys.reset();
    disconnect(m_lifecycle);
    // A pending timer counts as well: the window has then already been taken out of its maximized
    // state, and exitLivePlayerFullscreen() has to restore it.
    if (m_fullScreenEntered || m_fullScreenTimer) {
        exitLivePlayerFullscreen();
    }
    m_fullScreenTimer.reset();
    m_startTimer.reset();
    m_firstFocusTimer.reset();
    m_guideRefreshTimer.reset();
    m_panelRefreshTimer.reset();
    m_controlsHideTimer.reset();
    forceStopLivePlayback();
}

} // namespace kvio
