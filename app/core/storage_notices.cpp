/*
 * Reports stored user data that could not be read. Each note writes a line to stderr, records a
 * pending flag or text key, and then emits a signal. The take methods return that pending state
 * and clear it, so a screen built after the signal still finds the note.
 */
#include "core/storage_notices.h"

#include <cstdio>
#include <utility>

namespace kvio {

namespace {
void sayOnStderr(const QString& text) {
    const QByteArray line = (QStringLiteral("Storage: ") + text + QLatin1Char('\n')).toUtf8();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
}
} // namespace

StorageNotices& StorageNotices::instance() {
    static StorageNotices notices;
    return notices;
}

void StorageNotices::noteVaultSetAside(const QString& detail) {
    sayOnStderr(QStringLiteral("%1; your saved playlists could not be read and were set aside").arg(detail));
    // Set before the signal goes out, so a slot called directly by it can already take the note.
    m_vaultSetAside = true;
    emit vaultSetAside();
}

bool StorageNotices::takeVaultSetAside() {
    return std::exchange(m_vaultSetAside, false);
}

void StorageNotices::noteSettingsRestored(const QString& detail) {
    sayOnStderr(QStringLiteral("%1; settings, favorites and resume points were restored from the last save").arg(detail));
    m_settingsNotice = QStringLiteral("storage.prefs_restored");
    emit settingsNoticed();
}

void StorageNotices::noteSettingsSetAside(const QString& detail) {
    sayOnStderr(QStringLiteral("%1; settings, favorites, watch history and resume points start from their defaults")
                    .arg(detail));
    // Replaces a note not yet taken: only the latest key is kept.
    m_settingsNotice = QStringLiteral("storage.prefs_set_aside");
    emit settingsNoticed();
}

std::optional<QString> StorageNotices::takeSettingsNotice() {
    return std::exchange(m_settingsNotice, std::nullopt);
}

} // namespace kvio

#include "moc_storage_notices.cpp"
