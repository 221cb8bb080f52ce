/*
 * Resolves a chosen channel to a stream address, plays it on one shared preview player and reports
 * changes through signals. Going full screen passes that same player on with the screen's
 * arguments; once the screen's result arrives, the list follows whatever address the player was
 * last asked for. While m_fullPlayerOpen is set, tab and app changes neither suspend nor resume
 * the player. A separate path opens a channel with no preview and has its own guard,
 * m_openingChannel. Work that must wait runs in detached coroutines, so the code checks whether
 * its objects still exist when it resumes.
 */
#include "screens/live/live_preview_state.h"

#include "catalog/catalog_repository.h"
#include "catalog/stream_addresses.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "library/watch_history_service.h"
#include "screens/live/live_channel_state.h"
#include "screens/live/live_favorites_state.h"
#include "screens/live/live_rows.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/route_view.h"

#include <QPointer>

namespace kvio {

namespace {

// The player is taken by value: the coroutine's own shared pointer keeps it alive until the
// awaited call ends, even if the state has dropped its copy.
QCoro::Task<> playPreview(std::shared_ptr<PreviewPlayer> player, QString url) {
    co_await player->session()->playSessionStream(std::move(url));
}

QCoro::Task<> stopAndRelease(std::shared_ptr<PreviewPlayer> player) {
    co_await player->stopPreviewPlayer();
}

} // namespace

LivePreviewState::LivePreviewState(LiveSectionContext& context, LiveChannelState& channels,
                                   LiveFavoritesState& favorites, QObject* parent)
    : QObject(parent), m_context(context), m_channels(channels), m_favorites(favorites) {}

LivePreviewState::~LivePreviewState() = default;

void LivePreviewState::start() {
    m_lifecycleListener = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                  [this](AppLifecycleState state) { onLifecycle(state); });
    // Gives the rows a time at once, since the timer's period is 60000 ms.
    m_context.rowState().setClock(m_context.timerClock().now());
    m_clockTimer = m_context.timerClock().every(kClockTick, [this] { tickLiveClock(); });
}

void LivePreviewState::close() {
    disconnect(m_lifecycleListener);
    m_clockTimer.reset();
    // The member is emptied before the stop begins, so later lifecycle or visibility changes find
    // no player, and a second close() has nothing to stop.
    if (std::shared_ptr<PreviewPlayer> player = std::exchange(m_previewPlayer, nullptr)) {
        startDetached(stopAndRelease(std::move(player)));
    }
}

void LivePreviewState::onLifecycle(AppLifecycleState state) {
    if (m_fullPlayerOpen || !m_previewPlayer) {
        return;
    }
    // Resuming needs a visible tab and a chosen channel. If the app returns while the tab is
    // hidden, the preview stays suspended until updateSectionVisibility(true) resumes it.
    if (state == AppLifecycleState::paused || state == AppLifecycleState::hidden) {
        startDetached(m_previewPlayer->session()->suspendPlaybackSession());
    } else if (state == AppLifecycleState::resumed && m_sectionVisible && m_previewChannel) {
        startDetached(m_previewPlayer->session()->resumePreviewPlayback());
    }
}

void LivePreviewState::updateSectionVisibility(bool visible) {
    if (visible == m_sectionVisible) {
        return;
    }
    m_sectionVisible = visible;
    // Ticks are skipped while the tab is hidden, so the rows' clock is brought up to date here.
    // This and the flag come before the player checks below, because both must be right even with
    // no player or with the full player open.
    if (visible) {
        m_context.rowState().setClock(m_context.timerClock().now());
    }
    if (!m_previewPlayer || m_fullPlayerOpen || m_context.closed()) {
        return;
    }
    if (!visible) {
        startDetached(m_previewPlayer->session()->suspendPlaybackSession());
    } else if (m_previewChannel) {
        startDetached(m_previewPlayer->session()->resumePreviewPlayback());
    }
}

void LivePreviewState::tickLiveClock() {
    if (m_context.isOpen() && m_sectionVisible && m_context.previewLayout()) {
        m_context.rowState().setClock(m_context.timerClock().now());
    }
}

