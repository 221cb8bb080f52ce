#pragma once

#include "core/secure_store.h"
#include "library/category_order_request.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kvio {

// "kvio_category_order_pending:" and the service playlist id.
QString pendingCategoryOrderKey(const QString& playlistId);

// The compact record text: request_id, expected_revision, categories,
// playlist_id, created_at (local time, no zone), in that order.
QString pendingCategoryOrderText(const CategoryOrderRequest& request);
// None for anything but a well-formed record whose ids can stand in a request path.
std::optional<CategoryOrderRequest> parsePendingCategoryOrder(const QString& text);

// The last order request of each playlist, kept in the secure store until its
// outcome is final. Errors of the secure store reach the caller.
class PendingCategoryOrderStore {
public:
    explicit PendingCategoryOrderStore(SecureStore store) : m_store(std::move(store)) {}

    // None when absent, unreadable or of another playlist; such a record stays in place.
    QCoro::Task<std::optional<CategoryOrderRequest>> readPendingCategoryOrder(QString playlistId) const;
    // Replaces any earlier record of the request's playlist.
    QCoro::Task<> writePendingCategoryOrder(CategoryOrderRequest request) const;
    // Deletes the record only while it is still this request's.
    QCoro::Task<> clearPendingCategoryOrder(QString playlistId, QString requestId) const;

    const SecureStore& secureStore() const { return m_store; }

private:
    SecureStore m_store;
};

} // namespace kvio
