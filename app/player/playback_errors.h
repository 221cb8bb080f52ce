#pragma once

#include "core/cancel_token.h"
#include "net/http_headers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace kvio {

// The failure kind of a stream server whose TLS certificate was refused (not
// trusted, or not for the stream's host). Not retryable: never a reason to
// move the stream to another of the line's servers, which may be plain http.
inline constexpr char kTlsCertificateFailure[] = "tls_certificate";

// The failure kind of an error text of the player: "http_" and a status,
// "timeout", "network", "decoder", "open_failed" or "playback".
QString classifyPlaybackError(const QString& text);
// The text a player shows for a failed playback: "player.cannot_play", or
// "player.video_certificate_refused" for a refused certificate. The error
// itself goes only to the debug log, with its secrets masked: replay and movie
// addresses carry the line's credentials.
QString describePlaybackError(const QString& error);
// A failure kind of a refused certificate: asking again cannot help, so no
// player offers a retry for it.
bool isCertificateRefusal(const QString& kind);

// Whether a failure of this kind is worth another server.
bool isRetryablePlaybackFailure(const QString& kind, bool allowStalls);
// Whether a failure of this kind cannot pass by asking again: the server
// answered with a status that refuses the request itself (404, 403, 410...).
bool isFinalPlaybackFailure(const QString& kind);

// Asks the stream's server for its first byte and turns the answer into a
// failure kind. Never fails. Redirects are followed only to http(s) targets
// the origin guard's rule allows: not a local name, and not a host (a literal,
// or a name resolved by the network core) with a non-public address; any other
// redirect ends the probe as "network".
QCoro::Task<QString> probeStream(QString address, HttpHeaders headers, CancelToken cancel = CancelToken());

// The log hint of one open: a failure kind read from the library's own lines
// while the stream was opened.
class PlaybackLogHint {
public:
    void reset() { m_hint.reset(); }
    void feed(const QString& prefix, const QString& text);
    const std::optional<QString>& hint() const { return m_hint; }
    void set(const QString& kind) { m_hint = kind; }

private:
    std::optional<QString> m_hint;
};

// Repeats a seek given before a (non-live) stream really started.
class EarlySeek {
public:
    using Micros = std::chrono::microseconds;
    void reset(bool live);
    void seek(Micros target);
    // A position or duration report; gives the target to seek to once more.
    std::optional<Micros> report(Micros value);

private:
    bool m_done = true;
    bool m_sawZero = false;
    std::optional<Micros> m_pending;
};

} // namespace kvio
