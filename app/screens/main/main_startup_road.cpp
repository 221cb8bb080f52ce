/*
 * Takes the main screen from the line check to its first content, and decides what to reload when
 * the program returns to the front. checkLineAndStart() restores the line, starts the repository
 * and hands over to loadInitialData(), which shows a fresh cache, loads in stages over an old one,
 * or waits for first content when no categories are stored. These paths share m_overlayShown:
 * closeStartupOverlay() clears it, and later steps read it to learn that the overlay has already
 * gone. A wait can outlast this object, so the coroutines test a QPointer to it before they touch
 * members again.
 */
#include "screens/main/main_startup_road.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/refresh_failure_text.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "player/keep_awake_service.h"
#include "screens/main/category_rows.h"
#include "screens/main/main_account_watch.h"
#include "screens/main/main_catalog_loads.h"
#include "screens/main/main_home_feed.h"
#include "screens/main/main_state_context.h"
#include "screens/main/main_tab_navigator.h"
#include "session/service_session.h"

#include <QTimer>

namespace kvio {

namespace {

// Focus keys with this prefix are not places to return to: runStagedLoad() forgets them, and
// restoreFocusAfterStartup() treats them as no focus at all.
const QString kStartupKeyPrefix = QStringLiteral("startup_");

// What a debug line may say of a failure: our own errors print their name
// and fields; any other text loses the secrets the redactor knows.
QString failureText(const std::exception_ptr& error) {
    return redactSecrets(errorText(error));
}

} // namespace

// The context, tabs, loads and account parts are plain references and must outlive this object;
// the home feed is held weakly and may go earlier.
MainStartupRoad::MainStartupRoad(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {}

MainStartupRoad::~MainStartupRoad() = default;

void MainStartupRoad::listenToLifecycle() {
    // The present state is read before connecting, so that the first change is compared with a
    // real earlier state.
    m_lifecycleState = AppLifecycle::instance().state();
    m_lifecycleListener = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                  [this](AppLifecycleState state) { onLifecycleChanged(state); });
}

void MainStartupRoad::dispose() {
    // This ends only the lifecycle listening. Loads already under way go on until their own checks
    // stop them.
    disconnect(m_lifecycleListener);
}

void MainStartupRoad::overlayChanged() {
    if (m_parts.overlayChanged) {
        m_parts.overlayChanged();
    }
}

QCoro::Task<> MainStartupRoad::checkLineAndStart() {
    QPointer self(this);
    MainStateContext& context = m_parts.context;
    // The context must have a line session by now; the pointer is used without a test.
    LineSession& line = *context.lineSession();
    // Set before the restore, so that a status change during it already reaches the account check.
    line.onStatusChanged = [this] {
        if (m_parts.context.isShown()) {
            m_parts.context.runHook(m_parts.context.hooks().checkAccountStatus);
        }
    };
    try {
        const bool ok = m_parts.restoreLine ? co_await m_parts.restoreLine(line) : co_await line.restoreLineSession();
        if (!self || !context.isShown()) {
            co_return;
        }
        // Stored for a failed restore too; applyResumePlan() does nothing while it is false.
        m_lineOk = ok;
        if (!ok) {
            co_return;
        }
        m_parts.account.adoptPlayedLine();
        co_await m_parts.loads.currentCatalogScope();
        if (!self || !context.isShown()) {
            co_return;
        }
        context.runHook(context.hooks().checkAccountStatus);
        // Detached, so start-up does not wait for the account. A line without user info hands over
        // an empty object.
        startDetached(m_parts.account.refreshAccountAndRecheck(line.userInfo.value_or(QJsonObject())));
        context.rebuild();
        // A later line check finds m_started true and leaves the repository and the first load
        // alone. The flag is set only after the start has succeeded, so a start that throws can be
        // tried again.
        if (!m_started) {
            co_await context.catalog()->startCatalogRepository();
            if (!self || !context.isShown()) {
                co_return;
            }
            m_started = true;
            startDetached(loadInitialData());
        }
    } catch (...) {
        debugLog(QStringLiteral("Authentication check error: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<> MainStartupRoad::loadInitialData() {
    QPointer self(this);
    MainCatalog* catalog = m_parts.context.catalog();
    try {
        const CacheFreshness cache = co_await catalog->checkCatalogCache();
        if (!self) {
            co_return;
        }
        if (cache.isFresh()) {
            // Does nothing on a first run, where no overlay is up yet; after retryStartup() one
            // is, and it has to go.
            closeStartupOverlay(QStringLiteral("cache"));
            co_await m_parts.loads.refreshUiFromCatalog();
            if (!self) {
                co_return;
            }
            // Started only once the screen has been filled from the cache, so stored rows don't
            // wait for the refresh.
            startDetached(catalog->refreshInBackground());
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
        // A failed load still shows what the catalogue holds.
        startDetached(m_parts.loads.refreshUiFromCatalog());
    }
    if (!self) {
        co_return;
    }
    // Reached after a failure as well, so the account part hears of the end of the load either
    // way.
    finishInitialLoad();
}

void MainStartupRoad::finishInitialLoad() {
    m_parts.account.afterInitialLoad();
}

QCoro::Task<> MainStartupRoad::loadWithoutCachedCategories() {
    QPointer self(this);
    MainStateContext& context = m_parts.context;
    QPointer<MainHomeFeed> home = m_parts.home;
    if (home) {
        home->setFullLoad(false);
    }
    if (context.isShown()) {
        co_await showStartupOverlay();
        if (!self) {
            co_return;
        }
    }
    // A retry can come through here again; the clock then runs on from the first attempt.
    if (!m_loadClockStarted) {
        m_loadClockStarted = true;
        restartCatalogLoadClock();
    }
    co_await context.catalog()->initLiveDataFromCache();
    if (!self) {
        co_return;
    }
    const QString scope = co_await m_parts.loads.currentCatalogScope();
    if (!self) {
        co_return;
    }
    if (home) {
        home->setScope(scope);
    }
    co_await m_parts.loads.refreshUiFromCatalog();
    // The overlay may have been closed during the loads, by continueStartup() for one, and then
    // there is nothing left to wait for.
    if (!self || !m_overlayShown) {
        co_return;
    }
    // The overlay stays up when the live section is not ready, which leaves its continue, retry
    // and help requests in reach.
    if (context.catalog()->repository()->loadState().value(QStringLiteral("live")) != QLatin1String("ready")) {
        co_return;
    }
    // Without Home rows there is nothing more to wait for.
    QString outcome = home_wait::kUsable;
    if (home) {
        // continueStartup() and retryStartup() end this wait from outside through endWait(). The
        // feed itself judges the outcome, and one that does not satisfy it leaves the overlay to
        // others.
        outcome = co_await home->waitForUsable(scope);
        if (!self || !m_parts.home || !m_parts.home->waitSatisfied(outcome)) {
            co_return;
        }
    }
    // The picture is fetched while the overlay still covers Home. The overlay is tested again
    // because it may have closed during the wait.
    if (m_overlayShown && m_parts.tabs.homeIsStartPage() && context.isShown()) {
        co_await m_parts.loads.prefetchHeroBackdrop();
        if (!self) {
            co_return;
        }
    }
    closeStartupOverlay(outcome);
}

QCoro::Task<> MainStartupRoad::runStagedLoad() {
    // A second call returns at once and does not wait for the one that is running.
    if (m_stagedLoadRunning) {
        co_return;
    }
    QPointer self(this);
    MainStateContext& context = m_parts.context;
    m_stagedLoadRunning = true;
    // Clears the flag on each way out of the coroutine, early returns and exceptions included; a
    // flag left set would block later staged loads. The pointer is weak because the coroutine's
    // frame can outlive this object.
    struct Clear {
        QPointer<MainStartupRoad> road;
        ~Clear() {
            if (road) {
                road->m_stagedLoadRunning = false;
            }
        }
    } clear{self};

    // Read before the overlay appears, as focus may move to it. A key such as "tab_2" is kept for
    // the close; an empty key or one of the overlay's own becomes none.
    std::optional<QString> restoreKey = context.currentFocusKey();
    if (restoreKey && (restoreKey->isEmpty() || restoreKey->startsWith(kStartupKeyPrefix))) {
        restoreKey.reset();
    }
    if (m_parts.home) {
        m_parts.home->setFullLoad(true);
    }
    if (context.isShown()) {
        co_await showStartupOverlay();
        if (!self) {
            co_return;
        }
    }
    const QString scope = co_await m_parts.loads.currentCatalogScope();
    if (!self) {
        co_return;
    }
    if (m_parts.home) {
        m_parts.home->setScope(scope);
    }
    // Not awaited: stored rows can fill the screen behind the overlay while the live section is
    // being prepared.
    startDetached(m_parts.loads.refreshUiFromCatalog());
    MainCatalog* catalog = context.catalog();
    const LivePrep result = co_await catalog->prepareLiveSection();
    // After a failure the overlay is left up, with no toast.
    if (!self || !context.isShown() || result == LivePrep::failed) {
        co_return;
    }
    // Old live data is good enough to close the overlay, but the toast tells that the refresh
    // failed.
    if (result == LivePrep::cached) {
        closeStartupOverlay(QStringLiteral("cache_fallback"), restoreKey);
        context.toast(refreshFailedText(catalog->repository()), KvToastTone::error);
    } else {
        closeStartupOverlay(QStringLiteral("live_ready"), restoreKey);
    }
    // A second pass, because the first one may have run before the live section was prepared.
    co_await m_parts.loads.refreshUiFromCatalog();
    if (!self) {
        co_return;
    }
    if (context.hooks().refreshSelectedLiveCategory && context.isShown()) {
        context.hooks().refreshSelectedLiveCategory();
    }
    // Not after a fallback to the cache, where a refresh has only just failed.
    if (result == LivePrep::ready) {
        startDetached(catalog->refreshInBackground());
    }
}

QCoro::Task<> MainStartupRoad::showStartupOverlay() {
    QPointer self(this);
    std::optional<Playlist> active;
    int stored = 0;
    if (PlaylistStore* store = m_parts.session ? m_parts.session->playlistStore() : nullptr) {
        // The store belongs to the session and can vanish separately during the wait; then no
        // overlay is shown.
        QPointer<PlaylistStore> guardedStore(store);
        try {
            active = co_await store->loadActivePlaylist();
        } catch (...) {
            // A failed read only costs the title its part: no active name here, a count of 0
            // below.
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
    // Reading the playlists takes time, and the screen may have gone meanwhile.
    if (!m_parts.context.isShown()) {
        co_return;
    }
    const QString title = startupOverlayTitle(active ? active->name : QString(), stored);
    m_overlayTitle = title.isEmpty() ? std::nullopt : std::optional<QString>(title);
    m_overlayShown = true;
    overlayChanged();
    m_parts.context.rebuild();
}

void MainStartupRoad::closeStartupOverlay(const QString& reason, std::optional<QString> focusKey) {
    // The first close wins: later ones change neither the recorded reason nor the focus.
    if (!m_parts.context.isShown() || !m_overlayShown) {
        return;
    }
    // Cleared before the listeners are told, so that they and the rebuild see the overlay as
    // closed.
    m_overlayShown = false;
    overlayChanged();
    m_parts.context.rebuild();
    m_lastCloseReason = reason;
    if (m_parts.home) {
        m_parts.home->recordStartupClosed(reason);
    }
    QPointer self(this);
    // Put off to the next turn of the event loop, after the present call has finished. The overlay
    // is tested again because it may have been shown anew by then.
    QTimer::singleShot(0, this, [self, focusKey] {
        if (self && self->m_parts.context.isShown() && !self->m_overlayShown) {
            self->restoreFocusAfterStartup(focusKey);
        }
    });
}

void MainStartupRoad::restoreFocusAfterStartup(const std::optional<QString>& focusKey) {
    MainStateContext& context = m_parts.context;
    const std::optional<QString> current = context.currentFocusKey();
    // Focus that already sits on a control outside the overlay is left where it is.
    if (current && !current->isEmpty() && !current->startsWith(kStartupKeyPrefix)) {
        return;
    }
    const int tab = m_parts.tabs.selectedTabIndex();
    QString key;
    // The remembered key counts only if it is still registered. Otherwise tab 0 with a focusable
    // hero gives "home_hero_open", and tab 3 gives "tab_3".
    if (focusKey && !focusKey->startsWith(kStartupKeyPrefix) && context.hasFocusKey(*focusKey)) {
        key = *focusKey;
    } else if (tab == 0 && m_parts.home && m_parts.home->heroFocusable()) {
        key = QStringLiteral("home_hero_open");
    } else {
        key = QStringLiteral("tab_%1").arg(tab);
    }
    context.focusKey(key);
}

ResumePlan MainStartupRoad::resumePlan() const {
    const bool playing = KeepAwakeService::instance().playbackActive();
    const bool onTop = m_parts.context.routeCurrent();
    MainCatalog* catalog = m_parts.context.catalog();
    if (catalog->liveListsNeedRefresh()) {
        // Old live lists call for the overlay only when the main screen is in front and nothing
        // plays; during playback or under another screen the refresh stays in the background. Old
        // film lists alone never bring up the overlay.
        return playing || !onTop ? ResumePlan::silent : ResumePlan::startup;
    }
    return catalog->vodListsNeedRefresh() ? ResumePlan::silent : ResumePlan::none;
}

void MainStartupRoad::applyResumePlan() {
    // A shown overlay means that a start-up load has not finished its road, so no second one is
    // started over it.
    if (!m_parts.context.isShown() || !m_lineOk || !m_started || m_overlayShown) {
        return;
    }
    switch (resumePlan()) {
    case ResumePlan::startup:
        startDetached(runStagedLoad());
        break;
    case ResumePlan::silent:
        startDetached(m_parts.context.catalog()->refreshCatalogInBackground());
        break;
    case ResumePlan::none:
        break;
    }
}

void MainStartupRoad::onLifecycleChanged(AppLifecycleState state) {
    // The exchange stores the new state even when nothing follows from it, so the next change has
    // the right state before it. Hidden to resumed applies the plan.
    const AppLifecycleState before = std::exchange(m_lifecycleState, state);
    // A window that only got its focus back is no return to the program.
    if (state == AppLifecycleState::resumed &&
        (before == AppLifecycleState::hidden || before == AppLifecycleState::paused)) {
        applyResumePlan();
    }
}

void MainStartupRoad::continueStartup() {
    if (m_parts.home) {
        // Releases a load that waits for Home rows. The close below is still needed, as the staged
        // load does not wait on the feed.
        m_parts.home->endWait(home_wait::kContinue);
    }
    closeStartupOverlay(home_wait::kContinue);
}

void MainStartupRoad::retryStartup() {
    if (m_parts.home) {
        m_parts.home->endWait(home_wait::kRetry);
    }
    // Raised before the listeners are told, so they can tell the renewed overlay from the old one.
    // The overlay stays marked as shown while the load starts again from the cache check.
    ++m_overlayGeneration;
    overlayChanged();
    m_parts.context.rebuild();
    startDetached(loadInitialData());
}

void MainStartupRoad::openStartupHelp() {
    if (m_parts.context.hooks().openHelp) {
        m_parts.context.hooks().openHelp();
    }
}

} // namespace kvio

#include "moc_main_startup_road.cpp"
