/*
 * Keeps the current tab and moves the focus after a start or a tab change, using delayed callbacks
 * on the context's clock. openStartTab() has to run before scheduleFirstFocus() is due, because
 * the callbacks read the selected tab when they fire. changeTab() updates the state, reports it
 * through rebuild(), and only later hands the focus to the tab's content. The callbacks capture
 * this object, and stopTimers() lets go of all three timers.
 */
#include "screens/main/main_tab_navigator.h"

#include "core/settings_store.h"
#include "screens/main/main_state_context.h"

namespace kvio {

namespace {

int startTabOf(const QString& startPage) {
    if (startPage == QLatin1String("live")) {
        return 1;
    }
    if (startPage == QLatin1String("movies")) {
        return 2;
    }
    if (startPage == QLatin1String("series")) {
        return 3;
    }
    // A missing or unknown setting falls back to Home.
    return 0;
}

QString tabKey(int tab) {
    return QStringLiteral("tab_%1").arg(tab);
}

} // namespace

MainTabNavigator::MainTabNavigator(MainStateContext& context, std::function<void()> leaveTab)
    : m_context(context), m_leaveTab(std::move(leaveTab)) {}

MainTabNavigator::~MainTabNavigator() = default;

void MainTabNavigator::openStartTab() {
    const int tab = startTabOf(SettingsStore::instance().readSetting(QStringLiteral("start_page")).toString());
    m_selectedTabIndex = tab;
    // The set already holds 0, so a start on "movies" leaves {0, 2}: Home counts as opened even
    // when it wasn't shown first.
    m_openedTabs.insert(tab);
    m_homeIsStartPage = tab == 0;
}

void MainTabNavigator::scheduleFirstFocus() {
    m_firstFocusTimer = m_context.clock()->after(kFirstFocusDelay, [this] {
        if (m_context.isShown()) {
            m_context.focusKey(tabKey(m_selectedTabIndex));
        }
    });
    m_secondFocusTimer = m_context.clock()->after(kSecondFocusDelay, [this] {
        // The second attempt acts only when no key has the focus, so a move the user made after
        // the first one is kept.
        if (m_context.isShown() && !m_context.currentFocusKey()) {
            m_context.focusKey(tabKey(m_selectedTabIndex));
        }
    });
}

void MainTabNavigator::stopTimers() {
    m_tabFocusTimer.reset();
    m_firstFocusTimer.reset();
    m_secondFocusTimer.reset();
}

void MainTabNavigator::changeTab(int tab) {
    if (tab < 0 || tab >= kTabCount || tab == m_selectedTabIndex) {
        return;
    }
    m_context.hideToast();
    m_selectedTabIndex = tab;
    m_openedTabs.insert(tab);
    if (m_leaveTab) {
        // The callback already sees the new tab as selected, and its effects are in place before
        // rebuild() reports the change.
        m_leaveTab();
    }
    // Set directly rather than through setSearchOpen(), which would report a second rebuild.
    m_searchOpen = false;
    m_context.rebuild();
    m_tabFocusTimer = m_context.clock()->after(kTabFocusDelay, [this, tab] {
        const MainScreenHooks& hooks = m_context.hooks();
        if (!m_context.isShown() || tab != m_selectedTabIndex || (hooks.modalOnTop && hooks.modalOnTop())) {
            return;
        }
        // The bottom bar's destination counts as the tab's own tile.
        const std::optional<QString> focused = m_context.currentFocusKey();
        // For tab 2 the focus moves on from "tab_2", "bottom_tab_2" or no key at all; any other
        // key means the user has gone elsewhere.
        if (focused && *focused != tabKey(tab) && *focused != QStringLiteral("bottom_tab_%1").arg(tab)) {
            return;
        }
        focusTabContent();
    });
}

void MainTabNavigator::focusTabContent() {
    const int tab = m_selectedTabIndex;
    const MainScreenHooks& hooks = m_context.hooks();
    // The tab body is asked first; the fixed search keys below are used only when it declines or
    // no hook is set. Home has no such key, so its focus then stays put.
    if (hooks.focusTabEntry && hooks.focusTabEntry(tab)) {
        return;
    }
    switch (tab) {
    case 1:
        if (!hooks.focusLiveCategoryList || !hooks.focusLiveCategoryList()) {
            m_context.focusKey(QStringLiteral("live_search"));
        }
        break;
    case 2:
        m_context.focusKey(QStringLiteral("movies_search"));
        break;
    case 3:
        m_context.focusKey(QStringLiteral("series_search"));
        break;
    default:
        break;
    }
}

void MainTabNavigator::setSearchOpen(bool open) {
    if (open != m_searchOpen) {
        m_searchOpen = open;
        m_context.rebuild();
    }
}

} // namespace kvio
