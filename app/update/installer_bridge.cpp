/*
 * Hands an update to the desktop, either as a store page or as a downloaded package, and turns
 * failures into codes and user texts. installDecision chooses the route and checks the package;
 * the bridge then tests the file suffix or the URL scheme before it asks the opener.
 */
#include "update/installer_bridge.h"

#include "core/ui_texts.h"
#include "ui_kit/platform_services.h"
#include "update/update_downloader.h"

#include <QFileInfo>

namespace kvio {

InstallerBridge::InstallerBridge(std::function<AddressOpener*()> opener) : m_opener(std::move(opener)) {}

// Looked up on each call, so a replaced opener takes effect at once. A null from the given
// function stands and makes opening fail.
AddressOpener* InstallerBridge::opener() const {
    return m_opener ? m_opener() : platformServices().opener;
}

bool InstallerBridge::isInstallablePackage(const QString& file) {
    // Compares the part after the last dot, with case: "app.1.deb" passes, "app.DEB" doesn't.
    return QFileInfo(file).suffix() == u"deb";
}

bool InstallerBridge::openPackage(const QString& file) {
    AddressOpener* target = opener();
    if (!target || !isInstallablePackage(file)) {
        return false;
    }
    return target->openAddress(QUrl::fromLocalFile(file));
}

bool InstallerBridge::openStorePage(const QUrl& page) {
    AddressOpener* target = opener();
    return target && page.scheme() == u"https" && target->openAddress(page);
}

std::optional<qint64> InstallerBridge::freeSpace(const QString& folder) {
    return folderFreeSpace(folder);
}

std::optional<QString> installDecision(InstallerBridge& bridge, const UpdateDecision& decision,
                                       const std::optional<QString>& file) {
    if (decision.method == UpdateMethod::storeListing) {
        if (decision.destination && bridge.openStorePage(*decision.destination)) {
            return std::nullopt;
        }
        return QStringLiteral("cannot_open_store");
    }
    // A decision without a digest ends here too, as its file couldn't be verified.
    if (!file || !decision.sha256) {
        return QStringLiteral("not_downloaded");
    }
    // Checked right before the hand-over, on the file that is handed over.
    if (!verifyPackageFile(*file, *decision.sha256, decision.size)) {
        return QStringLiteral("checksum_mismatch");
    }
    if (!bridge.openPackage(*file)) {
        return QStringLiteral("cannot_open_package");
    }
    return std::nullopt;
}

QString installOutcomeText(const QString& code) {
    if (code == u"checksum_mismatch") {
        return translate(u"upd.checksum");
    }
    if (code == u"cannot_open_store") {
        return translate(u"upd.no_store");
    }
    if (code == u"cannot_open_package") {
        return translate(u"upd.no_installer");
    }
    // Other codes, "not_downloaded" among them, share one general text that shows the code.
    return translate(u"upd.failed", {{QStringLiteral("code"), code}});
}

QString formatUpdateSize(qint64 bytes) {
    const double megabytes = double(bytes) / 1048576.0;
    // 5242880 bytes give "5.0". From 10485760 bytes on the fraction is cut, not rounded, so 15.9
    // MiB shows as "15".
    const QString n = bytes < 10485760 ? QString::number(megabytes, 'f', 1) : QString::number(qint64(megabytes));
    return translate(u"upd.mb", {{QStringLiteral("n"), n}});
}

} // namespace kvio
