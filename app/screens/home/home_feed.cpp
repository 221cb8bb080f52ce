/*
 * Ties the Home rows of one main screen to its catalogue and settings. The constructor makes the
 * shelves, and startTracking then adds the load tracker and listens for setting changes and for
 * the provider going out of reach or coming back. Each of those events ends in the shelves
 * controller, which is handed this feed as its host, and the controller's valueChanged goes out
 * again as rowsChanged. After dispose the shelves and tracker pointers are null, so the remaining
 * calls do nothing or return an empty answer.
 */
#include "screens/home/home_feed.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/redactor.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/playlist_store.h"
#include "screens/main/main_screen_state.h"
#include "service/service_api_client.h"
#include "session/service_session.h"

namespace kvio {

namespace {

// Only a stored false turns the row off. A missing value, or one that is not a boolean, counts as
// on.
bool continueWatchingSetting() {
    const QJsonValue value = SettingsStore::instance().readSetting(QStringLiteral("continue_watching"));
    return !(value.isBool() && !value.toBool());
}

// Gives one line such as "Title: 12" for a ready shelf with twelve items. An empty shelf shows 0,
// so it can be told from one that is loading or failed.
QString shelfSummary(const QString& title, const HomeShelf& shelf) {
    QString state;
    switch (shelf.state) {
    case ShelfState::loading:
        state = translate(u"common.loading");
        break;
    case ShelfState::error:
        state = translate(u"common.error");
        break;
    case ShelfState::empty:
        state = QStringLiteral("0");
        break;
    case ShelfState::ready:
        state = QString::number(shelf.items.size());
        break;
    }
    return title + QStringLiteral(": ") + state;
}

} // namespace

// The setting is read once here, so that onContinueWatchingChanged has a value to compare with.
HomeFeed::HomeFeed(MainStateContext& context, ServiceSession* session)
    : m_context(context), m_session(session), m_continueWatchingEnabled(continueWatchingSetting()) {
    m_shelves = new HomeShelvesController(this, m_context.clock());
    connect(m_shelves, &HomeShelvesController::valueChanged, this, [this] { emit rowsChanged(); });
}

// Works after an earlier dispose too: the guarded pointers are null by then, and dropping a
// connection twice has no effect.
HomeFeed::~HomeFeed() {
    dispose();
}

// Expects one call per feed, since the stored connections and the tracker pointer are overwritten
// without being released. The catalogue is kept by plain pointer and has to live until dispose,
// and its repository must exist because a signal is connected to it.
void HomeFeed::startTracking(MainCatalog& catalog, bool homeIsStartPage) {
    m_catalog = &catalog;
    m_settingsListener = connect(&SettingsStore::instance(), &SettingsStore::changedSignal, this,
                                 [this] { onContinueWatchingChanged(); });
    CatalogRepository* repository = catalog.repository();
    QPointer<CatalogRepository> guardedRepository(repository);
    // The tracker may ask for a count after the repository has gone, so the callback holds a
    // guarded pointer and answers 0 then.
    m_loadTracker = new HomeLoadTracker(
        repository, m_shelves, homeIsStartPage,
        [guardedRepository](const QString& action) {
            return guardedRepository ? guardedRepository->listRequestCount(action) : 0;
        },
        this, m_context.clock());
    connect(m_loadTracker, &HomeLoadTracker::phasesChanged, this,
            [this](const QMap<QString, QString>& phases) { emit phasesChanged(phases); });
    m_reachListener =
        connect(repository, &CatalogRepository::providerReachChanged, this,
                [this](const std::optional<CatalogFailure>& unreachable) {
                    // Only the kind of the failure reaches the shelves; an empty value clears the
                    // mark. It is cleared before the refresh below starts.
                    m_shelves->setProviderUnreachable(unreachable ? std::optional(unreachable->kind()) : std::nullopt);
                    if (!unreachable) {
                        // Back in reach: the rows load afresh, without the stale mark.
                        refreshRows();
                    }
                });
}

// The tracker goes first because it was given the shelves and must not outlive them. Clearing the
// catalogue pointer makes homeRepository return null from here on.
void HomeFeed::dispose() {
    disconnect(m_settingsListener);
    if (m_loadTracker) {
        m_loadTracker->dispose();
        delete m_loadTracker.data();
    }
    delete m_shelves.data();
    m_heroBackdropUrl.reset();
    disconnect(m_reachListener);
    m_catalog = nullptr;
}

// Compares before acting, so a settings change that leaves this value as it was costs no rebuild
// or reload. Going from no stored value to true, for example, is no change.
void HomeFeed::onContinueWatchingChanged() {
    const bool enabled = continueWatchingSetting();
    if (enabled == m_continueWatchingEnabled) {
        return;
    }
    m_continueWatchingEnabled = enabled;
    m_context.rebuild();
    refreshRows();
}

// Does nothing while the screen is not shown. Only movies and series have a catalogue list to load
// again; the other rows are covered by the refresh at the end.
void HomeFeed::retryFailedHomeSections() {
    if (!m_context.isShown() || !m_shelves) {
        return;
    }
    const HomeRows& rows = m_shelves->value();
    for (const auto& [shelf, type] :
         {std::pair{&rows.movies, QStringLiteral("vod")}, std::pair{&rows.series, QStringLiteral("series")}}) {
        // A failed shelf that still has items keeps its list and only takes part in the row
        // refresh.
        if (m_catalog && shelf->state == ShelfState::error && shelf->items.isEmpty()) {
            startQuietly(m_catalog->ensureListForType(type), QStringLiteral("Home section list"));
        }
    }
    // Counted here because this refresh does not go through refreshRows: it passes true as the
    // second argument, which refreshRows leaves at its default. The list loads above are not
    // awaited first.
    ++m_homeRefreshes;
    QPointer<HomeShelvesController> shelves(m_shelves);
    startQuietly(shelves->refreshHomeRows(this, true), QStringLiteral("Home rows retry"));
}

void HomeFeed::setHeroBackdropUrl(std::optional<QString> url) {
    if (url != m_heroBackdropUrl) {
        m_heroBackdropUrl = std::move(url);
        m_context.rebuild();
    }
}

// Each call that finds the shelves is counted, whether or not the refresh succeeds.
void HomeFeed::refreshRows() {
    if (!m_shelves) {
        return;
    }
    ++m_homeRefreshes;
    startDetached(refreshHomeRowsLogged());
}

// Runs detached, so every exception has to end here. The feed can be destroyed while the refresh
// is suspended, hence the guard before logging, and the error text is redacted before it reaches
// the log. The caller has checked that the shelves exist.
QCoro::Task<> HomeFeed::refreshHomeRowsLogged() {
    QPointer self(this);
    QPointer<HomeShelvesController> shelves(m_shelves);
    try {
        co_await shelves->refreshHomeRows(this);
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Error updating welcome screen: ") +
                     redactSecrets(errorText(std::current_exception())));
        }
    }
}

