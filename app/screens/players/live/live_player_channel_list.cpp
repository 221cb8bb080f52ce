/*
 * Keeps the live player's channel rows, the playing channel and the set of favorite ids, and steps
 * between channels. start() sets off two separate loads: the rows after a delay, and the ids at
 * once and again whenever the favorites change. The ways of changing channel all end in
 * selectLiveChannelAt(), which updates the state and emits signals; starting the stream is left to
 * their receivers. close() does not stop a load that is already waiting, so the coroutines check a
 * QPointer to this object when they resume.
 */
#include "screens/players/live/live_player_channel_list.h"

#include "catalog/catalog_log.h"
#include "catalog/catalog_repository.h"
#include "catalog/stream_addresses.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "library/favorite_records.h"
#include "library/favorites_manager.h"
#include "screens/live/live_rows.h"

namespace kvio {

QString liveChannelStreamId(const QVariantMap& channel) {
    return firstText(channel, {"stream_id", "id"});
}

QString channelStreamUrlOf(const QVariantMap& channel) {
    return firstText(channel, {"streamUrl", "stream_url"});
}

// An id that is given is returned without being looked up. For an empty one the first category
// other than favorites is taken: with favorites, 12 and 15 the result is 12. With no such category
// the result is empty.
QString resolveLiveCategoryId(const UiRows& categories, const QString& categoryId) {
    if (!categoryId.isEmpty()) {
        return categoryId;
    }
    for (const UiRow& category : categories) {
        const QString id = category.value(QStringLiteral("id")).toString();
        if (id != kFavoritesLiveId) {
            return id;
        }
    }
    return {};
}

// Favorites mode wins over the category id; an id that matches no category gets the general title.
QString liveSidebarTitle(const UiRows& categories, const QString& categoryId, bool favoritesMode) {
    if (favoritesMode) {
        return translate(u"menu.favorites");
    }
    for (const UiRow& category : categories) {
        if (category.value(QStringLiteral("id")).toString() == categoryId) {
            return category.value(QStringLiteral("title")).toString();
        }
    }
    return translate(u"section.live_channels");
}

// Id, name and icon are each stored under two keys, so that code reading either spelling finds
// them. The address goes under streamUrl, the key that selectLiveChannelAt() reads.
QVariantMap favoriteChannelMap(const FavoriteItem& item, const QString& streamUrl) {
    const QString name = item.title();
    const QString icon = item.image().value_or(QString());
    return QVariantMap{{QStringLiteral("id"), item.contentId},
                       {QStringLiteral("stream_id"), item.contentId},
                       {QStringLiteral("title"), name},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("icon"), icon},
                       {QStringLiteral("stream_icon"), icon},
                       {QStringLiteral("isLive"), true},
                       {QStringLiteral("streamUrl"), streamUrl},
                       {QStringLiteral("isFavorite"), true}};
}

