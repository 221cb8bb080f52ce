#pragma once

#include "screens/browse/browse_rows.h"

#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>

namespace kvio {

// The id of a channel map as text: "id", else "stream_id", else "".
QString channelIdOf(const QVariantMap& channel);
// A live favourite as a channel row of the favourites pseudo category.
UiRow favoriteChannelRow(const QVariantMap& favorite);
// The panel's list: the favourites entries, "All channels", then the
// provider's categories in their order.
UiRows buildLiveCategoryList(const UiRows& sectionCategories);
// The watch-history entry of an opened channel.
nlohmann::ordered_json liveHistoryEntry(const QVariantMap& channel);
// A row as the JSON map the library's builders read.
nlohmann::ordered_json channelJson(const QVariantMap& channel);

} // namespace kvio
