/*
 * Builds the choices, playback, overlay and controls of one file player and shuts them down
 * together. Whether the playback is open rules the whole: once it is closed, a second close, the
 * overlay's callback and a request to keep the controls up do nothing.
 */
#include "screens/players/vod/file_player_state.h"

#include "screens/players/controls/auto_hiding_controls.h"
#include "screens/players/controls/controls_overlay_controller.h"
#include "screens/players/core/playback_choices.h"

namespace kvio {

FilePlayerState::FilePlayerState(Inputs inputs, Clock& clock, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_choices(std::make_unique<PlaybackChoices>(inputs.subtitleBackground)),
      m_playback(std::make_unique<FilePlayback>(std::move(inputs.source), clock, *m_choices)),
      m_overlay(std::make_unique<ControlsOverlayController>(
          [this, hidden = std::move(inputs.onOverlayHidden)](const QString& refocusKey) {
              if (isOpen()) {
                  hidden(refocusKey);
              }
          })),
      m_controls(std::make_unique<AutoHidingControls>(std::move(inputs.canHideControls), &clock)) {}

FilePlayerState::~FilePlayerState() {
    close();
}

bool FilePlayerState::controlsVisible() const {
    return m_controls->visible();
}

void FilePlayerState::close() {
    if (!m_playback->isOpen()) {
        return;
    }
    // The playback closes last, so isOpen() still answers true while the hide timer and the
    // overlay are shut down.
    m_controls->cancelAutoHide();
    m_overlay->dispose();
    m_playback->close();
}

void keepControlsUp(FilePlayerState& state) {
    if (state.isOpen()) {
        state.controls().keepUp();
    }
}

} // namespace kvio

#include "moc_file_player_state.cpp"
