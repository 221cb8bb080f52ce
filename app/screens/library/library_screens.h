#pragma once

#include "screens/main/main_tab_sections.h"

#include <functional>

namespace kvio {

// Plugs the favourites screen and the category order editor into the main
// screen's profile menu. syncAvailable says whether favourites are synced
// with the service (the process's session has an API client).
void installLibraryScreens(MainScreenSections& sections, std::function<bool()> syncAvailable);

} // namespace kvio
