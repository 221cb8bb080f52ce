#pragma once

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
    int writes = 0;

    QCoro::Task<std::optional<QString>> readCredential(QString target) override;
    QCoro::Task<bool> writeCredential(QString target, QString text) override;
};

} // namespace kvio::test
