/*
 * Turns the service's category endpoints into typed results and keeps the stored order request in
 * step with the answers. Calls go out through send(), and JSON bodies are read with helpers that
 * yield null or nothing, instead of throwing, for a missing or mistyped member. The reads and the
 * list upload throw on a status other than 200, while the order PUT and its status query fold the
 * HTTP outcome into a CategoryOrderStatus. Once that state is final, settleFinalCategoryOrder
 * clears the stored request. putCategoryOrder does not store the request itself: the caller writes
 * it to the pending store first.
 */
#include "library/category_order_api.h"

#include "core/crypto.h"
#include "core/origin_text.h"

#include <stdexcept>

namespace kvio {

namespace {

using Json = OrderedJson;

// Null stands for a non-object, an absent member and a JSON null alike, so lookups can be chained
// on an unchecked body. The result is a copy and does not depend on the reply staying alive.
Json memberOf(const Json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(name);
    return it == object.end() ? Json() : *it;
}

// Only a JSON string counts, an empty one included; a number is not converted.
std::optional<QString> textOf(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value.get<std::string>());
}

std::optional<Json> objectOf(const Json& value) {
    return value.is_object() ? std::optional(value) : std::nullopt;
}

// Throws while the path is being built, so nothing has been sent when an unfit id is found.
QString safeId(const QString& id) {
    const auto safe = pathSafeId(id);
    if (!safe) {
        throw std::invalid_argument("category order: id unfit for a request path");
    }
    return *safe;
}

QString playlistPath(const QString& playlistId, const char* tail) {
    return QStringLiteral("/v1/playlists/") + safeId(playlistId) + QLatin1String(tail);
}

// A body that is no object, or whose members are not strings, still gives an error with the HTTP
// status and empty texts.
CategoryOrderApiError refusalOf(const ApiResponse& reply) {
    return CategoryOrderApiError(reply.status, textOf(memberOf(reply.body, "error")),
                                 textOf(memberOf(reply.body, "reason")));
}

// For outcomes decided on this side: revisions, lists and detail stay empty until the caller adds
// them.
CategoryOrderStatus statusOfRequest(const CategoryOrderRequest& request, CategoryOrderState state, QString error) {
    CategoryOrderStatus status;
    status.state = state;
    status.requestId = request.requestId;
    status.error = std::move(error);
    return status;
}

// Only the states the service may name itself. The others, such as blocked or unknownOutcome, are
// concluded here from the reply, so the text "blocked" in a "status" member would read as failed.
const QMap<QString, CategoryOrderState>& knownStates() {
    static const QMap<QString, CategoryOrderState> states{
        {QStringLiteral("confirmed"), CategoryOrderState::confirmed},
        {QStringLiteral("processing"), CategoryOrderState::processing},
        {QStringLiteral("pending"), CategoryOrderState::pending},
        {QStringLiteral("conflict"), CategoryOrderState::conflict},
        {QStringLiteral("rejected"), CategoryOrderState::rejected},
    };
    return states;
}

} // namespace

// Written as exclusions, so a state added to the enum counts as final, and clears the stored
// request, unless it is listed here.
bool isFinalCategoryOrderState(CategoryOrderState state) {
    return state != CategoryOrderState::pending && state != CategoryOrderState::processing &&
           state != CategoryOrderState::unknownOutcome;
}

CategoryOrderApiError::CategoryOrderApiError(int status, std::optional<QString> error, std::optional<QString> reason)
    : std::runtime_error(
          QStringLiteral("CategoryOrderApiError(%1, %2)").arg(status).arg(error.value_or(QStringLiteral("null")))
              .toStdString()),
      m_status(status), m_error(std::move(error)), m_reason(std::move(reason)) {}

