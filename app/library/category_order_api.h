#pragma once

#include "core/printable.h"
#include "library/pending_category_order_store.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kvio {

// The service's saved order of a playlist.
struct ServerCategoryOrder {
    qint64 revision = 0;
    CategoryIdLists categories;
};

// One entry of the service's category list of a playlist.
struct ServiceCategory {
    qint64 id = 0;
    std::optional<QString> name;
    bool available = false;
    bool operator==(const ServiceCategory&) const = default;
};

using ServiceCategoryLists = QMap<QString, QList<ServiceCategory>>;

enum class CategoryOrderState { blocked, confirmed, conflict, failed, invalid, pending, processing, rejected,
                                unavailable, unknownOutcome };

// Whether the request's outcome is settled: only pending, processing and an
// unknown outcome keep the stored request.
bool isFinalCategoryOrderState(CategoryOrderState state);

// What is known of an order request's outcome.
struct CategoryOrderStatus {
    CategoryOrderState state = CategoryOrderState::failed;
    std::optional<QString> requestId;
    std::optional<qint64> confirmedRevision;
    std::optional<CategoryIdLists> confirmedCategories;
    std::optional<qint64> currentRevision;
    std::optional<CategoryIdLists> currentCategories;
    std::optional<QString> error;
    std::optional<OrderedJson> errorDetail;
    std::optional<QDateTime> nextAttemptAt;
    QStringList adjustedTypes;
    CategoryIdLists appendedCategories;
    // The status of the request that was still stored when this one was sent.
    std::shared_ptr<const CategoryOrderStatus> previous;
};

// A refusal of one of the category calls (every status but 200, 0 included).
class CategoryOrderApiError : public std::runtime_error {
public:
    CategoryOrderApiError(int status, std::optional<QString> error, std::optional<QString> reason);
    int status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& reason() const { return m_reason; }

private:
    int m_status;
    std::optional<QString> m_error;
    std::optional<QString> m_reason;
};

// A 200 answer of a category call that lacks what the call needs.
class CategoryOrderFormatError : public std::runtime_error {
public:
    explicit CategoryOrderFormatError(const QString& what)
        : std::runtime_error(QStringLiteral("CategoryOrderFormatError(%1)").arg(what).toStdString()) {}
};

// A status object of the service ("status", "request_id", "confirmed_*",
// "error_detail", ...); an unknown or missing "status" reads as failed.
CategoryOrderStatus parseCategoryOrderStatus(const OrderedJson& body);
// The answer to an order PUT of the request, whatever its HTTP outcome.
CategoryOrderStatus parseCategoryOrderPutReply(const CategoryOrderRequest& request, const ApiResponse& reply);

// The five category calls of the service and the stored request they keep.
// The client is the caller's and may go away: calls then count as unanswered.
class CategoryOrderApi {
public:
    using RequestIdSource = std::function<QString()>;

    CategoryOrderApi(ServiceApiClient* client, PendingCategoryOrderStore pending, RequestIdSource requestIds = {});

    // Playlist ids and request ids must pass pathSafeId (std::invalid_argument otherwise).
    QCoro::Task<ServerCategoryOrder> fetchCategoryOrder(QString playlistId) const;
    QCoro::Task<ServiceCategoryLists> fetchServiceCategories(QString playlistId) const;
    QCoro::Task<OrderedJson> uploadCategoryLists(QString playlistId, OrderedJson lists) const;
    QCoro::Task<CategoryOrderStatus> putCategoryOrder(CategoryOrderRequest request) const;
    QCoro::Task<CategoryOrderStatus> fetchCategoryOrderStatus(CategoryOrderRequest request) const;
    QCoro::Task<std::optional<CategoryOrderStatus>> checkStoredCategoryOrder(QString playlistId) const;
    QCoro::Task<std::optional<CategoryOrderRequest>> readPendingCategoryOrder(QString playlistId) const;
    // Clears the stored request when the status is final (and the record is still this request's).
    QCoro::Task<> settleFinalCategoryOrder(CategoryOrderRequest request, CategoryOrderState state) const;

    QString newRequestId() const;
    const PendingCategoryOrderStore& pendingStore() const { return m_pending; }
    ServiceApiClient* client() const { return m_client; }

private:
    QCoro::Task<ApiResponse> send(QString method, QString path, ApiRequestOptions options) const;

    QPointer<ServiceApiClient> m_client;
    PendingCategoryOrderStore m_pending;
    RequestIdSource m_requestIds;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::CategoryOrderState, blocked, confirmed, conflict, failed, invalid, pending, processing, rejected,
                unavailable, unknownOutcome)
