/*
 * Carries out what the user does with a Home item: opening it, playing it or removing it from
 * continue watching. homeScreenInputsOf packs these actions into callbacks for the Home tab, and
 * those start the coroutines here without waiting for them. Opening goes through the category
 * lock, picks a page by type and ids, waits until that page closes and then reloads the rows.
 * Removal goes from the dialog to the stored history, then the saved progress, then the visible
 * row. Widgets and state can vanish during a wait, so they are held by guarded pointers and
 * checked again afterwards.
 */
#include "screens/home/home_item_actions.h"

#include "catalog/catalog_items.h"
#include "catalog/catalog_repository.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "library/playback_progress.h"
#include "library/watch_history_service.h"
#include "lines/playlist_store.h"
#include "screens/home/featured_banner.h"
#include "screens/home/home_backdrop.h"
#include "screens/home/home_feed.h"
#include "screens/home/home_layout.h"
#include "screens/home/home_shelves_controller.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_screen_state.h"
#include "session/service_session.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/route_view.h"

#include <memory>

namespace kvio {

namespace {

// An item without a type counts as a movie, both when opening and when matching rows for removal.
QString typeOf(const HomeItem& item) {
    const QString type = homeText(item, "type");
    return type.isEmpty() ? QStringLiteral("movie") : type;
}

// The text "0" stands for no id, just like an empty one.
bool usableId(const QString& id) {
    return !id.isEmpty() && id != u"0";
}

// The entry's id for the removal: "stream_id", else "id".
QString removalIdOf(const HomeItem& item) {
    const QString id = homeText(item, "stream_id");
    return id.isEmpty() ? homeText(item, "id") : id;
}

// Values that are not strings are written out as JSON, so a stored number 42 equals the id "42". A
// missing or null field gives an empty text.
QString jsonText(const OrderedJson& entry, const char* key) {
    if (!entry.is_object()) {
        return {};
    }
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) {
        return {};
    }
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

} // namespace

// The arguments are taken by value because the coroutine runs on after its caller has returned.
QCoro::Task<> openHomeItem(HomeItemOpener opener, HomeItem item, bool playNow) {
    const QString type = typeOf(item);
    const QString streamId = homeText(item, "stream_id");
    QString seriesId = homeText(item, "serie_id");
    if (seriesId.isEmpty()) {
        seriesId = homeText(item, "series_id");
    }
    // Falls back to the "0" that usableId rejects, after trying both spellings of the key.
    if (seriesId.isEmpty()) {
        seriesId = QStringLiteral("0");
    }
    const QString category = homeItemCategory(item);
    // An item without a category skips the lock. Any type other than series and live is checked as
    // a movie.
    if (!category.isEmpty() && opener.state) {
        const QString kind = type == u"series" ? QStringLiteral("series")
                                               : (type == u"live" ? QStringLiteral("live") : QStringLiteral("movie"));
        const bool unlocked = co_await opener.state->content().ensureUnlocked(kind, category);
        if (!unlocked) {
            co_return;
        }
    }
    // The unlock step may have waited for the user, so the screen may be closed or hidden by now.
    // Everything below relies on this check.
    QPointer<MainScreenState> state = opener.state;
    if (!state || !state->isShown() || !opener.host) {
        co_return;
    }
    AppNavigator* navigator = navigatorOf(opener.host);
    CatalogRepository* repository = state->catalog() ? state->catalog()->repository() : nullptr;
    RouteView* route = nullptr;
    if (type == u"live") {
        if (!usableId(streamId) || !state->catalog()) {
            co_return;
        }
        // When no address can be built, the opening ends quietly and only the channel id is
        // logged.
        QString url;
        try {
            url = state->catalog()->liveStreamAddress(streamId);
        } catch (const std::exception&) {
            debugLog(QStringLiteral("Home: no address for channel ") + streamId);
            co_return;
        }
        LivePlayerArgs args;
        // The item is copied in first and the address added after it, since the assignment would
        // otherwise wipe the added key.
        args.item = item.toVariantMap();
        args.item.insert(QStringLiteral("streamUrl"), url);
        args.streamUrl = url;
        args.categories = state->content().tabCategories().value(main_tabs::kLives);
        // The player can ask for another category after the main screen has gone; it then gets an
        // empty list.
        args.loadCategoryRows = [state](QString id) -> QCoro::Task<UiRows> {
            if (!state) {
                co_return UiRows{};
            }
            co_return co_await state->content().loadLiveCategoryRows(std::move(id));
        };
        args.catalog = repository;
        args.favorites = state->favorites();
        route = openLivePlayerScreen(navigator, args, state->itemScreens().livePlayer);
    } else if (type == u"series" && usableId(seriesId)) {
        route = openSeriesDetailScreen(navigator, {seriesId, item.toVariantMap(), repository, state->favorites()},
                                       state->itemScreens().seriesDetail);
    } else if (!usableId(streamId)) {
        // No usable id is left to open a page with, so the tab changes instead. No page was
        // opened, so the rows are not reloaded either.
        if (opener.changeTab) {
            opener.changeTab(2);
        }
        co_return;
    } else {
        route =
            openMovieDetailScreen(navigator, {streamId, item.toVariantMap(), repository, state->favorites(), playNow},
                                  state->itemScreens().movieDetail);
    }
    if (!route) {
        co_return;
    }
    // Suspends until the opened page closes. The state is checked again because the main screen
    // may have closed in the meantime.
    co_await route->result();
    if (!state || !state->isShown()) {
        co_return;
    }
    // A refresh supplied by the opener replaces the default one. homeScreenInputsOf leaves it
    // unset, so its items take the second branch.
    if (opener.refreshHomeRows) {
        opener.refreshHomeRows();
    } else if (HomeFeed* feed = homeFeedOf(*state); feed && feed->shelves()) {
        startQuietly(feed->shelves()->refreshHomeRows(feed), QStringLiteral("Home: reload after a page"));
    }
}

// Removes the matching entries in one change of the stored history and collects their progress
// keys on the way. The list of keys is shared with the callback, because keys added to a copy
// would be lost when it returns. It starts with the stream id itself, so progress saved under the
// plain id is cleared too.
QCoro::Task<bool> removeWatchHistoryEntries(QString streamId, QString type) {
    auto keys = std::make_shared<QStringList>(QStringList{streamId});
    bool written = false;
    try {
        written = co_await WatchHistoryService().changeStoredWatchHistory([streamId, type, keys](HistoryEntries list) {
            HistoryEntries kept;
            for (const OrderedJson& entry : list) {
                // Id and type must both match, so a movie and a series with the same number are
                // not removed together.
                if (jsonText(entry, "stream_id") == streamId && jsonText(entry, "type") == type) {
                    const QString key = progressKeyOfHistoryEntry(entry);
                    if (!keys->contains(key)) {
                        keys->append(key);
                    }
                } else {
                    kept.push_back(entry);
                }
            }
            return kept;
        });
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("Home: watch history not changed: ") + QString::fromUtf8(error.what()));
        co_return false;
    }
    // Both failure paths leave before any progress is cleared, so an entry that stays in the
    // history keeps its position.
    if (!written) {
        debugLog(QStringLiteral("Home: stored watch history unreadable, left as it is"));
        co_return false;
    }
    for (const QString& key : std::as_const(*keys)) {
        co_await PlaybackProgressStore().clearPlaybackProgress(key);
    }
    co_return true;
}

