#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace kvio {

// The video site's embedded player, as the trailer page uses it: where it
// lives, the address of one video, and the small host page that holds it in
// a frame and reports what the player says through its own title.

// The embed origin (scheme, host and port, no path); the site's by default.
// Tests and a run against a loopback page point it elsewhere.
QString defaultTrailerEmbedOrigin();
QString trailerEmbedOrigin();
// An empty text restores the default.
void setTrailerEmbedOrigin(const QString& origin);

// The origin the host page claims: the program's package id under the embed
// origin's scheme, so the frame is never mixed content and the site sees
// which app embeds it.
QString trailerHostOrigin(const QString& embedOrigin);

// origin + "/embed/" + the id (percent-encoded) with autoplay on, the
// message interface on for the host origin, and the site's own controls off
// (the remote drives the player).
QUrl trailerEmbedAddress(const QString& embedOrigin, const QString& videoId);

// True when url has exactly the origin's scheme, host and port.
bool hasOrigin(const QUrl& url, const QString& origin);

// The host page for one embed address: the frame filling the page, a content
// policy that allows nothing but its own inline script and web frames, and a
// script that relays the player's messages (from the embed origin only) into
// the page title and takes the commands below. Which frames may load is the
// engine page's navigation rule, which cancels a navigation and keeps the
// frame (the policy would replace the player with an error page).
QString trailerHostPage(const QUrl& embedAddress, const QString& embedOrigin);
// Scripts the program runs in the host page.
QString trailerToggleScript();
QString trailerSeekScript(int seconds);

// What the host page's title says about the player.
struct TrailerEmbedReport {
    enum class Phase { loading, ready, playing, paused, buffering, ended, failed };
    Phase phase = Phase::loading;
    double position = 0;
    double duration = 0;
    // The site's error code when phase is failed.
    int error = 0;
};
// None for a title that is not the host page's report.
std::optional<TrailerEmbedReport> parseTrailerReport(const QString& title);

} // namespace kvio
