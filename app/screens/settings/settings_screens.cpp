/*
 * Registers lambdas that create the settings, help and about pages when one is opened, not at
 * start-up. The lambdas copy the provider functions and ask for the session or services at that
 * moment, so a page gets what is current then.
 */
#include "screens/settings/settings_screens.h"

#include "screens/settings/about_screen.h"
#include "screens/settings/help_screen.h"
#include "session/service_session.h"
#include "ui_kit/app_navigator.h"

namespace kvio {

void installSettingsScreens(MainScreenSections& sections, std::function<SettingsScreenServices()> services,
                            std::function<UpdateManager*()> updateManager) {
    sections.menuScreens.settings = [services, updateManager](const SettingsScreenArgs& args) -> QWidget* {
        SettingsScreenArgs withManager = args;
        // A manager already in the arguments wins; the provider is asked only when there is none.
        if (!withManager.updateManager && updateManager) {
            withManager.updateManager = updateManager();
        }
        return new SettingsScreen(std::move(withManager), services ? services() : SettingsScreenServices{});
    };
}

void installHelpRoute(AppNavigator& navigator, std::function<ServiceSession&()> session) {
    if (!session) {
        // Without a session the wiring's plain page stands in.
        return;
    }
    navigator.setRouteBuilder(menu_routes::kHelp, [session]() -> QWidget* {
        ServiceSession& current = session();
        return new HelpScreen({.line = current.activeLineSession()}, &current);
    });
}

// The session function must be callable by the time a page opens, since both builders call it
// unchecked. The about page receives updateManager itself, uncalled.
void installSettingsMenuScreens(MenuScreenBuilders& menus, std::function<ServiceSession&()> session,
                                std::function<UpdateManager*()> updateManager) {
    menus.about = [session, updateManager](const AboutScreenArgs& args) -> QWidget* {
        return new AboutScreen(args, {.session = &session(), .updateManager = updateManager});
    };
    menus.help = [session](const HelpScreenArgs& args) -> QWidget* { return new HelpScreen(args, &session()); };
}

} // namespace kvio
