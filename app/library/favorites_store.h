#pragma once

#include "catalog/catalog_row.h"
#include "library/catalogue_functions.h"
#include "core/clock.h"
#include "core/key_value_store.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "library/favorite_records.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kvio {

class ServiceApiClient;

// One change the service has not confirmed yet. Kept by pointer: the sync
// tells a queued change from an equal later one by identity.
struct FavoriteOp {
    QString op; // "put" or "delete"
    StoredFavorite fav;
    bool bare = false;
};
using FavoriteOpPtr = std::shared_ptr<const FavoriteOp>;

// A favourite in the shape screens show.
struct FavoriteItem {
    qint64 order = 0;
    QString type;
    QString subscriptionType;
    QString contentId;
    std::optional<qint64> categoryId;
    std::optional<QString> categoryName;
    std::optional<qint64> streamId;
    std::optional<QString> streamName;
    std::optional<QString> streamIcon;
    std::optional<qint64> serieId;
    std::optional<QString> serieTitle;
    std::optional<QString> serieCover;
    std::optional<QString> year;
    std::optional<double> rating;
    QString addedAt;

    // The stream name, else the serie title, else "fav.title_unavailable".
    QString title() const;
    // The stream icon, else the serie cover.
    std::optional<QString> image() const;
    OrderedJson toJson() const;
};

struct FavoriteGroup {
    qint64 categoryId = 0;
    QString title;
    QList<FavoriteItem> items;
};

template <typename T> struct FavoritesResult {
    bool ok = false;
    std::optional<T> value;
    std::optional<QString> error;

    static FavoritesResult success(T v) { return {true, std::move(v), std::nullopt}; }
    static FavoritesResult failure(QString text) { return {false, std::nullopt, std::move(text)}; }
};

// The service side of one store: its client and the line's playlist id there.
struct FavoritesSyncBinding {
    QPointer<ServiceApiClient> api;
    std::function<QCoro::Task<std::optional<QString>>()> findPlaylistId;
};

// Items in the order they were first stored, by key type + ":" + content id.
class FavoriteItems {
public:
    const StoredFavorite* find(const QString& key) const;
    // A new key is appended, an existing one keeps its place.
    void put(const StoredFavorite& record);
    bool remove(const QString& key);
    // Removes every record of these keys in one pass; the number removed.
    qsizetype removeKeys(const QSet<QString>& keys);
    const std::vector<StoredFavorite>& records() const { return m_records; }
    QList<StoredFavorite> list() const { return {m_records.begin(), m_records.end()}; }
    qsizetype size() const { return qsizetype(m_records.size()); }
    // nextFavoriteOrder over the records, without copying them.
    qint64 nextOrder() const;

private:
    std::vector<StoredFavorite> m_records;
    QHash<QString, size_t> m_index;
};

// The favourites of one line: items and outbox in the key-value store, cached
// after the first load. Every change runs on one write chain and is queued in
// the outbox for the service. Always held by shared pointer: running writes
// and syncs keep a dropped store alive until they end.
class FavoritesStore : public std::enable_shared_from_this<FavoritesStore> {
public:
    static std::shared_ptr<FavoritesStore> initFavoritesStore(std::optional<FavoritesSyncBinding> binding,
                                                              QString scope);
    ~FavoritesStore();

    static constexpr int kBatchLimit = 500;
    static constexpr std::array<Millis, 5> kBackoffSteps{Millis(15000), Millis(30000), Millis(60000),
                                                         Millis(120000), Millis(300000)};

    const QString& scope() const { return m_scope; }
    QString itemsKey() const;
    QString outboxKey() const;
    QString revisionKey() const;
    QString markerKey() const;

    void setCategoryResolver(FavoriteCategoryResolver resolver) { m_resolver = std::move(resolver); }
    void setCatalogueRowLookup(CatalogueRowLookup lookup) { m_lookup = std::move(lookup); }
    void setChangeCallback(std::function<void()> callback) { m_changed = std::move(callback); }
    bool hasCategoryResolver() const { return bool(m_resolver); }
    bool hasCatalogueRowLookup() const { return bool(m_lookup); }
    const FavoriteCategoryResolver& categoryResolver() const { return m_resolver; }

    QCoro::Task<FavoriteItems> loadStoredFavorites();
    QCoro::Task<QList<FavoriteOpPtr>> loadFavoritesOutbox();
    QCoro::Task<> saveFavoritesStore();

    template <typename T> QCoro::Task<T> runInWriteChain(std::function<QCoro::Task<T>()> operation) {
        auto keep = shared_from_this();
        co_return co_await m_chain.enqueue<T>(std::move(operation));
    }

    QCoro::Task<std::optional<FavoriteItem>> storeFavoritePut(FavoriteTarget target);
    QCoro::Task<bool> removeStoredFavoritesWhere(std::function<bool(const StoredFavorite&)> predicate);
    QCoro::Task<bool> removeStoredFavorite(QString type, QString contentId);
    QCoro::Task<bool> removeStoredFavoriteByOrder(qint64 order);
    QCoro::Task<bool> storeHasFavorite(QString type, QString contentId);
    QCoro::Task<QSet<QString>> storeIdsOfType(QString type);
    QCoro::Task<QList<FavoriteGroup>> groupStoredFavorites(QString type);
    QCoro::Task<> enrichFavoritesOnce(QString type);
    void notifyFavoritesChanged();
    static FavoriteItem favoriteItemOf(const StoredFavorite& record);
    std::optional<QHash<QString, RowPtr>> lookupCatalogueRows(const QString& type, const QSet<QString>& ids) const;

    // The loaded caches; only inside the write chain, after a load.
    FavoriteItems& items() { return *m_items; }
    QList<FavoriteOpPtr>& outbox() { return *m_outbox; }
    bool hasQueuedOps() const { return m_outbox && !m_outbox->isEmpty(); }

    // Synchronisation state (see favorites_sync.h).
    const std::optional<FavoritesSyncBinding>& binding() const { return m_binding; }
    std::optional<QString> stoppedPlaylistId;
    int attempt = 0;
    std::unique_ptr<ClockTimer> retryTimer;
    SharedTask<bool> runningSync;
    KeyValueStore& keyValueStore() { return m_kv; }

private:
    FavoritesStore(std::optional<FavoritesSyncBinding> binding, QString scope);
    QCoro::Task<> ensureLoaded();
    QCoro::Task<> loadCaches();
    QCoro::Task<> afterChange();

    QString m_scope;
    KeyValueStore m_kv;
    std::optional<FavoritesSyncBinding> m_binding;
    FavoriteCategoryResolver m_resolver;
    CatalogueRowLookup m_lookup;
    std::function<void()> m_changed;
    QSet<QString> m_enrichedKeys;
    std::optional<FavoriteItems> m_items;
    std::optional<QList<FavoriteOpPtr>> m_outbox;
    SharedTask<void> m_firstLoad;
    SerialQueue m_chain;
};

// Removes every operation of the same key and appends op.
void replaceOutboxOp(QList<FavoriteOpPtr>& outbox, FavoriteOpPtr op);
// The same for several operations of distinct keys, in one pass over the outbox.
void replaceOutboxOps(QList<FavoriteOpPtr>& outbox, const QList<FavoriteOpPtr>& ops);
OrderedJson favoriteOpToJson(const FavoriteOp& op);

} // namespace kvio
