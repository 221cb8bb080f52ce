/*
 * Turns a player's tracks and playback settings into groups of radio choices, where each choice
 * carries the function that applies it. buildTrackOptionGroups makes the audio, subtitle and
 * quality groups from the track list, and the other builders make one group each from a current
 * value and a callback. arrangePlaybackOptionGroups then picks the track groups by id and sets the
 * others between them in display order. Which choice is selected is settled while a group is
 * built, so the groups have to be built again to show a new selection.
 */
#include "screens/players/controls/player_option_groups.h"

#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/players/controls/sleep_timer.h"

#include <QPointer>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>

namespace kvio {

namespace {

// A missing text and a blank one both come out empty, so callers need only one test.
QString trimmed(const std::optional<QString>& text) {
    return text ? text->trimmed() : QString();
}

// The index of the value nearest to target, the first of two equally near;
// compared in whole percent so that 0.5 sits exactly between 0.4 and 0.6.
int nearestPercent(const QList<double>& values, double target) {
    const long want = std::lround(target * 100);
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < values.size(); ++i) {
        const long distance = std::labs(std::lround(values[i] * 100) - want);
        // Strictly smaller keeps the earlier value on a tie: for 0.5, the steps 40 and 60 are both
        // 10 away and 40 stays. The -1 marks that nothing has been compared yet. An empty list
        // would give index 0, so callers pass lists with entries.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Wraps a track selection so that it can be run long after the groups were built. The track is
// held by value and the engine by a guarded pointer, so an engine destroyed in the meantime is
// skipped while the follow-up still runs. An empty track stands for Off or Auto. The selection
// comes first, so the follow-up runs after the engine was told.
std::function<void()> guarded(PlayerEngine* engine, PlayerTrackType kind, std::optional<PlayerTrack> track,
                              std::function<void()> then) {
    QPointer<PlayerEngine> target(engine);
    return [target, kind, track = std::move(track), then = std::move(then)] {
        if (target) {
            target->selectTrack(kind, track);
        }
        if (then) {
            then();
        }
    };
}

} // namespace

// Takes the index within the track's own kind, counted from zero, and shows it counted from one.
// Captions get a channel name, other tracks their title and language, and a number is the last
// resort.
QString trackOptionLabel(const PlayerTrack& track, int i) {
    const QString codec = trimmed(track.codec).toLower();
    const QString title = trimmed(track.title);
    if (track.kind == PlayerTrackType::subtitle &&
        (codec.contains(QLatin1String("cea-608")) || codec.contains(QLatin1String("cea-708")))) {
        // The channel is taken from the title when it names one: "CC3 English" gives CC3.
        // Otherwise the position decides, so the first subtitle track becomes CC1. The pattern is
        // static so that it is compiled only once.
        static const QRegularExpression ccNumber(QStringLiteral("CC\\d"));
        const QRegularExpressionMatch match = ccNumber.match(track.title.value_or(QString()));
        const QString n = match.hasMatch() ? match.captured(0) : QStringLiteral("CC%1").arg(i + 1);
        return translate(u"popt.cc", {{"n", n}});
    }
    QStringList parts;
    if (!title.isEmpty()) {
        parts << title;
    }
    // The language is escaped before it goes into the pattern, since it comes from the stream and
    // its characters must be taken literally. Title "English" with language "eng" gives "English ·
    // ENG", while "English (eng)" stays as it is. Both sides are lowered, so case plays no part.
    const QString language = trimmed(track.language);
    // As a word: "English (eng)" names its language, "English" alone does not.
    const QRegularExpression named(QStringLiteral("(^|\\W)") + QRegularExpression::escape(language.toLower()) +
                                   QStringLiteral("($|\\W)"));
    if (!language.isEmpty() && !named.match(title.toLower()).hasMatch()) {
        parts << language.toUpper();
    }
    // Neither title nor language is known, so the track is named by its number: the second audio
    // track has i = 1 and shows 2.
    if (parts.isEmpty()) {
        return translate(track.kind == PlayerTrackType::audio ? u"popt.audio_n" : u"popt.sub_n", {{"n", i + 1}});
    }
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> audioTrackDetail(const PlayerTrack& track) {
    QStringList parts;
    const QString codec = trimmed(track.codec).toLower();
    // This test must come before the one for "ac3", because "eac3" contains it and would get the
    // wrong name. A codec that matches none of the tests adds nothing to the detail.
    if (codec.contains(QLatin1String("eac3"))) {
        parts << translate(u"popt.codec_eac3");
    } else if (codec.contains(QLatin1String("ac3"))) {
        parts << translate(u"popt.codec_ac3");
    } else if (codec.contains(QLatin1String("dts"))) {
        parts << QStringLiteral("DTS");
    } else if (codec.contains(QLatin1String("aac")) || codec.contains(QLatin1String("mp4a"))) {
        parts << QStringLiteral("AAC");
    }
    if (track.channels) {
        const int n = *track.channels;
        // Six channels and more share one label, one and two have names, and other counts are
        // written out, so 4 gives "4 ch".
        parts << (n >= 6   ? QStringLiteral("5.1")
                  : n == 2 ? translate(u"popt.stereo")
                  : n == 1 ? QStringLiteral("Mono")
                           : QStringLiteral("%1 ch").arg(n));
    }
    // No value instead of an empty text, so that the row has no detail at all.
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    return parts.join(QStringLiteral(" · "));
}

// A group appears only when there is something to choose: two audio tracks, two different heights,
// or a single subtitle track, since Off is its alternative. onQuality receives the chosen height,
// or no value for Auto, and onChanged runs after a choice from any of the groups.
QList<PlayerOptionGroup> buildTrackOptionGroups(PlayerEngine* engine, const QList<PlayerTrack>& tracks,
                                                std::function<void()> onChanged,
                                                std::function<void(std::optional<int>)> onQuality,
                                                std::optional<int> qualityHeight) {
    QList<PlayerTrack> audio, subtitles, video;
    QList<int> heights;
    for (const PlayerTrack& track : tracks) {
        if (track.kind == PlayerTrackType::audio) {
            audio << track;
        } else if (track.kind == PlayerTrackType::subtitle) {
            // Whatever is neither audio nor subtitle counts as video here, and it needs a positive
            // height. Tracks of 1080, 720 and again 1080 leave two entries, so heights and video
            // stay equally long.
            subtitles << track;
        } else if (track.height && *track.height > 0 && !heights.contains(*track.height)) {
            // The first track of each height stands for it.
            heights << *track.height;
            video << track;
        }
    }
    QList<PlayerOptionGroup> groups;
    if (audio.size() >= 2) {
        PlayerOptionGroup group{QStringLiteral("audio"), OverlayIcon::audio, translate(u"popt.audio"), {}};
        for (int i = 0; i < audio.size(); ++i) {
            group.choices << PlayerOptionChoice{trackOptionLabel(audio[i], i), audioTrackDetail(audio[i]),
                                                audio[i].selected,
                                                guarded(engine, PlayerTrackType::audio, audio[i], onChanged)};
        }
        groups << group;
    }
    if (!subtitles.isEmpty()) {
        PlayerOptionGroup group{QStringLiteral("subs"), OverlayIcon::subtitles, translate(u"popt.subtitles"), {}};
        // Off is marked when no subtitle track is selected, so the group has a marked row in
        // either case.
        const bool anySelected = std::any_of(subtitles.begin(), subtitles.end(), [](const PlayerTrack& t) { return t.selected; });
        group.choices << PlayerOptionChoice{translate(u"popt.off"), std::nullopt, !anySelected,
                                            guarded(engine, PlayerTrackType::subtitle, std::nullopt, onChanged)};
        for (int i = 0; i < subtitles.size(); ++i) {
            group.choices << PlayerOptionChoice{trackOptionLabel(subtitles[i], i), std::nullopt, subtitles[i].selected,
                                                guarded(engine, PlayerTrackType::subtitle, subtitles[i], onChanged)};
        }
        groups << group;
    }
    if (heights.size() >= 2) {
        // Highest picture first. Both heights can be read without a check, because only tracks
        // with a height were taken into this list.
        std::stable_sort(video.begin(), video.end(),
                         [](const PlayerTrack& a, const PlayerTrack& b) { return *a.height > *b.height; });
        PlayerOptionGroup group{QStringLiteral("quality"), OverlayIcon::quality, translate(u"popt.quality"), {}};
        // Makes the follow-up for one quality row with its height bound in. onQuality runs before
        // onChanged, so the new height has already been reported when onChanged leads to the
        // groups being built again.
        const auto then = [onQuality, onChanged](std::optional<int> height) {
            return [onQuality, onChanged, height] {
                if (onQuality) {
                    onQuality(height);
                }
                if (onChanged) {
                    onChanged();
                }
            };
        };
        // The mark follows qualityHeight and not the tracks' own selected flag, so no value marks
        // Auto whichever track is playing. A height that is not in the list marks no row.
        group.choices << PlayerOptionChoice{translate(u"popt.auto"), std::nullopt, !qualityHeight,
                                            guarded(engine, PlayerTrackType::video, std::nullopt, then(std::nullopt))};
        for (const PlayerTrack& track : video) {
            std::optional<QString> detail;
            // A bitrate of 5250000 becomes "5.25 Mbps"; a missing or zero one leaves the row
            // without detail.
            if (track.bitrate && *track.bitrate > 0) {
                detail = QString::number(*track.bitrate / 1e6, 'f', 2) + QStringLiteral(" Mbps");
            }
            group.choices << PlayerOptionChoice{QString::number(*track.height) + QLatin1Char('p'), detail,
                                                qualityHeight == track.height,
                                                guarded(engine, PlayerTrackType::video, track, then(track.height))};
        }
        groups << group;
    }
    return groups;
}

PlayerOptionGroup buildSoundOptionGroup(std::function<void(double)> onVolume, double volume) {
    static const QList<double> values{0.0, 0.2, 0.4, 0.6, 0.8, 1.0};
    PlayerOptionGroup group{QStringLiteral("sound"), volume > 0 ? OverlayIcon::audio : OverlayIcon::soundOff,
                            translate(u"lp.sound"), {}};
    // The nearest step is marked even when the volume lies between two: 0.75 is 15 away from 60
    // and 5 from 80, so 80 % is chosen. One row is therefore marked whatever the volume is.
    const int selected = nearestPercent(values, volume);
    for (int i = 0; i < values.size(); ++i) {
        const double value = values[i];
        const QString label =
            i == 0 ? translate(u"lp.sound_off") : translate(u"vod.percent", {{"n", int(std::lround(value * 100))}});
        // The callback and the step are captured by value, because the choice outlives this loop
        // and the function's arguments.
        group.choices << PlayerOptionChoice{label, std::nullopt, i == selected, [onVolume, value] {
                                                if (onVolume) {
                                                    onVolume(value);
                                                }
                                            }};
    }
    return group;
}

PlayerOptionGroup buildSpeedOptionGroup(std::function<void(double)> onRate, double rate) {
    static const QList<double> values{0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
    PlayerOptionGroup group{QStringLiteral("speed"), OverlayIcon::speed, translate(u"popt.speed"), {}};
    for (const double value : values) {
        QString label;
        // An exact comparison works here, as the value comes straight from the list above and not
        // from a calculation.
        if (value == 1.0) {
            label = translate(u"popt.normal");
        } else {
            label = QString::number(value);
            // Whole numbers are printed without a point, so 2 becomes "2.0x", in line with "1.5x"
            // and "0.75x".
            if (!label.contains(QLatin1Char('.'))) {
                label += QStringLiteral(".0");
            }
            label += QLatin1Char('x');
        }
        // The tolerance absorbs rounding in the reported rate. Unlike volume, a rate between two
        // steps, such as 1.1, marks no row.
        group.choices << PlayerOptionChoice{label, std::nullopt, std::abs(value - rate) < 0.01, [onRate, value] {
                                                if (onRate) {
                                                    onRate(value);
                                                }
                                            }};
    }
    return group;
}

PlayerOptionGroup buildPictureOptionGroup(const QString& mode, std::function<void(const QString&)> onMode) {
    PlayerOptionGroup group{QStringLiteral("picture"), OverlayIcon::picture, translate(u"settings.aspect"), {}};
    // Each name serves as the value handed to the callback, as the value compared with mode and as
    // the end of the text key, so "fit" is looked up as settings.aspect.fit. A new mode needs a
    // text under that key. An unknown mode marks no row.
    for (const char* name : {"fit", "fill", "stretch", "original"}) {
        const QString value = QString::fromLatin1(name);
        group.choices << PlayerOptionChoice{translate(QStringLiteral("settings.aspect.") + value), std::nullopt,
                                            value == mode, [onMode, value] {
                                                if (onMode) {
                                                    onMode(value);
                                                }
                                            }};
    }
    return group;
}

PlayerOptionGroup buildSubtitleBackgroundGroup(std::function<void(double)> onOpacity, double opacity) {
    static const QList<double> values{0.0, 0.35, 0.7, 1.0};
    PlayerOptionGroup group{QStringLiteral("sub_bg"), OverlayIcon::subtitleBackground,
                            translate(u"vod.sub_background"), {}};
    // An opacity of 0.5 is 15 away from 35 and 20 from 70, so the 35 % row is marked.
    const int selected = nearestPercent(values, opacity);
    for (int i = 0; i < values.size(); ++i) {
        const double value = values[i];
        const QString label =
            i == 0 ? translate(u"vod.bg_none") : translate(u"vod.percent", {{"n", int(std::lround(value * 100))}});
        group.choices << PlayerOptionChoice{label, std::nullopt, i == selected, [onOpacity, value] {
                                                if (onOpacity) {
                                                    onOpacity(value);
                                                }
                                            }};
    }
    return group;
}

PlayerOptionGroup buildSubtitleSizeGroup(int size, std::function<void(int)> onSize) {
    static const QList<std::pair<int, const char16_t*>> sizes{
        {18, u"settings.size.small"}, {24, u"settings.size.medium"}, {32, u"settings.size.large"}, {40, u"vod.size_xl"}};
    PlayerOptionGroup group{QStringLiteral("sub_size"), OverlayIcon::subtitleSize,
                            translate(u"settings.subtitle_size"), {}};
    // Starts from the first size and moves on only for a strictly nearer one. A size of 28 is 4
    // away from both 24 and 32 and stays at 24, and one beyond the list, such as 50, ends at 40.
    // The search depends on the list staying in ascending order.
    int selected = 0;
    for (int i = 1; i < sizes.size(); ++i) {
        // Ascending: the smaller of two equally near sizes wins.
        if (std::abs(sizes[i].first - size) < std::abs(sizes[selected].first - size)) {
            selected = i;
        }
    }
    for (int i = 0; i < sizes.size(); ++i) {
        const int value = sizes[i].first;
        group.choices << PlayerOptionChoice{translate(sizes[i].second), std::nullopt, i == selected, [onSize, value] {
                                                if (onSize) {
                                                    onSize(value);
                                                }
                                            }};
    }
    return group;
}

PlayerOptionGroup buildSleepOptionGroup(SleepTimer* timer, std::function<void()> onChanged) {
    PlayerOptionGroup group{QStringLiteral("sleep"), OverlayIcon::sleep, translate(u"popt.sleep"), {}};
    // No timer and no chosen time both become 0, which is the value of the Off row, so Off is
    // marked in these cases.
    const int chosen = timer && timer->chosenMinutes() ? *timer->chosenMinutes() : 0;
    const std::optional<int> left = timer ? timer->minutesLeft() : std::nullopt;
    QPointer<SleepTimer> target(timer);
    for (const int minutes : {0, 15, 30, 60, 90, 120}) {
        const QString label =
            minutes == 0 ? translate(u"popt.sleep_off") : translate(u"popt.minutes", {{"n", minutes}});
        std::optional<QString> detail;
        // Only the row of the running time shows how much is left. The number is taken when the
        // group is built and does not count down by itself.
        if (minutes == chosen && minutes > 0 && left) {
            detail = translate(u"popt.left", {{"n", *left}});
        }
        // The timer is held by a guarded pointer and may be gone by the time the choice is made;
        // onChanged runs all the same. The Off row passes 0 minutes.
        group.choices << PlayerOptionChoice{label, detail, minutes == chosen, [target, minutes, onChanged] {
                                                if (target) {
                                                    target->setSleepMinutes(minutes);
                                                }
                                                if (onChanged) {
                                                    onChanged();
                                                }
                                            }};
    }
    return group;
}

// Sets the order of the options sheet. Picture, speed and sound appear in any case, while subtitle
// size and background come only with a subtitle group, since they would have nothing to act on
// without one. Track groups with an id not asked for here are left out.
QList<PlayerOptionGroup> arrangePlaybackOptionGroups(const QList<PlayerOptionGroup>& trackGroups,
                                                     const PlaybackOptionValues& values,
                                                     const PlaybackOptionEffects& effects) {
    // Returns a copy of the first group with this id, or no value when the tracks gave no such
    // group.
    const auto find = [&](QStringView id) -> std::optional<PlayerOptionGroup> {
        for (const PlayerOptionGroup& group : trackGroups) {
            if (group.id == id) {
                return group;
            }
        }
        return std::nullopt;
    };
    QList<PlayerOptionGroup> groups;
    if (const auto audio = find(u"audio")) {
        groups << *audio;
    }
    if (const auto subs = find(u"subs")) {
        groups << *subs;
        groups << buildSubtitleSizeGroup(values.subtitleSize, effects.onSubtitleSize);
        groups << buildSubtitleBackgroundGroup(effects.onSubtitleBackground, values.subtitleBackground);
    }
    groups << buildPictureOptionGroup(values.aspectMode, effects.onAspectMode);
    if (const auto quality = find(u"quality")) {
        groups << *quality;
    }
    groups << buildSpeedOptionGroup(effects.onRate, values.rate);
    groups << buildSoundOptionGroup(effects.onVolume, values.volume);
    return groups;
}

// Puts a step in front of each subtitle choice, the Off row included, and passes the other groups
// through unchanged. The list is taken by value, so a caller who passes a copy keeps its own
// choices as they were.
QList<PlayerOptionGroup> wrapSubtitleChoices(QList<PlayerOptionGroup> groups, std::function<void()> before) {
    for (PlayerOptionGroup& group : groups) {
        if (group.id != u"subs") {
            continue;
        }
        for (PlayerOptionChoice& choice : group.choices) {
            // The old action is moved into the new function before that function takes its place,
            // so the choice keeps its effect and gains the step before it. Wrapping the same list
            // twice would nest the steps, and both would run.
            choice.action = [before, action = std::move(choice.action)] {
                if (before) {
                    before();
                }
                if (action) {
                    action();
                }
            };
        }
    }
    return groups;
}

} // namespace kvio
