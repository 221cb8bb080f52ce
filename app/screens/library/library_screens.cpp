/*
 * Fills two factory slots of the profile menu, so the menu can make either screen from its
 * arguments; the favourites factory keeps its own copy of the sync check.
 */
#include "screens/library/library_screens.h"

#include "screens/library/category_order_screen.h"
#include "screens/library/favorites_screen.h"

namespace kvio {

void installLibraryScreens(MainScreenSections& sections, std::function<bool()> syncAvailable) {
    sections.menuScreens.favorites = [syncAvailable](const FavoritesScreenArgs& args) -> QWidget* {
        return new FavoritesScreen(args, syncAvailable);
    };
    sections.menuScreens.categoryOrder = [](const CategoryOrderScreenArgs& args) -> QWidget* {
        return new CategoryOrderScreen(args);
    };
}

} // namespace kvio