CategoryOrderStatus parseCategoryOrderStatus(const Json& body) {
    CategoryOrderStatus status;
    status.errorDetail = objectOf(memberOf(body, "error_detail"));
    const auto state = textOf(memberOf(body, "status"));
    // Two fallbacks to failed: a missing or non-text status, and a text absent from the map.
    status.state = state ? knownStates().value(*state, CategoryOrderState::failed) : CategoryOrderState::failed;
    status.requestId = textOf(memberOf(body, "request_id"));
    status.confirmedRevision = jsonInteger(memberOf(body, "confirmed_revision"));
    status.confirmedCategories = parseCategoryIdLists(memberOf(body, "confirmed_categories"));
    // Without an error detail this is null, and both lookups below then give nothing.
    const Json detail = status.errorDetail.value_or(Json());
    status.currentRevision = jsonInteger(memberOf(detail, "current_revision"));
    status.currentCategories = parseCategoryIdLists(memberOf(detail, "current_categories"));
    status.error = textOf(memberOf(body, "error"));
    if (const auto next = textOf(memberOf(body, "next_attempt_at"))) {
        const QDateTime at = QDateTime::fromString(*next, Qt::ISODateWithMs);
        // An unreadable time is dropped, so a set nextAttemptAt holds a valid date.
        if (at.isValid()) {
            status.nextAttemptAt = at;
        }
    }
    const Json adjusted = memberOf(body, "adjusted_types");
    if (adjusted.is_array()) {
        for (const Json& type : adjusted) {
            const auto name = textOf(type);
            // Elements that are not text or name an unknown category type are skipped; the rest of
            // the status stays usable.
            if (name && kCategoryTypes.contains(*name)) {
                status.adjustedTypes.append(*name);
            }
        }
    }
    status.appendedCategories = parseCategoryIdLists(memberOf(body, "appended_categories")).value_or(CategoryIdLists());
    return status;
}

// The order of the tests decides the outcome: the two named 503 refusals, then silence and bare
// server errors, then a body with a status of its own, and last the refusals known by their error
// code.
CategoryOrderStatus parseCategoryOrderPutReply(const CategoryOrderRequest& request, const ApiResponse& reply) {
    const Json& body = reply.body;
    const auto error = textOf(memberOf(body, "error"));
    const bool hasStatus = body.is_object() && body.contains("status");
    // Has to come before the general 5xx test. These two codes are a definite refusal, which is
    // final, whereas another 503 without a status leaves the outcome unknown and the request
    // stored.
    if (reply.status == 503 && error &&
        (*error == QLatin1String("category_order_unavailable") || *error == QLatin1String("categories_unavailable"))) {
        return statusOfRequest(request, CategoryOrderState::unavailable, *error);
    }
    // The request may have been applied even though no usable answer came back. A 502 without a
    // "status" gives unknownOutcome with "server_error"; a 500 with {"status":"pending"} passes on
    // and is read as pending.
    if (reply.status == 0 || (reply.status >= 500 && !hasStatus)) {
        return statusOfRequest(request, CategoryOrderState::unknownOutcome,
                               reply.status == 0 ? QStringLiteral("network_unavailable")
                                                 : QStringLiteral("server_error"));
    }
    // From here the body outweighs the HTTP code: a 409 with {"status":"conflict"} becomes
    // conflict, not a general failure.
    if (textOf(memberOf(body, "status"))) {
        CategoryOrderStatus status = parseCategoryOrderStatus(body);
        // The reply is this request's own, also when it does not repeat the id.
        if (!status.requestId) {
            status.requestId = request.requestId;
        }
        return status;
    }
    const auto details = objectOf(memberOf(body, "details"));
    // An empty optional compares unequal to any text, so *error is only read after a match.
    if (error == QLatin1String("another_order_in_progress")) {
        CategoryOrderStatus status = statusOfRequest(request, CategoryOrderState::blocked, *error);
        // The id of the order in the way is kept as detail; it is a JSON null when the reply does
        // not give it.
        status.errorDetail = Json{{"blocking_request_id", memberOf(body, "blocking_request_id")}};
        return status;
    }
    if (error == QLatin1String("invalid_category_order")) {
        CategoryOrderStatus status = statusOfRequest(request, CategoryOrderState::invalid, *error);
        status.errorDetail = details;
        return status;
    }
    if (error == QLatin1String("too_many_categories") || error == QLatin1String("request_too_large")) {
        CategoryOrderStatus status = statusOfRequest(request, CategoryOrderState::failed, *error);
        status.errorDetail = details;
        return status;
    }
    // Catches 422 codes not matched above; a 422 without an error text falls through to failed.
    if (reply.status == 422 && error) {
        CategoryOrderStatus status = statusOfRequest(request, CategoryOrderState::invalid, *error);
        status.errorDetail = details;
        return status;
    }
    // Without an error text the HTTP status becomes the code, for example "http_404".
    return statusOfRequest(request, CategoryOrderState::failed,
                           error.value_or(QStringLiteral("http_%1").arg(reply.status)));
}