// A row that is loading, failed or empty is left alone, so a removal cannot replace its state.
void dropContinueWatchingEntries(HomeShelvesController& shelves, const std::function<bool(const HomeItem&)>& matches) {
    if (shelves.value().continueWatching.state != ShelfState::ready) {
        return;
    }
    shelves.updateHomeRows([&matches](HomeRows& rows) {
        HomeItems kept;
        for (const HomeItem& item : std::as_const(rows.continueWatching.items)) {
            if (!matches(item)) {
                kept.append(item);
            }
        }
        // The whole shelf is rebuilt from the kept items, so its state is set together with the
        // list, also when the last item has gone.
        rows.continueWatching = shelfFromItems(std::move(kept));
    });
}

// The row is changed only after the stored history was written. If storage fails, the card stays.
QCoro::Task<> confirmContinueWatchingRemoval(QPointer<QWidget> requester, QPointer<HomeShelvesController> shelves,
                                             HomeItem item) {
    if (!requester) {
        co_return;
    }
    ConfirmDialogRequest request;
    request.id = QStringLiteral("home_cw_remove");
    request.title = translate(u"home.cw_remove_title");
    request.message = cleanTitle(homeText(item, "title"));
    request.confirmLabel = translate(u"home.cw_remove");
    request.cancelLabel = translate(u"common.cancel");
    const bool confirmed = co_await showConfirmDialog(requester, request);
    if (!confirmed) {
        co_return;
    }
    const QString id = removalIdOf(item);
    const QString type = typeOf(item);
    const bool removed = co_await removeWatchHistoryEntries(id, type);
    // If the shelves have gone by now, the stored removal still stands and only the row update is
    // skipped.
    if (!removed || !shelves) {
        co_return;
    }
    // Compares with the same two helpers that gave the id and type above, so the chosen card
    // matches itself.
    dropContinueWatchingEntries(
        *shelves, [&id, &type](const HomeItem& entry) { return removalIdOf(entry) == id && typeOf(entry) == type; });
}

