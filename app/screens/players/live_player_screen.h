#pragma once

#include "catalog/guide_model.h"
#include "core/clock.h"
#include "player/playback_session.h"
#include "screens/main/item_screens.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class LivePlayerChannelList;
class LiveHardwareKeyFilter;
class LiveKeyNode;
class LivePlayerOverlay;
class LiveSidebarLayer;
class LiveStatusLayer;
class LiveVideoPlaceholder;
class PreviewPlayer;
class RouteView;
struct OverlayProgramme;

enum class AspectRatioMode { original, stretch, fit, fill, zoom };
// The mode named by the live aspect setting; stretch for any other name.
AspectRatioMode liveAspectRatioFromSetting();

enum class LifecycleAction { none, stopForBackground, resumePlayback };
// What the player does for a lifecycle state.
LifecycleAction liveLifecycleAction(AppLifecycleState state, bool stoppedForBackground, bool hasEngine);

// The full-screen live player. It plays one channel of a category's list,
// on the Live tab's preview session when it is lent one (the picture goes
// on without a second connection and the session is handed back on close),
// else on an engine and session of its own. Controls over the picture come
// and go; with them hidden the focus parks so that up and down zap.
class LivePlayerScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kStartDelay{100};
    static constexpr Millis kFirstFocusDelay{500};
    static constexpr Millis kControlsHide{5000};
    static constexpr Millis kPanelRefresh{30000};
    static constexpr Millis kGuideRefresh{1800000};
    static constexpr Millis kBackgroundDebounce{1000};
    static constexpr Millis kFullScreenDelay{50};

    explicit LivePlayerScreen(LivePlayerArgs args, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~LivePlayerScreen() override;

    // The guide of the playing channel comes from a later piece: it fills
    // this loader (none: the overlay shows no programme).
    void setGuideLoader(std::function<void(LivePlayerScreen&)> loader) { m_guideLoader = std::move(loader); }
    void setLiveGuide(ChannelGuide guide, std::optional<QString> channelId);
    // The player's clock for the current programme (tests set a fixed one).
    void setLivePlayerClock(std::function<QDateTime()> clock) { m_livePlayerClock = std::move(clock); }

    // State, for the tests and the panels to come.
    const QVariantMap& channel() const { return m_channel; }
    const QString& streamUrl() const { return m_streamUrl; }
    const LivePlaybackStatus& status() const { return m_status; }
    bool busy() const { return m_busy; }
    bool controlsVisible() const { return m_controlsVisible; }
    bool sidebarOpen() const { return m_sidebarOpen; }
    bool optionsOpen() const { return m_optionsOpen; }
    bool anyPanelOpen() const;
    bool stoppedForBackground() const { return m_stoppedForBackground; }
    bool parkedOnFailure() const { return m_parkedOnFailure; }
    const QString& retryReturnKey() const { return m_retryReturnKey; }
    double volume() const { return m_volume; }
    AspectRatioMode aspectRatio() const { return m_aspectRatio; }
    PlayerEngine* engine() const;
    PlaybackSession* session() const;
    bool borrowsPreview() const;
    bool isShownScreen() const { return !m_closed; }
    LivePlayerChannelList* channelList() const { return m_channels; }
    LivePlayerOverlay* overlay() const { return m_overlay; }
    LiveStatusLayer* statusLayer() const { return m_statusLayer; }
    LiveSidebarLayer* sidebarLayer() const { return m_sidebarLayer; }
    QWidget* parkNode() const;
    QWidget* keyListenerNode() const;
    QWidget* videoView() const { return m_videoView; }
    std::optional<OverlayProgramme> currentLiveProgramme() const;
    // The control focused now, when one of the overlay's keys has the focus.
    std::optional<QString> focusedKey() const;

    // Operations (the keys, the overlay and the panels call these).
    void startLivePlayback();
    void showLiveControls(const std::optional<QString>& focusKey);
    void hideLiveControls();
    void restartLiveControlsHideTimer();
    void handleLivePlayerBack();
    void toggleLiveSidebar();
    void toggleLivePlayPause();
    void toggleLivePlayerSound();
    void retryLiveFromButton();
    bool onRetryButtonDirection(const QString& direction);
    void onLiveVideoTap();
    void onLiveLifecycleChanged(AppLifecycleState state);
    void showLivePlayerToast(const QString& text, KitIcon icon);

    // The hooks of the options to come: left empty on purpose.
    std::function<void()> onOpenAudio, onOpenSubtitles, onCycleAspect, onOpenOptions, onToggleGuide;

    static bool isControlKey(const QString& key);

signals:
    // The screen rebuilt what it shows (status, channel, controls).
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initLivePlayerScreen();
    QCoro::Task<> openLivePlayback();
    void onLiveSessionStatus(const LivePlaybackStatus& status);
    void onLiveEngineStateChanged();
    void attachEngine(PlayerEngine* engine);
    void onChannelSwitched(const std::optional<QString>& focusKey);
    void onPlayingChannelChosen(const std::optional<QString>& focusKey);
    void loadLivePlayerGuide();
    void stopLiveForBackground();
    void enterLivePlayerFullscreen();
    void exitLivePlayerFullscreen();
    void forceStopLivePlayback();
    void disposeLivePlayerScreen();
    void leavePlayer();
    QCoro::Task<> closeWithRoute(QPointer<RouteView> route);

    bool onParkedKey(const KitKeyEvent& key);
    bool onLivePlayerKey(const KitKeyEvent& key);
    void onLiveHardwareKey(const KitKeyEvent& key);

    // Rebuilds the layers from the state.
    void rebuild();
    void rebuildOverlay();
    void rebuildSidebar();
    void placeLayers();
    void focusAfterFrame(const QString& key);
    void focusKeyNow(const QString& key);

    LivePlayerArgs m_args;
    Clock& m_clock;
    std::function<QDateTime()> m_livePlayerClock;
    std::function<void(LivePlayerScreen&)> m_guideLoader;
    bool m_closed = false;
    bool m_firstShown = false;

    QVariantMap m_channel;
    QString m_streamUrl;
    LivePlayerChannelList* m_channels = nullptr;

    // The session and engine: lent by the preview, or made and owned here.
    std::shared_ptr<PreviewPlayer> m_preview;
    QPointer<PlaybackSession> m_session;
    std::unique_ptr<PlaybackSession> m_ownSession;
    PlaybackStatusListener m_previewStatusListener;
    bool m_listenerInstalled = false;
    QMetaObject::Connection m_engineListener;
    bool m_opening = false;

    LivePlaybackStatus m_status;
    bool m_busy = true;
    bool m_shownPlaying = false;
    qint64 m_shownPosition = 0;
    qint64 m_shownDuration = 0;
    double m_volume = 1.0;
    AspectRatioMode m_aspectRatio = AspectRatioMode::stretch;
    bool m_controlsVisible = true;
    bool m_sidebarOpen = false;
    bool m_optionsOpen = false;
    bool m_sleepPromptOpen = false;
    bool m_guidePanelOpen = false;
    bool m_allProgrammesOpen = false;
    bool m_replayListOpen = false;
    ChannelGuide m_liveGuide;
    std::optional<QString> m_liveGuideChannelId;
    bool m_guideFailed = false;
    std::optional<int> m_selectedQuality;
    QString m_retryReturnKey = QStringLiteral("sidebar_toggle");
    bool m_parkedOnFailure = false;
    bool m_stoppedForBackground = false;
    std::optional<qint64> m_lastBackgroundStopAt;
    bool m_wasMaximized = false;
    bool m_fullScreenEntered = false;
    double m_optionsBottomInset = 0;

    LiveKeyNode* m_keyListener = nullptr;
    LiveKeyNode* m_park = nullptr;
    QWidget* m_videoView = nullptr;
    QPointer<PlayerEngine> m_videoEngine;
    LiveVideoPlaceholder* m_placeholder = nullptr;
    LiveStatusLayer* m_statusLayer = nullptr;
    LivePlayerOverlay* m_overlay = nullptr;
    LiveSidebarLayer* m_sidebarLayer = nullptr;
    std::unique_ptr<LiveHardwareKeyFilter> m_hardwareKeys;
    QPointer<RouteView> m_route;
    bool m_leaving = false;
    QMetaObject::Connection m_lifecycle;

    std::unique_ptr<ClockTimer> m_startTimer;
    std::unique_ptr<ClockTimer> m_firstFocusTimer;
    std::unique_ptr<ClockTimer> m_controlsHideTimer;
    std::unique_ptr<ClockTimer> m_panelRefreshTimer;
    std::unique_ptr<ClockTimer> m_guideRefreshTimer;
    std::unique_ptr<ClockTimer> m_fullScreenTimer;
};

} // namespace kvio
