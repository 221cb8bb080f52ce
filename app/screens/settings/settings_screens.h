#pragma once

#include "screens/main/main_tab_sections.h"
#include "screens/main/menu_screens.h"
#include "screens/settings/settings_screen.h"

#include <functional>

namespace kvio {

class AppNavigator;
class ServiceSession;
class UpdateManager;

// Plugs the settings page into the main screen's profile menu. services
// gives the page what it uses of the process at each opening; the update
// manager comes in with the page's arguments.
void installSettingsScreens(MainScreenSections& sections, std::function<SettingsScreenServices()> services,
                            std::function<UpdateManager*()> updateManager);

// "/help" for the screens that open it by name (the sign-in screen, the
// main screen's start-up overlay): the help screen on the session's active
// line, without a catalogue.
void installHelpRoute(AppNavigator& navigator, std::function<ServiceSession&()> session);

// The profile menu's About and help pages over the session.
void installSettingsMenuScreens(MenuScreenBuilders& menus, std::function<ServiceSession&()> session,
                                std::function<UpdateManager*()> updateManager);

} // namespace kvio
