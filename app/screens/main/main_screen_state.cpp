#include "screens/main/main_screen_state.h"

#include "catalog/catalog_scope.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/redactor.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "core/with_timeout.h"
#include "library/favorites_category_loader.h"
#include "library/favorites_manager.h"
#include "lines/delivery_inbox.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "lines/session_catalog_line.h"
#include "player/keep_awake_service.h"
#include "screens/main/home_load_tracker.h"
#include "screens/main/main_nav.h"
#include "session/service_session.h"
#include "ui_kit/focus_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace kvio {

namespace {

const QString kStartupKeyPrefix = QStringLiteral("startup_");

// What a debug line may say of a failure: our own errors print their name
// and fields; any other text loses the secrets the redactor knows.
QString failureText(const std::exception_ptr& error) {
    return redactSecrets(errorText(error));
}

class StepTimeout : public std::runtime_error {
public:
    StepTimeout() : std::runtime_error("StepTimeout") {}
};

int startTabOf(const QString& startPage) {
    if (startPage == QLatin1String("live")) {
        return 1;
    }
    if (startPage == QLatin1String("movies")) {
        return 2;
    }
    if (startPage == QLatin1String("series")) {
        return 3;
    }
    return 0;
}

bool continueWatchingSetting() {
    const QJsonValue value = SettingsStore::instance().readSetting(QStringLiteral("continue_watching"));
    return !(value.isBool() && !value.toBool());
}

UiRow uiRowOf(const OrderedJson& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json.dump())).object().toVariantMap();
}

OrderedJson orderedJsonOf(const UiRow& row) {
    return OrderedJson::parse(QJsonDocument(QJsonObject::fromVariantMap(row)).toJson(QJsonDocument::Compact).toStdString());
}

QString textOf(const QVariantMap& map, const char* key) {
    return map.value(QLatin1String(key)).toString();
}

} // namespace

MainScreenState::MainScreenState(MainScreenLinks links, MainScreenHooks hooks, QObject* parent)
    : QObject(parent), m_links(std::move(links)), m_hooks(std::move(hooks)),
      m_clock(m_links.clock ? m_links.clock : &appClock()) {
    for (const QString& id : main_tabs::tabIds()) {
        m_tabCategories.insert(id, {});
    }
    m_continueWatchingEnabled = continueWatchingSetting();
    m_shelves = new HomeShelvesController(this, m_clock);
}

MainScreenState::~MainScreenState() {
    dispose();
}

void MainScreenState::start() {
    const int tab = startTabOf(SettingsStore::instance().readSetting(QStringLiteral("start_page")).toString());
    m_selectedTabIndex = tab;
    m_openedTabs.insert(tab);
    m_homeIsStartPage = tab == 0;
    m_settingsListener =
        connect(&SettingsStore::instance(), &SettingsStore::changedSignal, this, [this] { onContinueWatchingChanged(); });

    m_lineSession = std::make_unique<LineSession>();
    ServiceSession* session = m_links.session;
    m_catalogHooks = std::make_unique<MainCatalogHooks>(session);
    m_catalog = m_links.makeCatalog ? m_links.makeCatalog(*m_lineSession)
                                    : makeLineCatalog(*m_lineSession, session, *m_catalogHooks);
    CatalogRepository* repository = m_catalog->repository();

    QPointer<CatalogRepository> guardedRepository(repository);
    m_loadTracker = new HomeLoadTracker(
        repository, m_shelves, m_homeIsStartPage,
        [guardedRepository](const QString& action) {
            return guardedRepository ? guardedRepository->listRequestCount(action) : 0;
        },
        this, m_clock);

    if (session) {
        m_noticesListener = connect(session, &ServiceSession::noticesChanged, this,
                                    [this] { runHook(m_hooks.showPendingNotices); });
        if (DeliveryInbox* inbox = session->deliveryInbox()) {
            m_approvalsListener =
                connect(inbox, &DeliveryInbox::approvalsChanged, this, [this] { presentInboxWhenOnTop(); });
            m_deliveriesListener =
                connect(inbox, &DeliveryInbox::eventsChanged, this, [this] { presentInboxWhenOnTop(); });
            QTimer::singleShot(0, this, [this] { presentInboxWhenOnTop(); });
        }
        m_updateListener =
            connect(session, &ServiceSession::updateCheckRequestsChanged, this, [this] { onUpdateRequested(); });
    }

    m_favorites = new FavoritesManager(m_lineSession.get(), session ? session->apiClient() : nullptr,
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
    m_favoritesLoader = new FavoritesCategoryLoader(
        m_favorites, [this](const QString& streamId) { return liveAddress(streamId); },
        [this](const OrderedJson& category) { onFavoritesCategoryChanged(uiRowOf(category)); }, this);

    m_lineSession->onCredentialsChanged = [this] { resetStreamUrlsAfterCredentialChange(); };
    m_progressListener = connect(repository, &CatalogRepository::loadProgress, this,
                                 [this](const QVariantMap& event) { onCatalogProgress(event); });
    m_dataLoadedListener = connect(repository, &CatalogRepository::catalogChanged, this,
                                   [this](bool changed) { onCatalogChanged(changed); });
    m_reachListener = connect(repository, &CatalogRepository::providerReachChanged, this,
                              [this](const std::optional<CatalogFailure>& unreachable) {
                                  m_shelves->setProviderUnreachable(
                                      unreachable ? std::optional(unreachable->kind()) : std::nullopt);
                                  if (!unreachable) {
                                      // Back in reach: the rows load afresh, without the stale mark.
                                      startHomeRowsRefresh();
                                  }
                              });

    startDetached(checkLineAndStart());

    m_lifecycleState = AppLifecycle::instance().state();
    m_lifecycleListener = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                  [this](AppLifecycleState state) { onLifecycleChanged(state); });

    const QString tabKey = QStringLiteral("tab_%1");
    m_firstFocusTimer = m_clock->after(kFirstFocusDelay, [this, tabKey] {
        if (isShown()) {
            focusKey(tabKey.arg(m_selectedTabIndex));
        }
    });
    m_secondFocusTimer = m_clock->after(kSecondFocusDelay, [this, tabKey] {
        if (isShown() && !currentFocusKey()) {
            focusKey(tabKey.arg(m_selectedTabIndex));
        }
    });
}

