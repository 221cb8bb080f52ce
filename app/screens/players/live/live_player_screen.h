#pragma once

#include "core/clock.h"
#include "screens/main/item_screens.h"
#include "screens/players/live/live_options_sheet.h"
#include "screens/players/live/live_player_state.h"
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
class PlayerOptionsPanel;
class RouteView;

// The live player's layers, top-level first: the key listener around
// everything, the park node the focus rests on while the controls hide,
// and over the picture the placeholder, the status box, the overlay, the
// sidebar, the guide's panels, the options sheet and the sleep prompt (each
// sheet inside its arrow trap). Those not shown are null.
struct LivePlayerLayers {
    LiveKeyNode* keyListener = nullptr;
    LiveKeyNode* park = nullptr;
    QWidget* video = nullptr;
    LiveVideoPlaceholder* placeholder = nullptr;
    LiveStatusLayer* status = nullptr;
    LivePlayerOverlay* overlay = nullptr;
    LiveSidebarLayer* sidebar = nullptr;
    LiveGuideLayer* guide = nullptr;
    LiveKeyNode* optionsTrap = nullptr;
    PlayerOptionsPanel* options = nullptr;
    LiveKeyNode* sleepTrap = nullptr;
    PlayerMessageLayer* sleepPrompt = nullptr;
};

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
    // The layers, read by its tests.
    const LivePlayerLayers& layers() const { return m_layers; }
    // The guide of the playing channel and its three panels.
    LiveGuidePanels& guidePanels() const { return *m_guidePanels; }
    // The control focused now, when one of the overlay's keys has the focus.
    std::optional<QString> focusedKey() const;
    void showLivePlayerToast(const QString& text, KitIcon icon);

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

    // The keys, the back order, the retry button and the picture.
    bool onParkedKey(const KitKeyEvent& key);
    bool onLivePlayerKey(const KitKeyEvent& key);
    void onLiveHardwareKey(const KitKeyEvent& key);
    void handleLivePlayerBack();
    void retryLiveFromButton();
    bool onRetryButtonDirection(const QString& direction);
    void onLiveVideoTap();

    // Rebuilds the layers from the state.
    void rebuild();
    void rebuildOverlay();
    void rebuildSidebar();
    void placeLayers();
    void applyPictureMode();
    void focusKeyNow(const QString& key);

    // The overlay's audio and subtitle buttons: their group, or a toast when the stream has none.
    void openLiveTrackGroup(const QString& group, const QString& focusKey);
    void rebuildOptions();
    void rebuildSleepPrompt();

    std::unique_ptr<LivePlayerState> m_state;
    LivePlayerLayers m_layers;
    QPointer<PlayerEngine> m_videoEngine;
    LiveGuidePanels* m_guidePanels = nullptr;
    bool m_firstShown = false;
    double m_optionsBottomInset = 0;
    std::unique_ptr<LiveHardwareKeyFilter> m_hardwareKeys;
    QPointer<RouteView> m_route;
    bool m_leaving = false;
};

} // namespace kvio
