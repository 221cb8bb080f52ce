#pragma once

#include "screens/players/vod/file_player_state.h"
#include "screens/players/vod/vod_track_preferences.h"
#include "screens/vod/play_item.h"

#include <QString>

#include <memory>
#include <optional>

namespace kvio {

class NextEpisodeCountdown;
class SleepTimer;
class VodResume;

// What a detail screen hands the player.
struct VodPlayerArgs {
    PlayItem item;
    QString streamAddress;
    // For an episode: every episode of the series in playing order.
    std::optional<EpisodeQueue> episodes;
    int episodeIndex = 0;
};

// The movie and episode player's state and decisions, drivable without a
// window: the playback with its failover and first-frame wait, the resume
// question's decision and the progress saves, the track preferences, the
// sleep timer with its prompt and the up-next countdown.
class VodPlayerState final : public FilePlayerState {
    Q_OBJECT

public:
    // The screen's reaction when the options overlay closes.
    VodPlayerState(VodPlayerArgs args, Clock& clock, std::function<void(const QString&)> onOverlayHidden,
                   QObject* parent = nullptr);
    ~VodPlayerState() override;

    const VodPlayerArgs& args() const { return m_args; }
    VodResume& resume() const { return *m_resume; }
    VodTrackPreferences& tracks() { return m_tracks; }
    const VodTrackPreferences& tracks() const { return m_tracks; }
    NextEpisodeCountdown& countdown() const { return *m_countdown; }
    SleepTimer& sleepTimer() const { return *m_sleepTimer; }
    bool sleepPromptShown() const { return m_sleepPromptShown; }
    void setSleepPromptShown(bool shown) { m_sleepPromptShown = shown; }

    qint64 demuxerBytes() const;
    const QString& progressKey() const;
    bool hasNextEpisode() const;
    bool hasPreviousEpisode() const;
    // The options, the sleep prompt or the up-next card lies over the picture.
    bool isOverlayBlocking() const;
    bool canAutoHideControls() const;
    // Until the open completes the view stays, whatever the engine says of
    // buffering; nothing loads while the resume question waits.
    bool showsLoading() const;
    bool showsLoadingText() const { return showsLoading() && !playback().started(); }
    bool showsControlBar() const;

    // The page goes: the timers stop and the progress is saved first.
    void closeVod();

private:
    VodPlayerArgs m_args;
    std::unique_ptr<VodResume> m_resume;
    VodTrackPreferences m_tracks;
    std::unique_ptr<NextEpisodeCountdown> m_countdown;
    std::unique_ptr<SleepTimer> m_sleepTimer;
    bool m_sleepPromptShown = false;
};

} // namespace kvio