// The one place that changes the preview channel, which keeps the rows' playing id in step with
// it. An empty channel clears that id too.
void LivePreviewState::setPreviewChannel(std::optional<UiRow> channel) {
    m_previewChannel = std::move(channel);
    m_context.rowState().setPlayingId(m_previewChannel ? std::optional<QString>(channelIdOf(*m_previewChannel))
                                                       : std::nullopt);
    emit previewChannelChanged();
}

std::optional<QString> LivePreviewState::previewStreamUrl(const UiRow& channel) const {
    return kvio::previewStreamUrl(channel, m_context.inputs().catalogue);
}

void LivePreviewState::startLivePreview(const UiRow& channel) {
    // Without an address nothing has changed yet, so an earlier preview and its channel stay as
    // they were.
    const std::optional<QString> url = previewStreamUrl(channel);
    if (!url) {
        m_context.toast(translate(u"player.no_url"), KvToastTone::error);
        return;
    }
    // The player can outlive this object, as coroutines and player arguments share it, so the
    // callback tests a guarded pointer before reporting.
    QPointer self(this);
    auto onStatus = [self](const LivePlaybackStatus& status) {
        if (self) {
            self->onPreviewStatus(status);
        }
    };
    if (!m_previewPlayer) {
        m_previewPlayer = makePreviewPlayer(onStatus);
    }
    // Set on a reused player as well, so its status comes here whatever listener it had before.
    m_previewPlayer->session()->setStatusListener(onStatus);
    setPreviewChannel(channel);
    startDetached(playPreview(m_previewPlayer, *url));
    m_context.guideLoader().requestNowNext(channelIdOf(channel), true);
}

void LivePreviewState::onPreviewStatus(const LivePlaybackStatus& status) {
    // Widgets paint from this state on their own turn: nothing is mid-build here.
    if (!m_context.isOpen()) {
        return;
    }
    m_playbackStatus = status;
    emit playbackStatusChanged();
}

LivePlayerArgs LivePreviewState::playerArgs(const UiRow& channel, const QString& url,
                                            std::shared_ptr<PreviewPlayer> preview) const {
    const LiveSectionInputs& inputs = m_context.inputs();
    LivePlayerArgs args;
    args.item = channel;
    // The resolved address goes into the copied row as well, so the item and args.streamUrl agree
    // even when the row carried another address or none.
    args.item.insert(QStringLiteral("streamUrl"), url);
    args.streamUrl = url;
    args.categories = inputs.sectionCategories;
    args.initialCategoryId = m_channels.selectedCategoryId().value_or(QString());
    args.loadCategoryRows = inputs.loadCategoryRows;
    args.catalog = inputs.catalogue;
    args.favorites = inputs.favorites;
    args.preview = std::move(preview);
    return args;
}

