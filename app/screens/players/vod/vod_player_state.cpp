/*
 * Ties the file playback to the resume decision, the episode countdown and the sleep timer, and
 * derives from their current state what may be shown over the picture. The playback asks the
 * resume object for its start point, and the resume object reads the base's seek controller for
 * what it saves. Closing passes through one guarded function, which the destructor also calls.
 */
#include "screens/players/vod/vod_player_state.h"

#include "screens/players/controls/auto_hiding_controls.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/vod/next_episode_countdown.h"
#include "screens/players/controls/seek_controller.h"
#include "screens/players/controls/sleep_timer.h"
#include "screens/players/vod/vod_playback_rules.h"
#include "screens/players/vod/vod_resume.h"
#include "ui_kit/modal_queue.h"

namespace kvio {

namespace {

// A negative index becomes 0, so -1 means the first episode. An index past the end is kept and has
// no next episode.
VodPlayerArgs normalised(VodPlayerArgs args) {
    args.episodeIndex = std::max(0, args.episodeIndex);
    return args;
}

} // namespace

// The base is built first and copies the address out of args before args is moved into m_args. The
// resume object reads m_args, so m_args must stay declared ahead of m_resume.
VodPlayerState::VodPlayerState(VodPlayerArgs args, Clock& clock, std::function<void(const QString&)> onOverlayHidden,
                               QObject* parent)
    : FilePlayerState({.source = {.address = args.streamAddress,
                                  .demuxerBytes = vodDemuxerBytes(args.item, args.streamAddress)},
                       .subtitleBackground = 0.7,
                       .canHideControls = [this] { return canAutoHideControls(); },
                       .onOverlayHidden = std::move(onOverlayHidden)},
                      clock, parent),
      m_args(normalised(std::move(args))),
      m_resume(std::make_unique<VodResume>(m_args.item, playbackProgressKey(m_args.item, m_args.streamAddress), seek(),
                                           clock)),
      m_countdown(std::make_unique<NextEpisodeCountdown>(clock)),
      m_sleepTimer(std::make_unique<SleepTimer>(&clock)) {
    m_resume->setPlaying([this] { return isOpen() && playback().playing(); });
    playback().setStartPoint([this] { return m_resume->check(); });
}

VodPlayerState::~VodPlayerState() {
    closeVod();
}

qint64 VodPlayerState::demuxerBytes() const {
    return vodDemuxerBytes(m_args.item, m_args.streamAddress);
}

const QString& VodPlayerState::progressKey() const {
    return m_resume->progressKey();
}

// With 6 episodes, index 4 has a next one (5 < 6) and index 5 has none.
bool VodPlayerState::hasNextEpisode() const {
    return m_args.episodes && m_args.episodeIndex + 1 < m_args.episodes->size();
}

bool VodPlayerState::hasPreviousEpisode() const {
    return m_args.episodes && m_args.episodeIndex >= 1;
}

// The countdown is tested for presence, so one standing at 0 seconds still blocks.
bool VodPlayerState::isOverlayBlocking() const {
    return overlay().shown() || m_sleepPromptShown || m_countdown->seconds().has_value();
}

bool VodPlayerState::canAutoHideControls() const {
    return isOpen() && playback().playing() && !seek().isBusy() && !overlay().shown() && !currentModalId() &&
           !m_sleepPromptShown && !m_countdown->seconds();
}

bool VodPlayerState::showsLoading() const {
    const FilePlayback& p = playback();
    return (p.loading() || !p.started()) && !p.errorText() && !isOverlayBlocking() && !m_resume->asking();
}

// An open options overlay does not hide the bar, unlike the sleep prompt and the countdown.
bool VodPlayerState::showsControlBar() const {
    const FilePlayback& p = playback();
    return controlsVisible() && p.started() && !p.errorText() && !m_sleepPromptShown && !m_countdown->seconds() &&
           p.engine();
}

void VodPlayerState::closeVod() {
    if (!isOpen()) {
        return;
    }
    controls().cancelAutoHide();
    m_countdown->stopTicking();
    m_resume->stop();
    m_sleepTimer->disposeSleepTimer();
    // Saving still works after stop(), and needs the seek controller's position and duration, so
    // it comes before close().
    m_resume->save();
    close();
}

} // namespace kvio

#include "moc_vod_player_state.cpp"
