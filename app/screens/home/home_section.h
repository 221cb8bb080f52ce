#pragma once

#include "screens/main/main_tab_sections.h"

namespace kvio {

class HomeBackdropFeed;
class MainScreen;

// Fills the main screen's Home parts: the Home tab's body (HomeScreen), its
// entry focus, the backdrop layer behind the screen and the opener of Home
// items (openHomeItem, PIN first).
void installHomeSections(MainScreenSections& sections);

// The one backdrop feed of a main screen, shared by its Home body and its
// backdrop layer (made on first use, owned by the screen).
HomeBackdropFeed* homeBackdropFeedOf(MainScreen& screen);

} // namespace kvio