CategoryOrderApi::CategoryOrderApi(ServiceApiClient* client, PendingCategoryOrderStore pending,
                                   RequestIdSource requestIds)
    : m_client(client), m_pending(std::move(pending)), m_requestIds(std::move(requestIds)) {}

// An empty std::function means that no source was given.
QString CategoryOrderApi::newRequestId() const {
    return m_requestIds ? m_requestIds() : generateUuid();
}

// Each call works on a copy of the api taken before its first wait, so a
// call outlives the object that started it.
QCoro::Task<ApiResponse> CategoryOrderApi::send(QString method, QString path, ApiRequestOptions options) const {
    const QPointer<ServiceApiClient> client = m_client;
    if (!client) {
        co_return ApiResponse::failure(QStringLiteral("connection"));
    }
    co_return co_await client->apiRequest(std::move(method), std::move(path), std::move(options));
}

QCoro::Task<ServerCategoryOrder> CategoryOrderApi::fetchCategoryOrder(QString playlistId) const {
    const CategoryOrderApi api = *this;
    const ApiResponse reply = co_await api.send(QStringLiteral("GET"), playlistPath(playlistId, "/category-order"), {});
    if (reply.status != 200) {
        throw refusalOf(reply);
    }
    const auto revision = jsonInteger(memberOf(reply.body, "revision"));
    // A saved order without a revision is useless for a later PUT, which sends it as
    // expected_revision. Missing categories are tolerated and read as no saved order.
    if (!revision) {
        throw CategoryOrderFormatError(QStringLiteral("revision"));
    }
    co_return ServerCategoryOrder{*revision,
                                  parseCategoryIdLists(memberOf(reply.body, "categories")).value_or(CategoryIdLists())};
}

QCoro::Task<ServiceCategoryLists> CategoryOrderApi::fetchServiceCategories(QString playlistId) const {
    const CategoryOrderApi api = *this;
    const ApiResponse reply = co_await api.send(QStringLiteral("GET"), playlistPath(playlistId, "/categories"), {});
    if (reply.status != 200) {
        throw refusalOf(reply);
    }
    const Json categories = memberOf(reply.body, "categories");
    ServiceCategoryLists lists;
    // Every known type gets a key, with an empty list when the reply has none for it.
    for (const QString& type : kCategoryTypes) {
        QList<ServiceCategory> entries;
        const Json elements = memberOf(categories, type.toUtf8().constData());
        if (elements.is_array()) {
            for (const Json& element : elements) {
                const auto id = jsonInteger(memberOf(element, "category_id"));
                // An entry without an integer id cannot be ordered and is left out; a missing name
                // is allowed.
                if (!element.is_object() || !id) {
                    continue;
                }
                // Only the exact text "available" counts; a missing or different status gives
                // false.
                entries.append(ServiceCategory{*id, textOf(memberOf(element, "name")),
                                               textOf(memberOf(element, "status")) == QLatin1String("available")});
            }
        }
        lists.insert(type, entries);
    }
    co_return lists;
}

