/*
 * Loads the Home rows of one catalogue scope and publishes them as a single HomeRows value.
 * refreshHomeRows gathers the sources; refreshShelves restores the saved snapshot first, then runs
 * up to four loaders side by side, and their results pass through applyRowResults to setValue,
 * which emits valueChanged. A change of scope raises m_generation, and loader results from an
 * older generation or scope are dropped. The controller can be deleted while a coroutine is
 * suspended, so code that resumes checks a QPointer before it touches members.
 */
#include "screens/home/home_shelves_controller.h"

#include "catalog/catalog_failure.h"
#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "core/with_timeout.h"
#include "library/playback_progress.h"
#include "library/watch_history_service.h"
#include "lines/playlist_store.h"
#include "net/resolve_types.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kvio {

// Rethrows to sort the failure by type, so error must hold an exception: a null pointer here is
// undefined behaviour. A CatalogFailure brings its own reason, and what no handler knows becomes
// "unknown".
QString homeFailureReason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CatalogFailure& failure) {
        return failure.kind();
    } catch (const HomeRowTimeout&) {
        return QStringLiteral("timeout");
    } catch (const SocketError&) {
        // Our HTTP client's connection, name lookup and TLS failures all are socket errors.
        return QStringLiteral("offline");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// The answer decides whether history entries without a scope are shown. With 0 or 1 playlists they
// are let in, with 2 they are not; a missing store or a failed read counts as at most one, so such
// entries stay visible.
QCoro::Task<bool> hasAtMostOnePlaylist(QPointer<PlaylistStore> playlists) {
    if (!playlists) {
        co_return true;
    }
    try {
        const QList<Playlist> list = co_await playlists->listPlaylists();
        co_return list.size() < 2;
    } catch (...) {
        logDroppedFailure(QStringLiteral("Home: stored playlists"));
        co_return true;
    }
}

QCoro::Task<HomeItems> loadContinueWatching(QPointer<CatalogRepository> repository, QString scope,
                                            bool includeUnscoped) {
    // Not caught here, unlike the progress read: without the history there is nothing to list, so
    // the failure travels up to rowLoop and becomes an error row.
    const HistoryEntries history = co_await WatchHistoryService().loadWatchHistory();
    OrderedJson progress = OrderedJson::object();
    try {
        progress = co_await PlaybackProgressStore().loadPlaybackProgress();
    } catch (...) {
        // An unreadable progress map counts as empty.
        logDroppedFailure(QStringLiteral("Home: playback progress"));
    }
    // Filtering by scope comes before the category lookup, so the catalogue is asked only about
    // entries that stay in the row.
    HistoryEntries entries = historyEntriesOfScope(continueWatchingEntries(history, progress), scope, includeUnscoped);
    fillHistoryCategories(entries, [repository](const QString& section, const QSet<QString>& ids) {
        return repository ? repository->catalogueRowsByIds(section, ids) : std::nullopt;
    });
    HomeItems items;
    for (const OrderedJson& entry : entries) {
        // QJsonDocument parses only an object or an array at the top level. Wrapping the entry
        // under a key makes any value parseable, and the isObject test then drops entries that are
        // not objects.
        const OrderedJson wrapped = OrderedJson::object({{"entry", entry}});
        const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(wrapped.dump())).object();
        if (object.value(QStringLiteral("entry")).isObject()) {
            items.append(object.value(QStringLiteral("entry")).toObject());
        }
    }
    co_return items;
}

namespace {

// Loaders are coroutines of their own with their inputs copied in: a loader
// that outlives its time limit must not hold on to a closure that is gone.
QCoro::Task<HomeShelf> latestRowOf(std::function<QCoro::Task<RowList>()> source, QString kind) {
    const RowList list = co_await source();
    co_return shelfFromItems(co_await latestItemsInWorker(list, kind));
}

QCoro::Task<HomeShelf> continueWatchingRowOf(std::function<QCoro::Task<HomeItems>()> source) {
    const HomeItems entries = co_await source();
    // The limit is applied after filtering, so entries of other scopes don't use up places. A list
    // shorter than the limit is taken whole.
    co_return shelfFromItems(entries.mid(0, HomeShelvesController::kContinueWatchingLimit));
}

QCoro::Task<RowList> catalogueListOf(QPointer<CatalogRepository> repository, bool movies) {
    // A repository that is gone gives an empty list rather than a failure, so the row ends up
    // empty instead of showing an error.
    if (!repository) {
        co_return RowList{};
    }
    co_return co_await (movies ? repository->loadMovieList() : repository->loadSeriesList());
}

// Stands in for loadFeatured when the controller is gone, since the loader must return a task
// either way. rowLoop then drops this shelf at its own check.
QCoro::Task<HomeShelf> noShelf() {
    co_return HomeShelf{};
}

QCoro::Task<> nothingToDo() {
    co_return;
}

} // namespace