void MainScreenState::close() {
    m_closed = true;
}

UiRows MainScreenState::categoriesOfTab(int tab) const {
    return m_tabCategories.value(main_tabs::tabIds().value(tab));
}

void MainScreenState::setHeroBackdropUrl(std::optional<QString> url) {
    if (url != m_heroBackdropUrl) {
        m_heroBackdropUrl = std::move(url);
        rebuild();
    }
}

// ---- hooks ----

bool MainScreenState::routeCurrent() const {
    return m_hooks.routeCurrent ? m_hooks.routeCurrent() : true;
}

std::optional<QString> MainScreenState::currentFocusKey() const {
    if (m_hooks.currentFocusKey) {
        return m_hooks.currentFocusKey();
    }
    return FocusRegistry::instance().lastFocusedKey();
}

bool MainScreenState::hasFocusKey(const QString& key) const {
    return m_hooks.hasFocusKey ? m_hooks.hasFocusKey(key) : FocusRegistry::instance().hasFocusKey(key);
}

void MainScreenState::focusKey(const QString& key) {
    if (m_hooks.focusByKey) {
        m_hooks.focusByKey(key);
    } else {
        FocusRegistry::instance().focusByKey(key);
    }
}

void MainScreenState::toast(const QString& text, KvToastTone tone) {
    if (m_hooks.toast) {
        m_hooks.toast(text, tone);
    } else {
        showToast(text, tone);
    }
}

void MainScreenState::rebuild() {
    if (!m_disposed) {
        emit changed();
    }
}

void MainScreenState::runHook(const std::function<QCoro::Task<>()>& hook) {
    if (hook && isShown()) {
        startDetached(hook());
    }
}

QString MainScreenState::liveAddress(const QString& streamId) const {
    if (!m_catalog) {
        throw NotSignedInError();
    }
    return m_catalog->liveStreamAddress(streamId);
}

// ---- start-up road ----

QCoro::Task<> MainScreenState::checkLineAndStart() {
    QPointer self(this);
    m_lineSession->onStatusChanged = [this] {
        if (isShown()) {
            runHook(m_hooks.checkAccountStatus);
        }
    };
    try {
        LineSession& line = *m_lineSession;
        const bool ok = m_links.restoreLine ? co_await m_links.restoreLine(line) : co_await line.restoreLineSession();
        if (!self || !isShown()) {
            co_return;
        }
        m_lineOk = ok;
        if (!ok) {
            co_return;
        }
        adoptPlayedLine();
        co_await currentCatalogScope();
        if (!self || !isShown()) {
            co_return;
        }
        runHook(m_hooks.checkAccountStatus);
        startDetached(refreshAccountAndRecheck(line.userInfo.value_or(QJsonObject())));
        rebuild();
        if (!m_started) {
            co_await m_catalog->startCatalogRepository();
            if (!self || !isShown()) {
                co_return;
            }
            m_started = true;
            startDetached(loadInitialData());
        }
    } catch (...) {
        debugLog(QStringLiteral("Authentication check error: ") + failureText(std::current_exception()));
    }
}

LineSession* MainScreenState::playedLine() const {
    if (m_links.playedLine) {
        return m_links.playedLine;
    }
    return m_links.session ? m_links.session->activeLineSession() : nullptr;
}

void MainScreenState::adoptPlayedLine() {
    LineSession* played = playedLine();
    const LineSession& line = *m_lineSession;
    if (!played || played == &line) {
        return;
    }
    if (played->serverUrl == line.serverUrl && played->username == line.username &&
        played->password == line.password && played->serverUrls == line.serverUrls) {
        return;
    }
    // The stream resolver plays on that line: it follows the one this screen shows.
    played->fillLineSession(line.serverUrl.value_or(QString()), line.serverUrls, line.username.value_or(QString()),
                            line.password.value_or(QString()), line.lastValidated, line.preferredOrigin);
    played->signedIn = line.signedIn;
    played->userInfo = line.userInfo;
    played->serverInfo = line.serverInfo;
}

