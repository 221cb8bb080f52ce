#pragma once

#include <QObject>
#include <QString>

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

signals:
    void vaultSetAside();

private:
    bool m_vaultSetAside = false;
};

} // namespace kvio
