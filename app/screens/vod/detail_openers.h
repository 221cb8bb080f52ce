#pragma once

#include "screens/vod/play_item.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kvio {

class RouteView;

// The detail screens lie below the players: they reach the trailer page and
// the movie and episode player only through the openers they are given
// (DetailOpeners), which the composition root makes.

struct VodPlayRequest {
    PlayItem item;
    QString url;
    // For an episode: every episode of the series and the chosen one's index.
    std::optional<EpisodeQueue> queue;
    int index = 0;
};

// Pushes the player above from (a widget of the detail screen) and answers
// its route; null when it could not be pushed.
using VodPlayerOpener = std::function<RouteView*(QWidget* from, const VodPlayRequest& request)>;
// Pushes the trailer page for the trailer id and title and answers its route;
// null when it was not shown (no player for the video site here).
using TrailerOpener = std::function<RouteView*(QWidget* from, const QString& trailerId, const QString& title)>;
// The result the trailer page closes with when it could not play the trailer;
// the detail screen then opens it outside.
QString trailerPageFailedResult();

// What a detail page opens above itself, handed down with its builder.
struct DetailOpeners {
    // Empty: Play fails with its failure toast.
    VodPlayerOpener player;
    // Empty: no page, so the outside steps run.
    TrailerOpener trailer;
};

// Asks the platform to open the address outside the program; false when it
// does not parse, no opener is installed or the system refused.
bool launchExternalUrl(const QString& address);
// The video site's app address and watch page of a trailer id; the id goes in
// percent-encoded, the scheme and host are fixed.
QString trailerAppAddress(const QString& trailerId);
QString trailerWatchAddress(const QString& trailerId);

} // namespace kvio
