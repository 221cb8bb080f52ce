/*
 * Reads the loosely typed category and content rows, settling how a missing, null or wrongly typed
 * value counts, and tells whether the parental filter applies now.
 */
#include "screens/browse/browse_rows.h"

#include "catalog/catalog_scope.h"
#include "core/parental_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kvio {

// A number counts through its text form, so 0 gives "0" and ends the search, while null and ""
// fall through to the next key.
QString firstText(const QVariantMap& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QVariant value = map.value(QLatin1String(key));
        if (value.isValid() && !value.isNull()) {
            const QString text = value.toString();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return {};
}

bool isRefreshRequest(const std::optional<QVariantMap>& item) {
    if (!item) {
        return false;
    }
    const QVariant refresh = item->value(QStringLiteral("refresh"));
    // The type is tested first because toBool() would also turn 1 or the text "yes" into true.
    return refresh.typeId() == QMetaType::Bool && refresh.toBool();
}

bool isFavoritesItem(const std::optional<UiRow>& item) {
    return item && item->value(QStringLiteral("type")).toString() == QLatin1String("favorites");
}

UiRows contentRows(const QVariant& content) {
    if (content.typeId() == qMetaTypeId<UiRows>()) {
        return content.value<UiRows>();
    }
    UiRows rows;
    // An element that is no map becomes an empty row, so positions still match the source list.
    for (const QVariant& element : content.toList()) {
        rows.append(element.toMap());
    }
    return rows;
}

int positionOfId(const UiRows& list, const QString& id) {
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].value(QStringLiteral("id")).toString() == id) {
            return i;
        }
    }
    return -1;
}

nlohmann::ordered_json rowJson(const QVariantMap& row) {
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(row)).toJson(QJsonDocument::Compact);
    // The last argument turns exceptions off: unparsable bytes give a value for which
    // is_discarded() is true.
    return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

bool isParentalFilterActive() {
    const ParentalStore& store = ParentalStore::instance();
    return store.hasPin() && !store.isUnlockGraceActive() && !catalogScope().isEmpty();
}

} // namespace kvio