QCoro::Task<> MainScreenState::refreshAccountAndRecheck(QJsonObject fingerprint) {
    QPointer self(this);
    const bool refreshed = co_await m_lineSession->refreshAccountInfo();
    if (!self || !isShown()) {
        co_return;
    }
    reportProviderReach(m_lineSession->accountRefreshOutcome);
    if (!refreshed) {
        co_return;
    }
    if (m_lineSession->userInfo.value_or(QJsonObject()) != fingerprint) {
        runHook(m_hooks.checkAccountStatus);
    }
}

void MainScreenState::reportProviderReach(const std::optional<OriginOutcome>& outcome) {
    if (!outcome || !m_catalog) {
        return;
    }
    // With every list fresh in the caches this refresh may be the start's
    // only contact with the provider: the catalogue learns of it, so Home and
    // Live say the provider is out of reach. A refused login is no such case;
    // a page that is not the player API says nothing either way.
    CatalogRepository* repository = m_catalog->repository();
    if (outcome->kind == AttemptKind::ok) {
        repository->setProviderUnreachable(std::nullopt);
    } else if (outcome->kind == AttemptKind::transport) {
        repository->setProviderUnreachable(CatalogFailure(
            outcome->detail == u"timeout" ? QStringLiteral("timeout") : QStringLiteral("offline")));
    }
}

QCoro::Task<> MainScreenState::loadInitialData() {
    QPointer self(this);
    try {
        const CacheFreshness cache = co_await m_catalog->checkCatalogCache();
        if (!self) {
            co_return;
        }
        if (cache.isFresh()) {
            closeStartupOverlay(QStringLiteral("cache"));
            co_await refreshUiFromCatalog();
            if (!self) {
                co_return;
            }
            startDetached(m_catalog->refreshInBackground());
        } else if (cache.hasCategories) {
            co_await runStagedLoad();
        } else {
            co_await loadWithoutCachedCategories();
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        debugLog(QStringLiteral("Error loading initial data: ") + failureText(std::current_exception()));
        startDetached(refreshUiFromCatalog());
    }
    if (!self) {
        co_return;
    }
    finishInitialLoad();
}

void MainScreenState::finishInitialLoad() {
    if (!isShown()) {
        return;
    }
    if (m_hooks.checkForUpdateOnHome) {
        m_hooks.checkForUpdateOnHome();
    }
    runHook(m_hooks.showPendingNotices);
}

QCoro::Task<> MainScreenState::loadWithoutCachedCategories() {
    QPointer self(this);
    m_loadTracker->setHomeFullLoad(false);
    if (isShown()) {
        co_await showStartupOverlay();
        if (!self) {
            co_return;
        }
    }
    if (!m_loadClockStarted) {
        m_loadClockStarted = true;
        restartCatalogLoadClock();
    }
    co_await m_catalog->initLiveDataFromCache();
    if (!self) {
        co_return;
    }
    const QString scope = co_await currentCatalogScope();
    if (!self) {
        co_return;
    }
    m_loadTracker->setHomeFeedScope(scope);
    co_await refreshUiFromCatalog();
    if (!self || !m_overlayShown) {
        co_return;
    }
    if (m_catalog->repository()->loadState().value(QStringLiteral("live")) != QLatin1String("ready")) {
        co_return;
    }
    const QString outcome = co_await m_loadTracker->waitForHomeUsable(scope);
    if (!self || !HomeLoadTracker::isHomeWaitSatisfied(outcome)) {
        co_return;
    }
    if (m_overlayShown && m_homeIsStartPage && isShown()) {
        co_await prefetchHeroBackdrop();
        if (!self) {
            co_return;
        }
    }
    closeStartupOverlay(outcome);
}

QCoro::Task<> MainScreenState::runStagedLoad() {
    if (m_stagedLoadRunning) {
        co_return;
    }
    QPointer self(this);
    m_stagedLoadRunning = true;
    struct Clear {
        QPointer<MainScreenState> state;
        ~Clear() {
            if (state) {
                state->m_stagedLoadRunning = false;
            }
        }
    } clear{self};

    std::optional<QString> restoreKey = currentFocusKey();
    if (restoreKey && (restoreKey->isEmpty() || restoreKey->startsWith(kStartupKeyPrefix))) {
        restoreKey.reset();
    }
    m_loadTracker->setHomeFullLoad(true);
    if (isShown()) {
        co_await showStartupOverlay();
        if (!self) {
            co_return;
        }
    }
    const QString scope = co_await currentCatalogScope();
    if (!self) {
        co_return;
    }
    m_loadTracker->setHomeFeedScope(scope);
    startDetached(refreshUiFromCatalog());
    const LivePrep result = co_await m_catalog->prepareLiveSection();
    if (!self || !isShown() || result == LivePrep::failed) {
        co_return;
    }
    if (result == LivePrep::cached) {
        closeStartupOverlay(QStringLiteral("cache_fallback"), restoreKey);
        toast(translate(u"refresh.failed"), KvToastTone::error);
    } else {
        closeStartupOverlay(QStringLiteral("live_ready"), restoreKey);
    }
    co_await refreshUiFromCatalog();
    if (!self) {
        co_return;
    }
    if (m_hooks.refreshSelectedLiveCategory && isShown()) {
        m_hooks.refreshSelectedLiveCategory();
    }
    if (result == LivePrep::ready) {
        startDetached(m_catalog->refreshInBackground());
    }
}

QCoro::Task<> MainScreenState::showStartupOverlay() {
    QPointer self(this);
    std::optional<Playlist> active;
    int stored = 0;
    if (PlaylistStore* store = m_links.session ? m_links.session->playlistStore() : nullptr) {
        QPointer<PlaylistStore> guardedStore(store);
        try {
            active = co_await store->loadActivePlaylist();
        } catch (...) {
            logDroppedFailure(QStringLiteral("Active playlist for the start-up overlay"));
        }
        if (!self || !guardedStore) {
            co_return;
        }
        try {
            stored = int((co_await store->listPlaylists()).size());
        } catch (...) {
            logDroppedFailure(QStringLiteral("Playlists for the start-up overlay"));
        }
        if (!self) {
            co_return;
        }
    }
    if (!isShown()) {
        co_return;
    }
    const QString title = startupOverlayTitle(active ? active->name : QString(), stored);
    m_overlayTitle = title.isEmpty() ? std::nullopt : std::optional<QString>(title);
    m_overlayShown = true;
    emit overlayChanged();
    rebuild();
}

void MainScreenState::closeStartupOverlay(const QString& reason, std::optional<QString> focusKey) {
    if (!isShown() || !m_overlayShown) {
        return;
    }
    m_overlayShown = false;
    emit overlayChanged();
    rebuild();
    m_lastCloseReason = reason;
    m_loadTracker->recordStartupClosed(reason);
    QPointer self(this);
    QTimer::singleShot(0, this, [self, focusKey] {
        if (self && self->isShown() && !self->m_overlayShown) {
            self->restoreFocusAfterStartup(focusKey);
        }
    });
}

void MainScreenState::restoreFocusAfterStartup(const std::optional<QString>& focusKey) {
    const std::optional<QString> current = currentFocusKey();
    if (current && !current->isEmpty() && !current->startsWith(kStartupKeyPrefix)) {
        return;
    }
    QString key;
    if (focusKey && !focusKey->startsWith(kStartupKeyPrefix) && hasFocusKey(*focusKey)) {
        key = *focusKey;
    } else if (m_selectedTabIndex == 0 &&
               focusableHomeRows(m_shelves->value(), ParentalStore::instance(), catalogScope())
                   .contains(QStringLiteral("hero"))) {
        key = QStringLiteral("home_hero_open");
    } else {
        key = QStringLiteral("tab_%1").arg(m_selectedTabIndex);
    }
    this->focusKey(key);
}

QCoro::Task<> MainScreenState::refreshUiFromCatalog() {
    QPointer self(this);
    try {
        RowList live = co_await m_catalog->loadLiveCategories();
        if (!self) {
            co_return;
        }
        RowList vod = co_await m_catalog->loadVodCategories();
        if (!self) {
            co_return;
        }
        RowList series = co_await m_catalog->loadSeriesCategories();
        if (!self || !isShown()) {
            co_return;
        }
        applyCategoryLists(std::move(live), std::move(vod), std::move(series));
        startHomeRowsRefresh();
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Error refreshing UI: ") + failureText(std::current_exception()));
        }
    }
}

