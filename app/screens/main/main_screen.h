#pragma once

#include "screens/main/main_account_notices.h"
#include "screens/main/main_nav.h"
#include "screens/main/main_screen_state.h"
#include "screens/main/main_tab_sections.h"
#include "ui_kit/app_navigator.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kvio {

class MainBottomBar;
class MainTopBar;
class RouteView;
class ServiceSession;
struct KitKeyEvent;

// One tab's built body and what it was built from.
struct TabContentCacheEntry {
    TabBodyInputs inputs;
    int generation = 0;
    QPointer<QWidget> content;
    bool placeholder = false;
};

// The screen of a signed-in user ("/home"): the top bar (large, compact or
// slim by width) with the tabs, the bottom bar under 560 wide, the four tab
// bodies sharing one area, the start-up overlay above them, the screen's
// keys and its back handling. Its state does the work; this widget paints
// it and forwards keys. The screen is never popped: back requests leave the
// category, then the tab, then ask to exit.
class MainScreen : public QWidget, public MainAccountHost {
    Q_OBJECT

public:
    explicit MainScreen(ServiceSession* session, QWidget* parent = nullptr, MainScreenLinks links = {},
                        MainScreenSections sections = defaultMainScreenSections());
    ~MainScreen() override;

    MainScreenState& state() const { return *m_state; }
    MainAccountNotices& accountNotices() const { return *m_notices; }
    const MainScreenSections& sections() const { return m_sections; }

    // MainAccountHost.
    bool isScreenShown() const override;
    bool isRouteCurrent() const override;
    LineSession* lineSession() const override;
    LineSession* playedLine() const override;
    ServiceSession* serviceSession() const override;
    QWidget* dialogRequester() const override { return const_cast<MainScreen*>(this); }
    AppNavigator* navigator() const override { return navigatorOf(this); }
    QWidget* startupOverlay() const { return m_overlay; }

    // The layout of the moment, read by tests and by the overlays placed over the screen.
    NavLayout navLayout() const { return m_layout; }
    MainTopBar* topBar() const { return m_topBar; }
    MainBottomBar* bottomBar() const { return m_bottomBar; }
    // Where the overlays lie: the whole screen but the bottom bar.
    QRect overlayArea() const;
    const TabContentCacheEntry* tabPageCache(int tab) const;
    QWidget* tabBody(int tab) const;
    QWidget* tabArea() const { return m_tabArea; }
    // The layer the search overlay fills while search is open (the overlay
    // area, above the tab bodies); null while search is closed.
    QWidget* searchLayer() const { return m_searchLayer; }

    // The top bar's controls and the screen's back request.
    void openSearch();
    void openProfileMenu();
    QCoro::Task<> openPlaylists();
    void handleMainScreenBack();
    // The key handling of the screen's own node; true when the key was consumed.
    bool handleMainScreenKey(const KitKeyEvent& key);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    MainScreenHooks screenHooks(ServiceSession* session);
    const MainTabSection& sectionOf(int tab) const;
    TabBodyInputs tabInputs(int tab) const;
    void refresh();
    void applyLayout();
    void layoutFrame();
    void cachedTabBody(int tab);
    bool focusTabEntry(int tab);
    void openHomeItemDefault(const QVariantMap& item, bool playNow);
    void updateOverlay();
    void watchRoute();
    void followLineRemoval();

    QPointer<ServiceSession> m_session;
    MainScreenSections m_sections;
    std::unique_ptr<MainScreenState> m_state;
    MainAccountNotices* m_notices = nullptr;
    bool m_startedState = false;
    NavLayout m_layout = NavLayout::top;
    QPointer<QWidget> m_backdrop;
    MainTopBar* m_topBar = nullptr;
    MainBottomBar* m_bottomBar = nullptr;
    QWidget* m_tabArea = nullptr;
    QWidget* m_menuFocusNode = nullptr;
    QHash<int, TabContentCacheEntry> m_tabPageCache;
    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_searchLayer;
    int m_overlayGeneration = -1;
    QPointer<RouteView> m_guardedRoute;
};

// The route builder of "/home" (and of the page the sign-in screen opens).
AppNavigator::RouteBuilder mainScreenRouteBuilder(std::function<ServiceSession*()> session,
                                                  MainScreenSections sections = defaultMainScreenSections());

} // namespace kvio
