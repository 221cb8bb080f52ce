#pragma once

#include "core/secure_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kvio {

// The identity's records in the secure store, read and written where a
// failure only leaves the record as it was.
class IdentityRecords {
public:
    explicit IdentityRecords(SecureStore store) : m_store(store) {}

    // None when the record is missing or cannot be read.
    QCoro::Task<std::optional<QString>> readQuietly(QString key) const;
    QCoro::Task<> writeQuietly(QString key, QString value) const;
    QCoro::Task<> deleteQuietly(QString key) const;

private:
    SecureStore m_store;
};

} // namespace kvio
