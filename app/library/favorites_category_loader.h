#pragma once

#include "library/favorites_store.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace kvio {

class FavoritesManager;

struct FavoritesCategoryPage {
    QList<OrderedJson> rows;
    bool failed = false;
};

// The favourites pseudo category of a content tab: the active line's
// favourites as rows shaped like the tab's catalogue rows. Only the newest
// request's answer counts; a change of favourites reloads the open category.
class FavoritesCategoryLoader : public QObject {
    Q_OBJECT

public:
    // The stream address of a live stream id; may throw.
    using LiveUrlResolver = std::function<QString(const QString& streamId)>;
    using ReloadCallback = std::function<void(const OrderedJson& category)>;

    FavoritesCategoryLoader(FavoritesManager* manager, LiveUrlResolver liveUrl, ReloadCallback reload,
                            QObject* parent = nullptr);
    ~FavoritesCategoryLoader() override;

    // None when a newer request or a reset came first, or after disposal.
    QCoro::Task<std::optional<FavoritesCategoryPage>> loadFavoritesCategoryPage(OrderedJson category);
    void onFavoritesCategoryChanged();
    void resetFavoritesLoader();
    void disposeFavoritesCategoryLoader();

private:
    OrderedJson rowOf(const FavoriteItem& item, const QString& contentType) const;

    QPointer<FavoritesManager> m_manager;
    LiveUrlResolver m_liveUrl;
    ReloadCallback m_reload;
    std::optional<OrderedJson> m_requested;
    qint64 m_generation = 0;
    bool m_disposed = false;
    QMetaObject::Connection m_listener;
};

} // namespace kvio
