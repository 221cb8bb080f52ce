#pragma once

#include "catalog/catalog_line.h"

#include <QPointer>

namespace kvio {

class LineSession;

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

private:
    QPointer<LineSession> m_session;
};

} // namespace kvio
