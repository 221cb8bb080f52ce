#pragma once

#include "core/async_state.h"
#include "identity/identity_vault.h"

#include <QMap>

namespace kvio::test {

// The system credential store in memory; it outlives the secure stores of
// the tests' "installations". Texts are kept as the store would hand them back.
class MemoryCredentialStore final : public CredentialStoreApi {
public:
    QMap<QString, QByteArray> entries;
    bool available = true;
    // Reads and writes never answer (a credential store that hangs).
    bool hang = false;
    // Calls held by hang, so a test can wait until one has reached the store.
    int hanging = 0;
    int writes = 0;

    // Hanging calls give up (without touching the store) once it is gone.
    ~MemoryCredentialStore() override { m_hangGate->setValue(); }

    QCoro::Task<std::optional<QString>> readCredential(QString target) override;
    QCoro::Task<bool> writeCredential(QString target, QString text) override;

private:
    AsyncStatePtr<void> m_hangGate = makeAsyncState<void>();
};

} // namespace kvio::test
