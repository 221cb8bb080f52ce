#pragma once

// The main screen as a route of a real root (a base route below it), over a
// scripted catalogue, driven by real keys.

#include "main_state_fixture.h"

#include "screens/home/home_feed.h"
#include "screens/main/main_screen.h"
#include "support/plain_tab_bodies.h"
#include "screens/main/profile_menu.h"
#include "ui_kit/kit_test_helpers.h"

#include <QLabel>

namespace kvio::test {

struct ScreenWindow {
    FakeClock clock;
    ScriptedCatalog* catalog = nullptr;
    std::function<void(ScriptedCatalog&)> configure;
    MainScreenSections sections = plainTabSections();
    // The line the program plays on, as the service session's would be; none when null.
    LineSession* playedLine = nullptr;
    std::unique_ptr<RootWindow> root;
    MainScreen* screen = nullptr;

    void open(QSize size = QSize(1920, 1080)) {
        MainScreenLinks links;
        links.makeHomeFeed = makeHomeFeed;
        links.clock = &clock;
        links.restoreLine = [](LineSession& line) -> QCoro::Task<bool> {
            fillSignedInLine(line, "http://line-a.test", "viewer", "pw-1");
            co_return true;
        };
        links.makeCatalog = scriptedCatalogMaker(&catalog, &configure);
        links.playedLine = playedLine;
        root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        screen = new MainScreen(nullptr, nullptr, std::move(links), sections);
        root->navigator.pushRoute(screen, QStringLiteral("/home"));
        settle();
        clock.advance(Millis(100));
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            pump();
            flushEvents();
            clock.advance(Millis(0));
        }
    }
    void key(Qt::Key k) {
        click(k);
        settle();
    }
    void resize(QSize size) {
        root->navigator.resize(size);
        settle();
    }
    // Switches tab as the tab tile would, and lets the focus step run.
    void changeTab(int tab) {
        screen->state().tabs().changeTab(tab);
        settle();
        clock.advance(MainScreenState::kTabFocusDelay);
        settle();
    }
    QString contentText() const {
        QStringList out;
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            if (label->isVisible()) {
                out << label->text();
            }
        }
        return out.join('\n');
    }
    ~ScreenWindow() {
        if (catalog) {
            catalog->prep.open(LivePrep::failed);
            catalog->items.open({});
        }
        root.reset();
        flushEvents();
    }
};

// OK on the account button from the first tab, then on the menu's entry at index.
inline void openProfileMenuEntry(ScreenWindow& w, int entry) {
    QTRY_VERIFY(focusByKey(QStringLiteral("tab_0")));
    w.settle();
    QVERIFY(focusByKey(ProfileMenuController::kButtonKey));
    w.settle();
    w.key(Qt::Key_Return);
    QTRY_COMPARE(focusedKey(), QStringLiteral("menu_item_0"));
    w.clock.advance(ProfileMenuController::kSelectDelay);
    w.settle();
    for (int i = 0; i < entry; ++i) {
        w.key(Qt::Key_Down);
    }
    w.key(Qt::Key_Return);
}

} // namespace kvio::test