void MainScreenState::startHomeRowsRefresh() {
    if (!m_shelves) {
        return;
    }
    ++m_homeRefreshes;
    startDetached(refreshHomeRowsLogged());
}

QCoro::Task<> MainScreenState::refreshHomeRowsLogged() {
    QPointer self(this);
    QPointer<HomeShelvesController> shelves(m_shelves);
    try {
        co_await shelves->refreshHomeRows(this);
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Error updating welcome screen: ") + failureText(std::current_exception()));
        }
    }
}

QCoro::Task<QString> MainScreenState::currentCatalogScope() {
    const QString scope = catalogScope();
    if (!scope.isEmpty()) {
        co_return scope;
    }
    PlaylistStore* store = m_links.session ? m_links.session->playlistStore() : nullptr;
    co_return co_await setCatalogScope(store, m_lineSession->serverUrl, m_lineSession->username);
}

ResumePlan MainScreenState::resumePlan() const {
    const bool playing = KeepAwakeService::instance().playbackActive();
    const bool onTop = routeCurrent();
    if (m_catalog->liveListsNeedRefresh()) {
        return playing || !onTop ? ResumePlan::silent : ResumePlan::startup;
    }
    return m_catalog->vodListsNeedRefresh() ? ResumePlan::silent : ResumePlan::none;
}

void MainScreenState::applyResumePlan() {
    if (!isShown() || !m_lineOk || !m_started || m_overlayShown) {
        return;
    }
    switch (resumePlan()) {
    case ResumePlan::startup:
        startDetached(runStagedLoad());
        break;
    case ResumePlan::silent:
        startDetached(m_catalog->refreshCatalogInBackground());
        break;
    case ResumePlan::none:
        break;
    }
}

void MainScreenState::onLifecycleChanged(AppLifecycleState state) {
    const AppLifecycleState before = std::exchange(m_lifecycleState, state);
    // A window that only got its focus back is no return to the program.
    if (state == AppLifecycleState::resumed &&
        (before == AppLifecycleState::hidden || before == AppLifecycleState::paused)) {
        applyResumePlan();
    }
}

