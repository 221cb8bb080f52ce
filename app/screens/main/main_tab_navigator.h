#pragma once

#include "core/clock.h"

#include <QSet>

#include <functional>
#include <memory>

namespace kvio {

class MainStateContext;

// The main screen's tabs: the start page, the current tab and those opened
// once, the search overlay's open flag, and where the focus goes on the
// screen's first frames and after a tab change.
class MainTabNavigator {
public:
    static constexpr Millis kFirstFocusDelay{100};
    static constexpr Millis kSecondFocusDelay{300};
    // The tab change: 200 ms later the tab's content takes the focus unless
    // the user moved it meanwhile.
    static constexpr Millis kTabFocusDelay{200};
    static constexpr int kTabCount = 4;

    // leaveTab runs on each change of tab before the layout is told (the
    // opened category goes).
    MainTabNavigator(MainStateContext& context, std::function<void()> leaveTab);
    ~MainTabNavigator();

    // The start page of the settings becomes the current tab.
    void openStartTab();
    // The first focus on the current tab's tile, once more if nothing took it.
    void scheduleFirstFocus();
    void stopTimers();

    int selectedTabIndex() const { return m_selectedTabIndex; }
    bool onHome() const { return m_selectedTabIndex == 0; }
    const QSet<int>& openedTabs() const { return m_openedTabs; }
    bool homeIsStartPage() const { return m_homeIsStartPage; }

    // The current tab does nothing; another one drops the toast, the opened
    // category and the search overlay.
    void changeTab(int tab);
    void focusTabContent();
    bool searchOpen() const { return m_searchOpen; }
    void setSearchOpen(bool open);

private:
    MainStateContext& m_context;
    std::function<void()> m_leaveTab;
    int m_selectedTabIndex = 0;
    QSet<int> m_openedTabs{0};
    bool m_homeIsStartPage = true;
    bool m_searchOpen = false;
    std::unique_ptr<ClockTimer> m_tabFocusTimer;
    std::unique_ptr<ClockTimer> m_firstFocusTimer;
    std::unique_ptr<ClockTimer> m_secondFocusTimer;
};

} // namespace kvio
