// About and Help plugged into a real main screen: its profile menu opens
// both over the session, and About leads on to Help.

#include "screens/main/main_screen_window.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/main/profile_menu.h"
#include "screens/settings/about_screen.h"
#include "screens/settings/help_screen.h"
#include "screens/settings/settings_screens.h"
#include "support/device_screens_world.h"
#include "ui_kit/input_mode_tracker.h"

using namespace kvio;
using namespace kvio::test;

// The single test sends key presses to a window and reads two things back: the navigator's top
// route and the key of the focused control. Entry 6 of the profile menu leads to Help and entry 7
// to About.
class SettingsOnMainScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en"))); }
    void init() {
        resetMainStateWorld();
        resetForDeviceScreens();
    }

    void theProfileMenuOpensHelpAndAbout() {
        DeviceScreensWorld d;
        d.start(false);
        ServiceSession* session = d.session.get();
        ScreenWindow w;
        // The first callback hands out a reference to the session held by d. Since d is declared
        // before w, it is destroyed after the window whose screens may still use that callback.
        installSettingsMenuScreens(
            w.sections.menuScreens, [session]() -> ServiceSession& { return *session; }, [] { return nullptr; });
        w.open();
        InputModeTracker::instance().setKeyboardNavigation(true);

        openProfileMenuEntry(w, 6);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), menu_routes::kHelp);
        QVERIFY(qobject_cast<HelpScreen*>(w.root->navigator.topRoute()->content()));
        QTRY_COMPARE(focusedKey(), QStringLiteral("help_check"));
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), QStringLiteral("/home"));
        // Focus has to be back on the menu's button after the route closes, and the test waits for
        // that before it opens the menu again.
        QTRY_COMPARE(focusedKey(), ProfileMenuController::kButtonKey);

        openProfileMenuEntry(w, 7);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), menu_routes::kAbout);
        auto* about = qobject_cast<AboutScreen*>(w.root->navigator.topRoute()->content());
        QVERIFY(about);
        QTRY_COMPARE(focusedKey(), QStringLiteral("about_updates"));
        // Without a manager the check cannot reach the service.
        w.key(Qt::Key_Return);
        // Compared without waiting: the status must be set by the time the key call returns.
        QCOMPARE(about->state().updateStatus, std::optional(translate(u"settings.update_unreachable")));
        // About leads on to Help.
        w.key(Qt::Key_Down);
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("about_help"));
        w.key(Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<HelpScreen*>(w.root->navigator.topRoute()->content()));
        w.key(Qt::Key_Escape);
        // Compares the widget pointer and not the route name, so closing Help has to uncover the
        // same About screen and not a new one.
        QTRY_COMPARE(w.root->navigator.topRoute()->content(), static_cast<QWidget*>(about));
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(w.root->navigator.topRoute()->name(), QStringLiteral("/home"));
    }
};

KVIO_WIDGET_TEST_MAIN(SettingsOnMainScreenTest)
#include "test_settings_on_main_screen.moc"
