/*
 * Sets up a whole device for playlist screen tests and drives it with keys as a user would. The
 * device hooks its storage and navigator into program-wide slots, and its routes get their
 * services through a callback into it. A test adds playlists through the store, then opens the
 * screen and picks options. The waits between these steps let coroutines and dialogs settle, and a
 * failed wait comes back as false or null instead of an assertion.
 */
#pragma once

#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_screen_services.h"
#include "lines/playlists_routes.h"
#include "lines/playlists_screen.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/playlist_world.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/sheet_row.h"

#include <QTest>

namespace kvio::test {

// The labels of the options dialog on top.
inline QStringList playlistOptionLabels(const AppNavigator& navigator) {
    QStringList labels;
    if (auto* top = navigator.topRoute()) {
        // The position in this list doubles as the option's number in its focus key, so the rows
        // must be found in display order.
        for (auto* row : top->findChildren<SheetRow*>()) {
            labels << row->config().label;
        }
    }
    return labels;
}

// On the playlists screen on top: opens the actions of a playlist by keys and
// chooses one of them by its label.
inline bool choosePlaylistOption(const AppNavigator& navigator, const Playlist& p, const QString& label) {
    if (!focusByKey(QStringLiteral("pl_") + p.localId)) {
        return false;
    }
    flushEvents();
    click(Qt::Key_Return);
    if (!QTest::qWaitFor([] { return currentModalId() == std::optional<QString>(QStringLiteral("pl_actions")); })) {
        return false;
    }
    flushEvents();
    const QStringList labels = playlistOptionLabels(navigator);
    const int index = int(labels.indexOf(label));
    if (index < 0) {
        qWarning() << "no option" << label << "in" << labels;
        return false;
    }
    // The walk starts from the first option, which must hold the focus when the dialog opens:
    // index 2 takes two presses and must end on pl_opt_2, otherwise nothing is chosen.
    for (int i = 0; i < index; ++i) {
        click(Qt::Key_Down);
    }
    if (focusedKey() != QStringLiteral("pl_opt_%1").arg(index)) {
        return false;
    }
    click(Qt::Key_Return);
    flushEvents();
    return true;
}

// One device with its navigator: the store (and, with the service on, the
// synchronisation against the fake service), a provider on loopback and the
// routes of the playlist screens.
struct PlaylistsDevice {
    static inline const QString kUser = QStringLiteral("alice");
    static inline const QString kPassword = QStringLiteral("pw-alice");

    // Declared before the navigator, so the stores outlive the screens that use them.
    PlaylistWorld world;
    FakeProvider provider{2};
    PlaylistSyncStatus lastSync;
    AppNavigator navigator;
    bool serviceOn;

    explicit PlaylistsDevice(bool on) : serviceOn(on) {
        // The storage and navigator are lent to global slots, so only one device can be in use at
        // a time, and the destructor empties both slots before the members go.
        setPlatformSecureStorage(&world.storage);
        installLineSessionHooks(*world.store, testLineServices().guard);
        provider.addAccount(kUser, kPassword);
        appNavigatorKey().attach(&navigator);
        navigator.setPalette(kitPalette());
        navigator.setAutoFillBackground(true);
        // The callback keeps a pointer to this device, which must therefore stay where it is while
        // its routes can run.
        installPlaylistsRoutes(navigator, [this] { return screenServices(); });
        navigator.pushNamed(QStringLiteral("/login"));
    }
    ~PlaylistsDevice() {
        appNavigatorKey().attach(nullptr);
        setPlatformSecureStorage(nullptr);
    }

    // What this device's playlist screens take.
    PlaylistScreenServices screenServices() {
        // The world builds a sync service in both modes; with the service off it is only withheld
        // from the screens.
        return PlaylistScreenServices{world.store.get(), serviceOn ? world.sync.get() : nullptr, &lastSync,
                                      testLineServices(world.store.get())};
    }

    Playlist add(const QString& name, const QStringList& servers, const QString& user = kUser,
                 const QString& password = kPassword, PlaylistStore::UpsertOptions options = {}) {
        PlaylistCredentials c;
        c.serverUrls = servers;
        c.username = user;
        c.password = password;
        return await(world.store->upsertPlaylist(c, name, options));
    }
    Playlist addM3u(const QString& name) {
        PlaylistCredentials c;
        c.m3uUrl = QStringLiteral("http://127.0.0.1:9/list.m3u");
        return await(world.store->upsertPlaylist(c, name, {}));
    }
    void activate(const Playlist& p) { await(world.store->setActivePlaylist(p.localId, true)); }
    std::optional<QString> activeId() {
        const auto p = await(world.store->loadActivePlaylist());
        return p ? std::optional(p->localId) : std::nullopt;
    }

    PlaylistsScreen* open(bool fromMenu, QSize size = QSize(1920, 1080)) {
        // The size counts only on the first opening; a visible navigator keeps its own.
        if (!navigator.isVisible()) {
            showActive(navigator, size);
        }
        navigator.pushNamed(fromMenu ? playlist_routes::kMenuPlaylists : playlist_routes::kSignInPlaylists);
        auto* screen = screenOnTop();
        // Ready means loaded, synced and focused on the add button, so a test can send keys at
        // once; a timeout gives null.
        if (!screen || !QTest::qWaitFor([&] {
                return !screen->state()->loading() && !screen->state()->syncing() &&
                       focusedKey() == QStringLiteral("btn_pl_add");
            })) {
            return nullptr;
        }
        return screen;
    }
    PlaylistsScreen* screenOnTop() const {
        auto* top = navigator.topRoute();
        return top ? top->findChild<PlaylistsScreen*>() : nullptr;
    }
    QString topName() const { return navigator.topRoute() ? navigator.topRoute()->name() : QString(); }

    // Opens the actions of a playlist by keys and chooses one of them by its label.
    bool choose(const Playlist& p, const QString& label) { return choosePlaylistOption(navigator, p, label); }
    QStringList optionLabels() const { return playlistOptionLabels(navigator); }
    bool waitModal(const QString& id) {
        return QTest::qWaitFor([&] { return currentModalId() == std::optional<QString>(id); }, 8000);
    }
};

} // namespace kvio::test