HomeShelvesController::HomeShelvesController(QObject* parent, Clock* clock)
    : QObject(parent), m_clock(clock ? clock : &appClock()) {}

HomeShelvesController::~HomeShelvesController() {
    // Whoever awaits whenHomeRowsSettled gets false here instead of staying suspended for good.
    completeSettledWait(false);
}

// The change works on a copy and is published in one step, so listeners never see it half made.
// Unlike applyRowResults, this emits valueChanged even when nothing differs.
void HomeShelvesController::updateHomeRows(const std::function<void(HomeRows&)>& change) {
    HomeRows rows = m_value;
    change(rows);
    setValue(std::move(rows));
}

// The only place that replaces m_value. Every new value is tested against the pending wait first,
// so a waiter is released by whichever row settles last, whether it came from a loader, the
// snapshot or updateHomeRows.
void HomeShelvesController::setValue(HomeRows rows) {
    m_value = std::move(rows);
    if (m_settledWait && !m_settledWait->answer->isDone() &&
        rowsSettledFor(m_settledWait->scope, m_settledWait->requireSeries)) {
        completeSettledWait(true);
    }
    emit valueChanged(m_value);
}

void HomeShelvesController::completeSettledWait(bool answer) {
    if (m_settledWait) {
        m_settledWait->answer->setValue(answer);
        m_settledWait.reset();
    }
}

// Settled means no longer loading; a row with an error or without items counts too. Continue
// watching is not part of the test, so a slow history never holds up a waiter.
bool HomeShelvesController::rowsSettledFor(const QString& scope, bool requireSeries) const {
    return m_value.scope == scope && !m_value.featured.isLoading() && !m_value.movies.isLoading() &&
           (!requireSeries || !m_value.series.isLoading());
}

// There is one wait at a time. A second caller with the same scope and requireSeries shares its
// answer; a caller with other terms ends the old wait with false and starts its own.
QCoro::Task<bool> HomeShelvesController::whenHomeRowsSettled(QString scope, bool requireSeries) {
    if (rowsSettledFor(scope, requireSeries)) {
        co_return true;
    }
    if (m_settledWait && !m_settledWait->answer->isDone()) {
        if (m_settledWait->scope == scope && m_settledWait->requireSeries == requireSeries) {
            const AsyncStatePtr<bool> same = m_settledWait->answer;
            co_return co_await awaitState(same);
        }
        completeSettledWait(false);
    }
    m_settledWait = SettledWait{makeAsyncState<bool>(), scope, requireSeries};
    const AsyncStatePtr<bool> answer = m_settledWait->answer;
    co_return co_await awaitState(answer);
}

void HomeShelvesController::setProviderUnreachable(std::optional<QString> reason) {
    if (reason == m_unreachable) {
        return;
    }
    // Clearing the reason leaves the rows as they are: marks already set stay until other code
    // replaces those rows. Only a new reason touches the current value, and it is published just
    // when a row really changed.
    m_unreachable = std::move(reason);
    if (m_unreachable) {
        HomeRows rows = m_value;
        markRowsStale(rows);
        if (!(rows == m_value)) {
            setValue(std::move(rows));
        }
    }
}

void HomeShelvesController::markRowsStale(HomeRows& rows) const {
    if (!m_unreachable) {
        return;
    }
    for (HomeShelf* shelf : {&rows.featured, &rows.continueWatching, &rows.movies, &rows.series}) {
        // Rows without items have nothing outdated to show and are left alone. A row that is
        // already stale keeps its first reason, so a change from one reason to another doesn't
        // rewrite it.
        if (shelf->hasItems() && !shelf->stale) {
            shelf->stale = true;
            shelf->reason = *m_unreachable;
        }
    }
}

