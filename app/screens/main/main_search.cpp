/*
 * Keeps one search overlay over a tab of the main screen, feeds it the section's rows and turns a
 * chosen row into a detail screen or a category. open() resets the state of the opening; from then
 * on signals of the screen state, the parental store and the repository lead to redraw(), which
 * pulls rows through searchDataForCurrentTab() and may start loadSearchData(), which redraws again
 * when it succeeds. The overlay belongs to the tab it was opened for, so a tab change closes it.
 * Closing goes through closeOverlay(), which clears the overlay pointer first, so that late
 * signals and finished loads find nothing to draw.
 */
#include "screens/main/main_search.h"

#include "catalog/catalog_scope.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_screen.h"
#include "screens/main/main_screen_state.h"
#include "screens/search/search_overlay.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"

#include <QJsonObject>

namespace kvio {

namespace {

// The text of the first of keys that the item holds with a value.
QString firstIdText(const CatalogRow& item, std::initializer_list<const char16_t*> keys) {
    // The order of keys is the order of preference. Only a missing or null field moves on to the
    // next key: with "stream_id" holding an empty text and "id" holding 7, the result is the empty
    // text and the caller takes its path without an id.
    for (const char16_t* key : keys) {
        CatalogField value = item.find(QStringView(key));
        if (value && !value->isNull()) {
            return value->toText();
        }
    }
    return {};
}

struct ResultCategory {
    QString id;
    QString name;
};

// A result's category id and name; none without "category_id".
std::optional<ResultCategory> resultCategoryOf(const CatalogRow& item) {
    CatalogField category = item.find(u"category_id");
    if (!category || category->isNull()) {
        return std::nullopt;
    }
    // Categories are matched by id, so a missing name is replaced by a placeholder text and does
    // not lose the category.
    const QString given = item.value(u"category_name").toText();
    return ResultCategory{category->toText(), given.isEmpty() ? translate(u"section.unknown_category") : given};
}

std::optional<UiRow> categoryRowWithId(const UiRows& rows, const QString& id) {
    for (const UiRow& row : rows) {
        // Compared as text, so a row whose id is stored as the number 12 matches "12". The first
        // match wins, and it is returned as a copy that does not depend on the list.
        if (row.value(QStringLiteral("id")).toString() == id) {
            return row;
        }
    }
    return std::nullopt;
}

QVariantMap mapOf(const CatalogRow& item) {
    return item.toJson().toVariantMap();
}

const RowList& emptyItems() {
    // One object for every empty section, so a redraw is never "new items".
    static const RowList empty = std::make_shared<const RowVector>();
    return empty;
}

bool locksInForce() {
    const ParentalStore& store = ParentalStore::instance();
    return store.hasPin() && !store.isUnlockGraceActive();
}

// The items outside locked categories, when locks apply to this scope.
RowList filterLockedItems(const RowList& list, const QString& section, bool locks) {
    // With nothing to filter the same list object goes back, not a copy; that covers a null list,
    // locks out of force and an empty scope.
    const QString scope = catalogScope();
    if (!list || !locks || scope.isEmpty()) {
        return list;
    }
    // The lock store is asked about films as "movie" while search calls the section "vod"; "live"
    // and "series" go through unchanged.
    const QString type = section == QLatin1String("vod") ? QStringLiteral("movie") : section;
    const ParentalStore& store = ParentalStore::instance();
    auto kept = std::make_shared<RowVector>();
    kept->reserve(list->size());
    for (const RowPtr& item : *list) {
        // A null row has no category to ask about and is kept, so readers of the filtered list can
        // still meet one.
        if (item && store.isCategoryLocked(scope, type, item->value(u"category_id").toText())) {
            continue;
        }
        kept->append(item);
    }
    return kept;
}

} // namespace

// An empty result means that the tab has no search; open() and searchDataForCurrentTab() both test
// for it instead of knowing the tab numbers.
QString searchSectionOfTab(int tab) {
    switch (tab) {
    case 1:
        return QStringLiteral("live");
    case 2:
        return QStringLiteral("vod");
    case 3:
        return QStringLiteral("series");
    default:
        return {};
    }
}

// The state becomes the QObject parent. That is how of() finds this object again, and why the
// m_state reference stays valid for as long as this object is in use.
MainSearch::MainSearch(MainScreenState& state) : QObject(&state), m_state(state) {
    connect(&state, &MainScreenState::changed, this, [this] {
        if (!m_overlay) {
            return;
        }
        if (m_state.tabs().selectedTabIndex() != m_tab) {
            // A tab change closes search.
            closeOverlay();
            return;
        }
        redraw();
    });
    connect(&ParentalStore::instance(), &ParentalStore::changedSignal, this, [this] {
        if (m_overlay) {
            redraw();
        }
    });
}

MainSearch* MainSearch::of(MainScreenState& state) {
    // Found by type among the direct children, whatever the name, so a state gets a second
    // MainSearch only if one is built without going through here.
    if (auto* existing = state.findChild<MainSearch*>(QString(), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    return new MainSearch(state);
}

SearchOverlay* MainSearch::open(QWidget* host, int tab, MainSearchLinks links) {
    const QString section = searchSectionOfTab(tab);
    // Refusals come before anything is touched: a call for tab 0 returns null and leaves an
    // overlay that is already open as it was.
    if (section.isEmpty() || !host || !m_state.isShown()) {
        return nullptr;
    }
    // In this case the new host and links are dropped, and those of the first call stay in force.
    if (m_overlay && m_tab == tab) {
        // The search key again while searching: the open overlay stays.
        return m_overlay;
    }
    // Closed while m_links still holds the old links, so that the earlier opener gets its onClosed
    // and not the new one.
    closeOverlay();
    m_links = std::move(links);
    m_host = host;
    m_tab = tab;
    // m_loading is not cleared with it: a load left over from an earlier opening may still run,
    // and it must not be started a second time. When it ends it redraws the overlay that is open
    // then.
    m_requested.clear();
    if (auto* catalog = m_state.catalog()) {
        // open() runs many times on one object; without the unique connection every opening would
        // add one more redraw per catalogue change.
        connect(catalog->repository(), &CatalogRepository::catalogChanged, this, &MainSearch::redraw,
                Qt::UniqueConnection);
    }
    // The overlay lives under host and not under this object, so its callbacks check that this
    // object still exists.
    QPointer<MainSearch> self(this);
    SearchOverlayArgs args;
    args.section = section;
    // At most this leaves a note in m_loadWanted. The load itself starts in the redraw() below,
    // once m_overlay is set, since redraw() does nothing without an overlay.
    args.items = searchDataForCurrentTab();
    args.onResults = [](const RowVector& results) {
        debugLog(QStringLiteral("Search results: ") + QString::number(results.size()));
    };
    args.onClose = [self] {
        if (self) {
            self->closeSearchOverlay();
        }
    };
    args.onSelect = [self](RowPtr item) {
        if (self) {
            self->openSearchResult(std::move(item));
        }
    };
    SearchScreenState::Hooks hooks;
    hooks.clock = m_state.clock();
    hooks.focusKey = m_links.focusKey;
    m_overlay = new SearchOverlay(std::move(args), std::move(hooks), host);
    redraw();
    return m_overlay;
}

RowList MainSearch::searchDataForCurrentTab() {
    const QString section = searchSectionOfTab(m_state.tabs().selectedTabIndex());
    if (section.isEmpty()) {
        return emptyItems();
    }
    CatalogRepository* repo = m_state.catalog() ? m_state.catalog()->repository() : nullptr;
    const RowList list = repo ? repo->pickSectionList(section) : RowList();
    // A missing list and an empty one count the same: both show no rows and may ask for a load.
    if (!list || list->isEmpty()) {
        // Asked once per opening of the overlay, never while a load runs: a
        // provider without items for the section is not asked on every draw.
        if (!m_requested.contains(section) && !m_loading.contains(section)) {
            m_loadWanted = section;
        }
        return emptyItems();
    }
    // The memo holds while the list object, the section and the lock state are the same. Lists are
    // compared by pointer, and the memo keeps its source alive, so a new list can't turn up at the
    // old address and pass for the old one.
    const bool locks = locksInForce();
    if (!m_searchMemo || m_searchMemo->source != list || m_searchMemo->section != section ||
        m_searchMemo->locksInForce != locks) {
        m_searchMemo = SearchMemo{list, locks, filterLockedItems(list, section, locks), section};
    }
    return m_searchMemo->filtered;
}

void MainSearch::redraw() {
    if (!m_overlay || !m_state.isShown()) {
        return;
    }
    m_overlay->setItems(searchDataForCurrentTab());
    // Started after the overlay has this draw's items: a load that ends at
    // once redraws it with the new ones.
    if (const QString section = std::exchange(m_loadWanted, QString()); !section.isEmpty()) {
        debugLog(QStringLiteral("No cached data, loading in background..."));
        startDetached(loadSearchData(section));
    }
}

QCoro::Task<> MainSearch::loadSearchData(QString section) {
    // Copied out of m_links, which open() may replace while the load runs. The copy also keeps the
    // lambda's captures alive: a lambda coroutine reads them from the function object, not from
    // its own frame.
    std::function<QCoro::Task<RowList>(QString)> load = m_links.loadSearchList;
    CatalogRepository* repo = m_state.catalog() ? m_state.catalog()->repository() : nullptr;
    if (!load) {
        if (!repo) {
            co_return;
        }
        QPointer<CatalogRepository> guarded(repo);
        load = [guarded](QString which) -> QCoro::Task<RowList> {
            if (!guarded) {
                co_return RowList();
            }
            if (which == QLatin1String("live")) {
                co_return co_await guarded->loadLiveForSearch();
            }
            if (which == QLatin1String("vod")) {
                co_return co_await guarded->loadMoviesForSearch();
            }
            co_return co_await guarded->loadSeriesForSearch();
        };
    }
    // The default loader takes any name but "live" and "vod" for series, so other names stop here,
    // before they are recorded or counted.
    if (section != QLatin1String("live") && section != QLatin1String("vod") && section != QLatin1String("series")) {
        co_return;
    }
    QPointer self(this);
    // Both marks are set before the first wait, so redraws during the load don't ask again.
    // m_requested keeps its mark after the load, failed or not, until the next opening.
    m_requested.insert(section);
    m_loading.insert(section);
    ++m_loadsStarted;
    bool failed = false;
    try {
        // The returned list is dropped; redraw() reads the section from the repository again.
        co_await load(section);
    } catch (...) {
        // Whatever went wrong, the user is told below and the overlay keeps its empty list.
        failed = true;
    }
    if (!self) {
        co_return;
    }
    // Removed before the checks below; otherwise a load that ends with search closed would block
    // its section in later openings.
    m_loading.remove(section);
    if (!m_state.isShown() || !m_overlay) {
        co_return;
    }
    if (failed) {
        toast(translate(u"search.load_failed"), KvToastTone::error);
        co_return;
    }
    redraw();
}

void MainSearch::closeOverlay() {
    if (!m_overlay) {
        return;
    }
    // The member is cleared before hide() and onClosed run, so code called from them sees search
    // as closed, and a nested close returns at once.
    SearchOverlay* overlay = m_overlay;
    m_overlay = nullptr;
    overlay->hide();
    // Not deleted at once: the key or tile that closed it is still on the stack.
    overlay->deleteLater();
    // The links stay set after closing, since openSearchResult() closes first and then still needs
    // the navigator and the live selection.
    if (m_links.onClosed) {
        m_links.onClosed();
    }
}

void MainSearch::closeSearchOverlay() {
    closeOverlay();
    // Focus returns to the button of the selected tab, "tab_2" for tab 2. Closing by a result or a
    // tab change does not come through here and moves no focus.
    const QString key = QStringLiteral("tab_") + QString::number(m_state.tabs().selectedTabIndex());
    if (m_links.focusKey) {
        m_links.focusKey(key);
    } else if (FocusRegistry::instance().hasFocusKey(key)) {
        FocusRegistry::instance().focusByKey(key);
    }
}

void MainSearch::openSearchResult(RowPtr item) {
    // Search closes even when the row is null or the screen has gone.
    closeOverlay();
    if (!item || !m_state.isShown()) {
        return;
    }
    switch (m_state.tabs().selectedTabIndex()) {
    case 1:
        selectLiveResultCategory(item);
        break;
    case 2:
        openMovieResult(item);
        break;
    case 3:
        openSeriesResult(item);
        break;
    default:
        break;
    }
}

AppNavigator* MainSearch::navigator() const {
    if (m_links.navigator) {
        return m_links.navigator;
    }
    // The host is held weakly, so after it is destroyed this gives null unless the links named a
    // navigator.
    return m_host ? navigatorOf(m_host) : nullptr;
}

void MainSearch::openMovieResult(const RowPtr& item) {
    const QString id = firstIdText(*item, {u"stream_id", u"id"});
    // Without an id no detail screen can be asked for, so the result leads to its category
    // instead.
    if (id.isEmpty()) {
        afterDelay(item);
        return;
    }
    CatalogRepository* repo = m_state.catalog() ? m_state.catalog()->repository() : nullptr;
    openMovieDetailScreen(navigator(), MovieDetailArgs{id, mapOf(*item), repo, m_state.favorites(), false},
                          m_state.itemScreens().movieDetail);
}

void MainSearch::openSeriesResult(const RowPtr& item) {
    const QString id = firstIdText(*item, {u"series_id", u"id"});
    if (id.isEmpty()) {
        afterDelay(item);
        return;
    }
    CatalogRepository* repo = m_state.catalog() ? m_state.catalog()->repository() : nullptr;
    openSeriesDetailScreen(navigator(), SeriesDetailArgs{id, mapOf(*item), repo, m_state.favorites()},
                           m_state.itemScreens().seriesDetail);
}

void MainSearch::afterDelay(const RowPtr& item) {
    QPointer self(this);
    // The callback holds the row and a weak pointer to this object, as either the screen or the
    // search may be gone 500 ms later.
    m_delays.push_back(m_state.clock()->after(kCategoryDelay, [self, item] {
        if (self && self->m_state.isShown()) {
            self->navigateToResultCategory(item);
        }
    }));
}

void MainSearch::navigateToResultCategory(const RowPtr& item) {
    const auto category = resultCategoryOf(*item);
    if (!category) {
        return;
    }
    if (const auto row =
            categoryRowWithId(m_state.content().categoriesOfTab(m_state.tabs().selectedTabIndex()), category->id)) {
        startDetached(m_state.content().openCategoryItem(*row));
        return;
    }
    toast(translate(u"section.not_found", {{QStringLiteral("name"), category->name}}), KvToastTone::error);
}

void MainSearch::selectLiveResultCategory(const RowPtr& item) {
    const auto category = resultCategoryOf(*item);
    if (!category) {
        return;
    }
    // A category the tab already lists is selected with the title of its own row, not the name in
    // the result. Without the link nothing is selected.
    if (const auto row = categoryRowWithId(m_state.content().tabCategories().value(main_tabs::kLives), category->id)) {
        if (m_links.selectLiveCategory) {
            m_links.selectLiveCategory(category->id, row->value(QStringLiteral("title")).toString());
        }
        return;
    }
    // Unlike films and series, a live category that is not in the list is loaded by its id and
    // does not end in a "not found" toast.
    startDetached(m_state.content().loadLiveCategoryManually(category->id, category->name));
}

void MainSearch::toast(const QString& text, KvToastTone tone) {
    if (m_links.toast) {
        m_links.toast(text, tone);
    } else {
        showToast(text, tone);
    }
}

SearchOverlay* openMainSearch(MainScreenState& state, QWidget* host, int tab, MainSearchLinks links) {
    return MainSearch::of(state)->open(host, tab, std::move(links));
}

void openMainScreenSearch(MainScreen& screen, int tab) {
    // The links are kept in the MainSearch after the overlay closes, so the callbacks hold the
    // screen weakly.
    QPointer<MainScreen> guarded(&screen);
    MainSearchLinks links;
    links.onClosed = [guarded] {
        if (guarded) {
            guarded->state().tabs().setSearchOpen(false);
        }
    };
    if (screen.sections().selectLiveCategory) {
        links.selectLiveCategory = [guarded](const QString& id, const QString& title) {
            // Tested again at the time of the call, as the section's callback may have been taken
            // away since the link was made.
            if (!guarded || !guarded->sections().selectLiveCategory) {
                return;
            }
            if (QWidget* body = guarded->tabBody(1)) {
                guarded->sections().selectLiveCategory(body, id, title);
            }
        };
    }
    // Marked open only afterwards: opening may first close an overlay of another tab, whose
    // onClosed sets the mark to false. A refused opening leaves the mark alone.
    if (openMainSearch(screen.state(), screen.searchLayer(), tab, std::move(links))) {
        screen.state().tabs().setSearchOpen(true);
    }
}

} // namespace kvio

#include "moc_main_search.cpp"
