/*
 * Turns an item map and a track list into what the control bar shows: two title lines and an
 * ordered row of actions. buildVodBarActions() takes the row from buildOptionBarActions() and
 * appends the episode buttons, so those come last. The actions hold copies of the callbacks and
 * keys, not references to the inputs, and can be kept after the inputs are gone. An unset callback
 * leaves its button without effect.
 */
#include "screens/players/vod/vod_bar_actions.h"

#include "core/ui_texts.h"

namespace kvio {

std::pair<QString, std::optional<QString>> vodBarTitles(const QVariantMap& item) {
    const auto text = [&](const char* key) {
        const QVariant value = item.value(QLatin1String(key));
        return value.isValid() && !value.isNull() ? value.toString() : QString();
    };
    QString title = text("name");
    if (title.isEmpty()) {
        title = text("title");
    }
    if (title.isEmpty()) {
        title = translate(u"common.untitled");
    }
    const QString season = text("season");
    const QString episode = text("episode");
    // Season and episode are needed together; with one missing there is no second line, even if an
    // episode title exists.
    if (season.isEmpty() || episode.isEmpty()) {
        return {title, std::nullopt};
    }
    // Padding fills up to two characters and never cuts: "3" gives "03", "12" stays, "100" stays.
    QString second = QStringLiteral("S%1E%2").arg(season, 2, QLatin1Char('0')).arg(episode, 2, QLatin1Char('0'));
    const QString episodeTitle = text("episode_title");
    if (!episodeTitle.isEmpty()) {
        second += QStringLiteral(" · ") + episodeTitle;
    }
    return {title, second};
}

QList<PlayerBarAction> buildOptionBarActions(const QList<PlayerTrack>& tracks, const PlayerOptionButtonKeys& keys,
                                             const OpenOptionsOverlay& openOptions) {
    // The two counts have different thresholds below. One audio and one subtitle track give
    // subtitles, picture and options, but no audio button.
    int audio = 0;
    int subtitles = 0;
    for (const PlayerTrack& track : tracks) {
        audio += track.kind == PlayerTrackType::audio ? 1 : 0;
        subtitles += track.kind == PlayerTrackType::subtitle ? 1 : 0;
    }
    // The outer lambda binds a group and the button's key and returns the action itself. Its
    // captures are copies, since the press comes long after this function has returned.
    const auto opener = [openOptions](std::optional<QString> group, QString key) {
        return [openOptions, group, key] {
            if (openOptions) {
                openOptions(group, key);
            }
        };
    };
    QList<PlayerBarAction> actions;
    if (audio > 1) {
        actions << PlayerBarAction{keys.audio, OverlayIcon::audio, translate(u"popt.audio"),
                                   opener(QStringLiteral("audio"), keys.audio)};
    }
    if (subtitles > 0) {
        actions << PlayerBarAction{keys.subtitles, OverlayIcon::subtitles, translate(u"popt.subtitles"),
                                   opener(QStringLiteral("subs"), keys.subtitles)};
    }
    actions << PlayerBarAction{keys.picture, OverlayIcon::picture, translate(u"vod.picture"),
                               opener(QStringLiteral("picture"), keys.picture)};
    actions << PlayerBarAction{keys.options, OverlayIcon::options, translate(u"popt.title"),
                               opener(std::nullopt, keys.options)};
    return actions;
}

QList<PlayerBarAction> buildVodBarActions(const VodBarActionInputs& inputs) {
    QList<PlayerBarAction> actions = buildOptionBarActions(
        inputs.tracks,
        PlayerOptionButtonKeys{QStringLiteral("audio_button"), QStringLiteral("subtitle_button"),
                               QStringLiteral("picture_button"), QStringLiteral("options_button")},
        inputs.openOptions);
    // Copies just the one callback out of inputs. The step is bound per button, and the receiver
    // adds it to the current index.
    const auto play = [playAt = inputs.playEpisodeAt](int step) {
        return [playAt, step] {
            if (playAt) {
                playAt(step);
            }
        };
    };
    if (inputs.hasPreviousEpisode) {
        actions << PlayerBarAction{QStringLiteral("prev_episode_button"), OverlayIcon::previousEpisode,
                                   translate(u"vod.prev_episode"), play(-1), true};
    }
    if (inputs.hasNextEpisode) {
        actions << PlayerBarAction{QStringLiteral("next_episode_button"), OverlayIcon::nextEpisode,
                                   translate(u"vod.next_episode"), play(1), true};
    }
    return actions;
}

} // namespace kvio