// Takes a partial result: rows left unset in results, or for which mergeShelf gives nothing, keep
// their current content. One call can therefore carry a single row without disturbing the others.
void HomeShelvesController::applyRowResults(const RowResults& results) {
    std::optional<HomeShelf> featured = mergeShelf(results.featured, m_value.featured, true);
    // Fallback items are never replaced by an empty or failed curated answer.
    if (featured && !featured->hasItems() && m_value.featured.hasItems() && !m_value.featuredIsCurated) {
        // Example: three fallback movies are shown and the curated fetch returns nothing. featured
        // is reset, so the three movies stay and featuredIsCurated remains false.
        featured.reset();
    }
    const std::optional<HomeShelf> cw = mergeShelf(results.continueWatching, m_value.continueWatching, false);
    const std::optional<HomeShelf> movies = mergeShelf(results.movies, m_value.movies, false);
    const std::optional<HomeShelf> series = mergeShelf(results.series, m_value.series, false);
    if (!featured && !cw && !movies && !series) {
        return;
    }
    HomeRows next = m_value;
    if (featured) {
        next.featured = *featured;
        // The flag changes only together with the featured row it describes. Setting it for a
        // rejected row would make fallback items pass for curated ones and stop
        // fillFallbackFeatured from renewing them.
        if (results.featuredIsCurated) {
            next.featuredIsCurated = *results.featuredIsCurated;
        }
    }
    if (cw) {
        next.continueWatching = *cw;
    }
    if (movies) {
        next.movies = *movies;
    }
    if (series) {
        next.series = *series;
    }
    // Rows from the caches are what was saved, not what the provider has now.
    markRowsStale(next);
    // Comparing after the stale marks are set avoids a signal, and the work of its listeners, when
    // a refresh brings back what is already shown.
    if (next == m_value) {
        return;
    }
    setValue(std::move(next));
}

// Fills the banner from the movies row when there is no curated content. Fallback items already
// shown don't block it, so a newer movies list renews them; curated items do.
void HomeShelvesController::fillFallbackFeatured(int generation, const QString& scope) {
    if (!isCurrent(generation, scope)) {
        return;
    }
    if ((m_value.featured.hasItems() && m_value.featuredIsCurated) || !m_value.movies.hasItems()) {
        return;
    }
    HomeItems candidates;
    for (const HomeItem& item : m_value.movies.items) {
        const QJsonValue image = item.value(QStringLiteral("image"));
        // Takes the first three movies with a non-empty image, in row order. If the second of five
        // movies has none, the first, third and fourth are chosen.
        if (image.isString() && !image.toString().isEmpty()) {
            candidates.append(item);
            if (candidates.size() == 3) {
                break;
            }
        }
    }
    if (candidates.isEmpty()) {
        return;
    }
    RowResults results;
    results.featured = HomeShelf::readyRow(std::move(candidates));
    results.featuredIsCurated = false;
    applyRowResults(results);
}

// Keeps one loader per name running within a generation. Calls that arrive meanwhile only leave a
// note in m_rerun and wait. Because that is a set, three such calls cause one more run, not three,
// and it uses the loader and handler of the call already running.
QCoro::Task<> HomeShelvesController::runRowLoader(QString name, RowLoader loader, RowHandler handle, Millis limit,
                                                  int generation, QString scope) {
    QPointer self(this);
    const auto running = m_inFlight.constFind(name);
    if (running != m_inFlight.constEnd() && running->generation == m_generation) {
        // The running loader goes once more when it ends.
        m_rerun.insert(name);
        const AsyncStatePtr<void> done = running->done;
        co_await awaitState(done);
        co_return;
    }
    const AsyncStatePtr<void> done = makeAsyncState<void>();
    m_inFlight.insert(name, InFlight{m_generation, done});
    co_await settle<void>([&] { return rowLoop(name, loader, handle, limit, generation, scope); });
    // After a change of scope the name may belong to a newer run, so the entry is removed only if
    // it still holds this run's state. It goes before done is set: a waiter that resumes and asks
    // again then starts a new run instead of joining a finished one.
    if (self && m_inFlight.value(name).done == done) {
        m_inFlight.remove(name);
    }
    // done is held by this coroutine rather than by the controller, so waiters are released even
    // when the controller was deleted.
    done->setValue();
}

