#include "lines/session_catalog_line.h"

#include "lines/line_session.h"

namespace kvio {

SessionCatalogLine::SessionCatalogLine(LineSession* session) : m_session(session) {}

QString SessionCatalogLine::lineScopeKey() const {
    return m_session ? m_session->lineScopeKey() : QString();
}

bool SessionCatalogLine::isSignedIn() const {
    return m_session && m_session->signedIn;
}

QString SessionCatalogLine::serverUrl() const {
    return m_session ? m_session->serverUrl.value_or(QString()) : QString();
}

QString SessionCatalogLine::username() const {
    return m_session ? m_session->username.value_or(QString()) : QString();
}

QString SessionCatalogLine::password() const {
    return m_session ? m_session->password.value_or(QString()) : QString();
}

QString SessionCatalogLine::currentLineOrigin() const {
    if (!m_session) {
        return QString();
    }
    return kvio::currentLineOrigin(*m_session).value_or(serverUrl());
}

} // namespace kvio
