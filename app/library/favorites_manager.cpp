/*
 * Stands between the screens and the favourites store of the line in use. Every favourites
 * operation first asks currentFavoritesStore for the store, which is replaced once the line's
 * scope key has changed, and then awaits that store. Changes reported by the store are gathered
 * into one queued changeCountChanged signal. Exceptions from a store pass through the manager's
 * methods; flipFavorite catches them and gives the screen a plain outcome, which the toast
 * functions can put into words.
 */
#include "library/favorites_manager.h"

#include "core/detached.h"
#include "core/origin_text.h"
#include "core/ui_texts.h"
#include "library/favorites_sync.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "service/service_api_client.h"
#include "ui_kit/toast.h"

#include <QMetaObject>

namespace kvio {

FavoritesManager::FavoritesManager(LineSession* line, ServiceApiClient* api, PlaylistStore* playlists,
                                   QObject* parent)
    : QObject(parent), m_line(line), m_api(api), m_playlists(playlists) {}

FavoritesManager::~FavoritesManager() {
    disposeFavoritesManager();
}

// A switch of line is noticed at the next call, not when it happens. Callers keep the returned
// shared pointer across their awaits, so an operation finishes on the store it began with even if
// m_store is replaced or reset meanwhile.
std::shared_ptr<FavoritesStore> FavoritesManager::currentFavoritesStore() {
    const QString scope = m_line ? m_line->lineScopeKey() : lineScopeKeyFor(std::nullopt, QString());
    if (m_store && m_scope == scope) {
        // Wiring again hands over a resolver or lookup that was not yet set when the store was
        // made.
        wireFavoritesStore(*m_store);
        return m_store;
    }
    // Must be read before m_store is replaced below; the very first store is not a switch and
    // raises no notice here.
    const bool switched = m_store != nullptr;
    if (m_store) {
        cancelFavoritesRetry(*m_store);
    }
    m_scope = scope;
    std::optional<FavoritesSyncBinding> binding;
    if (m_api) {
        const QString host = m_line ? hostOfUrl(m_line->serverUrl.value_or(QString())) : QString();
        const QString user = m_line ? m_line->username.value_or(QString()) : QString();
        QPointer<PlaylistStore> playlists = m_playlists;
        // Host and user are captured by value, so a store that outlives a switch still looks up
        // the playlist of its own line.
        binding = FavoritesSyncBinding{m_api, [playlists, host, user] {
                                           return findServicePlaylistId(playlists, host, user);
                                       }};
    }
    // The old store is dropped; its running write or sync ends on its own.
    m_store = FavoritesStore::initFavoritesStore(std::move(binding), scope);
    wireFavoritesStore(*m_store);
    // Started without waiting for its end, so the caller gets the store without a delay for the
    // network.
    startQuietly(requestFavoritesSync(m_store));
    if (switched) {
        // The visible favourites now belong to another line although no store reported a change,
        // so listeners have to be told here.
        scheduleFavoritesChangeNotice();
    }
    return m_store;
}

// A resolver or lookup the store already has is left alone, while the change callback is set each
// time. The callback holds a QPointer because a running operation can keep the store alive longer
// than the manager.
void FavoritesManager::wireFavoritesStore(FavoritesStore& store) {
    if (!store.hasCategoryResolver() && m_resolver) {
        store.setCategoryResolver(m_resolver);
    }
    if (!store.hasCatalogueRowLookup() && m_lookup) {
        store.setCatalogueRowLookup(m_lookup);
    }
    QPointer<FavoritesManager> self(this);
    store.setChangeCallback([self] {
        if (self) {
            self->scheduleFavoritesChangeNotice();
        }
    });
}

// Merges bursts: five store changes before the event loop runs again raise the count by 1 and emit
// one signal. Queueing also keeps listeners from running inside the store's callback or inside
// currentFavoritesStore, which they may well call again.
void FavoritesManager::scheduleFavoritesChangeNotice() {
    if (m_noticeQueued || m_disposed) {
        return;
    }
    m_noticeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal, so a change made by a listener queues a notice of its
            // own.
            m_noticeQueued = false;
            if (!m_disposed) {
                ++m_changeCount;
                emit changeCountChanged(m_changeCount);
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<FavoritesResult<FavoriteItem>> FavoritesManager::addFavoriteItem(FavoriteTarget target) {
    auto store = currentFavoritesStore();
    if (!isValidFavoriteKey(target)) {
        co_return FavoritesResult<FavoriteItem>::failure(translate(u"fav.update_failed"));
    }
    const auto item = co_await store->storeFavoritePut(std::move(target));
    if (!item) {
        co_return FavoritesResult<FavoriteItem>::failure(translate(u"fav.update_failed"));
    }
    co_return FavoritesResult<FavoriteItem>::success(*item);
}

QCoro::Task<FavoritesResult<bool>> FavoritesManager::removeFavorite(FavoriteTarget target) {
    auto store = currentFavoritesStore();
    if (!isValidFavoriteKey(target)) {
        co_return FavoritesResult<bool>::failure(translate(u"fav.update_failed"));
    }
    const bool removed = co_await store->removeStoredFavorite(target.type, target.contentId);
    // A false from the store is still a successful result; the caller finds it in the value, not
    // in ok.
    co_return FavoritesResult<bool>::success(removed);
}

QCoro::Task<FavoritesResult<bool>> FavoritesManager::removeFavoriteByOrder(qint64 order) {
    auto store = currentFavoritesStore();
    const bool removed = co_await store->removeStoredFavoriteByOrder(order);
    co_return FavoritesResult<bool>::success(removed);
}

QCoro::Task<bool> FavoritesManager::isFavorite(QString type, QString contentId) {
    auto store = currentFavoritesStore();
    co_return co_await store->storeHasFavorite(std::move(type), std::move(contentId));
}

QCoro::Task<QSet<QString>> FavoritesManager::idsOfFavoriteType(QString type) {
    auto store = currentFavoritesStore();
    co_return co_await store->storeIdsOfType(std::move(type));
}

QCoro::Task<FavoritesResult<QList<FavoriteGroup>>> FavoritesManager::listFavoriteGroups(QString type) {
    auto store = currentFavoritesStore();
    co_return FavoritesResult<QList<FavoriteGroup>>::success(co_await store->groupStoredFavorites(std::move(type)));
}

QCoro::Task<bool> FavoritesManager::resumeFavoritesSync() {
    auto store = currentFavoritesStore();
    co_return co_await requestFavoritesSync(store, true);
}

// Runs again from the destructor, when m_store is already empty. The callback is cleared before
// the pointer is released because an operation under way may still hold the store and report
// changes.
void FavoritesManager::disposeFavoritesManager() {
    m_disposed = true;
    if (m_store) {
        cancelFavoritesRetry(*m_store);
        m_store->setChangeCallback({});
    }
    m_store.reset();
}

// Takes its arguments by value, since references could dangle once the coroutine is suspended. The
// first "xtream" playlist whose host and user name both match exactly decides the answer.
QCoro::Task<std::optional<QString>> findServicePlaylistId(QPointer<PlaylistStore> playlists, QString host,
                                                          QString user) {
    if (!playlists) {
        co_return std::nullopt;
    }
    const QList<Playlist> list = co_await playlists->listPlaylists();
    for (const Playlist& playlist : list) {
        if (playlist.type == QLatin1String("xtream") && playlist.host == host && playlist.username == user) {
            co_return playlist.remoteId;
        }
    }
    co_return std::nullopt;
}

// wasFavorite is the state before the flip, so true removes and false adds. The name starts as the
// target's own, which is what a removal reports.
QCoro::Task<FavoriteFlip> flipFavorite(QPointer<FavoritesManager> favorites, FavoriteTarget target, bool wasFavorite) {
    FavoriteFlip flip;
    flip.name = target.name;
    if (!favorites) {
        co_return flip;
    }
    try {
        if (wasFavorite) {
            const FavoritesResult<bool> result = co_await favorites->removeFavorite(target);
            flip.ok = result.ok;
            flip.error = result.error;
        } else {
            const FavoritesResult<FavoriteItem> result = co_await favorites->addFavoriteItem(target);
            flip.ok = result.ok;
            flip.error = result.error;
            if (result.value) {
                // After an add the stored item's title replaces the target's name. If cleaning
                // rejects it the name becomes none, and the toast uses its wording without a name.
                flip.name = cleanDisplayText(OrderedJson(result.value->title().toStdString()));
            }
        }
    } catch (...) {
        // A store that cannot write throws: the same refusal as a failed result.
        logDroppedFailure(QStringLiteral("Favourite toggle"));
        // Needed even after a successful add, because preparing the name above can throw when ok
        // is already set.
        flip.ok = false;
    }
    co_return flip;
}

// The name is trimmed first, so one made of blanks gets the wording without a name instead of a
// gap in the sentence.
void showFavoriteToggledToast(QWidget* context, bool added, std::optional<QString> name) {
    const QString shown = name.value_or(QString()).trimmed();
    QString text;
    if (!shown.isEmpty()) {
        text = translate(added ? u"fav.toast_added" : u"fav.toast_removed", {{QStringLiteral("name"), shown}});
    } else {
        text = translate(added ? u"fav.added_toast" : u"fav.removed_toast");
    }
    showToast(text, added ? KvToastTone::success : KvToastTone::info,
              added ? KitIcon::heart : KitIcon::heartOutline, context);
}

// The general message replaces an absent text only; an empty one is passed on as it is.
void showFavoriteErrorToast(QWidget* context, std::optional<QString> text) {
    showToast(text.value_or(translate(u"fav.update_failed")), KvToastTone::error, KitIcon::none, context);
}

} // namespace kvio

#include "moc_favorites_manager.cpp"
