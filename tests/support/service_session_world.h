#pragma once

#include "net/dns_settings.h"
#include "session/service_session.h"
#include "support/fake_device_registry.h"
#include "support/fake_hub_routes.h"
#include "support/fake_playlist_service.h"
#include "support/memory_credential_store.h"

#include <memory>

namespace kvio::test {

// The fake service with the routes a service session uses from its start
// (devices, playlists and inbox, configuration, hub and diagnostics), and the
// device's DNS settings and credential vault.
struct ServiceSessionWorld {
    FakeService service;
    FakeDeviceRegistry registry{service};
    FakePlaylistService playlists{service};
    FakeHubRoutes routes{service};
    DnsSettings dns;
    std::shared_ptr<MemoryCredentialStore> vault = std::make_shared<MemoryCredentialStore>();

    // A session's environment over the fake service, storage and clock; the app in the foreground.
    ServiceSessionEnvironment environment(SecureStorageBackend* storage, Clock& clock, bool managed = true) {
        ServiceSessionEnvironment env;
        env.build.apiDomains = service.origin();
        env.build.managedService = managed ? QStringLiteral("on") : QStringLiteral("off");
        env.serviceTrust = FakeService::trust();
        env.secureStorage = storage;
        env.dnsSettings = &dns;
        env.credentialStore = vault;
        env.clock = &clock;
        env.isAppInForeground = [] { return true; };
        return env;
    }
};

} // namespace kvio::test
