/*
 * Drives one series page from open() to close(): it shows the list item or a stale cached answer
 * first, replaces it with newer data and keeps the user's place. Answers pass through
 * prepareSeriesInfo, in a worker when they list many episodes; applyPreparedSeriesInfo stores the
 * result and changed() tells the screen. Two counters order overlapping coroutines:
 * m_refreshGeneration lets the newest refresh win, and m_loadGeneration makes a load give way to a
 * refresh applied meanwhile. After a co_await, the QPointer and isShown() must be checked before
 * members are used, since the screen may have closed or been deleted.
 */
#include "screens/vod/series_detail_state.h"

#include "catalog/catalog_repository.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "core/worker_task.h"
#include "library/favorites_manager.h"
#include "screens/vod/episode_queue.h"
#include "screens/vod/movie_detail_state.h"
#include "screens/vod/season_episodes.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/toast.h"

#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

namespace kvio {

std::optional<QString> repairedFocusKey(const std::optional<QString>& lastKey, int seasonCount, int seasonIndex,
                                        int episodeCount) {
    if (!lastKey) {
        return std::nullopt;
    }
    const QString& key = *lastKey;
    // A refresh that succeeds clears m_refreshFailed, and the retry button goes with that failure,
    // so the focus needs another place.
    if (key == u"series_refresh_retry") {
        return QStringLiteral("series_watch_btn");
    }
    if (key.startsWith(QLatin1StringView("season_"))) {
        if (seasonCount > 0 && key != seasonKey(seasonIndex)) {
            return seasonKey(seasonIndex);
        }
        return std::nullopt;
    }
    if (key.startsWith(QLatin1StringView("episode_"))) {
        bool ok = false;
        // The number follows the eight characters of "episode_". One that can't be read counts as
        // 0, which exists whenever there are episodes, so the focus then stays.
        int number = key.mid(8).toInt(&ok);
        if (!ok) {
            number = 0;
        }
        if (episodeCount > 0) {
            // With 6 episodes, episode_4 still exists and the focus stays, while episode_9 moves
            // to the last one, index 5.
            return number < episodeCount ? std::nullopt : std::optional<QString>(episodeKey(episodeCount - 1));
        }
        return seasonCount > 0 ? seasonKey(seasonIndex) : QStringLiteral("series_watch_btn");
    }
    return std::nullopt;
}

// host becomes the QObject parent, so this object is deleted with the screen. m_catalog and
// m_favorites read m_args because args has been moved from by then, which relies on m_args being
// declared before them.
SeriesDetailState::SeriesDetailState(SeriesDetailArgs args, DetailOpeners openers, QWidget* host)
    : QObject(host), m_args(std::move(args)), m_openers(std::move(openers)), m_host(host), m_catalog(m_args.catalog),
      m_favorites(m_args.favorites) {}

SeriesDetailState::~SeriesDetailState() = default;

// Works once: a second call returns at the guard, also after close(). m_opened is set before the
// tasks start because isShown() gates their updates.
void SeriesDetailState::open() {
    if (m_opened) {
        return;
    }
    m_opened = true;
    m_favorited = false;
    startDetached(loadSeriesInfo());
    startDetached(loadSeriesFavoriteState());
    if (m_favorites) {
        connect(m_favorites, &FavoritesManager::changeCountChanged, this,
                [this] { startDetached(loadSeriesFavoriteState()); });
    }
    if (m_catalog) {
        connect(m_catalog, &CatalogRepository::catalogChanged, this, [this] { onSeriesCatalogChanged(); });
    }
}

// Coroutines under way aren't cancelled; they find isShown() false at their next check and stop.
// The disconnects keep later changes from starting new ones.
void SeriesDetailState::close() {
    m_closed = true;
    if (m_favorites) {
        disconnect(m_favorites, nullptr, this, nullptr);
    }
    if (m_catalog) {
        disconnect(m_catalog, nullptr, this, nullptr);
    }
}

SeriesMaps SeriesDetailState::maps() const {
    return SeriesMaps{m_info, m_args.item, m_seasons, m_selectedSeason};
}

QString SeriesDetailState::trailerId() const {
    if (!m_info) {
        return {};
    }
    const QVariant trailer = m_info->value(QStringLiteral("youtube_trailer"));
    return trailer.typeId() == QMetaType::QString ? trailer.toString() : QString();
}

QCoro::Task<> SeriesDetailState::loadSeriesInfo() {
    QPointer self(this);
    if (m_catalog) {
        const std::optional<QJsonObject> cached = cachedSeriesInfo(*m_catalog, m_args.seriesId);
        // A stale cached answer is shown and then refreshed. One that isn't stale, like a missing
        // one, takes the path below, which starts from the item and calls fetchActionOutcome.
        if (cached && isSeriesInfoStale(*m_catalog, m_args.seriesId)) {
            const bool large = countListedEpisodes(*cached) > kSeriesWorkerEpisodes;
            if (large) {
                // The item stands in while the worker prepares the cached answer.
                applySeriesInfo(m_args.item, false);
            } else {
                m_hasAnswer = applySeriesInfo(cached->toVariantMap(), false);
            }
            if (isShown()) {
                m_loading = false;
                m_loadFailed = false;
                // A large answer leaves the seasons area waiting, as only the item has been
                // applied so far. The flags are set before changed() goes out, which is why the
                // calls above pass notify as false.
                m_seasonsPending = large;
                emit changed();
            }
            if (large) {
                const int generation = m_loadGeneration;
                std::optional<PreparedSeriesInfo> prepared = co_await prepareAnswer(*cached);
                if (!self || !prepared || !isShown()) {
                    co_return;
                }
                // A refresh started by a catalogue change may have been applied during the wait
                // and raised m_loadGeneration. The older cached answer is then dropped, and the
                // refresh below still runs.
                if (m_loadGeneration == generation) {
                    m_seasonsPending = false;
                    m_hasAnswer = true;
                    applyPreparedSeriesInfo(std::move(*prepared));
                }
            }
            co_await refreshSeriesDetails();
            co_return;
        }
    }
    applySeriesInfo(m_args.item, false);
    if (isShown()) {
        m_loading = false;
        m_loadFailed = false;
        m_seasonsPending = bool(m_catalog);
        emit changed();
    }
    if (!m_catalog) {
        co_return;
    }
    const int generation = m_loadGeneration;
    ActionAnswer outcome;
    try {
        outcome = co_await m_catalog->fetchActionOutcome(QStringLiteral("get_series_info"),
                                                         {{QStringLiteral("series_id"), m_args.seriesId}}, true);
    } catch (const std::exception&) {
        logDroppedFailure(QStringLiteral("Series details"));
        outcome.failure = CatalogFailure(QStringLiteral("unknown"));
    }
    if (!self || !isShown() || m_loadGeneration != generation) {
        co_return;
    }
    if (outcome.failure) {
        // The fallback of a failed request is no answer: nothing is claimed
        // about the episodes, and the notice offers a retry.
        m_loading = false;
        m_seasonsPending = false;
        m_refreshFailed = true;
        emit changed();
        co_return;
    }
    // A list or another non-object goes on as an empty object and not as a failure, so
    // m_refreshFailed is left alone.
    const QJsonObject answer = !outcome.answer.isList() && outcome.answer.value.isObject()
                                   ? outcome.answer.value.toObject()
                                   : QJsonObject();
    std::optional<PreparedSeriesInfo> prepared = co_await prepareAnswer(answer);
    // A refresh applied while the answer was prepared is newer.
    if (!self || !prepared || !isShown() || m_loadGeneration != generation) {
        co_return;
    }
    m_seasonsPending = false;
    m_hasAnswer = true;
    applyPreparedSeriesInfo(std::move(*prepared));
}

// Prepares on the calling thread. Nothing is stored before that has succeeded, so after an
// exception the data applied earlier stays in place.
bool SeriesDetailState::applySeriesInfo(const QVariantMap& answer, bool notify) {
    PreparedSeriesInfo prepared;
    try {
        prepared = prepareSeriesInfo(answer);
    } catch (const std::exception&) {
        logDroppedFailure(QStringLiteral("Series details unusable"));
        if (isShown()) {
            m_loading = false;
            m_loadFailed = true;
            m_errorText = translate(u"detail.series_failed");
            emit changed();
        }
        return false;
    }
    return applyPreparedSeriesInfo(std::move(prepared), notify);
}

bool SeriesDetailState::applyPreparedSeriesInfo(PreparedSeriesInfo prepared, bool notify) {
    if (m_closed) {
        return false;
    }
    debugLog(seriesInfoSummary(prepared.normalised, prepared.seasons));
    // m_info is made from the normalised map before the next line moves that map away; the two
    // can't be swapped.
    m_info = seriesInfoMapOf(prepared.normalised);
    m_seriesData = std::move(prepared.normalised);
    m_episodesBySeason = std::move(prepared.groups);
    m_seasons = std::move(prepared.seasons);
    // Keeps the index valid for the new list: index 4 with 3 seasons becomes 0, and so does any
    // index with an empty list. The episode index belonged to the old season and restarts too.
    if (m_selectedSeason >= m_seasons.size()) {
        m_selectedSeason = 0;
        m_selectedEpisode = 0;
    }
    m_loading = false;
    if (notify && isShown()) {
        emit changed();
    }
    return true;
}

// answer is taken by value so that the coroutine owns it while suspended. Up to
// kSeriesWorkerEpisodes episodes are prepared without a worker, and that path doesn't return none.
QCoro::Task<std::optional<PreparedSeriesInfo>> SeriesDetailState::prepareAnswer(QJsonObject answer) {
    QPointer self(this);
    if (countListedEpisodes(answer) <= kSeriesWorkerEpisodes) {
        co_return prepareSeriesInfo(answer.toVariantMap());
    }
    // The worker gets the moved answer and no pointer to this object, so the screen may be deleted
    // while it runs.
    PreparedSeriesInfo prepared =
        co_await runInWorker([answer = std::move(answer)] { return prepareSeriesInfo(answer.toVariantMap()); });
    if (!self || m_closed) {
        co_return std::nullopt;
    }
    co_return prepared;
}

QCoro::Task<> SeriesDetailState::refreshSeriesDetails() {
    QPointer self(this);
    if (!m_catalog) {
        co_return;
    }
    // Starting a refresh outdates those before it: if the first still waits when the second raises
    // the counter to 2, the first leaves at its next check, with neither data nor a failure
    // notice.
    const int generation = ++m_refreshGeneration;
    std::optional<QJsonObject> result;
    try {
        result = co_await m_catalog->refreshSeriesInfo(m_args.seriesId);
    } catch (...) {
        logDroppedFailure(QStringLiteral("Series refresh"));
        if (!self || !isShown() || generation != m_refreshGeneration) {
            co_return;
        }
        m_refreshFailed = true;
        m_loading = false;
        m_seasonsPending = false;
        emit changed();
        co_return;
    }
    // No result leaves the page and its flags as they are, whereas an exception above sets
    // m_refreshFailed.
    if (!self || !isShown() || generation != m_refreshGeneration || !result) {
        co_return;
    }
    std::optional<PreparedSeriesInfo> prepared = co_await prepareAnswer(*result);
    if (!self || !prepared || !isShown() || generation != m_refreshGeneration) {
        co_return;
    }
    applyRefreshedPrepared(std::move(*prepared));
}

void SeriesDetailState::applyRefreshedSeriesInfo(const QVariantMap& answer) {
    applyRefreshedPrepared(prepareSeriesInfo(answer));
}

// Swaps in the new data, then looks for the user's season and episode in it, as seasons may have
// come, gone or moved. The old season, episode and focus key are copied first because applying
// replaces m_seasons and can reset both indexes.
void SeriesDetailState::applyRefreshedPrepared(PreparedSeriesInfo prepared) {
    const std::optional<QVariantMap> oldSeason =
        m_selectedSeason >= 0 && m_selectedSeason < m_seasons.size()
            ? std::optional(m_seasons.at(m_selectedSeason).toMap())
            : std::nullopt;
    const int oldEpisode = m_selectedEpisode;
    const std::optional<QString> lastKey = focusRegistry().lastFocusedKey();
    // Raised before applying, so that a load still waiting drops its older answer.
    ++m_loadGeneration;
    if (!applyPreparedSeriesInfo(std::move(prepared), false) || !isShown()) {
        return;
    }
    m_hasAnswer = true;
    const int count = int(m_seasons.size());
    int season = -1;
    if (oldSeason) {
        // The key finds a season that has moved: if another is inserted before index 1, the
        // selection follows to index 2.
        const QString key = oldSeason->value(QStringLiteral("key")).toString();
        for (int i = 0; i < count && season < 0; ++i) {
            if (m_seasons.at(i).toMap().value(QStringLiteral("key")).toString() == key) {
                season = i;
            }
        }
        const auto number = wholeNumberOf(oldSeason->value(QStringLiteral("season_number")));
        // Without the check on number, two missing numbers would compare equal and select the
        // first season that has none.
        for (int i = 0; number && i < count && season < 0; ++i) {
            if (wholeNumberOf(m_seasons.at(i).toMap().value(QStringLiteral("season_number"))) == number) {
                season = i;
            }
        }
    }
    if (season < 0) {
        // With no match, an index that still exists is kept. One past the end has already been
        // reset to 0 by applyPreparedSeriesInfo.
        season = count == 0 ? 0 : std::clamp(m_selectedSeason, 0, count - 1);
    }
    int episode = 0;
    const QVariantList episodes = selectedSeasonEpisodes(m_seasons, season);
    // The episode index is kept just for a season with the same key; one found by number under
    // another key starts at 0. Index 7 in a season that now has 5 episodes becomes 4.
    if (oldSeason && season < count &&
        m_seasons.at(season).toMap().value(QStringLiteral("key")) == oldSeason->value(QStringLiteral("key"))) {
        episode = episodes.isEmpty() ? 0 : std::clamp(oldEpisode, 0, int(episodes.size()) - 1);
    }
    m_refreshFailed = false;
    m_loadFailed = false;
    m_seasonsPending = false;
    m_selectedSeason = season;
    m_selectedEpisode = episode;
    emit changed();
    // Focus moves after changed(), so that the screen can update its tiles first. An unset
    // isTopRoute counts as being on top; a covered page leaves the focus alone.
    if (isTopRoute && !isTopRoute()) {
        return;
    }
    if (const auto target = repairedFocusKey(lastKey, count, season, int(episodes.size())); target && moveFocus) {
        moveFocus(*target);
    }
}

FavoriteTarget SeriesDetailState::seriesFavoriteTarget() const {
    const OrderedJson item = favoriteJsonOf(m_args.item);
    const std::optional<OrderedJson> info = m_info ? std::optional(favoriteJsonOf(*m_info)) : std::nullopt;
    return favoriteTargetFromSeries(item, OrderedJson(m_args.seriesId.toStdString()), info ? &*info : nullptr);
}

QCoro::Task<> SeriesDetailState::loadSeriesFavoriteState() {
    QPointer self(this);
    QPointer<FavoritesManager> favorites = m_favorites;
    if (!favorites) {
        co_return;
    }
    const int toggles = m_favoriteToggles;
    const bool answer = co_await favorites->isFavorite(QStringLiteral("series"), seriesFavoriteTarget().contentId);
    // If m_favoriteToggles was 0 at the start and is 1 now, the user toggled during the read and
    // its answer is dropped. An equal answer sends no changed().
    if (self && isShown() && toggles == m_favoriteToggles && answer != m_favorited) {
        m_favorited = answer;
        emit changed();
    }
}

void SeriesDetailState::onSeriesCatalogChanged() {
    if (isShown() && m_catalog && isSeriesInfoStale(*m_catalog, m_args.seriesId)) {
        startDetached(refreshSeriesDetails());
    }
}

QCoro::Task<> SeriesDetailState::toggleSeriesFavorite() {
    QPointer self(this);
    DetailFavoriteToggle toggle;
    toggle.favorites = m_favorites;
    toggle.target = seriesFavoriteTarget();
    toggle.wasFavorite = m_favorited;
    // Raised before the co_await, so that reads in flight can't overwrite the new mark. The
    // callbacks below hold the QPointer because they may run after this object is gone.
    ++m_favoriteToggles;
    toggle.setFlag = [self](bool on) {
        if (self && self->isShown()) {
            self->m_favorited = on;
            emit self->changed();
        }
    };
    toggle.shown = [self] { return self && self->isShown(); };
    toggle.toastHost = m_host;
    co_await toggleDetailFavorite(std::move(toggle));
}

QCoro::Task<> SeriesDetailState::openSeriesTrailer() {
    QPointer self(this);
    co_await openDetailTrailer(m_openers.trailer, m_host, trailerId(), seriesDisplayTitle(maps()),
                               QStringLiteral("series_trailer_btn"), [self] { return self && self->isShown(); });
}

// index is stored unchecked; out of range, selectedSeasonEpisodes gives an empty list. Choosing
// the current season again still returns to episode 0 and sends both signals.
void SeriesDetailState::selectSeason(int index) {
    m_selectedSeason = index;
    m_selectedEpisode = 0;
    emit changed();
    emit seasonSelected();
}

void SeriesDetailState::setSelectedEpisode(int index) {
    if (index != m_selectedEpisode) {
        m_selectedEpisode = index;
        emit changed();
    }
}

void SeriesDetailState::playSelectedEpisode() {
    const QVariantList episodes = selectedEpisodes();
    if (episodes.isEmpty()) {
        return;
    }
    // The index is clamped for this call only: 7 with 5 episodes plays index 4, and
    // m_selectedEpisode stays 7.
    playEpisode(episodes.at(std::clamp(m_selectedEpisode, 0, int(episodes.size()) - 1)).toMap());
}

void SeriesDetailState::playEpisode(const QVariantMap& episode) {
    const QString id = seriesTextOf(episode.value(QStringLiteral("id"))).value_or(QString());
    if (id.isEmpty()) {
        showToast(translate(u"detail.no_episode"), KvToastTone::error, KitIcon::error, m_host);
        return;
    }
    try {
        if (!m_catalog) {
            throw std::runtime_error("no catalogue");
        }
        const XtreamEndpoint endpoint = m_catalog->currentEndpoint();
        EpisodeSource source{m_seriesData.value_or(QVariantMap()), m_args.item, m_args.seriesId,
                             [endpoint](const QString& episodeId, const QString& extension) {
                                 return seriesEpisodeUrl(endpoint, episodeId, extension);
                             }};
        // The queue is built from all the seasons, not just the selected one, so an episode is
        // looked up by id and not by its selected index.
        const QVariantList queue = buildEpisodeQueue(m_seasons);
        const int index = episodeQueueIndex(queue, id);
        VodPlayRequest request;
        if (index >= 0) {
            EpisodeQueue entries;
            entries.reserve(queue.size());
            for (const QVariant& queued : queue) {
                entries.append(buildEpisodeEntry(queued.toMap(), source));
            }
            // item and url are copied out before entries is moved into the request, after which it
            // can't be read by index.
            request.item = entries.at(index).item;
            request.url = entries.at(index).url;
            request.queue = std::move(entries);
            request.index = index;
        } else {
            const EpisodePlayEntry entry = buildEpisodeEntry(episode, source);
            request.item = entry.item;
            request.url = entry.url;
        }
        // An unset opener and one that returns false both throw, so they share the log line and
        // toast of the other failures.
        if (!m_openers.player || !m_openers.player(m_host, request)) {
            throw std::runtime_error("no player");
        }
    } catch (const std::exception&) {
        logDroppedFailure(QStringLiteral("Episode play"));
        if (isShown()) {
            showToast(translate(u"detail.play_failed"), KvToastTone::error, KitIcon::error, m_host);
        }
    }
}

} // namespace kvio

#include "moc_series_detail_state.cpp"
