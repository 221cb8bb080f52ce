#pragma once

#include "core/clock.h"
#include "screens/players/controls/player_option_group.h"
#include "screens/players/core/player_screen_layers.h"
#include "screens/players/vod/vod_player_state.h"
#include "screens/vod/detail_openers.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/modal_queue.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace kvio {

class DialogFrame;
class LiveKeyNode;
class PlayerControlBar;
class PlayerScreenFrame;
class RouteView;
struct PlaybackProgress;

// The full-screen player of one movie or episode: the picture, the control
// bar, the options sheet, the resume question, the error, the sleep prompt
// and the up-next card over it, their layout, the keys and the focus. What
// it plays and decides lives in its VodPlayerState; the next episode
// replaces this page.
class VodPlayerScreen final : public QWidget {
    Q_OBJECT

public:
    explicit VodPlayerScreen(VodPlayerArgs args, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~VodPlayerScreen() override;

    VodPlayerState& state() const { return *m_state; }
    // The layers, read by its tests.
    PlayerControlBar* controlBar() const { return m_layers.bar; }
    QWidget* screenNode() const;
    QWidget* optionsLayer() const;
    QWidget* upNextCard() const { return m_upNext; }
    QWidget* sleepPrompt() const { return m_sleepLayer; }
    QWidget* errorView() const { return m_errorLayer; }
    QWidget* videoView() const { return m_videoView; }

    // The screen's operations.
    void startVodPlayback();
    void revealControls(const QString& focusKey);
    void toggleVodPlayPause();
    bool handleVodKey(const KitKeyEvent& key);
    void handleVodBack();
    void playEpisodeAt(int index);
    void cancelNextCountdown();
    void continueAfterSleep();
    QList<PlayerOptionGroup> buildVodOptionGroups() const;

signals:
    void rebuilt();

private:
    // The resume question; true when the answer is to start over.
    QCoro::Task<bool> askVodResume(PlaybackProgress point);
    void onVodOpened();
    void onVodFailed();
    void onVodTracksChanged();
    void onVodPlaybackEnded();
    void onVodSleepExpired();
    void onVodLifecycleChanged(AppLifecycleState state);
    void onVodRawKey(const KitKeyEvent& key);
    void pauseVodPlayback();
    void toggleVodControls();
    void leaveVod();
    void closeVodPlayer();
    void rebuild();
    void rebuildVideo();
    void rebuildBar();
    void rebuildOptions();
    void rebuildUpNext();
    void placeLayers();

    std::unique_ptr<VodPlayerState> m_state;
    std::unique_ptr<PlayerScreenFrame> m_frame;
    double m_controlBarHeight = 0;
    ModalClose m_resumeClose;
    QPointer<DialogFrame> m_resumeDialog;

    PlayerBaseLayers m_layers;
    QWidget* m_videoView = nullptr;
    QWidget* m_errorLayer = nullptr;
    QWidget* m_upNext = nullptr;
    QWidget* m_sleepLayer = nullptr;
};

// Pushes the player for a detail screen's request (the detail screens'
// player opener); its route, null without a navigator.
RouteView* openVodPlayerScreen(QWidget* from, const VodPlayRequest& request);

} // namespace kvio
