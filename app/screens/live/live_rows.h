#pragma once

#include "screens/main/category_rows.h"

#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>

namespace kvio {

// The first of the keys whose value is a non-empty text, else "".
QString firstText(const QVariantMap& map, std::initializer_list<const char*> keys);
// The id of a channel map as text: "id", else "stream_id", else "".
QString channelIdOf(const QVariantMap& channel);
// True when the map's "refresh" is the boolean true.
bool isRefreshRequest(const std::optional<QVariantMap>& item);
// A live favourite as a channel row of the favourites pseudo category.
UiRow favoriteChannelRow(const QVariantMap& favorite);
// The panel's list: the favourites entries, "All channels", then the
// provider's categories in their order.
UiRows buildLiveCategoryList(const UiRows& sectionCategories);
// The item is the favourites pseudo category ("type" is "favorites").
bool isFavoritesItem(const std::optional<UiRow>& item);
// A category item's "content" as rows (a row list or a list of maps).
UiRows contentRows(const QVariant& content);
// The position of the row with the id, else -1.
int positionOfId(const UiRows& list, const QString& id);
// The watch-history entry of an opened channel.
nlohmann::ordered_json liveHistoryEntry(const QVariantMap& channel);
// A row as the JSON map the library's builders read.
nlohmann::ordered_json channelJson(const QVariantMap& channel);

} // namespace kvio
