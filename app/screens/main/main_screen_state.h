#pragma once

#include "core/clock.h"
#include "library/favorites_category_loader.h"
#include "library/favorites_manager.h"
#include "lines/origin_health_registry.h"
#include "screens/main/category_rows.h"
#include "screens/main/home_load_tracker.h"
#include "screens/main/home_shelves_controller.h"
#include "screens/main/main_catalog.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/toast.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class LineSession;
class ServiceSession;

// What the state is made over. Every member may stay empty: no session means
// the program runs without the service; the two factories default to the
// line's own restore and the line's provider catalogue.
struct MainScreenLinks {
    ServiceSession* session = nullptr;
    Clock* clock = nullptr; // the app clock when null
    std::function<QCoro::Task<bool>(LineSession& line)> restoreLine;
    std::function<std::unique_ptr<MainCatalog>(LineSession& line)> makeCatalog;
    // The line the stream resolver plays on (the session's, by default): it
    // takes this screen's line once that is restored.
    LineSession* playedLine = nullptr;
};

// What the screen around the state does for it. Empty members take their
// neutral answer (the focus registry and the kit's toasts where they exist;
// a PIN prompt that cannot be shown refuses).
struct MainScreenHooks {
    std::function<bool()> routeCurrent;
    std::function<std::optional<QString>()> currentFocusKey;
    std::function<bool(const QString& key)> hasFocusKey;
    std::function<void(const QString& key)> focusByKey;
    std::function<void(const QString& text, KvToastTone tone)> toast;
    std::function<QCoro::Task<bool>(QString message)> askPin;
    std::function<QCoro::Task<>(QString url)> precacheArtwork;
    std::function<QCoro::Task<>()> checkAccountStatus;
    std::function<QCoro::Task<>()> showPendingNotices;
    std::function<QCoro::Task<>()> presentInboxEvents;
    // Whether the inbox holds link requests or deliveries to show (the
    // session's inbox by default).
    std::function<bool()> inboxPending;
    // Self-update fills these two; until then an update request does nothing.
    std::function<void()> markUpdateRequested;
    std::function<void()> checkForUpdateOnHome;
    // The Live tab's reload of its selected category.
    std::function<void()> refreshSelectedLiveCategory;
    std::function<void()> openHelp;
    // The tab bodies' entry focus: true when the body of the tab took it.
    std::function<bool(int tab)> focusTabEntry;
    // The Live section's category list takes the focus; false when it is not built.
    std::function<bool()> focusLiveCategoryList;
    // A dialog or popup holds the focus (the screen's route is not on top).
    std::function<bool()> modalOnTop;
    std::function<void()> hideToast;
    // Opens a Home item (a card, a favourite): its player or detail screen.
    std::function<void(QVariantMap item, bool playNow)> openHomeItem;
};

// The main screen's state, driven without a window: the line of this screen
// and the catalogue, favourites and Home rows over it, the start-up road from
// the line check to the start-up overlay closing, the resume plan, the manual
// refresh, and the tabs' category lists and content.
class MainScreenState : public QObject, public HomeFeedHost {
    Q_OBJECT

public:
    static constexpr Millis kFirstFocusDelay{100};
    static constexpr Millis kSecondFocusDelay{300};
    static constexpr Millis kInboxRecheck{20000};
    static constexpr Millis kHeroLimit{3000};
    static constexpr int kTabCount = 4;

    MainScreenState(MainScreenLinks links, MainScreenHooks hooks, QObject* parent = nullptr);
    ~MainScreenState() override;

    // The state's start-up: settings, listeners, the owned objects, the line
    // check (not awaited) and the first focus.
    void start();
    // The screen's route was removed: every step after an await stops.
    void close();
    bool isShown() const { return !m_closed; }

