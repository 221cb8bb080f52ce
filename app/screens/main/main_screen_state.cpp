/*
 * Builds the parts behind the main screen, starts them and takes them down in a fixed order. The
 * constructor links the parts through one shared context, whose change callback becomes the
 * changed() signal. start() then makes the line, the catalogue built on it and the favourites that
 * use both, before the line check begins. dispose() closes the context first and drops the line
 * and catalogue from it near the end, so parts shutting down in between can still reach them.
 */
#include "screens/main/main_screen_state.h"

#include "catalog/catalog_repository.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "library/favorites_manager.h"
#include "lines/line_session.h"
#include "screens/main/main_nav.h"
#include "session/service_session.h"

namespace kvio {

// The initialisers depend on member order: m_links must be filled before m_context reads its
// clock. The callback given to m_tabs dereferences m_content, which is null until the body creates
// it, so it must not fire earlier.
MainScreenState::MainScreenState(MainScreenLinks links, MainScreenHooks hooks, QObject* parent)
    : QObject(parent), m_links(std::move(links)),
      m_context(std::move(hooks), m_links.clock, [this] { emit changed(); }),
      m_tabs(m_context, [this] { m_content->dropSelectedCategory(); }) {
    if (m_links.makeHomeFeed) {
        m_home = m_links.makeHomeFeed(m_context, m_links.session);
    }
    m_content = std::make_unique<MainCategoryContent>(m_context, m_tabs);
    m_account = std::make_unique<MainAccountWatch>(m_context, m_links.session, m_links.playedLine);
    m_loads = std::make_unique<MainCatalogLoads>(m_context, *m_content, m_home.get(), m_links.session);
    // Made last because it holds references to the tabs, loads and account parts.
    m_road =
        std::make_unique<MainStartupRoad>(MainStartupRoad::Parts{.context = m_context,
                                                                 .tabs = m_tabs,
                                                                 .loads = *m_loads,
                                                                 .account = *m_account,
                                                                 .home = m_home.get(),
                                                                 .session = m_links.session,
                                                                 .restoreLine = m_links.restoreLine,
                                                                 .overlayChanged = [this] { emit overlayChanged(); }});
}

MainScreenState::~MainScreenState() {
    dispose();
}

void MainScreenState::start() {
    m_tabs.openStartTab();

    ServiceSession* session = m_links.session;
    // Without a session, the line runs on the services supplied in the links.
    m_context.setLine(std::make_unique<LineSession>(session ? session->lineServices() : m_links.lines));
    LineSession& line = *m_context.lineSession();
    auto catalogHooks = std::make_unique<MainCatalogHooks>(session);
    std::unique_ptr<MainCatalog> catalog =
        m_links.makeCatalog ? m_links.makeCatalog(line) : makeLineCatalog(line, session, *catalogHooks);
    m_context.setCatalog(std::move(catalogHooks), std::move(catalog));
    CatalogRepository* repository = m_context.catalog()->repository();

    if (m_home) {
        m_home->startTracking(*m_context.catalog(), m_tabs.homeIsStartPage());
    }
    m_account->listen();
    makeFavorites();
    m_content->watchFavorites(m_favorites);

    // The callback captures this, so dispose() clears it before the line is dropped.
    line.onCredentialsChanged = [this] { resetStreamUrlsAfterCredentialChange(); };
    m_loads->listenToCatalog(*repository);

    startDetached(m_road->checkLineAndStart());

    m_road->listenToLifecycle();
    m_tabs.scheduleFirstFocus();
}

void MainScreenState::makeFavorites() {
    ServiceSession* session = m_links.session;
    // The two lookups below outlive this call, so they hold a guarded pointer that turns null if
    // the repository is destroyed first.
    QPointer<CatalogRepository> guardedRepository(m_context.catalog()->repository());
    m_favorites = new FavoritesManager(m_context.lineSession(), session ? session->apiClient() : nullptr,
                                       session ? session->playlistStore() : nullptr, this);
    m_favorites->setCategoryResolver(
        [guardedRepository](const QString& type, const QString& contentId) -> std::optional<FavoriteCategory> {
            if (!guardedRepository) {
                return std::nullopt;
            }
            const ResolvedFavoriteCategory found = guardedRepository->resolveFavoriteCategory(type, contentId);
            if (!found.categoryId) {
                return std::nullopt;
            }
            return FavoriteCategory{*found.categoryId, found.categoryName};
        });
    m_favorites->setCatalogueRowLookup(
        [guardedRepository](const QString& section, const QSet<QString>& ids) -> std::optional<QHash<QString, RowPtr>> {
            return guardedRepository ? guardedRepository->catalogueRowsByIds(section, ids) : std::nullopt;
        });
}

void MainScreenState::close() {
    m_context.close();
}

// Takes one step per call. With a category open on tab 2, the first call clears the category, the
// second selects tab 0 and the third returns false.
bool MainScreenState::leaveCategoryOrTab() {
    if (m_content->selectedCategory()) {
        m_content->clearSelectedCategory();
        return true;
    }
    if (m_tabs.selectedTabIndex() != 0) {
        m_tabs.changeTab(0);
        return true;
    }
    return false;
}

void MainScreenState::openFavoriteItem(const FavoriteItem& favorite) {
    openHomeItem(favoriteItemToContent(favorite), false);
}

// The request is silently dropped when the screen is no longer shown or no hook was set.
void MainScreenState::openHomeItem(const QVariantMap& item, bool playNow) {
    if (isShown() && m_context.hooks().openHomeItem) {
        m_context.hooks().openHomeItem(item, playNow);
    }
}

void MainScreenState::resetStreamUrlsAfterCredentialChange() {
    debugLog(QStringLiteral("Line credentials changed, dropping built stream addresses"));
    if (MainCatalog* catalog = m_context.catalog()) {
        catalog->clearCachedStreamUrls();
    }
    debugLog(QStringLiteral("Stream addresses will be built again"));
}

// Runs once: an explicit call makes the destructor's later call return at once. The line and
// catalogue are checked for null because they exist only after start().
void MainScreenState::dispose() {
    if (m_disposed) {
        return;
    }
    m_context.close();
    m_road->dispose();
    m_account->dispose();
    m_tabs.stopTimers();
    if (m_home) {
        m_home->dispose();
        m_home.reset();
    }
    m_loads->dispose();
    if (LineSession* line = m_context.lineSession()) {
        line->onCredentialsChanged = nullptr;
        line->onStatusChanged = nullptr;
    }
    if (MainCatalog* catalog = m_context.catalog()) {
        catalog->dispose();
    }
    m_content->dispose();
    // Deleted here instead of being left to the QObject parent, because it was given the raw line
    // pointer and must go before the line does.
    if (m_favorites) {
        m_favorites->disposeFavoritesManager();
        delete m_favorites.data();
    }
    m_context.dropCatalogAndLine();
    m_context.markDisposed();
    m_disposed = true;
}

} // namespace kvio

#include "moc_main_screen_state.cpp"