QCoro::Task<> MainScreenState::refreshContentManually() {
    if (!isShown() || m_refreshRunning) {
        co_return;
    }
    QPointer self(this);
    m_refreshRunning = true;
    toast(translate(u"refresh.running"), KvToastTone::info);
    try {
        const bool ok = co_await m_catalog->refreshCatalogManually();
        if (!self) {
            co_return;
        }
        if (ok && isShown()) {
            co_await refreshUiFromCatalog();
            if (!self) {
                co_return;
            }
        }
        if (ok) {
            toast(translate(u"refresh.done"), KvToastTone::success);
        } else {
            toast(translate(u"refresh.failed"), KvToastTone::error);
        }
    } catch (...) {
        if (!self) {
            co_return;
        }
        debugLog(QStringLiteral("Manual refresh error: ") + failureText(std::current_exception()));
        toast(translate(u"refresh.failed"), KvToastTone::error);
    }
    m_refreshRunning = false;
}

QCoro::Task<std::optional<QVariantMap>> MainScreenState::loadHeroDetails(QVariantMap item) {
    QPointer self(this);
    QString id = textOf(item, "id");
    if (id.isEmpty()) {
        id = textOf(item, "stream_id");
    }
    if (id.isEmpty()) {
        id = textOf(item, "series_id");
    }
    if (id.isEmpty()) {
        co_return std::nullopt;
    }
    const bool series = textOf(item, "type") == QLatin1String("series");
    const QJsonObject details =
        series ? co_await m_catalog->fetchSeriesInfo(id) : co_await m_catalog->fetchMovieInfo(id);
    if (!self) {
        co_return std::nullopt;
    }
    const QJsonValue infoValue = details.value(QLatin1String("info"));
    if (!infoValue.isObject()) {
        co_return std::nullopt;
    }
    const QJsonObject info = infoValue.toObject();
    auto either = [&info](const char* first, const char* second) {
        const QJsonValue value = info.value(QLatin1String(first));
        return (value.isUndefined() || value.isNull()) ? info.value(QLatin1String(second)).toVariant()
                                                       : value.toVariant();
    };
    QVariantMap answer{{QStringLiteral("plot"), either("plot", "description")},
                       {QStringLiteral("genre"), info.value(QLatin1String("genre")).toVariant()},
                       {QStringLiteral("duration"), info.value(QLatin1String("duration")).toVariant()},
                       {QStringLiteral("duration_secs"), info.value(QLatin1String("duration_secs")).toVariant()},
                       {QStringLiteral("episode_run_time"), info.value(QLatin1String("episode_run_time")).toVariant()},
                       {QStringLiteral("releasedate"), either("releasedate", "releaseDate")}};
    const QJsonValue backdrop = info.value(QLatin1String("backdrop_path"));
    if (backdrop.isString()) {
        answer.insert(QStringLiteral("backdrop"), backdrop.toString());
    } else if (backdrop.isArray() && !backdrop.toArray().isEmpty() && backdrop.toArray().first().isString()) {
        answer.insert(QStringLiteral("backdrop"), backdrop.toArray().first().toString());
    } else {
        answer.insert(QStringLiteral("backdrop"), QVariant());
    }
    co_return answer;
}

QCoro::Task<> MainScreenState::prefetchHeroBackdrop() {
    QPointer self(this);
    const HomeItems featured = visibleFeaturedItems(m_shelves->value(), ParentalStore::instance(), catalogScope());
    if (featured.isEmpty() || !isShown()) {
        co_return;
    }
    const QVariantMap item = featured.first().toVariantMap();
    try {
        QString backdrop = textOf(item, "backdrop");
        if (!backdrop.startsWith(QLatin1String("http"))) {
            const auto details = co_await withTimeout<std::optional<QVariantMap>>(
                loadHeroDetails(item), kHeroLimit, [] { return std::make_exception_ptr(StepTimeout()); }, *m_clock);
            if (!self) {
                co_return;
            }
            backdrop = details ? textOf(*details, "backdrop") : QString();
        }
        if (backdrop.startsWith(QLatin1String("http")) && isShown() && m_hooks.precacheArtwork) {
            co_await withTimeout<void>(
                m_hooks.precacheArtwork(backdrop), kHeroLimit, [] { return std::make_exception_ptr(StepTimeout()); },
                *m_clock);
        }
    } catch (...) {
        // The backdrop is a nicety: without it the banner shows its own fallback.
        logDroppedFailure(QStringLiteral("Featured backdrop prefetch"));
    }
}

void MainScreenState::continueStartup() {
    m_loadTracker->endHomeWait(home_wait::kContinue);
    closeStartupOverlay(home_wait::kContinue);
}

void MainScreenState::retryStartup() {
    m_loadTracker->endHomeWait(home_wait::kRetry);
    ++m_overlayGeneration;
    emit overlayChanged();
    rebuild();
    startDetached(loadInitialData());
}

void MainScreenState::openStartupHelp() {
    if (m_hooks.openHelp) {
        m_hooks.openHelp();
    }
}

