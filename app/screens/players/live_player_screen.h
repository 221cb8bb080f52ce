#pragma once

#include "core/clock.h"
#include "screens/main/item_screens.h"
#include "screens/players/live_player_state.h"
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

class LiveHardwareKeyFilter;
class LiveKeyNode;
class LivePlayerOverlay;
class LiveSidebarLayer;
class LiveStatusLayer;
class LiveVideoPlaceholder;
class PlayerEngine;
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
    // The control focused now, when one of the overlay's keys has the focus.
    std::optional<QString> focusedKey() const;

    // Operations of the back key, the retry button and the picture.
    void handleLivePlayerBack();
    void retryLiveFromButton();
    bool onRetryButtonDirection(const QString& direction);
    void onLiveVideoTap();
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
    void focusKeyNow(const QString& key);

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
    std::unique_ptr<LiveHardwareKeyFilter> m_hardwareKeys;
    QPointer<RouteView> m_route;
    bool m_leaving = false;
};

} // namespace kvio
