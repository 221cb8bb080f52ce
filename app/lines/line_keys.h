#pragma once

#include <QString>

namespace kvio::line_keys {

// The single-line keys of the secure store: the active playlist's server,
// user name and password, as the line session restores them.
inline const QString kServerKey = QStringLiteral("iptv_server_url");
inline const QString kUserKey = QStringLiteral("iptv_username");
inline const QString kPasswordKey = QStringLiteral("iptv_password");
inline const QString kValidatedKey = QStringLiteral("iptv_last_validated");
// Account facts of the active line: they must never outlive a change of line.
inline const QString kUserInfoKey = QStringLiteral("iptv_user_info");
inline const QString kServerInfoKey = QStringLiteral("iptv_server_info");
inline const QString kActiveKey = QStringLiteral("kvio_active_playlist_v1");

} // namespace kvio::line_keys
