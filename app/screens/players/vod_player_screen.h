#pragma once

#include "core/clock.h"
#include "player/player_engine.h"
#include "screens/players/auto_hiding_controls.h"
#include "screens/players/next_episode_countdown.h"
#include "screens/players/playback_choices.h"
#include "screens/players/player_engine_host.h"
#include "screens/players/player_full_screen.h"
#include "screens/players/player_option_group.h"
#include "screens/vod/detail_openers.h"
#include "screens/vod/play_item.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/modal_queue.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class ControlsOverlayController;
class DialogFrame;
class LiveHardwareKeyFilter;
class LiveKeyNode;
class PlayerControlBar;
class RouteView;
class SeekController;
class SleepTimer;
struct PlaybackProgress;

// What a detail screen hands the player.
struct VodPlayerArgs {
    PlayItem item;
    QString streamAddress;
    // For an episode: every episode of the series in playing order.
    std::optional<EpisodeQueue> episodes;
    int episodeIndex = 0;
};

// The full-screen player of one movie or episode: its own engine for every
// open (no playback session), another server of the line when a stream fails
// before playing or ends too early, the control bar, the options sheet, the
// resume question, progress saves, track preferences, the sleep timer and
// the up-next countdown into the next episode, which replaces this page.
class VodPlayerScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kProgressEvery{10000};
    static constexpr Millis kResumeAuto{15000};
    static constexpr Millis kFirstFrameWait{15000};

    explicit VodPlayerScreen(VodPlayerArgs args, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~VodPlayerScreen() override;

    // What the screen holds and shows, read by its tests.
    const VodPlayerArgs& args() const { return m_args; }
    bool isOpen() const { return m_open; }
    bool isLoading() const { return m_loading; }
    bool isStarted() const { return m_started; }
    bool isPlaying() const { return m_playing; }
    bool controlsVisible() const { return m_controls->visible(); }
    bool showsControlBar() const;
    bool showsLoading() const;
    bool showsLoadingText() const { return showsLoading() && !m_started; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    PlayerEngine* engine() const { return m_host->engine(); }
    const QString& resolvedAddress() const { return m_resolvedAddress; }
    int originSwitches() const { return m_originSwitches; }
    bool firstFrameSeen() const { return m_firstFrameSeen; }
    bool firstFrameTimerRunning() const { return bool(m_firstFrameTimer); }
    qint64 demuxerBytes() const;
    QString progressKey() const;
    const std::optional<QString>& shownHdrLabel() const { return m_hdrLabel; }
    bool resumeAutoPending() const { return m_resumeAutoPending; }
    bool resumeDecided() const { return m_resumeDecided; }
    bool endHandled() const { return m_endHandled; }
    const std::optional<int>& countdownSeconds() const { return m_countdown->seconds(); }
    bool sleepPromptShown() const { return m_sleepPromptShown; }
    bool subtitleChosen() const { return m_subtitleChosen; }
    int audioIndex() const { return m_audioIndex; }
    bool preferencesApplied() const { return m_preferencesApplied; }
    double volume() const { return m_choices->volume(); }
    double speed() const { return m_choices->rate(); }
    int subtitleSize() const { return m_choices->subtitleSize(); }
    double subtitleBackground() const { return m_choices->subtitleBackground(); }
    const QString& aspectMode() const { return m_choices->aspectMode(); }
    std::optional<int> chosenQuality() const { return m_choices->qualityHeight(); }
    SeekController& seekController() const { return *m_seek; }
    ControlsOverlayController& overlay() const { return *m_overlay; }
    SleepTimer& sleepTimer() const { return *m_sleepTimer; }
    const ControlsAutoHideTimer& autoHide() const { return m_controls->autoHide(); }
    PlayerControlBar* controlBar() const { return m_bar; }
    QWidget* screenNode() const;
    QWidget* optionsLayer() const { return m_optionsLayer; }
    QWidget* upNextCard() const { return m_upNext; }
    QWidget* sleepPrompt() const { return m_sleepLayer; }
    QWidget* errorView() const { return m_errorLayer; }
    QWidget* videoView() const { return m_videoView; }

    // The screen's operations.
    void startVodPlayback();
    void revealControls(const QString& focusKey);
    void pauseVodPlayback();
    void toggleVodPlayPause();
    bool isVodOverlayBlocking() const;
    bool handleVodKey(const KitKeyEvent& key);
    void handleVodBack();
    bool tryVodOriginSwitch(const QString& kind);
    void saveVodProgress();
    void recordVodHistory();
    void playEpisodeAt(int index);
    void cancelNextCountdown();
    void continueAfterSleep();
    bool hasNextEpisode() const;
    bool hasPreviousEpisode() const;
    QList<PlayerOptionGroup> buildVodOptionGroups() const;

signals:
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> runStart();
    QCoro::Task<> openVodStream(Micros start);
    QCoro::Task<> reopenOnOrigin(QString pending, int generation, Micros start);
    // The point to open at: the saved one when resumed, else 0.
    QCoro::Task<Micros> checkVodResume();
    // True when the answer is to start over.
    QCoro::Task<bool> askVodResume(PlaybackProgress point);
    QCoro::Task<> saveOrClear(QString key, qint64 position, qint64 duration);
    void decideResume();
    void startVodOver();
    void startVodProgressTimer();
    void onVodEngineState(const PlayerEngineState& state);
    void onVodEngineEvent(PlayerEngine* engine, const PlayerEngineEvent& event);
    void onVodTracksChanged();
    bool applyVodTrackPreferences();
    void selectVodAudio(int index);
    void selectVodSubtitle(int index);
    void onVodFirstFrameTimeout(PlayerEngine* engine, Micros start);
    void onVodPlaybackEnded();
    void onVodSleepExpired();
    void onVodLifecycleChanged(AppLifecycleState state);
    void onVodRawKey(const KitKeyEvent& key);
    void showVodError(const QString& error);
    bool canAutoHideVodControls() const;
    void toggleVodControls();
    void leaveVod();
    void releaseVodEngine();
    void closeVodPlayer();
    void rebuild();
    void rebuildVideo();
    void rebuildBar();
    void rebuildOptions();
    void rebuildUpNext();
    void placeLayers();

    VodPlayerArgs m_args;
    Clock& m_clock;
    bool m_open = true;
    bool m_firstShown = false;

    bool m_loading = true;
    bool m_started = false;
    double m_controlBarHeight = 0;
    bool m_playing = false;
    std::optional<QString> m_errorText;
    // The failure shown cannot pass by asking again (a refused certificate):
    // its button leaves the player instead of retrying.
    bool m_errorFinal = false;
    PlaybackChoices* m_choices = nullptr;
    bool m_subtitleChosen = false;
    int m_audioIndex = 0;
    bool m_preferencesApplied = false;
    QList<PlayerTrack> m_audioTracks;
    QList<PlayerTrack> m_subtitleTracks;
    bool m_sleepPromptShown = false;
    bool m_endHandled = false;
    std::unique_ptr<ClockTimer> m_progressTimer;
    bool m_resumeChecked = false;
    // Saves and history records wait for the resume decision: an early save
    // would write position 0 over the point the question offers.
    bool m_resumeDecided = false;
    std::optional<qint64> m_resumePosition;
    bool m_resumeAsking = false;
    bool m_resumeAutoPending = false;
    std::unique_ptr<ClockTimer> m_resumeAutoTimer;
    ModalClose m_resumeClose;
    QPointer<DialogFrame> m_resumeDialog;
    QString m_resolvedAddress;
    int m_originSwitches = 0;
    bool m_firstFrameSeen = false;
    std::unique_ptr<ClockTimer> m_firstFrameTimer;
    int m_openGeneration = 0;
    std::optional<QString> m_hdrLabel;

    PlayerEngineHost* m_host = nullptr;
    // The host's seek controller, as the screen reads it.
    SeekController* m_seek = nullptr;
    NextEpisodeCountdown* m_countdown = nullptr;
    ControlsOverlayController* m_overlay = nullptr;
    SleepTimer* m_sleepTimer = nullptr;
    AutoHidingControls* m_controls = nullptr;
    PlayerFullScreen m_fullScreen;
    QMetaObject::Connection m_lifecycle;
    std::unique_ptr<LiveHardwareKeyFilter> m_keyboard;
    QPointer<RouteView> m_route;
    bool m_leaving = false;

    LiveKeyNode* m_keyListener = nullptr;
    LiveKeyNode* m_screenNode = nullptr;
    QWidget* m_videoView = nullptr;
    QWidget* m_loadingLayer = nullptr;
    QWidget* m_errorLayer = nullptr;
    PlayerControlBar* m_bar = nullptr;
    QWidget* m_optionsLayer = nullptr;
    QWidget* m_upNext = nullptr;
    QWidget* m_sleepLayer = nullptr;
};

// Pushes the player for a detail screen's request (the detail screens'
// player opener); its route, null without a navigator.
RouteView* openVodPlayerScreen(QWidget* from, const VodPlayRequest& request);

} // namespace kvio
