// The favourites screen and the category order editor plugged into a real
// main screen: its profile menu opens both, and an order the service confirms
// reorders the main screen's category lists at once.

#include "screens/main/main_screen_window.h"

#include "screens/library/category_order_screen.h"
#include "screens/library/favorites_screen.h"
#include "screens/library/library_screens.h"
#include "screens/main/profile_menu.h"
#include "support/category_order_world.h"
#include "ui_kit/input_mode_tracker.h"

using namespace kvio;
using namespace kvio::test;

namespace {

// Reads the tab's content afresh on each call, in the order the tab holds it, so a call before and
// one after a save can be compared directly.
QStringList idsOfTab(ScreenWindow& w, int tab) {
    QStringList ids;
    // The provider's categories; the pseudo categories the tab adds stay out.
    for (const UiRow& row : w.screen->state().content().categoriesOfTab(tab)) {
        const QString id = row.value("id").toString();
        // An id that is not a number converts to 0, so it drops out here together with zero and
        // negative ids.
        if (id.toInt() > 0) {
            ids << id;
        }
    }
    return ids;
}

} // namespace

class LibraryOnMainScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useLanguage(QStringLiteral("en")); }
    void init() {
        resetMainStateWorld();
        startFreshLineRun();
    }

    void theProfileMenuOpensBothScreens() {
        ScreenWindow w;
        installLibraryScreens(w.sections, [] { return false; });
        w.open();
        InputModeTracker::instance().setKeyboardNavigation(true);

        // Entry 4 leads to the favourites and entry 3, further down, to the order editor. The
        // route names checked after each call pin this numbering.
        openProfileMenuEntry(w, 4);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), menu_routes::kFavorites);
        auto* favorites = qobject_cast<FavoritesScreen*>(w.root->navigator.topRoute()->content());
        QVERIFY(favorites);
        QTRY_VERIFY(favorites->isLoaded());
        QTRY_COMPARE(focusedKey(), QStringLiteral("fav_tab_0"));
        // Escape must also hand the focus back to the profile button, where the menu was opened
        // from.
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), QStringLiteral("/home"));
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);

        // The main screen's own controller: a session without the service leaves the editor off.
        openProfileMenuEntry(w, 3);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), menu_routes::kCategoryOrder);
        auto* editor = qobject_cast<CategoryOrderScreen*>(w.root->navigator.topRoute()->content());
        QVERIFY(editor);
        // The phase and message below are compared once, without retrying, so loading has to be
        // over first.
        QTRY_VERIFY(!editor->editor().loading);
        QCOMPARE(editor->editor().phase, OrderPhase::off);
        QCOMPARE(editor->editor().message, std::optional<QString>(translate(u"bq.not_configured")));
        QTRY_COMPARE(focusedKey(), QStringLiteral("bq_back"));
        // The focus is on the back button here, so Return leaves the editor.
        w.key(Qt::Key_Return);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), QStringLiteral("/home"));
    }

    void aConfirmedOrderReordersTheLists() {
        // Declared before the window because the factory below captures it by reference. Locals go
        // in reverse order, so the window and its editor are destroyed first.
        OrderWorld world;
        ScreenWindow w;
        w.configure = [](ScriptedCatalog& c) { c.live = categoriesNamed({"News", "Sport", "Kids", "Docs"}); };
        // The editor over the fake service, with the main screen's own onSaved.
        w.sections.menuScreens.categoryOrder = [&world](const CategoryOrderScreenArgs& args) -> QWidget* {
            // Copying the arguments and replacing just the controller factory keeps the main
            // screen's onSaved, through which a confirmed order reaches the lists.
            CategoryOrderScreenArgs withWorld = args;
            withWorld.makeController = [&world] { return world.controller(); };
            return new CategoryOrderScreen(withWorld);
        };
        w.open();
        InputModeTracker::instance().setKeyboardNavigation(true);
        QCOMPARE(idsOfTab(w, 1), QStringList({"1", "2", "3", "4"}));

        openProfileMenuEntry(w, 3);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), menu_routes::kCategoryOrder);
        auto* editor = qobject_cast<CategoryOrderScreen*>(w.root->navigator.topRoute()->content());
        QVERIFY(editor);
        QTRY_COMPARE(focusedKey(), QStringLiteral("bq_live_0"));
        // News goes below Kids, then Save.
        w.key(Qt::Key_Return);
        // Return has picked up News. Two steps down turn 1, 2, 3, 4 into 2, 1, 3, 4 and then 2, 3,
        // 1, 4, and the next Return drops it there.
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Return);
        for (int i = 0; i < 4; ++i) {
            w.key(Qt::Key_Down);
        }
        QCOMPARE(focusedKey(), QStringLiteral("btn_save_bouquet"));
        w.key(Qt::Key_Return);
        // Saving takes a while, so the marker is waited for. The lists are then compared without a
        // retry and with the editor still open, so the new order must already be in place.
        QTRY_VERIFY(editor->editor().savedMarker);
        QCOMPARE(idsOfTab(w, 1), QStringList({"2", "3", "1", "4"}));
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), QStringLiteral("/home"));
    }
};

KVIO_WIDGET_TEST_MAIN(LibraryOnMainScreenTest)
#include "test_library_on_main_screen.moc"