void MainScreenState::changeTab(int tab) {
    if (tab < 0 || tab >= kTabCount || tab == m_selectedTabIndex) {
        return;
    }
    if (m_hooks.hideToast) {
        m_hooks.hideToast();
    } else {
        hideToast();
    }
    m_selectedTabIndex = tab;
    m_openedTabs.insert(tab);
    m_selectedCategory.reset();
    m_searchOpen = false;
    rebuild();
    m_tabFocusTimer = m_clock->after(kTabFocusDelay, [this, tab] {
        if (!isShown() || tab != m_selectedTabIndex || (m_hooks.modalOnTop && m_hooks.modalOnTop())) {
            return;
        }
        // The bottom bar's destination counts as the tab's own tile.
        const std::optional<QString> focused = currentFocusKey();
        if (focused && *focused != QStringLiteral("tab_%1").arg(tab) &&
            *focused != QStringLiteral("bottom_tab_%1").arg(tab)) {
            return;
        }
        focusTabContent();
    });
}

void MainScreenState::focusTabContent() {
    const int tab = m_selectedTabIndex;
    if (m_hooks.focusTabEntry && m_hooks.focusTabEntry(tab)) {
        return;
    }
    switch (tab) {
    case 1:
        if (!m_hooks.focusLiveCategoryList || !m_hooks.focusLiveCategoryList()) {
            focusKey(QStringLiteral("live_search"));
        }
        break;
    case 2:
        focusKey(QStringLiteral("movies_search"));
        break;
    case 3:
        focusKey(QStringLiteral("series_search"));
        break;
    default:
        break;
    }
}

bool MainScreenState::leaveCategoryOrTab() {
    if (m_selectedCategory) {
        clearSelectedCategory();
        return true;
    }
    if (m_selectedTabIndex != 0) {
        changeTab(0);
        return true;
    }
    return false;
}

void MainScreenState::clearSelectedCategory() {
    if (!m_selectedCategory) {
        return;
    }
    if (textOf(*m_selectedCategory, "type") == QLatin1String("favorites")) {
        leaveFavoritesCategory();
        return;
    }
    m_selectedCategory.reset();
    rebuild();
}

void MainScreenState::setSearchOpen(bool open) {
    if (open != m_searchOpen) {
        m_searchOpen = open;
        rebuild();
    }
}

void MainScreenState::retryFailedHomeSections() {
    if (!isShown() || !m_shelves) {
        return;
    }
    const HomeRows& rows = m_shelves->value();
    for (const auto& [shelf, type] : {std::pair{&rows.movies, QStringLiteral("vod")},
                                      std::pair{&rows.series, QStringLiteral("series")}}) {
        if (m_catalog && shelf->state == ShelfState::error && shelf->items.isEmpty()) {
            startQuietly(m_catalog->ensureListForType(type), QStringLiteral("Home section list"));
        }
    }
    ++m_homeRefreshes;
    QPointer<HomeShelvesController> shelves(m_shelves);
    startQuietly(shelves->refreshHomeRows(this, true), QStringLiteral("Home rows retry"));
}

void MainScreenState::applyCategoryOrder(const QStringList& liveIds, const QStringList& vodIds,
                                         const QStringList& seriesIds) {
    if (!liveIds.isEmpty()) {
        m_liveCategories = reorderCategories(m_liveCategories, liveIds);
    }
    if (!vodIds.isEmpty()) {
        m_vodCategories = reorderCategories(m_vodCategories, vodIds);
    }
    if (!seriesIds.isEmpty()) {
        m_seriesCategories = reorderCategories(m_seriesCategories, seriesIds);
    }
    m_tabCategories = buildTabCategories(m_liveCategories, m_vodCategories, m_seriesCategories);
    rebuild();
}

void MainScreenState::openFavoriteItem(const FavoriteItem& favorite) {
    openHomeItem(favoriteItemToContent(favorite), false);
}

void MainScreenState::openHomeItem(const QVariantMap& item, bool playNow) {
    if (isShown() && m_hooks.openHomeItem) {
        m_hooks.openHomeItem(item, playNow);
    }
}

QString MainScreenState::lastRefreshText() const {
    CatalogRepository* repository = homeRepository();
    const std::optional<QDateTime> fetched = repository ? repository->lastLiveStreamsFetchTime() : std::nullopt;
    return fetched ? formatTimeAgo(*fetched, m_clock->now()) : QString();
}

// ---- listeners ----

void MainScreenState::onContinueWatchingChanged() {
    const bool enabled = continueWatchingSetting();
    if (enabled == m_continueWatchingEnabled) {
        return;
    }
    m_continueWatchingEnabled = enabled;
    rebuild();
    startHomeRowsRefresh();
}

void MainScreenState::onCatalogChanged(bool changed) {
    if (changed && isShown()) {
        debugLog(QStringLiteral("Data loaded event received, refreshing UI..."));
        startDetached(refreshUiFromCatalog());
    }
}

void MainScreenState::onCatalogProgress(const QVariantMap& event) {
    if (!isShown()) {
        return;
    }
    ++m_progressTick;
    rebuild();
    debugLog(QStringLiteral("Loading progress: %1% - %2")
                 .arg(event.value(QStringLiteral("percentage")).toString(),
                      event.value(QStringLiteral("message")).toString()));
}

