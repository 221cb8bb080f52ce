/*
 * Chooses the key under which the catalogue keeps the current line's data, and gives the catalogue
 * a read view of the session. setCatalogScope prefers the active playlist and falls back to the
 * server and user name. The SessionCatalogLine getters read the session at call time and answer
 * with empty values when there is none.
 */
#include "lines/session_catalog_line.h"

#include "catalog/catalog_scope.h"
#include "catalog/catalog_sort.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"

namespace kvio {

QCoro::Task<QString> setCatalogScope(PlaylistStore* store, std::optional<QString> serverUrl,
                                     std::optional<QString> username) {
    QString scope;
    // Kept apart from scope, because an empty scope is also a valid result.
    bool found = false;
    if (store) {
        try {
            if (const auto active = co_await store->loadActivePlaylist()) {
                scope = QStringLiteral("p:") + active->localId;
                found = true;
            }
        } catch (...) {
            // A store that cannot be read falls back to the line key.
        }
    }
    if (!found) {
        const QString server = serverUrl.value_or(QString());
        const QString user = username.value_or(QString());
        // With neither server nor user the scope stays empty instead of becoming a key made of two
        // blanks. The prefixes "p:" and "l:" keep playlist ids and line keys from colliding.
        scope = server.isEmpty() && user.isEmpty() ? QString() : QStringLiteral("l:") + lineScopeKeyFor(server, user);
    }
    // Set before the sort modes are reset, so that step already runs under the new scope.
    setCurrentCatalogScope(scope);
    // The tabs' sort modes belong to the line they were chosen on.
    resetSortModesOnScopeChange();
    co_return scope;
}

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
    // The namespace is spelled out because this method hides the free function of the same name.
    // Without a current origin the line's own server address is used.
    return kvio::currentLineOrigin(*m_session).value_or(serverUrl());
}

std::optional<QJsonObject> SessionCatalogLine::serverInfo() const {
    return m_session ? m_session->serverInfo : std::nullopt;
}

} // namespace kvio
