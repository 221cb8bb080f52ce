#pragma once

#include "library/favorites_store.h"
#include "ui_kit/kit_painting.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kvio {

// One tab of the favourites screen: the type asked of the manager and its texts' keys.
struct FavoritesTab {
    QString type;
    QString label;
    QString empty;
    QString tap;
    KitIcon icon;
};
const QList<FavoritesTab>& favoritesTabs();

// Newest added_at first (as texts), then the higher order number.
void sortFavoritesForDisplay(QList<FavoriteItem>& items);
// The items of all groups in display order.
QList<FavoriteItem> favoritesInDisplayOrder(const QList<FavoriteGroup>& groups);

// Year and "★ " with the rating (one decimal, above 0), joined by "  •  ".
QString favoriteMetaLine(const FavoriteItem& item);
// "Added today", "Added yesterday", "Added {n} days ago" or "Added on {date}"
// by local calendar days up to now; "" when added_at does not read as a time.
QString favoriteAddedText(const QString& addedAt, const QDateTime& now);

// Where an arrow on the card at index goes in a grid of columns and count items.
struct FavoritesMove {
    enum class Kind { none, consumed, toTab, toItem };
    Kind kind = Kind::none;
    int target = -1;
    bool operator==(const FavoritesMove&) const = default;
};
FavoritesMove moveFavoritesFocus(int index, const QString& direction, int columns, int count);

// The columns of the grid: 6, or on compact layouts what 150 (live) or 120
// pixels a column allow, 2 to 6.
int favoritesColumns(bool compact, bool liveTab, double availableWidth, double columnGap);

} // namespace kvio