void MainScreenState::presentInboxWhenOnTop() {
    if (!isShown()) {
        return;
    }
    if (!inboxPending()) {
        return;
    }
    if (routeCurrent()) {
        runHook(m_hooks.presentInboxEvents);
        return;
    }
    m_inboxRetryTimer = m_clock->after(kInboxRecheck, [this] { presentInboxWhenOnTop(); });
}

bool MainScreenState::inboxPending() const {
    if (m_hooks.inboxPending) {
        return m_hooks.inboxPending();
    }
    DeliveryInbox* inbox = m_links.session ? m_links.session->existingDeliveryInbox() : nullptr;
    return inbox && (!inbox->approvals().isEmpty() || !inbox->events().isEmpty());
}

void MainScreenState::onUpdateRequested() {
    if (m_hooks.markUpdateRequested) {
        m_hooks.markUpdateRequested();
    }
    if (m_hooks.checkForUpdateOnHome) {
        m_hooks.checkForUpdateOnHome();
    }
}

void MainScreenState::resetStreamUrlsAfterCredentialChange() {
    debugLog(QStringLiteral("Line credentials changed, dropping built stream addresses"));
    if (m_catalog) {
        m_catalog->clearCachedStreamUrls();
    }
    debugLog(QStringLiteral("Stream addresses will be built again"));
}

// ---- Home feed ----

QString MainScreenState::homeFeedScope() const {
    return catalogScope();
}

CatalogRepository* MainScreenState::homeRepository() const {
    return m_catalog ? m_catalog->repository() : nullptr;
}

CuratedHomeLinks MainScreenState::curatedHomeLinks() const {
    ServiceSession* session = m_links.session;
    return CuratedHomeLinks{session ? session->apiClient() : nullptr, session ? session->playlistStore() : nullptr,
                            m_clock};
}

void MainScreenState::homeRowsRefreshed() {
    if (isShown() && !m_homeRowsLoaded) {
        m_homeRowsLoaded = true;
        rebuild();
    }
}

// ---- category content ----

void MainScreenState::applyCategoryLists(RowList live, RowList vod, RowList series) {
    m_tabCategories = buildTabCategories(live, vod, series);
    m_liveCategories = std::move(live);
    m_vodCategories = std::move(vod);
    m_seriesCategories = std::move(series);
    rebuild();
}

QCoro::Task<> MainScreenState::openCategoryItem(UiRow row) {
    QPointer self(this);
    const QString type = textOf(row, "type");
    if (type == QLatin1String("favorites")) {
        co_await loadFavoritesCategory(std::move(row));
        co_return;
    }
    if (type != QLatin1String("category")) {
        m_selectedCategory = row;
        rebuild();
        co_return;
    }
    if (m_favoritesLoader) {
        m_favoritesLoader->resetFavoritesLoader();
    }
    const QString id = textOf(row, "id");
    const QString title = textOf(row, "title");
    const int tab = m_selectedTabIndex;
    const bool unlocked = co_await ensureUnlocked(lockSectionOfTab(tab), id);
    if (!self || !unlocked) {
        co_return;
    }
    const QString contentType = contentTypeOfTab(tab);
    auto selection = [&id, &title](UiRows content) {
        return UiRow{{QStringLiteral("id"), id},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("content"), QVariant::fromValue(content)},
                     {QStringLiteral("type"), QStringLiteral("category")}};
    };
    m_categoryLoading.insert(id, true);
    m_selectedCategory = selection({});
    rebuild();
    try {
        const RowList items = co_await m_catalog->loadCategoryItems(id, contentType);
        if (!self || !isShown() || tab != m_selectedTabIndex) {
            co_return;
        }
        const UiRows rows =
            shapeCategoryContent(items, contentType, [this](const QString& streamId) { return liveAddress(streamId); });
        m_selectedCategory = selection(rows);
        m_categoryLoading.insert(id, false);
        rebuild();
    } catch (...) {
        if (!self || !isShown() || tab != m_selectedTabIndex) {
            co_return;
        }
        UiRow failed = selection({});
        failed.insert(QStringLiteral("hasError"), true);
        m_selectedCategory = failed;
        m_categoryLoading.insert(id, false);
        rebuild();
        toast(translate(u"section.load_failed", {{QStringLiteral("name"), title}}), KvToastTone::error);
    }
}

