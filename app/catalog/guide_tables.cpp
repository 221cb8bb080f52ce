/*
 * Supplies a channel's listings in two forms: a full table kept in a small in-memory list, and a
 * short guide whose caching is left to ProviderActionCache. A request for the full table looks in
 * the list first and otherwise joins the load running under the same key, so simultaneous callers
 * share one request. A finished load writes its entry back and trims the list. Expired entries
 * stay in place, because they are the fallback when a later request fails.
 */
#include "catalog/guide_tables.h"

#include "catalog/catalog_context.h"
#include "catalog/catalog_decoding.h"
#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_log.h"
#include "catalog/provider_action_cache.h"
#include "core/clock.h"

#include <QJsonObject>

#include <algorithm>

namespace kvio {

using catalog_log::debugLine;
using catalog_log::typeNameOf;

namespace {

const QString kListings = QStringLiteral("epg_listings");

QCoro::Task<QJsonArray> noListings() {
    co_return QJsonArray();
}

} // namespace

GuideTables::GuideTables(const CatalogContext& context, ProviderActionCache& actions)
    : m_context(context), m_actions(actions) {}

// The key joins the line's scope and the stream id, so equal stream ids on two lines stay apart.
// Without a line, or when its scope cannot be read, the scope part is empty and stream 42 gets the
// key "|42".
QString GuideTables::guideTableKey(const QString& streamId) const {
    QString line;
    try {
        line = m_context.line ? m_context.line->lineScopeKey() : QString();
    } catch (...) {
        line.clear();
    }
    return line + QLatin1Char('|') + streamId;
}

const GuideTables::Entry* GuideTables::find(const QString& key) const {
    const auto it =
        std::find_if(m_guideTables.begin(), m_guideTables.end(), [&](const Entry& entry) { return entry.key == key; });
    return it == m_guideTables.end() ? nullptr : &*it;
}

QCoro::Task<QJsonArray> GuideTables::loadGuideTable(QString streamId) {
    const QString key = guideTableKey(streamId);
    // An entry 29 minutes old is served from memory; at exactly 30 minutes (1,800,000 ms) it is
    // fetched again.
    if (const Entry* entry = find(key); entry && entry->fetchedAt.msecsTo(appClock().now()) < kTableLifetimeMs) {
        co_return entry->listings;
    }
    // The watch is tested before the load touches any member, and the key and id are captured by
    // value so that the load does not depend on this call's variables.
    const CatalogWatch alive = m_context.watch();
    co_return co_await m_guideTableLoads[key].join(
        [alive, this, key, streamId]() { return alive ? fetchGuideTable(key, streamId) : noListings(); });
}

QCoro::Task<QJsonArray> GuideTables::fetchGuideTable(QString key, QString streamId) {
    const CatalogWatch alive = m_context.watch();
    std::exception_ptr error;
    try {
        const QByteArray body =
            co_await requestProviderBody(m_context.links.actionSource, QStringLiteral("get_simple_data_table"),
                                         {{QStringLiteral("stream_id"), streamId}}, Millis(25000));
        if (!alive) {
            co_return QJsonArray();
        }
        const DecodedCatalog decoded = co_await decodeCatalogJson(body);
        if (!alive) {
            co_return QJsonArray();
        }
        QJsonArray listings;
        if (decoded.isList()) {
            // An empty JSON list is taken as a channel without listings; a list with content is
            // not a guide and fails.
            if (!decoded.list->isEmpty()) {
                throw CatalogFailure(QStringLiteral("format"));
            }
        } else if (decoded.value.isObject()) {
            // An object without a listings array gives an empty table, which is stored like any
            // other and so holds off a new request for 30 minutes.
            const QJsonValue value = decoded.value.toObject().value(kListings);
            if (value.isArray()) {
                listings = value.toArray();
            }
        } else {
            throw CatalogFailure(QStringLiteral("format"));
        }
        // Removing before appending keeps one entry per key and the oldest write in front. Reading
        // does not move an entry, so when a 25th is added the one written longest ago goes, even
        // if it was just read.
        m_guideTables.removeIf([&](const Entry& entry) { return entry.key == key; });
        m_guideTables.push_back(Entry{key, appClock().now(), listings});
        while (m_guideTables.size() > kMaxTables) {
            m_guideTables.removeFirst();
        }
        co_return listings;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive) {
        co_return QJsonArray();
    }
    debugLine(QStringLiteral("Guide table not loaded: ") + typeNameOf(error));
    if (const Entry* entry = find(key)) {
        co_return entry->listings;
    }
    throw catalogFailureOf(error);
}

QCoro::Task<QJsonArray> GuideTables::loadShortEpg(QString streamId, bool useCache) {
    std::optional<CatalogFailure> failure;
    try {
        const ActionAnswer outcome = co_await m_actions.fetchActionOutcome(
            QStringLiteral("get_short_epg"), {{QStringLiteral("stream_id"), streamId}}, useCache);
        // Kept outside the try so that it outlives the handler below. Listings in the answer win
        // over a failure reported with them; an error thrown in here is only logged, and the
        // caller then gets the reported failure or, without one, an empty list.
        failure = outcome.failure;
        const DecodedCatalog& answer = outcome.answer;
        const QJsonObject object = answer.isList() ? QJsonObject() : answer.value.toObject();
        if (object.contains(kListings)) {
            const QJsonValue value = object.value(kListings);
            if (!value.isArray()) {
                throw CatalogFailure(QStringLiteral("format"));
            }
            const QJsonArray listings = value.toArray();
            debugLine(QStringLiteral("EPG fetched successfully: %1 listings").arg(listings.size()));
            co_return listings;
        }
        debugLine(QStringLiteral("No EPG data found for stream ") + streamId);
    } catch (...) {
        debugLine(QStringLiteral("Error fetching EPG: ") + catalog_log::safeErrorText(std::current_exception()));
    }
    // A guide that could not be had is not a channel without listings.
    if (failure) {
        throw *failure;
    }
    co_return QJsonArray();
}

} // namespace kvio
