/*
 * Assembles the client side of playlist syncing on top of a fake service. Credentials and playlist
 * store are built over one in-memory storage, and the sync service works on both through raw
 * pointers, so members are declared in the order they depend on each other and destroyed in
 * reverse.
 */
#pragma once

#include "identity/device_credentials.h"
#include "lines/playlist_store.h"
#include "lines/playlist_sync.h"
#include "support/fake_playlist_service.h"
#include "support/memory_secure_storage.h"

#include <memory>

namespace kvio::test {

// One device against the fake service's playlist routes: its secure store,
// registered client, playlist store and synchronisation (hook installed).
struct PlaylistWorld {
    FakeService service;
    FakePlaylistService remote{service};
    MemorySecureStorage storage;
    std::unique_ptr<ServiceApiClient> client = deviceClientFor(service);
    std::unique_ptr<DeviceCredentials> credentials =
        std::make_unique<DeviceCredentials>(client.get(), buildDeviceFacts(), SecureStore(storage));
    std::unique_ptr<PlaylistStore> store = std::make_unique<PlaylistStore>(SecureStore(storage));
    std::unique_ptr<PlaylistSyncService> sync = makeSync();

    // Can be called again for another service over the same store and credentials.
    std::unique_ptr<PlaylistSyncService> makeSync() {
        auto service = std::make_unique<PlaylistSyncService>(store.get(), credentials.get());
        service->installActiveHook();
        return service;
    }

    // Reads the map directly, so held answers and failing reads do not affect it.
    std::optional<QString> stored(const QString& key) const {
        return storage.values.contains(key) ? std::optional(storage.values.value(key)) : std::nullopt;
    }

    static PlaylistCredentials line(const QString& server, const QString& user,
                                    const QString& password = QStringLiteral("pw")) {
        PlaylistCredentials c;
        c.serverUrls = {server};
        c.username = user;
        c.password = password;
        return c;
    }
};

} // namespace kvio::test
