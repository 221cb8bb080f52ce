#pragma once

#include "library/favorite_records.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantMap>

#include <functional>

class QWidget;

namespace kvio {

class FavoritesManager;

// The favourite button of both detail screens, optimistic: the mark flips at
// once (setFlag), then the store is asked; on refusal it flips back with an
// error toast. Nothing is changed or shown once shown() answers false.
struct DetailFavoriteToggle {
    QPointer<FavoritesManager> favorites;
    FavoriteTarget target;
    bool wasFavorite = false;
    std::function<void(bool)> setFlag;
    std::function<bool()> shown;
    QPointer<QWidget> toastHost;
};
QCoro::Task<> toggleDetailFavorite(DetailFavoriteToggle toggle);

// A screen's map as the favourites' builders read it.
OrderedJson favoriteJsonOf(const QVariantMap& map);

} // namespace kvio