QCoro::Task<> MainScreenState::loadFavoritesCategory(UiRow row, bool refresh) {
    QPointer self(this);
    const int tab = m_selectedTabIndex;
    const QString id = textOf(row, "id");
    const QString title = textOf(row, "title");
    if (!refresh) {
        m_categoryLoading.insert(id, true);
        m_selectedCategory = UiRow{{QStringLiteral("id"), id},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("content"), QVariant::fromValue(UiRows{})},
                                   {QStringLiteral("type"), QStringLiteral("favorites")}};
        rebuild();
    }
    if (!m_favoritesLoader) {
        co_return;
    }
    const std::optional<FavoritesCategoryPage> page =
        co_await m_favoritesLoader->loadFavoritesCategoryPage(orderedJsonOf(row));
    if (!self || !page || !isShown() || tab != m_selectedTabIndex || !m_selectedCategory ||
        textOf(*m_selectedCategory, "type") != QLatin1String("favorites") || textOf(*m_selectedCategory, "id") != id) {
        co_return;
    }
    UiRows rows;
    for (const OrderedJson& json : page->rows) {
        rows.append(uiRowOf(json));
    }
    UiRow selected{{QStringLiteral("id"), id},
                   {QStringLiteral("title"),
                    page->failed ? title : QStringLiteral("%1 (%2)").arg(title).arg(rows.size())},
                   {QStringLiteral("content"), QVariant::fromValue(rows)},
                   {QStringLiteral("type"), QStringLiteral("favorites")}};
    if (page->failed) {
        selected.insert(QStringLiteral("hasError"), true);
    }
    if (refresh) {
        selected.insert(QStringLiteral("refresh"), true);
    }
    m_selectedCategory = selected;
    m_categoryLoading.insert(id, false);
    rebuild();
}

void MainScreenState::leaveFavoritesCategory() {
    if (!isShown() || !m_selectedCategory || textOf(*m_selectedCategory, "type") != QLatin1String("favorites")) {
        return;
    }
    if (m_favoritesLoader) {
        m_favoritesLoader->resetFavoritesLoader();
    }
    m_categoryLoading.insert(textOf(*m_selectedCategory, "id"), false);
    m_selectedCategory.reset();
    rebuild();
}

void MainScreenState::onFavoritesCategoryChanged(const UiRow& pending) {
    if (!isShown() || !m_selectedCategory || textOf(*m_selectedCategory, "type") != QLatin1String("favorites") ||
        textOf(*m_selectedCategory, "id") != textOf(pending, "id")) {
        return;
    }
    startDetached(loadFavoritesCategory(pending, true));
}

QCoro::Task<bool> MainScreenState::ensureUnlocked(QString section, QString id) {
    if (!ParentalStore::instance().isLockedNow(catalogScope(), section, id)) {
        co_return true;
    }
    if (!m_hooks.askPin) {
        co_return false;
    }
    co_return co_await m_hooks.askPin(translate(u"pin.locked_message"));
}

QCoro::Task<UiRows> MainScreenState::loadLiveCategoryRows(QString id) {
    QPointer self(this);
    const bool unlocked = co_await ensureUnlocked(QStringLiteral("live"), id);
    if (!self || !unlocked) {
        co_return UiRows{};
    }
    RowList items;
    try {
        items = co_await m_catalog->loadCategoryItems(id, QStringLiteral("live"));
    } catch (const CatalogFailure&) {
        throw;
    } catch (...) {
        debugLog(QStringLiteral("Error loading category content: ") + failureText(std::current_exception()));
        throw CatalogFailure(QStringLiteral("unknown"));
    }
    if (!self) {
        co_return UiRows{};
    }
    co_return liveChannelRows(items, [this](const QString& streamId) { return liveAddress(streamId); });
}

QCoro::Task<> MainScreenState::loadLiveCategoryManually(QString id, QString title) {
    QPointer self(this);
    try {
        const UiRows rows = co_await loadLiveCategoryRows(id);
        if (!self || rows.isEmpty() || !isShown()) {
            co_return;
        }
        m_selectedCategory = UiRow{{QStringLiteral("id"), id},
                                   {QStringLiteral("title"), title},
                                   {QStringLiteral("type"), QStringLiteral("category")},
                                   {QStringLiteral("content"), QVariant::fromValue(rows)}};
        rebuild();
    } catch (...) {
        if (self && isShown()) {
            logDroppedFailure(QStringLiteral("Live category"));
            toast(translate(u"section.error_loading"), KvToastTone::error);
        }
    }
}

// ---- disposal ----

void MainScreenState::dispose() {
    if (m_disposed) {
        return;
    }
    m_closed = true;
    disconnect(m_lifecycleListener);
    disconnect(m_noticesListener);
    disconnect(m_approvalsListener);
    disconnect(m_deliveriesListener);
    m_inboxRetryTimer.reset();
    m_tabFocusTimer.reset();
    m_firstFocusTimer.reset();
    m_secondFocusTimer.reset();
    disconnect(m_updateListener);
    disconnect(m_settingsListener);
    if (m_loadTracker) {
        m_loadTracker->dispose();
        delete m_loadTracker.data();
    }
    delete m_shelves.data();
    m_heroBackdropUrl.reset();
    disconnect(m_progressListener);
    disconnect(m_dataLoadedListener);
    disconnect(m_reachListener);
    if (m_lineSession) {
        m_lineSession->onCredentialsChanged = nullptr;
        m_lineSession->onStatusChanged = nullptr;
    }
    if (m_catalog) {
        m_catalog->dispose();
    }
    if (m_favoritesLoader) {
        m_favoritesLoader->disposeFavoritesCategoryLoader();
        delete m_favoritesLoader.data();
    }
    if (m_favorites) {
        m_favorites->disposeFavoritesManager();
        delete m_favorites.data();
    }
    m_catalog.reset();
    m_catalogHooks.reset();
    m_lineSession.reset();
    m_disposed = true;
}

} // namespace kvio
