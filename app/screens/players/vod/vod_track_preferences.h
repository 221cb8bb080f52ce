#pragma once

#include "player/player_engine.h"

#include <QList>

namespace kvio {

// The audio and subtitle tracks of a movie or episode and the user's
// languages for them: applied once, on the first tracks the engine tells;
// subtitles the engine switches on by itself go off unless the user or the
// preference chose them. Knows nothing of widgets.
class VodTrackPreferences {
public:
    // The engine told its tracks (again).
    void onTracks(PlayerEngine& engine);
    // The user picked subtitles in the options.
    void noteSubtitleChosen() { m_subtitleChosen = true; }

    bool applied() const { return m_applied; }
    bool subtitleChosen() const { return m_subtitleChosen; }
    int audioIndex() const { return m_audioIndex; }
    const QList<PlayerTrack>& audioTracks() const { return m_audioTracks; }
    const QList<PlayerTrack>& subtitleTracks() const { return m_subtitleTracks; }

private:
    // True when a subtitle of the preferred language was chosen.
    bool apply(PlayerEngine& engine);
    void selectAudio(PlayerEngine& engine, int index);
    void selectSubtitle(PlayerEngine& engine, int index);

    bool m_subtitleChosen = false;
    int m_audioIndex = 0;
    bool m_applied = false;
    QList<PlayerTrack> m_audioTracks;
    QList<PlayerTrack> m_subtitleTracks;
};

} // namespace kvio
