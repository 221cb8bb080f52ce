/*
 * Turns a category order request into JSON text and back, and keeps it in the secure store under a
 * key built from its playlist id. Reading, writing and clearing share that key, and reading and
 * clearing go through the same strict parser, so a record that fails to parse is neither returned
 * nor deleted; a later write for that playlist replaces it. No exception is caught here, so a
 * failing store call surfaces at the caller's co_await.
 */
#include "library/pending_category_order_store.h"

#include "core/origin_text.h"

namespace kvio {

namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> textMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString pendingCategoryOrderKey(const QString& playlistId) {
    return QStringLiteral("kvio_category_order_pending:") + playlistId;
}

QString pendingCategoryOrderText(const CategoryOrderRequest& request) {
    Json record = Json::object();
    record["request_id"] = request.requestId.toStdString();
    record["expected_revision"] = request.expectedRevision ? Json(*request.expectedRevision) : Json(nullptr);
    record["categories"] = categoryIdListsJson(request.categories);
    record["playlist_id"] = request.playlistId.toStdString();
    // The parser takes text without a zone as local time, so a UTC time written without this
    // conversion would come back shifted by the zone's offset.
    record["created_at"] =
        request.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
    return QString::fromStdString(record.dump());
}

std::optional<CategoryOrderRequest> parsePendingCategoryOrder(const QString& text) {
    // With exceptions off, malformed text gives a discarded value, which is not an object and is
    // turned away by the next check.
    const Json record = Json::parse(text.toStdString(), nullptr, false);
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto requestId = textMember(record, "request_id");
    const auto playlistId = textMember(record, "playlist_id");
    const auto createdAt = textMember(record, "created_at");
    if (!requestId || !playlistId || !createdAt || !pathSafeId(*requestId) || !pathSafeId(*playlistId)) {
        return std::nullopt;
    }
    const auto revision = record.find("expected_revision");
    if (revision != record.end() && !revision->is_null() && !revision->is_number()) {
        return std::nullopt;
    }
    const QDateTime created = QDateTime::fromString(*createdAt, Qt::ISODateWithMs);
    if (!created.isValid()) {
        return std::nullopt;
    }
    CategoryOrderRequest request;
    request.requestId = *requestId;
    request.playlistId = *playlistId;
    if (revision != record.end()) {
        request.expectedRevision = jsonInteger(*revision);
    }
    const auto categories = record.find("categories");
    // Missing or malformed categories become empty lists and do not reject the record, unlike a
    // bad id or date.
    request.categories = categories == record.end() ? CategoryIdLists()
                                                    : parseCategoryIdLists(*categories).value_or(CategoryIdLists());
    request.createdAt = created;
    return request;
}

QCoro::Task<std::optional<CategoryOrderRequest>>
PendingCategoryOrderStore::readPendingCategoryOrder(QString playlistId) const {
    // The copy lives in the coroutine frame, so work after a suspension does not depend on this
    // object still existing.
    const SecureStore store = m_store;
    const std::optional<QString> text = co_await store.secureRead(pendingCategoryOrderKey(playlistId));
    if (!text) {
        co_return std::nullopt;
    }
    auto request = parsePendingCategoryOrder(*text);
    if (!request || request->playlistId != playlistId) {
        co_return std::nullopt;
    }
    co_return request;
}

QCoro::Task<> PendingCategoryOrderStore::writePendingCategoryOrder(CategoryOrderRequest request) const {
    const SecureStore store = m_store;
    co_await store.secureWrite(pendingCategoryOrderKey(request.playlistId), pendingCategoryOrderText(request));
}

QCoro::Task<> PendingCategoryOrderStore::clearPendingCategoryOrder(QString playlistId, QString requestId) const {
    const SecureStore store = m_store;
    const QString key = pendingCategoryOrderKey(playlistId);
    const std::optional<QString> text = co_await store.secureRead(key);
    if (!text) {
        co_return;
    }
    const auto stored = parsePendingCategoryOrder(*text);
    // If request A ends after B was written for the same playlist, clearing A finds B's id here
    // and leaves the record.
    if (stored && stored->requestId == requestId) {
        co_await store.secureDelete(key);
    }
}

} // namespace kvio
