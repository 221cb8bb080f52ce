/*
 * Fetches provider actions and keeps their answers, so that a failed request can still be met from
 * an older copy. A fetch turns action and parameters into a key, tries the caches if asked, then
 * requests, decodes and records the outcome. Keys without "?" live in a hash with their time
 * stamps beside it, keys with "?" in a vector that runs from least to most recently used. After a
 * suspension, members are touched only while the context's watch still holds. Raising the info
 * generation makes older detail answers stale for fresh reads, yet they remain usable as a
 * fallback.
 */
#include "catalog/provider_action_cache.h"

#include "catalog/catalog_context.h"
#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_load_reports.h"
#include "catalog/catalog_log.h"
#include "catalog/repository_helpers.h"
#include "core/clock.h"

#include <algorithm>

namespace kvio {

using catalog_log::debugLine;
using catalog_log::typeNameOf;
using repository_helpers::emptyListAnswer;
using repository_helpers::emptyMapAnswer;
using repository_helpers::kDayMs;

namespace a = catalog_actions;

namespace {

// When a 201st info answer is stored, the one at the front of the vector, the least recently used,
// is dropped.
constexpr int kInfoCacheLimit = 200;

Millis attemptTimeoutFor(const QString& action) {
    if (action == a::kVodStreams || action == a::kSeries) {
        return Millis(80000);
    }
    if (action == a::kLiveStreams) {
        return Millis(50000);
    }
    return Millis(25000);
}

} // namespace

const QStringList& bulkActions() {
    static const QStringList actions = {a::kLiveStreams, a::kVodStreams, a::kSeries};
    return actions;
}

bool isBulkAction(const QString& action) {
    return bulkActions().contains(action);
}

// The "?" also decides where an answer is kept: get_series_info with series_id 7 gives
// "get_series_info?series_id=7", an info answer, while an action without parameters is its own
// key.
QString providerCacheKey(const QString& action, const ProviderParams& params) {
    if (params.isEmpty()) {
        return action;
    }
    // QMap keeps its keys sorted by code unit.
    QStringList pairs;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        pairs.push_back(it.key() + QLatin1Char('=') + it.value());
    }
    return action + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

ProviderActionCache::ProviderActionCache(const CatalogContext& context, CatalogLoadReports& reports)
    : m_context(context), m_reports(reports) {}

// Drops the failure, so a caller cannot tell a fallback from a real answer here;
// fetchActionOutcome gives both.
QCoro::Task<DecodedCatalog> ProviderActionCache::fetchAction(QString action, ProviderParams params, bool useCache) {
    ActionAnswer outcome = co_await fetchActionOutcome(std::move(action), std::move(params), useCache);
    co_return std::move(outcome.answer);
}

QCoro::Task<ActionAnswer> ProviderActionCache::fetchActionOutcome(QString action, ProviderParams params,
                                                                  bool useCache) {
    // Taken before the first co_await and tested after each one, because the members may be gone
    // when the coroutine resumes.
    const CatalogWatch alive = m_context.watch();
    const QString key = providerCacheKey(action, params);
    const bool bulk = isBulkAction(action);
    // Read before the request goes out: if this is 3 and a refresh raises it to 4 meanwhile, the
    // answer is stored as 3 and a fresh read of details refuses it.
    const int generation = m_infoGeneration;
    // Without useCache the caches are neither read first nor filled afterwards, but the fallback
    // after an error still reads them.
    if (useCache) {
        if (isFreshResponse(key)) {
            co_return ActionAnswer{m_responseCache.value(key), std::nullopt};
        }
        if (auto cached = readInfoCache(key)) {
            co_return ActionAnswer{*cached, std::nullopt};
        }
    }
    std::exception_ptr error;
    try {
        ProviderActionSource* source = m_context.links.actionSource;
        if (!source) {
            throw CatalogFailure(QStringLiteral("offline"));
        }
        HttpResponse response = co_await source->requestProviderAction(action, params, attemptTimeoutFor(action));
        if (!alive) {
            co_return ActionAnswer{emptyListAnswer(), CatalogFailure(QStringLiteral("unknown"))};
        }
        // Any answer at all: the provider is there, whatever it said.
        m_reports.setProviderUnreachable(std::nullopt);
        // Thrown into this function's own catch, so a bad status ends in the same fallback as a
        // request that failed.
        if (response.status != 200) {
            throw CatalogFailure(QStringLiteral("server"), response.status);
        }
        DecodedCatalog answer;
        // Only a whole bulk list above the size limit goes through the shared decode chain. The
        // lambda holds its own reference to the body, as the bytes must outlive the wait.
        if (bulk && params.isEmpty() && response.body.size() > kBackgroundDecodeBytes) {
            QByteArray body = response.body;
            answer = co_await queueLargeDecode([body]() { return decodeBulkListJson(body); });
        } else {
            answer = co_await decodeCatalogJson(response.body);
        }
        if (!alive) {
            co_return ActionAnswer{std::move(answer), std::nullopt};
        }
        std::optional<CatalogFailure> failure;
        // A list clears the action's recorded failure and leaves its body for takeListBytes. Any
        // other shape is recorded as "format", although the status was 200.
        if (bulk) {
            if (answer.isList()) {
                m_lastFailures.erase(action);
                m_rawListBytes.insert(action, response.body);
            } else {
                failure = CatalogFailure(QStringLiteral("format"));
                m_lastFailures.insert_or_assign(action, *failure);
            }
        }
        if (useCache) {
            rememberResponse(key, answer, generation);
        }
        co_return ActionAnswer{std::move(answer), failure};
    } catch (...) {
        error = std::current_exception();
    }
    const CatalogFailure failure = catalogFailureOf(error);
    if (!alive) {
        co_return ActionAnswer{emptyListAnswer(), failure};
    }
    debugLine(QStringLiteral("Error fetching ") + action + QStringLiteral(": ") + typeNameOf(error));
    // Other kinds leave the reachable mark alone: a "server" failure, for one, comes from a
    // provider that did answer.
    if (failure.kind() == u"offline" || failure.kind() == u"timeout") {
        m_reports.setProviderUnreachable(failure);
    }
    if (bulk) {
        m_lastFailures.insert_or_assign(action, failure);
    }
    // The fallback takes a kept answer of any age, first from the hash, then from the info
    // answers, and only then an empty one. The failure goes along each time.
    if (m_responseCache.contains(key)) {
        debugLine(QStringLiteral("Returning expired cached data for ") + key + QStringLiteral(" due to error"));
        co_return ActionAnswer{m_responseCache.value(key), failure};
    }
    if (auto cached = readInfoCache(key, false)) {
        co_return ActionAnswer{*cached, failure};
    }
    // The action's name picks the shape of the empty answer: get_vod_categories gives a list,
    // get_vod_info holds none of the three words and gives a map.
    const bool listLike = action.contains(QLatin1String("categories")) || action.contains(QLatin1String("streams")) ||
                          action.contains(QLatin1String("series"));
    co_return ActionAnswer{listLike ? emptyListAnswer() : emptyMapAnswer(), failure};
}

void ProviderActionCache::rememberResponse(const QString& key, const DecodedCatalog& answer,
                                           std::optional<int> generation) {
    const QDateTime now = appClock().now();
    if (!key.contains(QLatin1Char('?'))) {
        m_responseCache.insert(key, answer);
        m_responseStamps.insert(key, now);
        // restoreResponse does not set this, so only answers remembered here call for a new write
        // of the file.
        m_categoriesDirty = true;
        return;
    }
    // A caller that names no generation stores its answer as current.
    const int gen = generation.value_or(m_infoGeneration);
    const auto it =
        std::find_if(m_infoCache.begin(), m_infoCache.end(), [&](const InfoEntry& entry) { return entry.key == key; });
    if (it != m_infoCache.end()) {
        // A request that started before a manual refresh never overwrites a newer answer.
        if (it->generation > gen) {
            return;
        }
        m_infoCache.erase(it);
    }
    // The old entry of this key was erased above, so a key has at most one entry, and the newest
    // stands at the back.
    m_infoCache.push_back(InfoEntry{key, now, answer, gen});
    while (int(m_infoCache.size()) > kInfoCacheLimit) {
        m_infoCache.erase(m_infoCache.begin());
    }
}

// A hit moves its entry to the back, so reading also decides what is dropped next. An entry
// refused as stale stays where it is, ready for a later call with freshOnly false.
std::optional<DecodedCatalog> ProviderActionCache::readInfoCache(const QString& key, bool freshOnly) {
    const auto it =
        std::find_if(m_infoCache.begin(), m_infoCache.end(), [&](const InfoEntry& entry) { return entry.key == key; });
    if (it == m_infoCache.end()) {
        return std::nullopt;
    }
    if (freshOnly) {
        if (it->storedAt.msecsTo(appClock().now()) >= kDayMs) {
            return std::nullopt;
        }
        // Only these two kinds of answer are bound to the refresh generation; the others go stale
        // by age alone.
        const bool details =
            key.startsWith(QLatin1String("get_series_info?")) || key.startsWith(QLatin1String("get_vod_info?"));
        if (details && it->generation < m_infoGeneration) {
            return std::nullopt;
        }
    }
    // Moved out before the erase, which shifts the later entries and invalidates the iterator.
    InfoEntry entry = std::move(*it);
    m_infoCache.erase(it);
    m_infoCache.push_back(std::move(entry));
    return m_infoCache.back().answer;
}

// An entry exactly a day old is kept, though readInfoCache no longer counts it as fresh.
void ProviderActionCache::pruneInfoCache(const QDateTime& now) {
    std::erase_if(m_infoCache, [&](const InfoEntry& entry) { return entry.storedAt.msecsTo(now) > kDayMs; });
}

// Answer and stamp are restored by separate calls, so both must be there; an answer without a
// stamp is not fresh but still serves as a fallback.
bool ProviderActionCache::isFreshResponse(const QString& key) const {
    if (!m_responseCache.contains(key) || !m_responseStamps.contains(key)) {
        return false;
    }
    return m_responseStamps.value(key).msecsTo(appClock().now()) < kDayMs;
}

std::optional<DecodedCatalog> ProviderActionCache::cachedResponse(const QString& key) const {
    const auto it = m_responseCache.constFind(key);
    if (it == m_responseCache.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<QDateTime> ProviderActionCache::responseStamp(const QString& key) const {
    const auto it = m_responseStamps.constFind(key);
    if (it == m_responseStamps.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QCoro::Task<DecodedCatalog> ProviderActionCache::queueLargeDecode(std::function<QCoro::Task<DecodedCatalog>()> task) {
    return m_decodeChain.enqueue<DecodedCatalog>(std::move(task));
}

// Empty both when the action never failed and when a good list has come since the failure.
std::optional<CatalogFailure> ProviderActionCache::lastFailure(const QString& action) const {
    const auto it = m_lastFailures.find(action);
    if (it == m_lastFailures.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Hands the bytes over once: a second call gives nothing until another list of this action
// arrives.
std::optional<QByteArray> ProviderActionCache::takeListBytes(const QString& action) {
    if (!m_rawListBytes.contains(action)) {
        return std::nullopt;
    }
    return m_rawListBytes.take(action);
}

} // namespace kvio
