#pragma once

#include "lines/playlist_screen_services.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace kvio {

class AppNavigator;

namespace playlist_routes {
// The playlists screen opened from the menus (main screen, settings, inbox).
inline const QString kMenuPlaylists = QStringLiteral("/playlists");
// The playlists screen opened from the sign-in screen.
inline const QString kSignInPlaylists = QStringLiteral("/playlists/sign_in");
// Pages of the device screens, plain until those screens land.
inline const QString kPhonePairing = QStringLiteral("/pairing/add_playlist");
inline const QString kThisDevice = QStringLiteral("/device");
} // namespace playlist_routes

// Installs the playlists routes on the navigator (the device pages only
// where nothing else built them yet); each screen built takes its services
// from services at that moment.
void installPlaylistsRoutes(AppNavigator& navigator, PlaylistScreenServicesProvider services);

// The delivery inbox's opener: pushes the playlists screen as opened from the
// menu on the navigator of context (the root's when it has none).
QCoro::Task<> openMenuPlaylistsScreen(QWidget* context);

} // namespace kvio
