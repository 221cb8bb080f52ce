/*
 * Joins the fake service, the package server and an update manager into one world for update
 * tests. A decision describes the package as the server holds it, the manager downloads through a
 * client made by that server, and the events and opened addresses are recorded for the test to
 * read. The desktop and the free disk space are replaced by answers the test sets.
 */
#pragma once

#include "service/service_api_client.h"
#include "ui_kit/platform_services.h"
#include "update/installer_bridge.h"
#include "update/update_manager.h"
#include "support/fake_update_service.h"
#include "support/test_env.h"
#include "support/update_download_server.h"

#include <QUrl>

#include <memory>

namespace kvio::test {

// Records what the program asked the desktop to open.
class RecordingAddressOpener : public AddressOpener {
public:
    QList<QUrl> opened;
    bool accept = true;
    bool openAddress(const QUrl& address) override {
        // The address is recorded even when the answer is a refusal, so a test can tell a refused
        // request from one that was not made.
        opened.append(address);
        return accept;
    }
};

// The platform's bridge over the recording opener, with a free-space answer of the test's.
class TestInstallerBridge : public InstallerBridge {
public:
    // The bridge keeps only the pointer, so the opener must outlive it.
    explicit TestInstallerBridge(RecordingAddressOpener* opener) : InstallerBridge([opener] { return opener; }) {}
    // Left empty, it means the free space is unknown; once set, the same number is given for every
    // path.
    std::optional<qint64> free;
    std::optional<qint64> freeSpace(const QString&) override { return free; }
};

// The fake service, the package server and a manager over both, with what
// the manager logged and what the desktop was asked to open.
struct UpdateWorld {
    static constexpr qint64 kPackageSize = 48 * 1024;

    // Members are built from top to bottom and destroyed in reverse, so this order matters: the
    // manager comes last and goes first, while the client, bridge and event list it works with
    // still exist. The signer is only referenced and must outlive the world.
    TestSigner& signer;
    FakeService service;
    FakeUpdateService updates{service, signer};
    UpdateDownloadServer packages{packageBytes()};
    std::unique_ptr<ServiceApiClient> client = deviceClientFor(service);
    RecordingAddressOpener opener;
    std::shared_ptr<TestInstallerBridge> bridge = std::make_shared<TestInstallerBridge>(&opener);
    QList<std::pair<QString, EventData>> events;
    QString folder = freshFolder(QStringLiteral("updates"));
    std::unique_ptr<UpdateManager> manager;

    explicit UpdateWorld(TestSigner& s) : signer(s) { manager = makeManager(); }

    // A test can call this again for a second manager over the same service, folder and event
    // list, much like a restart. The result points into this world and must not outlive it.
    std::unique_ptr<UpdateManager> makeManager() {
        UpdateChecker::Parts parts;
        parts.apiClient = client.get();
        parts.key = signer.key();
        parts.installer = bridge;
        parts.builtInHosts = builtInUpdateHosts();
        UpdateManager::Hooks hooks;
        hooks.logEvent = [this](const QString& code, const EventData& data) { events.append({code, data}); };
        auto made = std::make_unique<UpdateManager>(std::make_unique<UpdateChecker>(std::move(parts)), std::move(hooks));
        UpdateDownloaderOptions options;
        options.folder = folder;
        UpdateDownloadServer* server = &packages;
        options.makeClient = [server] { return server->client(); };
        made->setDownloaderOptions(options);
        return made;
    }

    static QByteArray packageBytes() {
        QByteArray bytes(kPackageSize, Qt::Uninitialized);
        // Byte 0 is 11, byte 1 is 48 and byte 7 is 270 % 253 = 17. The pattern repeats every 253
        // bytes, which does not divide 1024, so neighbouring 1 KiB blocks differ and a body joined
        // at the wrong place is likely to change the hash.
        for (qint64 i = 0; i < kPackageSize; ++i) {
            bytes[i] = char((i * 37 + 11) % 253);
        }
        return bytes;
    }

    // An accepted decision for the package server's file at path (its bytes as they are now).
    UpdateDecision decision(const QString& kind = QStringLiteral("optional"),
                            const QString& path = QStringLiteral("/kestrivio_1.6.0.deb")) const {
        UpdateDecision d;
        d.decision = kind;
        d.method = UpdateMethod::appInstaller;
        d.versionName = QStringLiteral("1.6.0");
        d.versionCode = 21;
        // The English notes mix both bullet signs and a blank line, while the French text is only
        // spaces, so it counts as empty only after trimming.
        d.notes = {{QStringLiteral("en"), QStringLiteral("- Faster guide\n\n* New player controls\n- Fixes")},
                   {QStringLiteral("fr"), QStringLiteral("   ")}};
        d.destination = QUrl(packages.url(path));
        // Hash and size are taken at this moment; changing the package afterwards makes the
        // download disagree with the decision.
        d.sha256 = UpdateDownloadServer::sha256Of(packages.package);
        d.size = packages.package.size();
        d.snoozeHours = 2;
        return d;
    }

    QStringList codes() const {
        QStringList out;
        for (const auto& [code, data] : events) {
            out.append(code);
        }
        return out;
    }
    QString lastOutcome(const QString& code, const QString& field) const {
        // The search runs from the newest event back. An event with the right code but without the
        // field is passed over, so an older one can supply the value. The index is signed, so an
        // empty list starts at -1 and the loop does not run.
        for (qsizetype i = events.size() - 1; i >= 0; --i) {
            if (events[i].first == code) {
                for (const auto& [key, value] : events[i].second) {
                    if (key == field) {
                        return value.toString();
                    }
                }
            }
        }
        return {};
    }
};

} // namespace kvio::test
