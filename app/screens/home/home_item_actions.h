#pragma once

#include "screens/home/home_rows.h"
#include "screens/home/home_screen.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace kvio {

class HomeShelvesController;
class MainScreenState;
class PlaylistStore;

// What opening a Home item reaches of the main screen.
struct HomeItemOpener {
    QPointer<MainScreenState> state;
    // The main screen's widget: its navigator pushes the opened page.
    QPointer<QWidget> host;
    std::function<void(int tab)> changeTab;
    // Run when the opened page closes; the state's Home rows reload by default.
    std::function<void()> refreshHomeRows;
};

// Opens what a Home card or the banner stands for, after the PIN of its
// category: the live player, the series screen, the movie screen (playNow
// only from the banner's Play), or the Movies tab for a movie without an id.
// The Home rows reload when the opened page closes.
QCoro::Task<> openHomeItem(HomeItemOpener opener, HomeItem item, bool playNow = false);

// After a confirmation, the entry leaves the stored history (every entry of
// its stream id and type), its progress is cleared and the row drops it.
QCoro::Task<> confirmContinueWatchingRemoval(QPointer<QWidget> requester, QPointer<HomeShelvesController> shelves,
                                             HomeItem item);

// False, with nothing written or cleared, when the stored history cannot be
// read, is not a list, or cannot be written.
QCoro::Task<bool> removeWatchHistoryEntries(QString streamId, QString type);

// A ready continue-watching row without the entries that matches picks out.
void dropContinueWatchingEntries(HomeShelvesController& shelves, const std::function<bool(const HomeItem&)>& matches);

// The Home tab's inputs over a main screen's state: open and play through
// openHomeItem, details through loadHeroDetails, categories from the
// catalogue, the long press through confirmContinueWatchingRemoval. retry and
// changeTab are the main screen's own; host is the main screen's widget.
// Home's view of a playlist store: none without one.
HomePlaylistLinks homePlaylistLinksOf(PlaylistStore* store);

HomeScreenInputs homeScreenInputsOf(MainScreenState& state, QWidget* host, HomeBackdropFeed* backdrop,
                                    std::function<void()> retry, std::function<void(int tab)> changeTab);

} // namespace kvio
