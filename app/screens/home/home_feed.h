#pragma once

#include "screens/home/home_load_tracker.h"
#include "screens/home/home_shelves_controller.h"
#include "screens/main/main_home_feed.h"

#include <QMetaObject>
#include <QPointer>

#include <optional>

namespace kvio {

class MainScreenState;
class MainStateContext;
class ServiceSession;

// The Home rows of one main screen: the shelves and the cold start's load
// tracker over the screen's catalogue, the continue-watching setting they
// follow, and what the Home body keeps across its rebuilds (the featured
// backdrop and the scroll offset).
class HomeFeed : public MainHomeFeed, public HomeFeedHost {
    Q_OBJECT

public:
    HomeFeed(MainStateContext& context, ServiceSession* session);
    ~HomeFeed() override;

    HomeShelvesController* shelves() const { return m_shelves; }
    HomeLoadTracker* loadTracker() const { return m_loadTracker; }
    bool homeRowsLoaded() const { return m_homeRowsLoaded; }
    // Home rows refreshes started by this screen.
    int homeRefreshCount() const { return m_homeRefreshes; }
    bool continueWatchingEnabled() const { return m_continueWatchingEnabled; }
    void onContinueWatchingChanged();
    // Loads again the lists of the rows that failed empty, then every row.
    void retryFailedHomeSections();
    std::optional<QString> heroBackdropUrl() const { return m_heroBackdropUrl; }
    void setHeroBackdropUrl(std::optional<QString> url);
    double homeScrollOffset() const { return m_homeScrollOffset; }
    void setHomeScrollOffset(double offset) { m_homeScrollOffset = offset; }

    // MainHomeFeed.
    void startTracking(MainCatalog& catalog, bool homeIsStartPage) override;
    void dispose() override;
    void refreshRows() override;
    bool heroFocusable() const override;
    std::optional<QVariantMap> firstFeaturedItem() const override;
    QString rowsSummary() const override;
    void setFullLoad(bool fullLoad) override;
    void setScope(const QString& scope) override;
    QCoro::Task<QString> waitForUsable(QString scope) override;
    bool waitSatisfied(const QString& outcome) const override;
    void recordStartupClosed(const QString& reason) override;
    void endWait(const QString& outcome) override;
    QMap<QString, QString> phases() const override;

    // HomeFeedHost.
    QString homeFeedScope() const override;
    CatalogRepository* homeRepository() const override;
    CuratedHomeLinks curatedHomeLinks() const override;
    void homeRowsRefreshed() override;

private:
    QCoro::Task<> refreshHomeRowsLogged();

    MainStateContext& m_context;
    ServiceSession* m_session;
    MainCatalog* m_catalog = nullptr;
    QPointer<HomeShelvesController> m_shelves;
    QPointer<HomeLoadTracker> m_loadTracker;
    bool m_homeRowsLoaded = false;
    int m_homeRefreshes = 0;
    bool m_continueWatchingEnabled = true;
    std::optional<QString> m_heroBackdropUrl;
    double m_homeScrollOffset = 0.0;
    QMetaObject::Connection m_settingsListener;
    QMetaObject::Connection m_reachListener;
};

// The maker the main screen's links take (MainScreenLinks::makeHomeFeed).
std::unique_ptr<MainHomeFeed> makeHomeFeed(MainStateContext& context, ServiceSession* session);

// The Home rows of a main screen's state; none before they are made, after
// its disposal or when another layer made them.
HomeFeed* homeFeedOf(const MainScreenState& state);
// Its shelves; none where homeFeedOf has no feed.
HomeShelvesController* homeShelvesOf(const MainScreenState& state);

} // namespace kvio
