#include "identity/identity_records.h"

#include "core/detached.h"

namespace kvio {

QCoro::Task<std::optional<QString>> IdentityRecords::readQuietly(QString key) const {
    try {
        co_return co_await m_store.secureRead(key);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> IdentityRecords::writeQuietly(QString key, QString value) const {
    try {
        co_await m_store.secureWrite(key, value);
    } catch (...) {
        // A failed write leaves the earlier value; the caller's next step does not depend on it.
        logDroppedFailure(QStringLiteral("Identity record not written"));
    }
}

QCoro::Task<> IdentityRecords::deleteQuietly(QString key) const {
    try {
        co_await m_store.secureDelete(key);
    } catch (...) {
        // The record stays until the next clean-up removes it.
        logDroppedFailure(QStringLiteral("Identity record not deleted"));
    }
}

} // namespace kvio
