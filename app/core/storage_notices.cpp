#include "core/storage_notices.h"

#include <cstdio>
#include <utility>

namespace kvio {

StorageNotices& StorageNotices::instance() {
    static StorageNotices notices;
    return notices;
}

void StorageNotices::noteVaultSetAside(const QString& detail) {
    const QByteArray line = QStringLiteral("Storage: %1; your saved playlists could not be read and were set aside\n").arg(detail).toUtf8();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    m_vaultSetAside = true;
    emit vaultSetAside();
}

bool StorageNotices::takeVaultSetAside() {
    return std::exchange(m_vaultSetAside, false);
}

} // namespace kvio
