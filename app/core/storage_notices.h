#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace kvio {

// What the program had to set aside of the user's data on this device. Each
// is said on stderr when it happens and on screen once, by whoever can show it.
class StorageNotices : public QObject {
    Q_OBJECT

public:
    static StorageNotices& instance();

    // The secure store could not be read and was moved aside; detail says why and where.
    void noteVaultSetAside(const QString& detail);
    // True once after a note: the screen that shows it takes it.
    bool takeVaultSetAside();

    // The preferences file could not be read: its values were taken from the
    // backup of the last save (restored), or start from defaults (set aside).
    void noteSettingsRestored(const QString& detail);
    void noteSettingsSetAside(const QString& detail);
    // The text key of the latest settings note ("storage.prefs_restored" or
    // "storage.prefs_set_aside"), once.
    std::optional<QString> takeSettingsNotice();

signals:
    void vaultSetAside();
    void settingsNoticed();

private:
    bool m_vaultSetAside = false;
    std::optional<QString> m_settingsNotice;
};

} // namespace kvio
