#include "screens/live/live_rows.h"

#include "core/ui_texts.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kvio {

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

QString channelIdOf(const QVariantMap& channel) {
    return firstText(channel, {"id", "stream_id"});
}

bool isRefreshRequest(const std::optional<QVariantMap>& item) {
    if (!item) {
        return false;
    }
    const QVariant refresh = item->value(QStringLiteral("refresh"));
    return refresh.typeId() == QMetaType::Bool && refresh.toBool();
}

UiRow favoriteChannelRow(const QVariantMap& favorite) {
    const QVariant id = favorite.value(QStringLiteral("id"));
    const QVariant title = favorite.value(QStringLiteral("title"));
    const QVariant icon = favorite.value(QStringLiteral("icon"));
    const QVariant url = favorite.value(QStringLiteral("streamUrl"));
    return UiRow{{QStringLiteral("id"), id},
                 {QStringLiteral("stream_id"), id},
                 {QStringLiteral("title"), title},
                 {QStringLiteral("name"), title},
                 {QStringLiteral("icon"), icon},
                 {QStringLiteral("stream_icon"), icon},
                 {QStringLiteral("streamUrl"), url.isValid() && !url.isNull() ? url : QVariant(QString())},
                 {QStringLiteral("isLive"), true}};
}

UiRows buildLiveCategoryList(const UiRows& sectionCategories) {
    UiRows out;
    for (const UiRow& entry : sectionCategories) {
        if (entry.value(QStringLiteral("type")).toString() == QLatin1String("favorites")) {
            out.append(entry);
        }
    }
    out.append(UiRow{{QStringLiteral("id"), QStringLiteral("__all__")},
                     {QStringLiteral("title"), translate(u"section.all_channels")},
                     {QStringLiteral("type"), QStringLiteral("virtual")}});
    for (const UiRow& entry : sectionCategories) {
        const QString type = entry.value(QStringLiteral("type")).toString();
        if (type != QLatin1String("favorites") && type != QLatin1String("virtual")) {
            out.append(entry);
        }
    }
    return out;
}

bool isFavoritesItem(const std::optional<UiRow>& item) {
    return item && item->value(QStringLiteral("type")).toString() == QLatin1String("favorites");
}

UiRows contentRows(const QVariant& content) {
    if (content.typeId() == qMetaTypeId<UiRows>()) {
        return content.value<UiRows>();
    }
    UiRows rows;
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

nlohmann::ordered_json liveHistoryEntry(const QVariantMap& channel) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["type"] = "live";
    entry["title"] = firstText(channel, {"title", "name"}).toStdString();
    entry["image"] = firstText(channel, {"icon", "stream_icon"}).toStdString();
    entry["stream_id"] = firstText(channel, {"id", "stream_id"}).toStdString();
    entry["container"] = "ts";
    return entry;
}

nlohmann::ordered_json channelJson(const QVariantMap& channel) {
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(channel)).toJson(QJsonDocument::Compact);
    return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
}

} // namespace kvio
