#pragma once

#include "catalog/catalog_line.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <optional>

namespace kvio {

class LineSession;
class PlaylistStore;

// The scope of everything kept per catalogue: "p:" and the active playlist's
// local id, else "l:" and the line key, else empty. Never fails.
QCoro::Task<QString> setCatalogScope(PlaylistStore* store, std::optional<QString> serverUrl,
                                     std::optional<QString> username);

// The catalogue's view of a line session. A session that is gone reads as
// signed out with empty fields.
class SessionCatalogLine final : public CatalogLine {
public:
    explicit SessionCatalogLine(LineSession* session);

    QString lineScopeKey() const override;
    bool isSignedIn() const override;
    QString serverUrl() const override;
    QString username() const override;
    QString password() const override;
    QString currentLineOrigin() const override;
    std::optional<QJsonObject> serverInfo() const override;

private:
    QPointer<LineSession> m_session;
};

} // namespace kvio