QCoro::Task<OrderedJson> CategoryOrderApi::uploadCategoryLists(QString playlistId, OrderedJson lists) const {
    const CategoryOrderApi api = *this;
    ApiRequestOptions options;
    options.body = std::move(lists);
    const ApiResponse reply =
        co_await api.send(QStringLiteral("PUT"), playlistPath(playlistId, "/categories"), std::move(options));
    if (reply.status != 200) {
        throw refusalOf(reply);
    }
    const Json types = memberOf(reply.body, "types");
    // An empty object instead of an error lets the caller look up types without a further check.
    co_return types.is_object() ? types : Json::object();
}

QCoro::Task<CategoryOrderStatus> CategoryOrderApi::putCategoryOrder(CategoryOrderRequest request) const {
    const CategoryOrderApi api = *this;
    ApiRequestOptions options;
    // The request id is sent in the body and as the idempotency key, so a repeat of the same
    // request keeps its identity. An unknown revision is sent as an explicit null.
    options.body = Json{{"request_id", request.requestId.toStdString()},
                        {"expected_revision",
                         request.expectedRevision ? Json(*request.expectedRevision) : Json(nullptr)},
                        {"categories", categoryIdListsJson(request.categories)}};
    options.idempotencyKey = request.requestId;
    // The request may have reached the first domain: another one must not apply it a second time.
    options.failover = false;
    const QString path = playlistPath(request.playlistId, "/category-order");
    const ApiResponse reply = co_await api.send(QStringLiteral("PUT"), path, std::move(options));
    CategoryOrderStatus status = parseCategoryOrderPutReply(request, reply);
    // Awaited before returning, so the stored request has been dealt with by the time the caller
    // sees a final state.
    co_await api.settleFinalCategoryOrder(request, status.state);
    co_return status;
}

QCoro::Task<CategoryOrderStatus> CategoryOrderApi::fetchCategoryOrderStatus(CategoryOrderRequest request) const {
    const CategoryOrderApi api = *this;
    const QString path = QStringLiteral("/v1/category-orders/") + safeId(request.requestId);
    const ApiResponse reply = co_await api.send(QStringLiteral("GET"), path, {});
    // Needs the status and the error code together: a 404 with another code may come from
    // something else and ends as unknownOutcome below.
    if (reply.status == 404 && reply.error() == QLatin1String("category_order_not_found")) {
        // The service never saw the request (or lost it): the same request again.
        co_return co_await api.putCategoryOrder(std::move(request));
    }
    if (reply.status == 200) {
        CategoryOrderStatus status = parseCategoryOrderStatus(reply.body);
        co_await api.settleFinalCategoryOrder(request, status.state);
        co_return status;
    }
    // A failed query says nothing about the order itself, so the state stays open and the stored
    // request is kept for the next check.
    co_return statusOfRequest(request, CategoryOrderState::unknownOutcome,
                              reply.status == 0 ? QStringLiteral("network_unavailable")
                                                : QStringLiteral("status_unavailable"));
}

// Nothing stored gives nullopt without a network call. Otherwise the check may also send the order
// again, through fetchCategoryOrderStatus.
QCoro::Task<std::optional<CategoryOrderStatus>> CategoryOrderApi::checkStoredCategoryOrder(QString playlistId) const {
    const CategoryOrderApi api = *this;
    const auto stored = co_await api.readPendingCategoryOrder(std::move(playlistId));
    if (!stored) {
        co_return std::nullopt;
    }
    co_return co_await api.fetchCategoryOrderStatus(*stored);
}

QCoro::Task<std::optional<CategoryOrderRequest>> CategoryOrderApi::readPendingCategoryOrder(QString playlistId) const {
    return m_pending.readPendingCategoryOrder(std::move(playlistId));
}

QCoro::Task<> CategoryOrderApi::settleFinalCategoryOrder(CategoryOrderRequest request, CategoryOrderState state) const {
    // Copied before the wait, so clearing does not depend on this object still existing.
    const PendingCategoryOrderStore pending = m_pending;
    if (isFinalCategoryOrderState(state)) {
        co_await pending.clearPendingCategoryOrder(request.playlistId, request.requestId);
    }
}

} // namespace kvio
