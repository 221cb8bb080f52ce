#pragma once

#include "library/favorites_store.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <utility>

namespace kvio {

using FavoritesStorePtr = std::shared_ptr<FavoritesStore>;

// Moves a store's outbox to the service and merges the service's state back,
// by revision. One run at a time per store; failed runs with changes waiting
// retry after 15, 30, 60, 120 and then 300 seconds.
QCoro::Task<bool> requestFavoritesSync(FavoritesStorePtr store, bool resume = false);
void cancelFavoritesRetry(FavoritesStore& store);
QCoro::Task<bool> syncFavoritesWithRetry(FavoritesStorePtr store);
QCoro::Task<bool> syncFavoritesRounds(FavoritesStorePtr store);
QCoro::Task<bool> syncFavoritesOnce(FavoritesStorePtr store, bool full = false);
QCoro::Task<std::pair<ApiResponse, QList<FavoriteOpPtr>>> sendFavoriteOps(FavoritesStorePtr store,
                                                                           FavoritesSyncBinding binding,
                                                                           QString playlistId, qint64 rev,
                                                                           QList<FavoriteOpPtr> ops);

// The trimmed text cut to 255 code points; none when empty.
std::optional<QString> wireText(const std::optional<QString>& value);
OrderedJson favoriteWireOp(const FavoriteOp& op);
// "fav-" and 40 hex digits over scope, revision and the ops text as sent.
QString favoritesIdempotencyKey(const QString& scope, qint64 rev, const std::string& opsText);

} // namespace kvio
