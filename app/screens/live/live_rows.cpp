/*
 * Reshapes the row maps of the Live tab: favourites into channel rows, the screen's categories
 * into the panel's list, and channels into JSON or watch-history entries. The functions keep no
 * state and depend on no call order. Ids, titles and images may sit under either of two key names,
 * so the readers try one and fall back to the other.
 */
#include "screens/live/live_rows.h"

#include "core/ui_texts.h"

namespace kvio {

nlohmann::ordered_json channelJson(const QVariantMap& channel) {
    return rowJson(channel);
}

QString channelIdOf(const QVariantMap& channel) {
    return firstText(channel, {"id", "stream_id"});
}

UiRow favoriteChannelRow(const QVariantMap& favorite) {
    const QVariant id = favorite.value(QStringLiteral("id"));
    const QVariant title = favorite.value(QStringLiteral("title"));
    const QVariant icon = favorite.value(QStringLiteral("icon"));
    const QVariant url = favorite.value(QStringLiteral("streamUrl"));
    // Every shared value is stored under both of its key names, so a reader of "stream_id" finds
    // what a reader of "id" finds. A missing or null address becomes an empty string.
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
    // Incoming "virtual" entries are dropped, as the list has just made its own. Input A,
    // favourites, virtual, B gives favourites, __all__, A, B.
    for (const UiRow& entry : sectionCategories) {
        const QString type = entry.value(QStringLiteral("type")).toString();
        if (type != QLatin1String("favorites") && type != QLatin1String("virtual")) {
            out.append(entry);
        }
    }
    return out;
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

} // namespace kvio
