/*
 * Plugs the Home tab into the main screen by filling the hooks of MainScreenSections with lambdas.
 * Building the body and building the backdrop layer both go through homeBackdropFeedOf, so the two
 * widgets share one feed whichever is built first. The lambdas that outlive their call hold the
 * screen's state through a QPointer and do nothing once it is gone.
 */
#include "screens/home/home_section.h"

#include "core/detached.h"
#include "screens/home/home_backdrop.h"
#include "screens/home/home_feed.h"
#include "screens/home/home_item_actions.h"
#include "screens/home/home_screen.h"
#include "screens/main/main_screen.h"

namespace kvio {

namespace {
// Lookup and creation below must use the same name, or a second feed would be made at every call.
const char* kFeedName = "home_backdrop_feed";
} // namespace

HomeBackdropFeed* homeBackdropFeedOf(MainScreen& screen) {
    // Limited to direct children because the feed is parented to the screen itself; a deeper
    // search would walk the whole widget tree.
    if (auto* feed = screen.findChild<HomeBackdropFeed*>(QLatin1String(kFeedName), Qt::FindDirectChildrenOnly)) {
        return feed;
    }
    auto* feed = new HomeBackdropFeed(&screen.state(), &screen);
    feed->setObjectName(QLatin1String(kFeedName));
    return feed;
}

void installHomeSections(MainScreenSections& sections) {
    sections.homeFeed = makeHomeFeed;
    sections.home.build = [](MainScreen& screen, const TabBodyInputs&, QWidget* parent) -> QWidget* {
        QPointer<MainScreenState> state(&screen.state());
        return new HomeScreen(homeScreenInputsOf(
                                  screen.state(), &screen, homeBackdropFeedOf(screen),
                                  [state] {
                                      if (HomeFeed* feed = state ? homeFeedOf(*state) : nullptr) {
                                          feed->retryFailedHomeSections();
                                      }
                                  },
                                  [state](int tab) {
                                      if (state) {
                                          state->tabs().changeTab(tab);
                                      }
                                  }),
                              parent);
    };
    // Home's inputs come from the state: nothing to update.
    sections.home.update = [](QWidget*, const TabBodyInputs&) {};
    sections.home.focusEntry = [](QWidget* body) {
        auto* home = qobject_cast<HomeScreen*>(body);
        // A null body or one of another type yields false, the same answer as a Home without a
        // focus stop.
        return home && home->focusHomeEntry();
    };
    sections.homeBackdrop = [](MainScreen& screen, QWidget* parent) -> QWidget* {
        return new HomeBackdrop(homeBackdropFeedOf(screen), parent);
    };
    sections.openHomeItem = [](MainScreen& screen, const QVariantMap& item, bool playNow) {
        QPointer<MainScreenState> state(&screen.state());
        HomeItemOpener opener{state,
                              &screen,
                              [state](int tab) {
                                  if (state) {
                                      state->tabs().changeTab(tab);
                                  }
                              },
                              {}};
        // Nothing awaits the opening, so the hook returns while openHomeItem may still be running;
        // hence the QPointer in the opener.
        startQuietly(openHomeItem(opener, HomeItem::fromVariantMap(item), playNow), "Home: open an item");
    };
}

} // namespace kvio
