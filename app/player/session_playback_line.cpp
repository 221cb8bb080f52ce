/*
 * Answers the resolver's questions about a line by passing them on to the session, and answers
 * with an empty list or no value once the session is gone. The guarded QPointer turns null by
 * itself when the session is destroyed, so the answers can change between two calls.
 */
#include "player/session_playback_line.h"

#include "lines/line_session.h"

namespace kvio {

SessionPlaybackLine::SessionPlaybackLine(LineSession* session) : m_session(session) {}

QStringList SessionPlaybackLine::lineOriginCandidates() {
    // The namespace must be spelled out: inside the member the plain name would find the member
    // itself.
    return m_session ? kvio::lineOriginCandidates(*m_session) : QStringList();
}

std::optional<QString> SessionPlaybackLine::currentLineOrigin() {
    return m_session ? kvio::currentLineOrigin(*m_session) : std::nullopt;
}

std::optional<LineOriginKey> SessionPlaybackLine::lineOriginKeyOf() const {
    return m_session ? kvio::lineOriginKeyOf(*m_session) : std::nullopt;
}

std::optional<QString> SessionPlaybackLine::lineUsername() const {
    return m_session ? m_session->username : std::nullopt;
}

std::optional<QString> SessionPlaybackLine::linePassword() const {
    return m_session ? m_session->password : std::nullopt;
}

} // namespace kvio
