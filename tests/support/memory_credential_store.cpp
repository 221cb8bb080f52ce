#include "support/memory_credential_store.h"

#include "core/async_state.h"

namespace kvio::test {

QCoro::Task<std::optional<QString>> MemoryCredentialStore::readCredential(QString target) {
    if (hang) {
        co_await awaitState(makeAsyncState<void>());
    }
    if (!available || !entries.contains(target) || !isAcceptableCredentialBlob(entries.value(target))) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(entries.value(target));
}

QCoro::Task<bool> MemoryCredentialStore::writeCredential(QString target, QString text) {
    if (hang) {
        co_await awaitState(makeAsyncState<void>());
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
