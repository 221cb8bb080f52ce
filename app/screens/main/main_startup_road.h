#pragma once

#include "catalog/catalog_refresher.h"
#include "screens/main/main_home_feed.h"
#include "ui_kit/app_lifecycle.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace kvio {

class LineSession;
class MainAccountWatch;
class MainCatalogLoads;
class MainStateContext;
class MainTabNavigator;
class ServiceSession;

// The main screen's start-up road, from the line check to the start-up
// overlay closing: the cached, staged or first load, the overlay's title,
// its three requests and the focus after it, and the resume plan when the
// program comes back to the front.
class MainStartupRoad : public QObject {
    Q_OBJECT

public:
    struct Parts {
        MainStateContext& context;
        const MainTabNavigator& tabs;
        MainCatalogLoads& loads;
        MainAccountWatch& account;
        QPointer<MainHomeFeed> home; // none: no Home rows to wait for
        ServiceSession* session = nullptr;
        // The line's restore (the line's own when empty).
        std::function<QCoro::Task<bool>(LineSession& line)> restoreLine;
        // The overlay was shown, closed or made anew.
        std::function<void()> overlayChanged;
    };

    explicit MainStartupRoad(Parts parts, QObject* parent = nullptr);
    ~MainStartupRoad() override;

    void listenToLifecycle();
    void dispose();

    bool lineOk() const { return m_lineOk; }
    bool started() const { return m_started; }
    bool overlayShown() const { return m_overlayShown; }
    std::optional<QString> overlayTitle() const { return m_overlayTitle; }
    int overlayGeneration() const { return m_overlayGeneration; }
    bool stagedLoadRunning() const { return m_stagedLoadRunning; }
    // Who closed the start-up overlay last ("" before any close).
    QString lastOverlayCloseReason() const { return m_lastCloseReason; }

    QCoro::Task<> checkLineAndStart();
    QCoro::Task<> loadInitialData();
    QCoro::Task<> runStagedLoad();
    QCoro::Task<> showStartupOverlay();
    void closeStartupOverlay(const QString& reason, std::optional<QString> focusKey = std::nullopt);
    void restoreFocusAfterStartup(const std::optional<QString>& focusKey);
    void applyResumePlan();
    ResumePlan resumePlan() const;
    // The start-up overlay's three requests.
    void continueStartup();
    void retryStartup();
    void openStartupHelp();

private:
    void onLifecycleChanged(AppLifecycleState state);
    void finishInitialLoad();
    QCoro::Task<> loadWithoutCachedCategories();
    void overlayChanged();

    Parts m_parts;
    bool m_lineOk = false;
    bool m_started = false;
    bool m_overlayShown = false;
    std::optional<QString> m_overlayTitle;
    QString m_lastCloseReason;
    int m_overlayGeneration = 0;
    bool m_loadClockStarted = false;
    bool m_stagedLoadRunning = false;
    AppLifecycleState m_lifecycleState = AppLifecycleState::resumed;
    QMetaObject::Connection m_lifecycleListener;
};

} // namespace kvio
