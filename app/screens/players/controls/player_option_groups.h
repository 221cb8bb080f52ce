#pragma once

#include "player/player_track.h"
#include "screens/players/controls/player_option_group.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kvio {

class PlayerEngine;
class SleepTimer;

// The label of a track, i its place among the tracks of its kind from 0.
QString trackOptionLabel(const PlayerTrack& track, int i);
// "E-AC-3 · 5.1" and the like; none when neither the codec nor the channels say anything.
std::optional<QString> audioTrackDetail(const PlayerTrack& track);

// Audio (two tracks or more), subtitles (any) and quality (two heights or
// more), in that order; choosing a track selects it on the engine (none: the
// groups only show).
QList<PlayerOptionGroup> buildTrackOptionGroups(PlayerEngine* engine, const QList<PlayerTrack>& tracks,
                                                std::function<void()> onChanged,
                                                std::function<void(std::optional<int>)> onQuality,
                                                std::optional<int> qualityHeight);
PlayerOptionGroup buildSoundOptionGroup(std::function<void(double)> onVolume, double volume);
PlayerOptionGroup buildSpeedOptionGroup(std::function<void(double)> onRate, double rate);
PlayerOptionGroup buildPictureOptionGroup(const QString& mode, std::function<void(const QString&)> onMode);
PlayerOptionGroup buildSubtitleBackgroundGroup(std::function<void(double)> onOpacity, double opacity);
PlayerOptionGroup buildSubtitleSizeGroup(int size, std::function<void(int)> onSize);
PlayerOptionGroup buildSleepOptionGroup(SleepTimer* timer, std::function<void()> onChanged);

// What the movie, episode and replay players show in their fixed groups, and
// what a choice there does; they hold for the screen only.
struct PlaybackOptionValues {
    int subtitleSize = 24;
    double subtitleBackground = 0;
    QString aspectMode;
    double rate = 1;
    double volume = 1;
};
struct PlaybackOptionEffects {
    std::function<void(int)> onSubtitleSize;
    std::function<void(double)> onSubtitleBackground;
    std::function<void(const QString&)> onAspectMode;
    std::function<void(double)> onRate;
    std::function<void(double)> onVolume;
};
// Audio, subtitles, their size and background (only with subtitles),
// picture, quality, speed and sound, in that order, over the track groups.
QList<PlayerOptionGroup> arrangePlaybackOptionGroups(const QList<PlayerOptionGroup>& trackGroups,
                                                     const PlaybackOptionValues& values,
                                                     const PlaybackOptionEffects& effects);

// The same groups; every choice of "subs" calls before first.
QList<PlayerOptionGroup> wrapSubtitleChoices(QList<PlayerOptionGroup> groups, std::function<void()> before);

} // namespace kvio
