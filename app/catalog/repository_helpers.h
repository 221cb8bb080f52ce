/*
 * Supplies the empty answers in their two shapes, list and map, along with time lengths in
 * milliseconds and tasks that finish without waiting.
 */
#pragma once

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_row.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

namespace kvio::repository_helpers {

// Small values and ready tasks the repository's parts share.

inline constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
inline constexpr qint64 kMinuteMs = 60LL * 1000;

// One list is made on the first call and shared after that, so the returned reference stays valid
// until the program ends.
inline const RowList& emptyRows() {
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

inline DecodedCatalog emptyListAnswer() {
    return DecodedCatalog{std::make_shared<const RowVector>(), {}};
}

inline DecodedCatalog emptyMapAnswer() {
    return DecodedCatalog{nullptr, QJsonValue(QJsonObject())};
}

inline QCoro::Task<> nothing() {
    co_return;
}

template <typename T> QCoro::Task<T> valueTask(T value) {
    co_return value;
}

} // namespace kvio::repository_helpers