// The members copied from m_inputs need it to be declared before them, because the argument has
// been moved from by then. A null clock means the application's clock.
LivePlayerChannelList::LivePlayerChannelList(LivePlayerChannelListInputs inputs, Clock* clock, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_clock(clock ? *clock : appClock()),
      m_channel(m_inputs.channel), m_streamUrl(m_inputs.streamUrl), m_favorites(m_inputs.favorites),
      m_catalogue(m_inputs.catalogue) {}

LivePlayerChannelList::~LivePlayerChannelList() {
    close();
}

void LivePlayerChannelList::start() {
    // Starts once only, and not after close(), so the timer and the favorites listener are not set
    // up twice.
    if (m_started || m_closed) {
        return;
    }
    m_started = true;
    m_firstLoadTimer = m_clock.after(kFirstLoadDelay, [this] {
        if (!m_closed) {
            startDetached(loadFavoriteChannels(m_inputs.categoryId));
        }
    });
    // The ids do not wait for the delay: isPlayingFavorite() needs them and not the rows.
    startDetached(loadLivePlayerFavorites());
    if (m_favorites) {
        m_favoritesListener = connect(m_favorites.data(), &FavoritesManager::changeCountChanged, this, [this] {
            if (!m_closed) {
                startDetached(loadLivePlayerFavorites());
            }
        });
    }
}

void LivePlayerChannelList::close() {
    // Set first, so that a load resuming later sees it. The destructor calls close() again, which
    // changes nothing more.
    m_closed = true;
    m_firstLoadTimer.reset();
    disconnect(m_favoritesListener);
}

bool LivePlayerChannelList::isPlayingFavorite() const {
    const QString id = liveChannelStreamId(m_channel);
    // A channel without an id is not a favorite, whatever the set holds.
    return !id.isEmpty() && m_favoriteIds.contains(id);
}

QString LivePlayerChannelList::sidebarTitle() const {
    return liveSidebarTitle(m_inputs.categories, m_inputs.categoryId, m_favoritesMode);
}

// A snapshot: rows, flags and ids are copied as they are now, and have to be fetched again after a
// change signal. The callbacks hold a QPointer, so the sidebar may keep them longer than this
// object lives.
LiveSidebarInputs LivePlayerChannelList::sidebarInputs() const {
    LiveSidebarInputs inputs;
    inputs.title = sidebarTitle();
    inputs.channels = m_channels;
    inputs.loading = m_channelsLoading;
    inputs.currentChannelId = channelIdOf(m_channel);
    inputs.favoriteIds = m_favoriteIds;
    QPointer self(const_cast<LivePlayerChannelList*>(this));
    inputs.guideFetcher = [self](QString channelId) -> QCoro::Task<QJsonArray> {
        if (!self) {
            // The caller still needs a task to await, so one that yields an empty array is
            // returned. Its lambda captures nothing on purpose: the temporary lambda is gone after
            // this statement, and a coroutine could no longer read its captures.
            return []() -> QCoro::Task<QJsonArray> { co_return QJsonArray{}; }();
        }
        return self->fetchSidebarShortGuide(std::move(channelId));
    };
    inputs.onSelect = [self](int index, std::optional<QString> focusKey) {
        if (self) {
            self->selectLiveChannelAt(index, std::move(focusKey));
        }
    };
    return inputs;
}

QCoro::Task<QJsonArray> LivePlayerChannelList::fetchSidebarShortGuide(QString channelId) {
    // Copied to a local, so that the coroutine does not depend on this object's members while it
    // waits.
    QPointer<CatalogRepository> catalogue = m_catalogue;
    if (!catalogue) {
        co_return QJsonArray{};
    }
    co_return co_await catalogue->loadShortEpg(std::move(channelId), false);
}

// Built from the endpoint in use at the time of the call. The result is empty without a catalogue
// or an id.
QString LivePlayerChannelList::liveUrlOf(const QString& streamId) const {
    if (!m_catalogue || streamId.isEmpty()) {
        return {};
    }
    return liveStreamUrl(m_catalogue->currentEndpoint(), streamId);
}

// Flattens all groups into one list in their given order. A failed answer yields an empty list
// just as having no favorites does, so loadFavoriteChannels() shows no error toast for it.
QCoro::Task<UiRows> LivePlayerChannelList::favoriteChannels() {
    QPointer self(this);
    QPointer<FavoritesManager> favorites = m_favorites;
    UiRows rows;
    if (!favorites) {
        co_return rows;
    }
    const FavoritesResult<QList<FavoriteGroup>> answer = co_await favorites->listFavoriteGroups(QStringLiteral("live"));
    // self is tested because liveUrlOf() below reads the members of this object.
    if (!self || !answer.ok || !answer.value) {
        co_return rows;
    }
    for (const FavoriteGroup& group : *answer.value) {
        for (const FavoriteItem& item : group.items) {
            if (!item.contentId.isEmpty()) {
                rows.append(favoriteChannelMap(item, liveUrlOf(item.contentId)));
            }
        }
    }
    co_return rows;
}

// Loads the rows of any category, not only the favorites: the resolved id decides between
// favoriteChannels() and the loader from the inputs. With no loader the list ends up empty and no
// longer loading.
QCoro::Task<> LivePlayerChannelList::loadFavoriteChannels(QString categoryId) {
    QPointer self(this);
    if (m_closed) {
        co_return;
    }
    // The old rows go and the signal is emitted before the wait, so the sidebar can show the
    // loading state. m_favoritesMode is set before the signal because sidebarTitle() depends on
    // it.
    m_channelsLoading = true;
    m_channels = {};
    const QString id = resolveLiveCategoryId(m_inputs.categories, categoryId);
    m_favoritesMode = id == kFavoritesLiveId;
    emit channelsChanged();
    try {
        UiRows rows;
        if (m_favoritesMode) {
            rows = co_await favoriteChannels();
        } else if (m_inputs.loadCategoryChannels) {
            // A copy: the inputs may go with this object while the load runs.
            const LiveCategoryRowsLoader load = m_inputs.loadCategoryChannels;
            rows = co_await load(id);
        }
        // No sequence here: when loads overlap, the answer that arrives last is kept.
        if (!self || m_closed) {
            co_return;
        }
        m_channels = std::move(rows);
        m_channelsLoading = false;
        // Finds the playing channel among the new rows, so that stepping starts from it: with
        // addresses a, b, c and c playing, the index becomes 2. If it is not listed the index is
        // 0. An empty result leaves the old index alone.
        if (!m_channels.isEmpty()) {
            m_channelIndex = 0;
            for (int i = 0; i < m_channels.size(); ++i) {
                if (channelStreamUrlOf(m_channels.at(i)) == m_streamUrl) {
                    m_channelIndex = i;
                    break;
                }
            }
        }
        emit channelsChanged();
    } catch (...) {
        debugLog(QStringLiteral("Error loading streams: ") + catalog_log::typeNameOf(std::current_exception()));
        if (!self || m_closed) {
            co_return;
        }
        // Empty and not loading is the state that reloadChannelsIfEmpty() looks for, so a failed
        // load can be tried again.
        m_channels = {};
        m_channelsLoading = false;
        emit channelsChanged();
        toast(translate(u"section.error_loading"), KvToastTone::error, KitIcon::none, KvToastPlacement::bottom);
    }
}

void LivePlayerChannelList::reloadChannelsIfEmpty() {
    // The loading flag keeps a second load from starting while the first still runs with an empty
    // list.
    if (m_channels.isEmpty() && !m_channelsLoading && !m_closed) {
        startDetached(loadFavoriteChannels(m_inputs.categoryId));
    }
}

void LivePlayerChannelList::selectLiveChannelAt(int index, LiveFocusKey focusKey) {
    // The rows may have been reloaded since the caller picked its index, so the range is checked
    // here for every way of selecting.
    if (m_closed || index < 0 || index >= m_channels.size()) {
        return;
    }
    const QVariantMap& target = m_channels.at(index);
    const QString url = target.value(QStringLiteral("streamUrl")).toString();
    // Choosing the address that already plays is not a switch: the indexes stay as they are and a
    // different signal goes out.
    if (url == m_streamUrl) {
        emit playingChannelChosen(std::move(focusKey));
        return;
    }
    m_previousChannelIndex = m_channelIndex;
    m_channelIndex = index;
    // target refers into m_channels, so it is copied before the signals below, whose receivers
    // might replace the list.
    m_channel = target;
    m_streamUrl = url;
    // Both signals come after the state is complete, so receivers of either read the new channel.
    emit channelsChanged();
    emit channelSwitched(std::move(focusKey));
}

std::optional<int> LivePlayerChannelList::indexBy(int delta) const {
    const int n = int(m_channels.size());
    if (n == 0) {
        return std::nullopt;
    }
    // Wraps at both ends. In C++ the remainder of a negative number is not positive, hence the
    // added n: with 5 rows, index 0 and delta -1, (-1 + 5) % 5 gives 4, and index 4 with delta 1
    // gives 0.
    return ((m_channelIndex + delta) % n + n) % n;
}

void LivePlayerChannelList::switchLiveChannelBy(int delta, LiveFocusKey focusKey) {
    if (const std::optional<int> target = indexBy(delta)) {
        selectLiveChannelAt(*target, std::move(focusKey));
    }
}

// Repeated calls swap between two channels: after going from row 2 to row 5 this selects 2 and
// remembers 5. The check covers both having no earlier channel and a list that has become shorter.
void LivePlayerChannelList::goToLastLiveChannel(LiveFocusKey focusKey) {
    if (m_previousChannelIndex && *m_previousChannelIndex >= 0 && *m_previousChannelIndex < m_channels.size()) {
        selectLiveChannelAt(*m_previousChannelIndex, std::move(focusKey));
    }
}

QCoro::Task<> LivePlayerChannelList::loadLivePlayerFavorites() {
    QPointer self(this);
    // Lets only the newest load count. If load 1 answers after load 2 has started, 1 no longer
    // equals the counter and its ids are dropped.
    const int generation = ++m_favoritesGeneration;
    QPointer<FavoritesManager> favorites = m_favorites;
    if (!favorites) {
        co_return;
    }
    try {
        QSet<QString> ids = co_await favorites->idsOfFavoriteType(QStringLiteral("live"));
        if (!self || m_closed || generation != m_favoritesGeneration) {
            co_return;
        }
        // Emits only for a real difference, so a reload that follows the viewer's own toggle stays
        // silent when the mark is already right.
        if (ids != m_favoriteIds) {
            m_favoriteIds = std::move(ids);
            emit favoriteIdsChanged();
        }
    } catch (...) {
        // A failed load keeps the ids known so far.
        debugLog(QStringLiteral("Live favorites not loaded: ") +
                 catalog_log::safeErrorText(std::current_exception()));
    }
}

void LivePlayerChannelList::setLiveFavoriteMark(const QString& id, bool present) {
    // Nothing is emitted when the mark is already as asked, which lets the rollback in
    // toggleLiveFavorite() call this unconditionally.
    if (present == m_favoriteIds.contains(id)) {
        return;
    }
    if (present) {
        m_favoriteIds.insert(id);
    } else {
        m_favoriteIds.remove(id);
    }
    emit favoriteIdsChanged();
}

// Shows the new mark at once, then asks the manager, and takes the mark back if that fails.
QCoro::Task<> LivePlayerChannelList::toggleLiveFavorite() {
    QPointer self(this);
    if (m_closed) {
        co_return;
    }
    // Taken before the wait: if the viewer changes channel meanwhile, the answer still applies to
    // the channel that was toggled.
    const FavoriteTarget target = favoriteTargetFromChannel(channelJson(m_channel));
    if (!isValidFavoriteKey(target)) {
        toast(translate(u"live.bad_channel"), KvToastTone::error, KitIcon::error, KvToastPlacement::middle);
        co_return;
    }
    const QString id = target.contentId;
    const bool wasFavorite = m_favoriteIds.contains(id);
    setLiveFavoriteMark(id, !wasFavorite);

    QPointer<FavoritesManager> favorites = m_favorites;
    // Stays false when there is no manager, so that case ends in the same rollback and error toast
    // as a failed update.
    bool ok = false;
    QString name = target.name.value_or(QString());
    if (favorites) {
        try {
            if (wasFavorite) {
                const FavoritesResult<bool> result = co_await favorites->removeFavorite(target);
                ok = result.ok;
            } else {
                const FavoritesResult<FavoriteItem> result = co_await favorites->addFavoriteItem(target);
                ok = result.ok;
                // For an added favorite the stored name replaces the channel's own in the toast,
                // provided that some text is left after cleaning.
                if (result.value && result.value->streamName) {
                    if (auto stored = cleanDisplayText(OrderedJson(result.value->streamName->toStdString()))) {
                        name = *stored;
                    }
                }
            }
        } catch (...) {
            debugLog(QStringLiteral("Live favorite not updated: ") +
                     catalog_log::safeErrorText(std::current_exception()));
            ok = false;
        }
    }
    // Once closed, neither a rollback nor a toast follows; what the manager did stands.
    if (!self || m_closed) {
        co_return;
    }
    if (!ok) {
        setLiveFavoriteMark(id, wasFavorite);
        toast(translate(u"fav.update_failed"), KvToastTone::error, KitIcon::error, KvToastPlacement::middle);
        co_return;
    }
    const bool added = !wasFavorite;
    name = name.trimmed();
    // A name of blanks only is empty after trimming and gets the wording without a name.
    const QString text =
        name.isEmpty()
            ? translate(added ? u"fav.added_toast" : u"fav.removed_toast")
            : translate(added ? u"fav.toast_added" : u"fav.toast_removed", {{QStringLiteral("name"), name}});
    toast(text, KvToastTone::info, added ? KitIcon::heart : KitIcon::heartOutline, KvToastPlacement::middle);
}

// m_toastHook takes every toast when set. Otherwise middle toasts go to the player's hook, which
// gets the text and icon but not the tone. What remains, such as the bottom toast of a failed
// load, goes to showToast().
void LivePlayerChannelList::toast(const QString& text, KvToastTone tone, KitIcon icon, KvToastPlacement placement) {
    ToastRequest request{.text = text, .icon = icon, .tone = tone, .placement = placement};
    if (m_toastHook) {
        m_toastHook(request);
        return;
    }
    if (placement == KvToastPlacement::middle && m_playerToastHook) {
        m_playerToastHook(text, icon);
        return;
    }
    showToast(request.text, request.tone, request.icon, m_host, request.placement);
}

} // namespace kvio

#include "moc_live_player_channel_list.cpp"