QCoro::Task<> HomeShelvesController::rowLoop(QString name, RowLoader loader, RowHandler handle, Millis limit,
                                             int generation, QString scope) {
    QPointer self(this);
    do {
        // Cleared before loading, so a request that comes in during this pass is still noted when
        // the loop condition is tested.
        m_rerun.remove(name);
        HomeShelf row;
        try {
            row = co_await withTimeout<HomeShelf>(
                loader(), limit, [] { return std::make_exception_ptr(HomeRowTimeout()); }, *m_clock);
        } catch (...) {
            // A failure or a timeout becomes an ordinary row, so it takes the same path through
            // handle as a success.
            row = HomeShelf::errorRow(homeFailureReason(std::current_exception()));
        }
        if (!self || !isCurrent(generation, scope)) {
            co_return;
        }
        handle(row);
        // The handler publishes rows, and a listener may delete the controller in response; the
        // loop condition reads members, so the check is repeated.
        if (!self) {
            co_return;
        }
    } while (m_rerun.contains(name) && isCurrent(generation, scope));
}

// Works in two stages: stored curated rows are published directly to fill an empty banner early,
// and the fetched ones are returned for the row's handler to apply.
QCoro::Task<HomeShelf> HomeShelvesController::loadFeatured(HomeFeedSources sources, int generation, QString scope) {
    QPointer self(this);
    if (!m_value.featured.hasItems() && sources.curatedStored) {
        std::optional<CuratedMatch> stored;
        try {
            stored = co_await sources.curatedStored();
        } catch (...) {
            // The service fetch below still runs.
            logDroppedFailure(QStringLiteral("Home: stored curated rows"));
        }
        if (!self) {
            co_return HomeShelf{};
        }
        HomeItems items = stored ? flattenCuratedRows(*stored) : HomeItems{};
        // Things may have changed during the read. Fallback movies that arrived meanwhile are
        // replaced by the stored rows, but curated items are not.
        if (!items.isEmpty() && isCurrent(generation, scope) &&
            !(m_value.featured.hasItems() && m_value.featuredIsCurated)) {
            RowResults results;
            results.featured = HomeShelf::readyRow(std::move(items));
            results.featuredIsCurated = true;
            applyRowResults(results);
        }
    }
    if (!sources.curatedFetch) {
        co_return shelfFromItems({});
    }
    // This limit runs inside the one rowLoop puts around the whole loader, which also covers the
    // stored read above.
    const CuratedMatch fetched = co_await withTimeout<CuratedMatch>(
        sources.curatedFetch(), kCuratedFetchLimit, [] { return std::make_exception_ptr(HomeRowTimeout()); },
        *m_clock);
    co_return shelfFromItems(flattenCuratedRows(fetched));
}

