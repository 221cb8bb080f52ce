/*
 * Keeps what the live player plays and shows, fed by settings, lifecycle events, playback phases
 * and the channel list, and asks the screen to re-read it through changed(). The constructor
 * builds and wires the helpers; start() then subscribes to the lifecycle and sets the timers, and
 * close() undoes both and releases the playback. A zap comes in from the channel list through
 * onChannelSwitched, which takes over the new channel and address, clears the old guide and opens
 * the stream. m_closed is the shared gate: once it is set, rebuild() emits nothing, so late timers
 * and signals no longer reach the screen.
 */
#include "screens/players/live/live_player_state.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/players/live/live_options_sheet.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_player_overlay.h"
#include "ui_kit/kit_keys.h"

#include <QUrl>

namespace kvio {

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
    // The name "stretch" has no test of its own: it ends here together with unknown and empty
    // names.
    return AspectRatioMode::stretch;
}

// The name is what setLiveAspectRatio writes to the setting, and liveAspectRatioFromSetting
// compares against the same spellings. Changing one on a single side would make that mode read
// back as stretch.
LiveAspectLook liveAspectLook(AspectRatioMode mode) {
    switch (mode) {
    case AspectRatioMode::fit:
        return {"fit", "settings.aspect.fit", KitIcon::aspectFit, Qt::KeepAspectRatio};
    case AspectRatioMode::fill:
        return {"fill", "settings.aspect.fill", KitIcon::aspectFill, Qt::KeepAspectRatioByExpanding};
    case AspectRatioMode::original:
        return {"original", "settings.aspect.original", KitIcon::aspectOriginal, Qt::KeepAspectRatio, 1, true};
    case AspectRatioMode::zoom:
        return {"zoom", "lp.zoom", KitIcon::aspectZoom, Qt::KeepAspectRatio, 1.2};
    // Stretch leaves the switch so that the function also returns a look for a value outside the
    // enum.
    case AspectRatioMode::stretch:
        break;
    }
    return {"stretch", "settings.aspect.stretch", KitIcon::aspectStretch, Qt::IgnoreAspectRatio};
}

const QList<AspectRatioMode>& liveAspectCycle() {
    static const QList<AspectRatioMode> cycle{AspectRatioMode::stretch, AspectRatioMode::fit, AspectRatioMode::fill,
                                              AspectRatioMode::original, AspectRatioMode::zoom};
    return cycle;
}

