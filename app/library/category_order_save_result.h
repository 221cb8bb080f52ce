#pragma once

#include "core/printable.h"
#include "library/category_order_api.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace kvio {

using CategoryIdSets = QMap<QString, QSet<qint64>>;

enum class SaveUiState { idle, confirmed, pendingSync, previousPending, networkUnavailable, conflict, rejected,
                         invalid, blocked, failed, unavailable };

// An outcome of a category order request as the user sees it.
struct CategoryOrderSaveResult {
    SaveUiState state = SaveUiState::idle;
    QString message;
    std::optional<CategoryIdLists> confirmedCategories;
    // Categories to mark in the lists, per type.
    CategoryIdSets unknownIds;
    // The order of an earlier request the service confirmed meanwhile.
    std::optional<CategoryIdLists> previousConfirmed;
    bool operator==(const CategoryOrderSaveResult&) const = default;
};

// "Live", "Movies" or "Series" (any other type) in the interface language.
QString categoryTypeLabel(const QString& type);
// The labels of the types, in type order, joined by ", ".
QString categoryTypeLabels(const QSet<QString>& types);

// Ids named by a refusal's error detail: per-type members with "category_ids"
// (or "missing_category_ids"), and a top-level "category_ids" matched against
// the known ids of the request's types (all types when none).
CategoryIdSets unknownCategoryIdsOf(const CategoryOrderStatus& status, const std::optional<QSet<QString>>& types,
                                    const CategoryIdSets& knownIds);

CategoryOrderSaveResult categoryOrderResultText(const CategoryOrderStatus& status,
                                                const std::optional<QSet<QString>>& types,
                                                const CategoryIdSets& knownIds);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::SaveUiState, idle, confirmed, pendingSync, previousPending, networkUnavailable, conflict,
                rejected, invalid, blocked, failed, unavailable)