QCoro::Task<> HomeShelvesController::refreshShelves(QString scope, HomeFeedSources sources,
                                                    bool includeContinueWatching) {
    QPointer self(this);
    if (m_value.scope != scope) {
        // A wait for the old scope can't be met any more and ends with false. One already
        // registered for the new scope is kept and can be met by the rows loaded below.
        if (m_settledWait && m_settledWait->scope != scope) {
            completeSettledWait(false);
        }
        // Loaders of the old scope are not cancelled; they run on and fail isCurrent when they
        // return. Clearing both containers lets the new scope start loaders under the same names
        // at once.
        ++m_generation;
        m_inFlight.clear();
        m_rerun.clear();
        HomeRows fresh;
        fresh.scope = scope;
        setValue(std::move(fresh));
    }
    const int gen = m_generation;
    if (!m_restoredScopes.contains(scope)) {
        // Noted before the await, so an overlapping refresh of the same scope doesn't read the
        // snapshot a second time.
        m_restoredScopes.insert(scope);
        co_await restoreHomeSnapshot(scope, gen);
        if (!self) {
            co_return;
        }
    }
    if (!isCurrent(gen, scope)) {
        co_return;
    }
    const auto save = [self, scope] {
        if (self && self->m_value.scope == scope) {
            startQuietly(self->saveHomeSnapshotChained(scope));
        }
    };
    // Wraps a handler so that its body, which uses self without a check, runs only while the
    // controller exists.
    const auto guard = [self](auto step) {
        return [self, step](HomeShelf row) {
            if (self) {
                step(std::move(row));
            }
        };
    };
    // A QCoro task starts running when it is created, not when it is awaited. All loaders are
    // therefore under way before the first co_await below, and the order of awaiting doesn't delay
    // any row.
    QCoro::Task<> movies = runRowLoader(
        QStringLiteral("movies"),
        [source = sources.movies] { return latestRowOf(source, QStringLiteral("movie")); },
        guard([self, gen, scope, save](HomeShelf row) {
            RowResults results;
            results.movies = std::move(row);
            self->applyRowResults(results);
            // Must follow applyRowResults, because the fallback is picked from m_value.movies
            // rather than from the row passed in.
            self->fillFallbackFeatured(gen, scope);
            save();
        }),
        kListLimit, gen, scope);
    QCoro::Task<> series = runRowLoader(
        QStringLiteral("series"),
        [source = sources.series] { return latestRowOf(source, QStringLiteral("series")); },
        guard([self, save](HomeShelf row) {
            RowResults results;
            results.series = std::move(row);
            self->applyRowResults(results);
            save();
        }),
        kListLimit, gen, scope);
    std::optional<QCoro::Task<>> history;
    if (includeContinueWatching) {
        history = runRowLoader(
            QStringLiteral("history"),
            [source = sources.continueWatching] { return continueWatchingRowOf(source); },
            guard([self](HomeShelf row) {
                RowResults results;
                results.continueWatching = std::move(row);
                self->applyRowResults(results);
            }),
            kRowLimit, gen, scope);
    } else if (isCurrent(gen, scope)) {
        // With the setting off, the row gets an empty result, so that it doesn't stay in its
        // loading state.
        RowResults results;
        results.continueWatching = shelfFromItems({});
        applyRowResults(results);
    }
    QCoro::Task<> featured = runRowLoader(
        QStringLiteral("featured"),
        [self, sources, gen, scope] { return self ? self->loadFeatured(sources, gen, scope) : noShelf(); },
        guard([self](HomeShelf row) {
            RowResults results;
            // An empty or failed answer leaves the flag unset, so the current one stays valid for
            // whatever applyRowResults keeps on the banner.
            const bool curated = row.hasItems();
            results.featured = std::move(row);
            if (curated) {
                results.featuredIsCurated = true;
            }
            self->applyRowResults(results);
        }),
        kRowLimit, gen, scope);
    co_await std::move(movies);
    co_await std::move(series);
    if (history) {
        co_await std::move(*history);
    }
    co_await std::move(featured);
    if (!self) {
        co_return;
    }
    fillFallbackFeatured(gen, scope);
    if (isCurrent(gen, scope)) {
        // The history and featured handlers don't save by themselves; this last save picks up
        // their rows and the fallback.
        co_await saveHomeSnapshotChained(scope);
    }
}

// The sources copy what they need and hold the repository weakly. None of them refers to host, so
// they may still run after this call has returned.
HomeFeedSources HomeShelvesController::feedSourcesFor(HomeFeedHost& host, QString scope, bool forceCurated,
                                                      bool includeUnscopedHistory) {
    QPointer<CatalogRepository> repository = host.homeRepository();
    const CuratedHomeLinks links = host.curatedHomeLinks();
    HomeFeedSources sources;
    sources.movies = [repository] { return catalogueListOf(repository, true); };
    sources.series = [repository] { return catalogueListOf(repository, false); };
    sources.curatedFetch = [repository, links, forceCurated]() {
        return loadCuratedRows(repository, links, forceCurated);
    };
    sources.curatedStored = [repository, links]() { return loadStoredCuratedRows(repository, links); };
    sources.continueWatching = [repository, scope, includeUnscopedHistory]() {
        return loadContinueWatching(repository, scope, includeUnscopedHistory);
    };
    return sources;
}

