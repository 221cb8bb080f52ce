#pragma once

// A line stored in real files, restored by the main screen through the
// lines' real services, with a root navigator whose "/login" is a blank page.

#include "core/secure_vault.h"
#include "lines/playlist_store.h"
#include "support/playlists_device.h"

namespace kvio::test {

struct StoredLineWorld {
    QString dir;
    SecureVault vault;
    PlaylistStore store;
    AppNavigator navigator;

    explicit StoredLineWorld(const QString& folder)
        : dir(freshFolder(folder)), vault(dir, false), store(SecureStore(vault)) {
        startFreshLineRun();
        setPlatformSecureStorage(&vault);
        installLineSessionHooks(store, testLineServices().guard);
        appNavigatorKey().attach(&navigator);
        navigator.setRouteBuilder(QStringLiteral("/login"), [] { return new QWidget(); });
    }
    ~StoredLineWorld() {
        appNavigatorKey().attach(nullptr);
        setPlatformSecureStorage(nullptr);
    }
};

} // namespace kvio::test
