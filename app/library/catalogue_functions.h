#pragma once

#include "catalog/catalog_row.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace kvio {

// The catalogue functions lent to favourites and continue watching by the
// screen that owns the active line's catalogue.

// (category id, category name) of an item in the loaded catalogue.
using FavoriteCategory = std::pair<QString, std::optional<QString>>;
using FavoriteCategoryResolver =
    std::function<std::optional<FavoriteCategory>(const QString& type, const QString& contentId)>;
// Rows of one section ("live", "vod", "series") held in memory by id; none
// while the section is not loaded.
using CatalogueRowLookup =
    std::function<std::optional<QHash<QString, RowPtr>>(const QString& section, const QSet<QString>& ids)>;

} // namespace kvio