// A resume restarts playback only after a stop made here. Paused with an engine gives
// stopForBackground, and the later resumed gives resumePlayback; paused without an engine gives
// none, so the later resumed does nothing either. Inactive and hidden leave the picture running.
LifecycleAction liveLifecycleAction(AppLifecycleState state, bool stoppedForBackground, bool hasEngine) {
    switch (state) {
    case AppLifecycleState::resumed:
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

std::optional<OverlayProgramme> LivePlayingGuide::currentProgramme() const {
    const QDateTime now = clock();
    std::optional<OverlayProgramme> found;
    for (const GuideProgrammePtr& programme : guide.programmes) {
        // The end is exclusive, so with programmes 20:00 to 21:00 and 21:00 to 22:00 the second
        // one is current at exactly 21:00. isTimed() has to come before start and end are
        // dereferenced. The loop doesn't stop at a match: where entries overlap, the later one in
        // the list wins.
        if (programme && programme->isTimed() && *programme->start <= now && now < *programme->end) {
            found = OverlayProgramme{programme->title, *programme->start, *programme->end};
        }
    }
    return found;
}

// ---- the state ----

LivePlayerState::LivePlayerState(const LivePlayerArgs& args, Clock* clock, QObject* parent)
    : QObject(parent),
      m_clock(clock ? *clock : appClock()),
      m_channel(args.item),
      m_streamUrl(args.streamUrl),
      m_aspectRatio(liveAspectRatioFromSetting()),
      m_fullScreen(m_clock, QStringLiteral("Live Player")) {
    // currentProgramme() calls this function unchecked, so it must be set before the first lookup.
    // It reads the app's clock, not the one passed to the constructor, until setLivePlayerClock
    // replaces it.
    m_guide.clock = [] { return appClock().now(); };
    m_playback = new LivePlayback(args.preview, m_clock, this);
    connect(m_playback, &LivePlayback::statusChanged, this,
            [this](LivePlaybackPhase previous) { onPlaybackStatus(previous); });
    connect(m_playback, &LivePlayback::changed, this, [this] { rebuild(); });
    m_controls = new LivePlayerControls(m_clock, this);
    // The sheet gets this object while the constructor is still running: playback and controls
    // exist by now, but m_channels is still null.
    m_options = new LiveOptionsSheet(*this, this);

    LivePlayerChannelListInputs listInputs;
    listInputs.channel = m_channel;
    listInputs.streamUrl = m_streamUrl;
    listInputs.categories = args.categories;
    listInputs.categoryId = args.initialCategoryId;
    listInputs.loadCategoryChannels = args.loadCategoryRows;
    listInputs.favorites = args.favorites;
    listInputs.catalogue = args.catalog;
    m_channels = new LivePlayerChannelList(std::move(listInputs), &m_clock, this);
    m_channels->setPlayerToastHook([this](const QString& text, KitIcon icon) { emit toastRequested(text, icon); });
    connect(m_channels, &LivePlayerChannelList::channelsChanged, this, [this] { rebuild(); });
    connect(m_channels, &LivePlayerChannelList::favoriteIdsChanged, this, [this] { rebuild(); });
    connect(m_channels, &LivePlayerChannelList::channelSwitched, this,
            [this](const LiveFocusKey& key) { onChannelSwitched(key); });
    // Unlike channelSwitched, this only brings the controls back; the stream and the guide stay as
    // they are.
    connect(m_channels, &LivePlayerChannelList::playingChannelChosen, this, [this](const LiveFocusKey& key) {
        if (!m_closed) {
            m_controls->showAfterChoice(key);
        }
    });
}

LivePlayerState::~LivePlayerState() {
    close();
}

void LivePlayerState::start() {
    m_lifecycle = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                          [this](AppLifecycleState state) { onLiveLifecycleChanged(state); });
    afterFrame(this, [this] {
        // close() may have run before the frame came, and its leave() would then already be past
        // when full screen is entered.
        if (!m_closed) {
            m_fullScreen.enter();
        }
    });
    // Only the host: the address carries the line's credentials.
    debugLog(QStringLiteral("\U0001F310 Pre-warming connection to: ") + QUrl(m_streamUrl).host());
    m_startTimer = m_clock.after(kStartDelay, [this] { startLivePlayback(); });
    m_channels->start();
    // A guide loader has to be set before start() to be used here. One set later first runs on a
    // channel switch, a resume from the background or the next refresh.
    loadLivePlayerGuide();
    // The interval is 1,800,000 ms, which is 30 minutes. The handle is kept because close() ends
    // the refresh by resetting it.
    m_guideRefreshTimer = m_clock.every(kGuideRefresh, [this] {
        if (!m_closed) {
            loadLivePlayerGuide();
        }
    });
    m_controls->start();
    rebuild();
}

void LivePlayerState::close() {
    if (m_closed) {
        return;
    }
    // The sheet is disposed while m_closed is still false, so calls it makes back into this object
    // during its cleanup aren't turned away.
    m_options->dispose();
    // Set before the rest is torn down: signals that the list, the controls or the playback send
    // while stopping then meet handlers that return early. It also makes a second close(), such as
    // the destructor's, do nothing.
    m_closed = true;
    m_channels->close();
    disconnect(m_lifecycle);
    m_fullScreen.leave();
    m_startTimer.reset();
    m_guideRefreshTimer.reset();
    m_controls->close();
    m_playback->release();
}

void LivePlayerState::rebuild() {
    if (!m_closed) {
        emit changed();
    }
}

// ---- playback ----

void LivePlayerState::startLivePlayback() {
    if (m_closed) {
        return;
    }
    // An address holding the text "null" counts as no address, just like an empty one.
    if (m_streamUrl.isEmpty() || m_streamUrl == u"null") {
        // onChannelSwitched sets busy before it comes here, so it has to be cleared when nothing
        // will be opened.
        m_playback->setBusy(false);
        emit toastRequested(translate(u"player.no_url"), KitIcon::error);
        rebuild();
        return;
    }
    m_playback->setBusy(true);
    rebuild();
    // The opening isn't awaited; its progress and failure come back through onPlaybackStatus.
    startDetached(m_playback->open(m_streamUrl));
}

void LivePlayerState::onPlaybackStatus(LivePlaybackPhase previous) {
    if (m_closed) {
        return;
    }
    if (m_playback->status().phase == LivePlaybackPhase::failed) {
        // Only the step into failure is announced, and before the focus moves to the retry button.
        // Repeating it for a second failed status would let the screen note the retry button as
        // the earlier focus.
        if (previous != LivePlaybackPhase::failed) {
            emit playbackFailed();
        }
        m_controls->focusAfterFrame(QStringLiteral("playback_retry"), true);
    }
    rebuild();
}

void LivePlayerState::toggleLivePlayerSound() {
    if (!m_playback->toggleSound() || m_closed) {
        return;
    }
    rebuild();
    // Read after the toggle, so the toast names the new state.
    const bool on = m_playback->volume() > 0;
    emit toastRequested(translate(on ? u"lp.sound_on" : u"lp.sound_off"), on ? KitIcon::soundOn : KitIcon::soundOff);
}

void LivePlayerState::setLiveAspectRatio(AspectRatioMode mode) {
    if (m_closed) {
        return;
    }
    m_aspectRatio = mode;
    rebuild();
    // The write runs detached: the picture has already changed by rebuild() above and doesn't wait
    // for the store.
    startDetached(writeSetting(QStringLiteral("live_aspect_ratio"), liveAspectLook(mode).name));
}

void LivePlayerState::cycleLiveAspectRatio() {
    if (m_closed) {
        return;
    }
    const QList<AspectRatioMode>& cycle = liveAspectCycle();
    const qsizetype at = cycle.indexOf(m_aspectRatio);
    // Wraps at the end: zoom is at index 4 of 5, and (4 + 1) % 5 = 0 leads back to stretch. A mode
    // missing from the cycle also goes to stretch.
    const AspectRatioMode next = at < 0 ? AspectRatioMode::stretch : cycle.at((at + 1) % cycle.size());
    setLiveAspectRatio(next);
    const LiveAspectLook look = liveAspectLook(next);
    emit toastRequested(translate(look.labelKey), look.icon);
}

void LivePlayerState::toggleLivePlayPause() {
    if (!m_playback->engine()) {
        return;
    }
    m_playback->playOrPause();
    m_controls->restartHideTimer();
}

// ---- channels and guide ----

void LivePlayerState::onChannelSwitched(const std::optional<QString>& focusKey) {
    if (m_closed) {
        return;
    }
    // The list must have taken over its new channel before it signals, because both values are
    // read back from it here.
    m_channel = m_channels->channel();
    m_streamUrl = m_channels->streamUrl();
    m_selectedQuality.reset();
    // The old guide goes at once, so its programme isn't shown under the new channel while the
    // loader works. The fields are cleared one by one because assigning a fresh LivePlayingGuide
    // would also drop the clock that currentProgramme() calls.
    m_guide.guide = ChannelGuide{};
    m_guide.channelId.reset();
    m_guide.failed = false;
    m_playback->setBusy(true);
    m_controls->showAfterChoice(focusKey);
    startLivePlayback();
    loadLivePlayerGuide();
}

void LivePlayerState::toggleLiveSidebar() {
    if (m_closed) {
        return;
    }
    if (!m_controls->panelOpen(LivePanel::sidebar)) {
        m_controls->setPanelOpen(LivePanel::sidebar, true);
        m_controls->restartHideTimer();
        // Opening the panel is also the moment to retry a list that has come out empty.
        m_channels->reloadChannelsIfEmpty();
        return;
    }
    m_controls->setPanelOpen(LivePanel::sidebar, false);
    // Closing passes the sidebar button's key along, so the controls return with the button that
    // belongs to this panel.
    m_controls->show(livePanelControlKey(LivePanel::sidebar));
}

void LivePlayerState::loadLivePlayerGuide() {
    if (m_guideLoader && !m_closed) {
        m_guideLoader(*this);
    }
}

// The failed flag is left alone here, and setGuideFailed doesn't rebuild. A loader that changes
// both should set the flag first, so that this rebuild shows them together.
void LivePlayerState::setLiveGuide(ChannelGuide guide, std::optional<QString> channelId) {
    m_guide.guide = std::move(guide);
    m_guide.channelId = std::move(channelId);
    rebuild();
}

// ---- lifecycle ----

void LivePlayerState::onLiveLifecycleChanged(AppLifecycleState state) {
    switch (liveLifecycleAction(state, m_stoppedForBackground, m_playback->engine() != nullptr)) {
    case LifecycleAction::none:
        return;
    case LifecycleAction::stopForBackground:
        m_stoppedForBackground = true;
        m_playback->suspendForBackground();
        return;
    case LifecycleAction::resumePlayback:
        // Cleared first, so a second resumed doesn't open the stream again.
        m_stoppedForBackground = false;
        if (m_closed) {
            return;
        }
        m_controls->show(std::nullopt);
        // The stream is opened anew from the kept m_streamUrl, and the guide is loaded again
        // because time has passed in the background.
        startLivePlayback();
        loadLivePlayerGuide();
        return;
    }
}

} // namespace kvio

#include "moc_live_player_state.cpp"
