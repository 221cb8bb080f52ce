#include "library/category_order_request.h"

namespace kvio {

std::optional<CategoryIdLists> parseCategoryIdLists(const nlohmann::ordered_json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    CategoryIdLists lists;
    for (const QString& type : kCategoryTypes) {
        const auto it = value.find(type.toStdString());
        if (it == value.end() || !it->is_array()) {
            continue;
        }
        QList<qint64> ids;
        for (const auto& element : *it) {
            if (element.is_number()) {
                ids.append(element.is_number_float() ? qint64(element.get<double>()) : element.get<qint64>());
            }
        }
        lists.insert(type, ids);
    }
    return lists;
}

nlohmann::ordered_json categoryIdListsJson(const CategoryIdLists& lists) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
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
