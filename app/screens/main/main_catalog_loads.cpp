/*
 * Turns catalogue signals and user requests into new content on the main screen. A change signal
 * leads to refreshUiFromCatalog, which reads the three category lists, hands them over together
 * and then restarts the Home rows; the manual refresh takes the same path once the repository
 * reports success. Hero details are cut down from the provider's answer to a small map, from which
 * the backdrop prefetch takes its address. The coroutines hold a guarded pointer to this object
 * and test it after a wait before touching members again.
 */
#include "screens/main/main_catalog_loads.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/refresh_failure_text.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "core/with_timeout.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "lines/session_catalog_line.h"
#include "screens/main/category_rows.h"
#include "screens/main/main_category_content.h"
#include "screens/main/main_home_feed.h"
#include "screens/main/main_nav.h"
#include "screens/main/main_state_context.h"
#include "session/service_session.h"

#include <QJsonArray>
#include <QJsonObject>

namespace kvio {

namespace {

// What a debug line may say of a failure: our own errors print their name
// and fields; any other text loses the secrets the redactor knows.
QString failureText(const std::exception_ptr& error) {
    return redactSecrets(errorText(error));
}

// Marks a step that ran past its time limit. It is thrown into the waiting coroutine and ends in
// the same catch as other failures.
class StepTimeout : public std::runtime_error {
public:
    StepTimeout() : std::runtime_error("StepTimeout") {}
};

} // namespace

MainCatalogLoads::MainCatalogLoads(MainStateContext& context, MainCategoryContent& content, MainHomeFeed* home,
                                   ServiceSession* session, QObject* parent)
    : QObject(parent), m_context(context), m_content(content), m_home(home), m_session(session) {}

MainCatalogLoads::~MainCatalogLoads() = default;

void MainCatalogLoads::listenToCatalog(CatalogRepository& repository) {
    m_progressListener = connect(&repository, &CatalogRepository::loadProgress, this,
                                 [this](const QVariantMap& event) { onCatalogProgress(event); });
    m_dataLoadedListener = connect(&repository, &CatalogRepository::catalogChanged, this,
                                   [this](bool changed) { onCatalogChanged(changed); });
}

// Stops new signals only. A refresh already started carries on until its next test of the object
// or of isShown.
void MainCatalogLoads::dispose() {
    disconnect(m_progressListener);
    disconnect(m_dataLoadedListener);
}

// Empty as well when there is no catalogue or no repository yet. The age is measured against the
// context's clock, not the system's.
QString MainCatalogLoads::lastRefreshText() const {
    MainCatalog* catalog = m_context.catalog();
    CatalogRepository* repository = catalog ? catalog->repository() : nullptr;
    const std::optional<QDateTime> fetched = repository ? repository->lastLiveStreamsFetchTime() : std::nullopt;
    return fetched ? formatTimeAgo(*fetched, m_context.clock()->now()) : QString();
}

void MainCatalogLoads::onCatalogChanged(bool changed) {
    if (changed && m_context.isShown()) {
        debugLog(QStringLiteral("Data loaded event received, refreshing UI..."));
        startDetached(refreshUiFromCatalog());
    }
}

void MainCatalogLoads::onCatalogProgress(const QVariantMap& event) {
    if (!m_context.isShown()) {
        return;
    }
    // Raised before the rebuild, so that a body comparing ticks during the rebuild already sees
    // the new value.
    ++m_progressTick;
    m_context.rebuild();
    debugLog(QStringLiteral("Loading progress: %1% - %2")
                 .arg(event.value(QStringLiteral("percentage")).toString(),
                      event.value(QStringLiteral("message")).toString()));
}

// The lists are loaded one after another and applied only when all three are there. If the series
// load throws, the live and vod lists just read are dropped too, and the screen keeps what it
// showed. Failures end here in the log, so a caller that awaits this cannot tell that it failed.
QCoro::Task<> MainCatalogLoads::refreshUiFromCatalog() {
    QPointer self(this);
    MainCatalog* catalog = m_context.catalog();
    try {
        RowList live = co_await catalog->loadLiveCategories();
        // The object may have been destroyed during the wait. The locals live in the coroutine's
        // frame, but the context and content references may not be touched any more.
        if (!self) {
            co_return;
        }
        RowList vod = co_await catalog->loadVodCategories();
        if (!self) {
            co_return;
        }
        RowList series = co_await catalog->loadSeriesCategories();
        if (!self || !m_context.isShown()) {
            co_return;
        }
        m_content.applyCategoryLists(std::move(live), std::move(vod), std::move(series));
        startHomeRowsRefresh();
    } catch (...) {
        if (self) {
            debugLog(QStringLiteral("Error refreshing UI: ") + failureText(std::current_exception()));
        }
    }
}

// The Home feed is held by a guarded pointer, so this does nothing without Home rows or after the
// feed has been destroyed.
void MainCatalogLoads::startHomeRowsRefresh() {
    if (m_home) {
        m_home->refreshRows();
    }
}

// A scope that is already set is returned as it is, without comparing it with the line. Only an
// empty one is worked out from the line's address and user name, with a null store when there is
// no session.
QCoro::Task<QString> MainCatalogLoads::currentCatalogScope() {
    const QString scope = catalogScope();
    if (!scope.isEmpty()) {
        co_return scope;
    }
    LineSession* line = m_context.lineSession();
    PlaylistStore* store = m_session ? m_session->playlistStore() : nullptr;
    co_return co_await setCatalogScope(store, line->serverUrl, line->username);
}

QCoro::Task<bool> MainCatalogLoads::refreshContentManually() {
    if (!m_context.isShown() || m_refreshRunning) {
        co_return false;
    }
    QPointer self(this);
    // Set before the first wait, so a second request arriving during the refresh is turned away at
    // the top. Each way out with the object still alive must pass the reset at the end, or no
    // later manual refresh could run.
    m_refreshRunning = true;
    m_context.toast(translate(u"refresh.running"), KvToastTone::info);
    bool ok = false;
    try {
        ok = co_await m_context.catalog()->refreshCatalogManually();
        if (!self) {
            co_return false;
        }
        // The new lists are shown before the success message appears. Because that step swallows
        // its own failures, ok stays true even if the lists could not be read again.
        if (ok && m_context.isShown()) {
            co_await refreshUiFromCatalog();
            if (!self) {
                co_return false;
            }
        }
        if (ok) {
            m_context.toast(translate(u"refresh.done"), KvToastTone::success);
        } else {
            m_context.toast(refreshFailedText(m_context.catalog()->repository()), KvToastTone::error);
        }
    } catch (...) {
        // With the object gone there is neither a flag to clear nor a context to show a message
        // in, so the coroutine only returns.
        if (!self) {
            co_return false;
        }
        ok = false;
        debugLog(QStringLiteral("Manual refresh error: ") + failureText(std::current_exception()));
        m_context.toast(refreshFailedText(m_context.catalog()->repository()), KvToastTone::error);
    }
    m_refreshRunning = false;
    co_return ok;
}

// Unlike the list refresh, this does not catch: a failing fetch throws to the caller. No value
// means that the item has no id or that the answer has no "info" object.
QCoro::Task<std::optional<QVariantMap>> MainCatalogLoads::loadHeroDetails(QVariantMap item) {
    QPointer self(this);
    // The first non-empty id wins, in the order id, stream_id, series_id. An item with only
    // series_id 42 and type "series" asks for series 42; without that type, the same 42 would be
    // requested as a movie.
    QString id = rowText(item, "id");
    if (id.isEmpty()) {
        id = rowText(item, "stream_id");
    }
    if (id.isEmpty()) {
        id = rowText(item, "series_id");
    }
    if (id.isEmpty()) {
        co_return std::nullopt;
    }
    const bool series = rowText(item, "type") == QLatin1String("series");
    MainCatalog* catalog = m_context.catalog();
    const QJsonObject details = series ? co_await catalog->fetchSeriesInfo(id) : co_await catalog->fetchMovieInfo(id);
    if (!self) {
        co_return std::nullopt;
    }
    const QJsonValue infoValue = details.value(QLatin1String("info"));
    if (!infoValue.isObject()) {
        co_return std::nullopt;
    }
    const QJsonObject info = infoValue.toObject();
    // The second key is used only if the first is missing or null. With "plot" null and
    // "description" set to "A heist" the plot is "A heist", whereas an empty "plot" string counts
    // as present and stays empty.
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
    // The backdrop may be a string or a list whose first entry is taken: ["a.jpg", "b.jpg"] gives
    // "a.jpg". An empty list, a first entry that is not a string or a missing value gives a null
    // variant, so the key is present in every answer.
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

QCoro::Task<> MainCatalogLoads::prefetchHeroBackdrop() {
    QPointer self(this);
    const std::optional<QVariantMap> featured = m_home ? m_home->firstFeaturedItem() : std::nullopt;
    if (!featured || !m_context.isShown()) {
        co_return;
    }
    // Copied, together with the clock reference below, before the first wait, so the later steps
    // do not depend on the Home feed still having this item.
    const QVariantMap item = *featured;
    Clock& clock = *m_context.clock();
    try {
        QString backdrop = rowText(item, "backdrop");
        // Details are requested only if the item carries no web address of its own. A relative
        // path or an empty text does not count as one.
        if (!backdrop.startsWith(QLatin1String("http"))) {
            // Each of the two steps has its own limit of 3000 ms, so the prefetch can wait for
            // about six seconds in total. Running out of time throws StepTimeout and skips the
            // rest.
            const auto details = co_await withTimeout<std::optional<QVariantMap>>(
                loadHeroDetails(item), kHeroLimit, [] { return std::make_exception_ptr(StepTimeout()); }, clock);
            if (!self) {
                co_return;
            }
            backdrop = details ? rowText(*details, "backdrop") : QString();
        }
        const auto& precache = m_context.hooks().precacheArtwork;
        // Tested again because the details may have brought no usable address, and the screen may
        // have closed during the wait. An unset hook simply means no artwork is fetched ahead.
        if (backdrop.startsWith(QLatin1String("http")) && m_context.isShown() && precache) {
            co_await withTimeout<void>(
                precache(backdrop), kHeroLimit, [] { return std::make_exception_ptr(StepTimeout()); }, clock);
        }
    } catch (...) {
        // The backdrop is a nicety: without it the banner shows its own fallback.
        logDroppedFailure(QStringLiteral("Featured backdrop prefetch"));
    }
}

} // namespace kvio

#include "moc_main_catalog_loads.cpp"
