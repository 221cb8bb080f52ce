#pragma once

#include "core/clock.h"
#include "screens/players/core/file_playback.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kvio {

class AutoHidingControls;
class ControlsOverlayController;
class PlaybackChoices;
class PlayerEngine;
class SeekController;

// What the movie, episode and replay players share, drivable without a
// window: the playback, the options' choices, the options overlay and the
// auto-hiding controls. The screens show it and move the focus.
class FilePlayerState : public QObject {
    Q_OBJECT

public:
    struct Inputs {
        FilePlaybackSource source;
        // The subtitle background the choices start with.
        double subtitleBackground = 0;
        // Whether the controls may hide by themselves now.
        std::function<bool()> canHideControls;
        // The options overlay closed while open: the controls come back with the focus on this key.
        std::function<void(const QString& refocusKey)> onOverlayHidden;
    };

    FilePlayerState(Inputs inputs, Clock& clock, QObject* parent = nullptr);
    ~FilePlayerState() override;

    Clock& clock() const { return m_clock; }
    bool isOpen() const { return m_playback->isOpen(); }
    PlaybackChoices& choices() const { return *m_choices; }
    FilePlayback& playback() const { return *m_playback; }
    PlayerEngine* engine() const { return m_playback->engine(); }
    SeekController& seek() const { return m_playback->seek(); }
    ControlsOverlayController& overlay() const { return *m_overlay; }
    AutoHidingControls& controls() const { return *m_controls; }
    bool controlsVisible() const;

    // The page goes: the overlay, the seek and the engine with it.
    void close();

private:
    Clock& m_clock;
    // Declared before the playback, which hands the engine back to them as it goes.
    std::unique_ptr<PlaybackChoices> m_choices;
    std::unique_ptr<FilePlayback> m_playback;
    std::unique_ptr<ControlsOverlayController> m_overlay;
    std::unique_ptr<AutoHidingControls> m_controls;
};

// Activity (a key, a press) keeps an open player's shown controls up a while longer.
void keepControlsUp(FilePlayerState& state);

} // namespace kvio