// The channel is taken by value because the coroutine goes on after its caller has returned, when
// a reference could dangle.
QCoro::Task<> LivePreviewState::openLiveFullScreen(UiRow channel, bool restoreFocus) {
    QPointer self(this);
    if (m_fullPlayerOpen) {
        co_return;
    }
    const std::optional<QString> url = previewStreamUrl(channel);
    if (!url) {
        co_return;
    }
    m_fullPlayerOpen = true;
    // A player already asked for this address is passed on without a restart. With A in preview,
    // opening A goes straight on, while opening B starts B first.
    if (!m_previewPlayer || m_previewPlayer->session()->requestedUrl() != url) {
        startLivePreview(channel);
    }
    recordHistory(channel);
    QPointer<RouteView> route = openPlayer(playerArgs(channel, *url, m_previewPlayer));
    if (!route) {
        m_fullPlayerOpen = false;
        co_return;
    }
    try {
        co_await route->result();
    } catch (...) {
        // The state may be gone after the wait. If it is still there, the flag must drop before
        // the error travels on, or later full-screen calls would return at once.
        if (self) {
            m_fullPlayerOpen = false;
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    m_fullPlayerOpen = false;
    if (!m_context.isOpen()) {
        co_return;
    }
    startDetached(m_favorites.loadLiveFavoriteIds());
    followReturnedPreview(restoreFocus);
}

void LivePreviewState::followReturnedPreview(bool restoreFocus) {
    // The player may have switched channels: the list follows the one the
    // preview plays now.
    const std::optional<QString> address =
        m_previewPlayer ? m_previewPlayer->session()->requestedUrl() : std::optional<QString>();
    const UiRows& channels = m_channels.channels();
    int i = -1;
    // The test of address inside the condition matters: without it, a row with no address would
    // equal a missing one and be picked. The first match wins, and with no match the channel and
    // selection stay untouched.
    for (int k = 0; address && k < channels.size(); ++k) {
        if (previewStreamUrl(channels[k]) == address) {
            i = k;
            break;
        }
    }
    if (i < 0) {
        return;
    }
    setPreviewChannel(channels[i]);
    if (restoreFocus) {
        // The list may have changed by the time this runs, so the index is checked again: with i =
        // 9 and 9 rows left, nothing is selected.
        m_context.afterFrame([this, i] {
            if (m_context.isOpen() && i < m_channels.channels().size()) {
                m_channels.channelList().selectListIndex(i);
            }
        });
    } else {
        m_channels.channelList().selectListIndexQuietly(i);
    }
    m_channels.settleFocusedChannel();
}

void LivePreviewState::openChannelWithoutPreview(const UiRow& channel) {
    QString url;
    // The first non-empty string wins, and values of other types are passed over rather than
    // converted.
    for (const char* key : {"streamUrl", "stream_url"}) {
        const QVariant value = channel.value(QLatin1String(key));
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            url = value.toString();
            break;
        }
    }
    // Text without "http" counts as no address. A row with streamUrl "abc" and id 42 gets an
    // address built from the current endpoint and 42; with no id, "abc" stays and the check below
    // rejects it.
    if (url.isEmpty() || !url.contains(QLatin1String("http"))) {
        const QString id = channelIdOf(channel);
        if (!id.isEmpty()) {
            try {
                if (!m_context.inputs().catalogue) {
                    // Thrown into the handler below, so a missing catalogue and a NotSignedInError
                    // raised while building the address end in the same message.
                    throw NotSignedInError();
                }
                url = liveStreamUrl(m_context.inputs().catalogue->currentEndpoint(), id);
            } catch (const NotSignedInError&) {
                m_context.toast(translate(u"live.not_signed_in"), KvToastTone::error);
                return;
            }
        }
    }
    if (url.isEmpty() || !url.contains(QLatin1String("http"))) {
        m_context.toast(translate(u"player.no_url"), KvToastTone::error);
        return;
    }
    if (m_openingChannel) {
        return;
    }
    m_openingChannel = true;
    recordHistory(channel);
    QPointer<RouteView> route = openPlayer(playerArgs(channel, url, nullptr));
    if (!route) {
        m_openingChannel = false;
        return;
    }
    QPointer self(this);
    // The pointers are parameters, not captures: parameters are copied into the coroutine's frame,
    // whereas captures would die with the temporary lambda at the end of this statement. A page
    // that is already gone skips the wait, and the flag still drops.
    startDetached([](QPointer<LivePreviewState> state, QPointer<RouteView> page) -> QCoro::Task<> {
        if (page) {
            co_await page->result();
        }
        if (!state) {
            co_return;
        }
        state->m_openingChannel = false;
        if (state->m_context.isOpen()) {
            co_await state->m_favorites.loadLiveFavoriteIds();
        }
    }(self, route));
}

void LivePreviewState::recordHistory(const UiRow& channel) {
    nlohmann::ordered_json entry = liveHistoryEntry(channel);
    if (m_context.hooks().recordHistory) {
        m_context.hooks().recordHistory(std::move(entry));
        return;
    }
    // Static because the detached write may still be running after this function returns, and a
    // local service would be destroyed by then.
    static const WatchHistoryService history;
    startDetached(history.record(std::move(entry)));
}

RouteView* LivePreviewState::openPlayer(const LivePlayerArgs& args) {
    if (m_context.hooks().openPlayer) {
        return m_context.hooks().openPlayer(args);
    }
    QWidget* host = m_context.hostWidget();
    return openLivePlayerScreen(host ? navigatorOf(host) : nullptr, args, m_context.inputs().livePlayer);
}

} // namespace kvio

#include "moc_live_preview_state.cpp"