    // Read by the layout and by tests.
    int selectedTabIndex() const { return m_selectedTabIndex; }
    bool onHome() const { return m_selectedTabIndex == 0; }
    const QSet<int>& openedTabs() const { return m_openedTabs; }
    bool lineOk() const { return m_lineOk; }
    bool started() const { return m_started; }
    bool overlayShown() const { return m_overlayShown; }
    std::optional<QString> overlayTitle() const { return m_overlayTitle; }
    int overlayGeneration() const { return m_overlayGeneration; }
    bool stagedLoadRunning() const { return m_stagedLoadRunning; }
    bool refreshRunning() const { return m_refreshRunning; }
    bool homeRowsLoaded() const { return m_homeRowsLoaded; }
    bool continueWatchingEnabled() const { return m_continueWatchingEnabled; }
    int progressTick() const { return m_progressTick; }
    // Who closed the start-up overlay last ("" before any close).
    QString lastOverlayCloseReason() const { return m_lastCloseReason; }
    // Home rows refreshes started by this screen.
    int homeRefreshCount() const { return m_homeRefreshes; }
    const QMap<QString, UiRows>& tabCategories() const { return m_tabCategories; }
    UiRows categoriesOfTab(int tab) const;
    const std::optional<UiRow>& selectedCategory() const { return m_selectedCategory; }
    bool isCategoryLoading(const QString& id) const { return m_categoryLoading.value(id); }
    std::optional<QString> heroBackdropUrl() const { return m_heroBackdropUrl; }
    void setHeroBackdropUrl(std::optional<QString> url);
    double homeScrollOffset() const { return m_homeScrollOffset; }
    void setHomeScrollOffset(double offset) { m_homeScrollOffset = offset; }

    LineSession* lineSession() const { return m_lineSession.get(); }
    // None when the program runs without the service.
    ServiceSession* serviceSession() const { return m_links.session; }
    // The line the stream resolver plays on, which follows this screen's once
    // it is restored; none without one.
    LineSession* playedLine() const;
    Clock* clock() const { return m_clock; }
    MainCatalog* catalog() const { return m_catalog.get(); }
    FavoritesManager* favorites() const { return m_favorites; }
    HomeShelvesController* shelves() const { return m_shelves; }
    HomeLoadTracker* loadTracker() const { return m_loadTracker; }

    // Start-up road.
    QCoro::Task<> checkLineAndStart();
    QCoro::Task<> loadInitialData();
    QCoro::Task<> runStagedLoad();
    QCoro::Task<> showStartupOverlay();
    void closeStartupOverlay(const QString& reason, std::optional<QString> focusKey = std::nullopt);
    void restoreFocusAfterStartup(const std::optional<QString>& focusKey);
    QCoro::Task<> refreshUiFromCatalog();
    QCoro::Task<QString> currentCatalogScope();
    void applyResumePlan();
    ResumePlan resumePlan() const;
    QCoro::Task<> refreshContentManually();
    QCoro::Task<std::optional<QVariantMap>> loadHeroDetails(QVariantMap item);
    QCoro::Task<> prefetchHeroBackdrop();
    // The start-up overlay's three requests.
    void continueStartup();
    void retryStartup();
    void openStartupHelp();

    // The tab change: the current tab does nothing; another one drops the
    // toast, the opened category and the search overlay, and 200 ms later its
    // content takes the focus unless the user moved it meanwhile.
    static constexpr Millis kTabFocusDelay{200};
    void changeTab(int tab);
    void focusTabContent();
    // The back request of the screen: the category, else Home; false when
    // neither was there to leave (the screen then asks to exit).
    bool leaveCategoryOrTab();
    bool searchOpen() const { return m_searchOpen; }
    void setSearchOpen(bool open);
    void clearSelectedCategory();

    // What the Home tab and the profile menu are handed.
    void retryFailedHomeSections();
    void applyCategoryOrder(const QStringList& liveIds, const QStringList& vodIds, const QStringList& seriesIds);
    void openFavoriteItem(const FavoriteItem& favorite);
    void openHomeItem(const QVariantMap& item, bool playNow = false);
    QString lastRefreshText() const;
    const RowList& liveCategories() const { return m_liveCategories; }
    const RowList& vodCategories() const { return m_vodCategories; }
    const RowList& seriesCategories() const { return m_seriesCategories; }

    // Category content.
    void applyCategoryLists(RowList live, RowList vod, RowList series);
    QCoro::Task<> openCategoryItem(UiRow row);
    QCoro::Task<> loadFavoritesCategory(UiRow row, bool refresh = false);
    void leaveFavoritesCategory();
    void onFavoritesCategoryChanged(const UiRow& pending);
    QCoro::Task<bool> ensureUnlocked(QString section, QString id);
    QCoro::Task<UiRows> loadLiveCategoryRows(QString id);
    QCoro::Task<> loadLiveCategoryManually(QString id, QString title);