// Worked out on each call from the present rows, parental store and scope, and not remembered.
bool HomeFeed::heroFocusable() const {
    return m_shelves && focusableHomeRows(m_shelves->value(), ParentalStore::instance(), catalogScope())
                            .contains(QStringLiteral("hero"));
}

// Takes the first item left after the parental and scope filter, which need not be the first one
// in the featured shelf.
std::optional<QVariantMap> HomeFeed::firstFeaturedItem() const {
    if (!m_shelves) {
        return std::nullopt;
    }
    const HomeItems featured = visibleFeaturedItems(m_shelves->value(), ParentalStore::instance(), catalogScope());
    if (featured.isEmpty()) {
        return std::nullopt;
    }
    return featured.first().toVariantMap();
}

QString HomeFeed::rowsSummary() const {
    if (!m_shelves) {
        return {};
    }
    const HomeRows& rows = m_shelves->value();
    return QStringList{shelfSummary(translate(u"home.featured_curated"), rows.featured),
                       shelfSummary(translate(u"home.continue"), rows.continueWatching),
                       shelfSummary(translate(u"home.latest_movies"), rows.movies),
                       shelfSummary(translate(u"home.latest_series"), rows.series)}
        .join(QLatin1Char('\n'));
}

void HomeFeed::setFullLoad(bool fullLoad) {
    if (m_loadTracker) {
        m_loadTracker->setHomeFullLoad(fullLoad);
    }
}

void HomeFeed::setScope(const QString& scope) {
    if (m_loadTracker) {
        m_loadTracker->setHomeFeedScope(scope);
    }
}

// Without a tracker, before startTracking or after dispose, the wait ends at once with the
// disposed outcome, so the caller is not left suspended.
QCoro::Task<QString> HomeFeed::waitForUsable(QString scope) {
    if (!m_loadTracker) {
        co_return home_wait::kDisposed;
    }
    co_return co_await m_loadTracker->waitForHomeUsable(std::move(scope));
}

// Needs no tracker, so an outcome can still be judged after dispose.
bool HomeFeed::waitSatisfied(const QString& outcome) const {
    return HomeLoadTracker::isHomeWaitSatisfied(outcome);
}

void HomeFeed::recordStartupClosed(const QString& reason) {
    if (m_loadTracker) {
        m_loadTracker->recordStartupClosed(reason);
    }
}

void HomeFeed::endWait(const QString& outcome) {
    if (m_loadTracker) {
        m_loadTracker->endHomeWait(outcome);
    }
}

QMap<QString, QString> HomeFeed::phases() const {
    return m_loadTracker ? m_loadTracker->phases() : QMap<QString, QString>{};
}

QString HomeFeed::homeFeedScope() const {
    return catalogScope();
}

CatalogRepository* HomeFeed::homeRepository() const {
    return m_catalog ? m_catalog->repository() : nullptr;
}

// Without a session the links carry null for both the client and the store.
CuratedHomeLinks HomeFeed::curatedHomeLinks() const {
    return CuratedHomeLinks{m_session ? m_session->apiClient() : nullptr,
                            m_session ? m_session->playlistStore() : nullptr, m_context.clock()};
}

// Rebuilds only for the first refresh that ends while the screen is shown. One that ends while it
// is hidden leaves the flag false, so a later one still triggers the rebuild.
void HomeFeed::homeRowsRefreshed() {
    if (m_context.isShown() && !m_homeRowsLoaded) {
        m_homeRowsLoaded = true;
        m_context.rebuild();
    }
}

std::unique_ptr<MainHomeFeed> makeHomeFeed(MainStateContext& context, ServiceSession* session) {
    return std::make_unique<HomeFeed>(context, session);
}

HomeFeed* homeFeedOf(const MainScreenState& state) {
    return qobject_cast<HomeFeed*>(state.homeFeed());
}

HomeShelvesController* homeShelvesOf(const MainScreenState& state) {
    HomeFeed* feed = homeFeedOf(state);
    return feed ? feed->shelves() : nullptr;
}

} // namespace kvio

#include "moc_home_feed.cpp"
