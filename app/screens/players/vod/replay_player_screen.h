#pragma once

#include "core/clock.h"
#include "screens/players/controls/player_option_group.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/vod/replay_player_state.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/kit_keys.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class LiveKeyNode;
class PlayerControlBar;
class PlayerScreenFrame;

// The full-screen player of one past programme of a live channel: the
// picture, the control bar with the seek bar, the options overlay and the
// auto-hiding controls, their layout, the keys and the focus. What it plays
// lives in its ReplayPlayerState (its own engine, no session: no
// reconnection, no origin switch). Its route ends with "return_to_replay"
// when the user leaves with back, with none after an error.
class ReplayPlayerScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr char kResult[] = "return_to_replay";

    explicit ReplayPlayerScreen(ReplayPlayerArgs args, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~ReplayPlayerScreen() override;

    ReplayPlayerState& state() const { return *m_state; }
    // The layers, read by its tests.
    PlayerControlBar* controlBar() const { return m_layers.bar; }
    QWidget* screenNode() const;
    QWidget* keyListenerNode() const;
    QWidget* videoView() const { return m_videoView; }
    QWidget* optionsLayer() const;
    double controlBarHeight() const { return m_controlBarHeight; }

    // The screen's operations (keys, back, taps, the controls).
    bool handleReplayKey(const KitKeyEvent& key);
    void handleReplayBack();
    void leaveReplay();
    void showReplayControls(const QString& focusKey);
    void hideReplayControls();
    void onReplayTap();
    void toggleReplayPlayPause();
    void openReplayOptions(const std::optional<QString>& group, const QString& refocusKey);
    // The groups of the options sheet; they come with the option groups.
    QList<PlayerOptionGroup> replayOptionGroups() const;

signals:
    // The screen rebuilt what it shows.
    void rebuilt();

private:
    QCoro::Task<> showReplayError(QString error);
    void onLifecycle(AppLifecycleState state);
    void rebuild();
    void rebuildBar();
    void rebuildVideo();
    void placeLayers();
    void disposeReplay();

    std::unique_ptr<ReplayPlayerState> m_state;
    std::unique_ptr<PlayerScreenFrame> m_frame;
    double m_controlBarHeight = 0;

    PlayerBaseLayers m_layers;
    QWidget* m_videoView = nullptr;
};

} // namespace kvio
