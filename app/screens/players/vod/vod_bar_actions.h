#pragma once

#include "player/player_track.h"
#include "screens/players/controls/player_control_bar.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

namespace kvio {

// The movie and episode player's two title lines: the name (else the title,
// else "common.untitled"), and for an episode "S01E03 · Pilot".
std::pair<QString, std::optional<QString>> vodBarTitles(const QVariantMap& item);

// Opens the options overlay on a group ("audio", "subs", "picture"; none: the
// group list) with the button's key as the key to come back to.
using OpenOptionsOverlay = std::function<void(const std::optional<QString>& group, const QString& refocusKey)>;

// The keys of the four option buttons of a player's action row.
struct PlayerOptionButtonKeys {
    QString audio;
    QString subtitles;
    QString picture;
    QString options;
};

// Audio (more than one audio track), subtitles (any subtitle track), picture
// and options, each opening the options overlay on its group.
QList<PlayerBarAction> buildOptionBarActions(const QList<PlayerTrack>& tracks, const PlayerOptionButtonKeys& keys,
                                             const OpenOptionsOverlay& openOptions);

struct VodBarActionInputs {
    QList<PlayerTrack> tracks;
    bool hasPreviousEpisode = false;
    bool hasNextEpisode = false;
    OpenOptionsOverlay openOptions;
    // Plays the episode at the current index plus the step (-1 or +1).
    std::function<void(int step)> playEpisodeAt;
};

// The movie and episode player's action row: the option buttons, then the
// previous and next episode buttons (icons only) when there are such episodes.
QList<PlayerBarAction> buildVodBarActions(const VodBarActionInputs& inputs);

} // namespace kvio
