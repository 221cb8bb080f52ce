/*
 * Converts category id lists between JSON and maps keyed by category type. Reading skips what it
 * cannot use instead of failing, and writing follows kCategoryTypes, so equal lists give the same
 * JSON.
 */
#include "library/category_order_request.h"

namespace kvio {

std::optional<qint64> jsonInteger(const nlohmann::ordered_json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    return value.is_number_float() ? qint64(value.get<double>()) : value.get<qint64>();
}

QList<qint64> jsonIntegers(const nlohmann::ordered_json& array) {
    QList<qint64> ids;
    if (array.is_array()) {
        for (const auto& element : array) {
            // Elements that are not numbers are dropped, so [3, "7", 5.9] gives 3 and 5.
            if (const auto id = jsonInteger(element)) {
                ids.append(*id);
            }
        }
    }
    return ids;
}

std::optional<CategoryIdLists> parseCategoryIdLists(const nlohmann::ordered_json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    CategoryIdLists lists;
    for (const QString& type : kCategoryTypes) {
        const auto it = value.find(type.toStdString());
        // A type without an array stays absent, which keeps it distinct from one with an empty
        // list.
        if (it == value.end() || !it->is_array()) {
            continue;
        }
        lists.insert(type, jsonIntegers(*it));
    }
    return lists;
}

nlohmann::ordered_json categoryIdListsJson(const CategoryIdLists& lists) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // Walking the QMap itself would put series before vod.
    for (const QString& type : kCategoryTypes) {
        if (!lists.contains(type)) {
            continue;
        }
        nlohmann::ordered_json ids = nlohmann::ordered_json::array();
        for (const qint64 id : lists.value(type)) {
            ids.push_back(id);
        }
        object[type.toStdString()] = ids;
    }
    return object;
}

} // namespace kvio
