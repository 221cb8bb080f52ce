#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace kvio {

// The category types of a line, in the order they are always visited.
inline const QStringList kCategoryTypes{QStringLiteral("live"), QStringLiteral("vod"), QStringLiteral("series")};

// Category ids per category type.
using CategoryIdLists = QMap<QString, QList<qint64>>;

// A JSON number as an integer, any fraction dropped; none for other values.
std::optional<qint64> jsonInteger(const nlohmann::ordered_json& value);
// The numbers of a JSON array as integers; empty for other values.
QList<qint64> jsonIntegers(const nlohmann::ordered_json& array);

// None for a value that is not an object; otherwise the "live", "vod" and
// "series" members that are arrays, their numbers as integers (fractions dropped).
std::optional<CategoryIdLists> parseCategoryIdLists(const nlohmann::ordered_json& value);
// {"live": [...], "vod": [...], "series": [...]} for the types present, in type order.
nlohmann::ordered_json categoryIdListsJson(const CategoryIdLists& lists);

// One order request of a playlist; also the record kept until its outcome is final.
struct CategoryOrderRequest {
    QString requestId;
    QString playlistId;
    std::optional<qint64> expectedRevision;
    // The new order of each changed type; unchanged types are absent.
    CategoryIdLists categories;
    QDateTime createdAt;
    bool operator==(const CategoryOrderRequest&) const = default;
};

} // namespace kvio
