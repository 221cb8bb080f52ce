#pragma once

#include "update/update_decision.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace kvio {

class AddressOpener;

// The platform's part of applying an update. A package goes to the desktop's
// handler for its type (the system's software installer, which asks for the
// rights it needs); nothing here runs the file or marks it executable.
class InstallerBridge {
public:
    // The opener of the kit's platform services when none is given.
    explicit InstallerBridge(std::function<AddressOpener*()> opener = {});
    virtual ~InstallerBridge() = default;

    // Only package types this system's installer takes are handed over.
    virtual bool openPackage(const QString& file);
    virtual bool openStorePage(const QUrl& page);
    // Free bytes in the folder for this user (statvfs); none when unknown.
    virtual std::optional<qint64> freeSpace(const QString& folder);

    static bool isInstallablePackage(const QString& file);

private:
    AddressOpener* opener() const;
    std::function<AddressOpener*()> m_opener;
};

// None when the system took over, else an outcome code ("checksum_mismatch",
// "not_downloaded", "cannot_open_package", "cannot_open_store").
std::optional<QString> installDecision(InstallerBridge& bridge, const UpdateDecision& decision,
                                       const std::optional<QString>& file);
QString installOutcomeText(const QString& code);
// "{n} MB", with one decimal below 10 MiB.
QString formatUpdateSize(qint64 bytes);

} // namespace kvio
