/*
 * Serves credential reads and writes from a map of UTF-8 blobs, testing the hang flag first so
 * that a held call ends without using the map.
 */
#include "support/memory_credential_store.h"

#include "core/async_state.h"

namespace kvio::test {

QCoro::Task<std::optional<QString>> MemoryCredentialStore::readCredential(QString target) {
    if (hang) {
        // The gate opens in the destructor, so this local copy is awaited and no member is touched
        // after resuming.
        const auto gate = m_hangGate;
        ++hanging;
        co_await awaitState(gate);
        co_return std::nullopt;
    }
    if (!available || !entries.contains(target) || !isAcceptableCredentialBlob(entries.value(target))) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(entries.value(target));
}

QCoro::Task<bool> MemoryCredentialStore::writeCredential(QString target, QString text) {
    if (hang) {
        const auto gate = m_hangGate;
        ++hanging;
        co_await awaitState(gate);
        co_return false;
    }
    const QByteArray blob = text.toUtf8();
    if (!available || !isAcceptableCredentialBlob(blob)) {
        co_return false;
    }
    ++writes;
    entries.insert(target, blob);
    co_return true;
}

} // namespace kvio::test