// A null store gives links with no functions set. Otherwise the functions hold a guarded pointer,
// and the two loading ones throw OwnerGone once the store has gone, so that case is not mistaken
// for having no playlists.
HomePlaylistLinks homePlaylistLinksOf(PlaylistStore* store) {
    if (!store) {
        return {};
    }
    QPointer<PlaylistStore> guard(store);
    HomePlaylistLinks links;
    links.activeName = [guard]() -> QCoro::Task<std::optional<QString>> {
        if (!guard) {
            throw OwnerGone();
        }
        const std::optional<Playlist> active = co_await guard->loadActivePlaylist();
        co_return active ? std::optional<QString>(active->name) : std::nullopt;
    };
    links.listedCount = [guard]() -> QCoro::Task<int> {
        if (!guard) {
            throw OwnerGone();
        }
        co_return int((co_await guard->listPlaylists()).size());
    };
    // Without a store this returns an empty connection, which can be disconnected without effect.
    links.listen = [guard](QObject* context, std::function<void()> changed) {
        return guard ? QObject::connect(guard, &PlaylistStore::changedSignal, context, std::move(changed))
                     : QMetaObject::Connection();
    };
    return links;
}

// Builds callbacks that may outlive the state and the host, so they capture guarded pointers and
// not the references passed in.
HomeScreenInputs homeScreenInputsOf(MainScreenState& state, QWidget* host, HomeBackdropFeed* backdrop,
                                    std::function<void()> retry, std::function<void(int tab)> changeTab) {
    QPointer<MainScreenState> guard(&state);
    QPointer<QWidget> hostGuard(host);
    // changeTab is copied here and moved into the inputs further down; moving it first would leave
    // the opener with an empty function. The last field stays empty to get the default reload.
    HomeItemOpener opener{guard, hostGuard, changeTab, {}};
    HomeScreenInputs inputs;
    inputs.shelves = homeShelvesOf(state);
    inputs.open = [opener](const HomeItem& item) { startQuietly(openHomeItem(opener, item, false), "Home: open"); };
    inputs.play = [opener](const HomeItem& item) { startQuietly(openHomeItem(opener, item, true), "Home: play"); };
    inputs.retry = std::move(retry);
    inputs.changeTab = std::move(changeTab);
    inputs.loadDetails = [guard](QVariantMap item) -> QCoro::Task<std::optional<QVariantMap>> {
        if (!guard) {
            co_return std::nullopt;
        }
        co_return co_await guard->loads().loadHeroDetails(std::move(item));
    };
    inputs.backdrop = backdrop;
    // The catalogue is looked up at each call, so labels follow the one in use then. Without a
    // catalogue, or for an item that does not convert to a row, there are no labels.
    inputs.metaLabels = [guard](const HomeItem& item) -> QStringList {
        CatalogRepository* repository = guard && guard->catalog() ? guard->catalog()->repository() : nullptr;
        if (!repository) {
            return {};
        }
        const auto row = CatalogRow::fromJson(item);
        return row ? repository->categoryNamesOfItem(typeOf(item), *row) : QStringList{};
    };
    QPointer<HomeShelvesController> shelves(homeShelvesOf(state));
    inputs.removeContinueWatching = [hostGuard, shelves](const HomeItem& item) {
        startQuietly(confirmContinueWatchingRemoval(hostGuard, shelves, item), "Home: remove from continue watching");
    };
    // Without a service session the playlist links stay unset.
    inputs.playlists = homePlaylistLinksOf(state.serviceSession() ? state.serviceSession()->playlistStore() : nullptr);
    inputs.clock = state.clock();
    return inputs;
}

} // namespace kvio
