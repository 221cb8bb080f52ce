#pragma once

// Values fixed when the program is built. Each can be replaced by a CMake
// cache variable of the same name; the fake service of the tests uses these.

#ifndef KVIO_MANAGED_SERVICE
#define KVIO_MANAGED_SERVICE "on"
#endif
#ifndef KVIO_API_DOMAINS
#define KVIO_API_DOMAINS "https://api.kestrivio.app,https://api2.kestrivio.app"
#endif
#ifndef KVIO_PAIRING_PAGE_ORIGIN
#define KVIO_PAIRING_PAGE_ORIGIN "https://pair.kestrivio.app"
#endif
// The maker's own login servers, comma-separated origins.
#ifndef KVIO_LOGIN_SERVERS
#define KVIO_LOGIN_SERVERS "https://login.kestrivio.app,https://login2.kestrivio.app"
#endif
// The device's model and maker as the pairing page names it; an empty model sends no name.
#ifndef KVIO_DEVICE_MODEL
#define KVIO_DEVICE_MODEL ""
#endif
#ifndef KVIO_DEVICE_MAKER
#define KVIO_DEVICE_MAKER ""
#endif
// The public half of the configuration signing key (P-256), x and y in hex.
#ifndef KVIO_CONFIG_KEY_X
#define KVIO_CONFIG_KEY_X "b5c6208d7bf2d473bb67d6b5b370f829e2af2fcf3e912b892060fc1e2b647725"
#endif
#ifndef KVIO_CONFIG_KEY_Y
#define KVIO_CONFIG_KEY_Y "8a6b2bbaa229fd24567bb5d1cb33298f39e3672e89e401774b78a788c1fc5c23"
#endif

#include "core/printable.h"

#include <QString>

namespace kvio::build {

inline constexpr const char* kManagedService = KVIO_MANAGED_SERVICE;
inline constexpr const char* kApiDomains = KVIO_API_DOMAINS;
inline constexpr const char* kPairingPageOrigin = KVIO_PAIRING_PAGE_ORIGIN;
inline constexpr const char* kLoginServers = KVIO_LOGIN_SERVERS;
inline constexpr const char* kDeviceModel = KVIO_DEVICE_MODEL;
inline constexpr const char* kDeviceMaker = KVIO_DEVICE_MAKER;
inline constexpr const char* kConfigKeyX = KVIO_CONFIG_KEY_X;
inline constexpr const char* kConfigKeyY = KVIO_CONFIG_KEY_Y;
inline constexpr const char* kAppVersion = "1.5.14";
inline constexpr int kAppBuild = 20;
inline constexpr const char* kInstallChannel = "sideload";
inline constexpr const char* kPackageId = "com.kestri.player";
// Agreed with the service: prepended to every signed token request (15 bytes).
inline constexpr const char* kTokenSigningLabel = "KVIO-DEVTOKEN1\n";
// Agreed with the service: prefix of the telemetry sampling digest (22 bytes).
inline constexpr const char* kSamplingLabel = "kvio-domain-telemetry|";
// The commit the program was built from (40 hex digits), set when the build
// is configured; empty when the checkout could not tell.
const char* sourceRevision();

} // namespace kvio::build

namespace kvio {

// The build's values as one object, so a test can build a session of another build.
struct BuildValues {
    QString managedService = QString::fromLatin1(build::kManagedService);
    QString apiDomains = QString::fromLatin1(build::kApiDomains);
    QString pairingPageOrigin = QString::fromLatin1(build::kPairingPageOrigin);
    QString loginServers = QString::fromLatin1(build::kLoginServers);
    QString configKeyX = QString::fromLatin1(build::kConfigKeyX);
    QString configKeyY = QString::fromLatin1(build::kConfigKeyY);
    QString appVersion = QString::fromLatin1(build::kAppVersion);
    int appBuild = build::kAppBuild;
    QString installChannel = QString::fromLatin1(build::kInstallChannel);
    QString sourceRevision = QString::fromLatin1(build::sourceRevision());
    QString packageId = QString::fromLatin1(build::kPackageId);
};

enum class InstallChannel { play, appcenter, msstore, sideload, pilot, appstore };

} // namespace kvio

KVIO_ENUM_NAMES(kvio::InstallChannel, play, appcenter, msstore, sideload, pilot, appstore)

namespace kvio {

// The first channel whose name equals the text; sideload when none does.
inline InstallChannel installChannelFrom(const QString& text) {
    return enumFromName<InstallChannel>(text).value_or(InstallChannel::sideload);
}

} // namespace kvio
