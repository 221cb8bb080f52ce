#pragma once

#include "screens/main/category_rows.h"

#include <QString>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>

namespace kvio {

// The row helpers the browsing tabs share.

// The first of the keys whose value is a non-empty text, else "".
QString firstText(const QVariantMap& map, std::initializer_list<const char*> keys);
// True when the map's "refresh" is the boolean true.
bool isRefreshRequest(const std::optional<QVariantMap>& item);
// The item is the favourites pseudo category ("type" is "favorites").
bool isFavoritesItem(const std::optional<UiRow>& item);
// A category item's "content" as rows (a row list or a list of maps).
UiRows contentRows(const QVariant& content);
// The position of the row with the id, else -1.
int positionOfId(const UiRows& list, const QString& id);
// A row as the JSON map the library's builders read.
nlohmann::ordered_json rowJson(const QVariantMap& row);
// Locked categories are left out of the "All" and "Recently added" lists: a
// PIN is set, its unlock grace is not running and the line's scope is known.
bool isParentalFilterActive();

} // namespace kvio
