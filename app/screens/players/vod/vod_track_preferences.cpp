/*
 * Sorts the engine's tracks into an audio and a subtitle list and selects the ones in the user's
 * languages a single time. onTracks refills both lists at each call, then asks apply to choose
 * from them through selectAudio and selectSubtitle. The answer of apply and m_subtitleChosen
 * together decide whether subtitles that are already on get switched off.
 */
#include "screens/players/vod/vod_track_preferences.h"

#include "core/settings_store.h"
#include "screens/players/vod/vod_playback_rules.h"

#include <QJsonValue>

#include <algorithm>

namespace kvio {

void VodTrackPreferences::onTracks(PlayerEngine& engine) {
    m_audioTracks.clear();
    m_subtitleTracks.clear();
    for (const PlayerTrack& track : engine.tracks()) {
        if (isAudioTrack(track)) {
            m_audioTracks << track;
        } else if (isSubtitleTrack(track)) {
            m_subtitleTracks << track;
        }
    }
    const bool applied = apply(engine);
    // On later calls apply returns false, so m_subtitleChosen is what keeps a wanted subtitle on.
    if (!applied && !m_subtitleChosen &&
        std::any_of(m_subtitleTracks.begin(), m_subtitleTracks.end(), [](const PlayerTrack& t) { return t.selected; })) {
        // The engine switched subtitles on by itself; the user did not ask.
        engine.selectTrack(PlayerTrackType::subtitle, std::nullopt);
    }
}

bool VodTrackPreferences::apply(PlayerEngine& engine) {
    // Empty lists leave m_applied unset, so a later report with tracks still gets the preferences.
    if (m_applied || (m_audioTracks.isEmpty() && m_subtitleTracks.isEmpty())) {
        return false;
    }
    // Set before the selections, so a new track report cannot override what the user picks
    // afterwards.
    m_applied = true;
    const auto languages = [](const QList<PlayerTrack>& tracks) {
        QList<std::optional<QString>> out;
        for (const PlayerTrack& track : tracks) {
            out << track.language;
        }
        return out;
    };
    const QJsonValue audioSetting = readSetting(QStringLiteral("audio_language"));
    const std::optional<QString> audioLanguage =
        audioSetting.isString() ? std::optional<QString>(audioSetting.toString()) : std::nullopt;
    const std::optional<int> i = indexOfLanguage(languages(m_audioTracks), audioLanguage);
    // m_audioIndex starts at 0, so a match at index 0 sends no command to the engine.
    if (i && *i != m_audioIndex) {
        selectAudio(engine, *i);
    }
    const std::optional<int> j = indexOfLanguage(languages(m_subtitleTracks), preferredSubtitleLanguage());
    if (!j) {
        return false;
    }
    selectSubtitle(engine, *j);
    return true;
}

void VodTrackPreferences::selectAudio(PlayerEngine& engine, int index) {
    if (index < m_audioTracks.size()) {
        engine.selectTrack(PlayerTrackType::audio, m_audioTracks[index]);
    }
    m_audioIndex = index;
}

void VodTrackPreferences::selectSubtitle(PlayerEngine& engine, int index) {
    if (index >= 0 && index < m_subtitleTracks.size()) {
        engine.selectTrack(PlayerTrackType::subtitle, m_subtitleTracks[index]);
        m_subtitleChosen = true;
    }
}

} // namespace kvio