    // Listeners (public so the widget and tests reach the same paths).
    void onContinueWatchingChanged();
    void presentInboxWhenOnTop();
    void onUpdateRequested();
    void resetStreamUrlsAfterCredentialChange();

    // HomeFeedHost.
    QString homeFeedScope() const override;
    CatalogRepository* homeRepository() const override;
    CuratedHomeLinks curatedHomeLinks() const override;
    void homeRowsRefreshed() override;

    void dispose();

signals:
    // Something the layout shows changed.
    void changed();
    void overlayChanged();

private:
    bool routeCurrent() const;
    std::optional<QString> currentFocusKey() const;
    bool hasFocusKey(const QString& key) const;
    void focusKey(const QString& key);
    void toast(const QString& text, KvToastTone tone);
    void rebuild();
    void startHomeRowsRefresh();
    void onLifecycleChanged(AppLifecycleState state);
    void onCatalogProgress(const QVariantMap& event);
    void onCatalogChanged(bool changed);
    void runHook(const std::function<QCoro::Task<>()>& hook);
    void finishInitialLoad();
    void adoptPlayedLine();
    bool inboxPending() const;
    QCoro::Task<> refreshAccountAndRecheck(QJsonObject fingerprint);
    // Feeds how the account refresh went into the catalogue's provider-reach state.
    void reportProviderReach(const std::optional<OriginOutcome>& outcome);
    QCoro::Task<> refreshHomeRowsLogged();
    QCoro::Task<> loadWithoutCachedCategories();
    QString liveAddress(const QString& streamId) const;

    MainScreenLinks m_links;
    MainScreenHooks m_hooks;
    Clock* m_clock;
    bool m_closed = false;
    bool m_disposed = false;

    std::unique_ptr<MainCatalogHooks> m_catalogHooks;
    std::unique_ptr<LineSession> m_lineSession;
    std::unique_ptr<MainCatalog> m_catalog;
    QPointer<FavoritesManager> m_favorites;
    QPointer<FavoritesCategoryLoader> m_favoritesLoader;
    QPointer<HomeShelvesController> m_shelves;
    QPointer<HomeLoadTracker> m_loadTracker;

    int m_selectedTabIndex = 0;
    QSet<int> m_openedTabs{0};
    bool m_homeIsStartPage = true;
    bool m_lineOk = false;
    bool m_started = false;
    QMap<QString, UiRows> m_tabCategories;
    RowList m_liveCategories;
    RowList m_vodCategories;
    RowList m_seriesCategories;
    bool m_searchOpen = false;
    std::unique_ptr<ClockTimer> m_tabFocusTimer;
    std::optional<UiRow> m_selectedCategory;
    QHash<QString, bool> m_categoryLoading;
    bool m_continueWatchingEnabled = true;
    bool m_homeRowsLoaded = false;
    bool m_refreshRunning = false;
    bool m_overlayShown = false;
    std::optional<QString> m_overlayTitle;
    QString m_lastCloseReason;
    int m_homeRefreshes = 0;
    int m_overlayGeneration = 0;
    bool m_loadClockStarted = false;
    bool m_stagedLoadRunning = false;
    int m_progressTick = 0;
    std::optional<QString> m_heroBackdropUrl;
    double m_homeScrollOffset = 0.0;
    AppLifecycleState m_lifecycleState = AppLifecycleState::resumed;

    std::unique_ptr<ClockTimer> m_inboxRetryTimer;
    std::unique_ptr<ClockTimer> m_firstFocusTimer;
    std::unique_ptr<ClockTimer> m_secondFocusTimer;
    QMetaObject::Connection m_lifecycleListener;
    QMetaObject::Connection m_noticesListener;
    QMetaObject::Connection m_approvalsListener;
    QMetaObject::Connection m_deliveriesListener;
    QMetaObject::Connection m_updateListener;
    QMetaObject::Connection m_settingsListener;
    QMetaObject::Connection m_progressListener;
    QMetaObject::Connection m_dataLoadedListener;
    QMetaObject::Connection m_reachListener;
};

} // namespace kvio