QCoro::Task<> HomeShelvesController::refreshHomeRows(HomeFeedHost* host, bool forceCurated) {
    QPointer self(this);
    try {
        const QString scope = host->homeFeedScope();
        const bool atMostOne = co_await hasAtMostOnePlaylist(host->curatedHomeLinks().playlists);
        if (!self) {
            co_return;
        }
        // Only a stored false turns the row off; a missing setting or a value of another type
        // leaves it on.
        const bool includeContinueWatching =
            SettingsStore::instance().readSetting(QStringLiteral("continue_watching")) != QJsonValue(false);
        co_await refreshShelves(scope, feedSourcesFor(*host, scope, forceCurated, atMostOne), includeContinueWatching);
    } catch (...) {
        debugLog(QStringLiteral("Error updating Home: ") + errorTypeName(std::current_exception()));
    }
    // Reached after a failure as well, so the host learns that the refresh has ended either way.
    if (self) {
        host->homeRowsRefreshed();
    }
}

QCoro::Task<> HomeShelvesController::restoreHomeSnapshot(QString scope, int generation) {
    QPointer self(this);
    if (scope.isEmpty()) {
        co_return;
    }
    const std::optional<QJsonObject> content = co_await m_snapshots.readHomeSnapshotInWorker(scope);
    // Content whose "v" is anything but 1 is ignored, and the rows then wait for their loaders.
    if (!self || !content || content->value(QStringLiteral("v")) != QJsonValue(1) || !isCurrent(generation, scope)) {
        co_return;
    }
    const ParentalStore& parental = ParentalStore::instance();
    const QString lockScope = catalogScope();
    HomeRows next = m_value;
    bool replaced = false;
    bool featuredReplaced = false;
    const auto restore = [&](const char* key, HomeShelf& row) {
        const QJsonValue value = content->value(QLatin1String(key));
        HomeItems kept;
        for (const QJsonValue& element : value.toArray()) {
            // Locks are checked again on reading, since they may have changed after the snapshot
            // was written. If 2 of 10 saved movies are locked now, 8 are shown; if all are, the
            // row goes on loading.
            if (element.isObject() && isAllowedByParentalLocks(element.toObject(), parental, lockScope)) {
                kept.append(element.toObject());
            }
        }
        // Only a row still loading is filled, so saved items never cover a result that arrived
        // while the file was being read.
        if (row.isLoading() && !kept.isEmpty()) {
            row = HomeShelf::readyRow(std::move(kept));
            replaced = true;
            return true;
        }
        return false;
    };
    featuredReplaced = restore("featured", next.featured);
    restore("cw", next.continueWatching);
    restore("movies", next.movies);
    restore("series", next.series);
    if (!replaced) {
        co_return;
    }
    if (featuredReplaced) {
        next.featuredIsCurated = content->value(QStringLiteral("curated")) == QJsonValue(true);
    }
    markRowsStale(next);
    // All restored rows are published together, so listeners get one signal instead of four.
    setValue(std::move(next));
}

QCoro::Task<> HomeShelvesController::saveHomeSnapshotChained(QString scope) {
    QPointer self(this);
    // The controller is checked when the queued step starts, not when it is queued, because it may
    // be deleted while earlier saves are still ahead.
    co_await m_saveChain.enqueue<void>([self, scope] { return self ? self->saveHomeSnapshotNow(scope) : nothingToDo(); });
}

QCoro::Task<> HomeShelvesController::saveHomeSnapshotNow(QString scope) {
    QPointer self(this);
    // The scope may have changed while this save waited its turn; writing then would file the new
    // scope's rows under the old one.
    if (scope.isEmpty() || m_value.scope != scope) {
        co_return;
    }
    const QJsonObject content = homeSnapshotContent(m_value, ParentalStore::instance(), catalogScope());
    const QString signature = homeSnapshotSignature(scope, content);
    if (signature == m_lastSavedSignature) {
        co_return;
    }
    // Set before the write, so a save with the same content is skipped even while this one is in
    // progress. If movies and then series bring nothing new, neither causes a write.
    m_lastSavedSignature = signature;
    try {
        co_await m_snapshots.writeHomeSnapshot(scope, content);
    } catch (...) {
        // The previous file stays; the next save writes again.
        logDroppedFailure(QStringLiteral("Home snapshot write"));
        // Forgetting the signature is what lets the same content be tried again. A signature set
        // by a later save is left alone.
        if (self && m_lastSavedSignature == signature) {
            m_lastSavedSignature.reset();
        }
    }
}

} // namespace kvio

#include "moc_home_shelves_controller.cpp"
