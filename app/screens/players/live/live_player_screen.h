#pragma once

#include "core/clock.h"
#include "screens/main/item_screens.h"
#include "screens/players/live/live_player_state.h"
#include "screens/players/controls/player_option_group.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class LiveGuideLayer;
class LiveGuidePanels;
class LiveHardwareKeyFilter;
class LiveKeyNode;
class LivePlayerOverlay;
class LiveSidebarLayer;
class LiveStatusLayer;
class LiveVideoPlaceholder;
class PlayerEngine;
class PlayerMessageLayer;
class PlayerOptionsController;
class PlayerOptionsPanel;
class SleepTimer;
class RouteView;

// The full-screen live player's widget: the picture and the layers over it,
// their layout, the keys and the focus. What it plays and shows lives in its
// LivePlayerState. Controls over the picture come and go; with them hidden
// the focus parks so that up and down zap.
class LivePlayerScreen final : public QWidget {
    Q_OBJECT

public:
    explicit LivePlayerScreen(LivePlayerArgs args, Clock* clock = nullptr, QWidget* parent = nullptr);
    ~LivePlayerScreen() override;

    LivePlayerState& state() const { return *m_state; }
    bool isShownScreen() const { return !m_state->isClosed(); }
    bool parkedOnFailure() const { return m_parkedOnFailure; }
    const QString& retryReturnKey() const { return m_retryReturnKey; }
    LivePlayerOverlay* overlay() const { return m_overlay; }
    LiveStatusLayer* statusLayer() const { return m_statusLayer; }
    LiveSidebarLayer* sidebarLayer() const { return m_sidebarLayer; }
    QWidget* parkNode() const;
    QWidget* keyListenerNode() const;
    QWidget* videoView() const { return m_videoView; }
    // The guide of the playing channel, its three panels and their layer.
    LiveGuidePanels& guidePanels() const { return *m_guidePanels; }
    LiveGuideLayer* guideLayer() const { return m_guideLayer; }
    // The control focused now, when one of the overlay's keys has the focus.
    std::optional<QString> focusedKey() const;

    // Operations of the back key, the retry button and the picture.
    void handleLivePlayerBack();
    void retryLiveFromButton();
    bool onRetryButtonDirection(const QString& direction);
    void onLiveVideoTap();
    void showLivePlayerToast(const QString& text, KitIcon icon);

    // The overlay's buttons into the options and the guide (the aspect
    // button cycles the picture modes); the others are left empty on purpose.
    std::function<void()> onOpenAudio, onOpenSubtitles, onCycleAspect, onOpenOptions, onToggleGuide;

    // The options sheet: the list of its groups, or straight into one group
    // (then closing that group closes the sheet); focusKey gets the focus
    // back when it closes.
    void openLiveOptions(const QString& focusKey = QStringLiteral("options_button"),
                         const std::optional<QString>& group = std::nullopt);
    void closeLiveOptions();
    // The overlay's audio and subtitle buttons: their group, or a toast when the stream has none.
    void openLiveTrackGroup(const QString& group, const QString& focusKey);
    // Audio, subs, quality (from the engine's tracks), picture, sound, sleep.
    QList<PlayerOptionGroup> buildLiveOptionGroups() const;
    PlayerOptionsController& optionsController() const { return *m_optionsController; }
    bool optionsGroupOpenedDirectly() const { return m_optionsGroupOpenedDirectly; }
    PlayerOptionsPanel* optionsPanel() const { return m_optionsPanel; }
    // The sleep timer pauses the picture under a prompt that waits for OK or back.
    SleepTimer& sleepTimer() const { return *m_sleepTimer; }
    void onLiveSleepTimerExpired();
    void continueAfterSleep();
    PlayerMessageLayer* sleepPromptLayer() const { return m_sleepLayer; }

    static bool isControlKey(const QString& key);

signals:
    // The screen rebuilt what it shows (status, channel, controls).
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void connectState();
    void showEngine(PlayerEngine* engine);
    void noteFocusOnFailure();
    void parkBeforeControlsHide();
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
    void applyPictureMode();
    void focusKeyNow(const QString& key);
    void onLiveOptionsGroupChanged();
    void rebuildOptions();
    void rebuildSleepPrompt();

    std::unique_ptr<LivePlayerState> m_state;
    bool m_firstShown = false;
    QString m_retryReturnKey = QStringLiteral("sidebar_toggle");
    bool m_parkedOnFailure = false;
    double m_optionsBottomInset = 0;

    LiveKeyNode* m_keyListener = nullptr;
    LiveKeyNode* m_park = nullptr;
    QWidget* m_videoView = nullptr;
    QPointer<PlayerEngine> m_videoEngine;
    LiveVideoPlaceholder* m_placeholder = nullptr;
    LiveStatusLayer* m_statusLayer = nullptr;
    LivePlayerOverlay* m_overlay = nullptr;
    LiveSidebarLayer* m_sidebarLayer = nullptr;
    LiveGuidePanels* m_guidePanels = nullptr;
    LiveGuideLayer* m_guideLayer = nullptr;
    PlayerOptionsController* m_optionsController = nullptr;
    LiveKeyNode* m_optionsTrap = nullptr;
    PlayerOptionsPanel* m_optionsPanel = nullptr;
    bool m_optionsGroupOpenedDirectly = false;
    QString m_optionsReturnKey = QStringLiteral("options_button");
    SleepTimer* m_sleepTimer = nullptr;
    LiveKeyNode* m_sleepTrap = nullptr;
    PlayerMessageLayer* m_sleepLayer = nullptr;
    std::unique_ptr<LiveHardwareKeyFilter> m_hardwareKeys;
    QPointer<RouteView> m_route;
    bool m_leaving = false;
};

} // namespace kvio
