#pragma once

#include "catalog/catalog_decoding.h"
#include "catalog/catalog_failure.h"
#include "catalog/provider_action_source.h"
#include "catalog/request_limiter.h"
#include "core/serial_queue.h"
#include "core/worker_task.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kvio {

class CatalogContext;
class CatalogLoadReports;

namespace catalog_actions {
inline const QString kLiveStreams = QStringLiteral("get_live_streams");
inline const QString kVodStreams = QStringLiteral("get_vod_streams");
inline const QString kSeries = QStringLiteral("get_series");
inline const QString kLiveCategories = QStringLiteral("get_live_categories");
inline const QString kVodCategories = QStringLiteral("get_vod_categories");
inline const QString kSeriesCategories = QStringLiteral("get_series_categories");
} // namespace catalog_actions

// The three bulk lists' actions, live first.
const QStringList& bulkActions();
bool isBulkAction(const QString& action);
// action, or action "?" and the parameters sorted by name as name=value joined by "&".
QString providerCacheKey(const QString& action, const ProviderParams& params);

// An answer of fetchAction, and the failure behind it when it is only the
// fallback (a cached answer of any age, or an empty list or map).
struct ActionAnswer {
    DecodedCatalog answer;
    std::optional<CatalogFailure> failure;
};

// Provider actions and the answers kept of them: answers without parameters
// (kept a day, and in the categories file), info answers (the newest 200, each
// of its refresh generation), the last failure of each bulk list, and a bulk
// answer's body bytes until its file is written.
class ProviderActionCache {
public:
    ProviderActionCache(const CatalogContext& context, CatalogLoadReports& reports);

    QCoro::Task<DecodedCatalog> fetchAction(QString action, ProviderParams params = {}, bool useCache = false);
    QCoro::Task<ActionAnswer> fetchActionOutcome(QString action, ProviderParams params = {}, bool useCache = false);
    void rememberResponse(const QString& key, const DecodedCatalog& answer, std::optional<int> generation = {});
    std::optional<DecodedCatalog> readInfoCache(const QString& key, bool freshOnly = true);
    bool isFreshResponse(const QString& key) const;
    std::optional<DecodedCatalog> cachedResponse(const QString& key) const;
    template <typename T> QCoro::Task<T> runLimitedRequest(std::function<QCoro::Task<T>()> task) {
        return m_limiter.run<T>(std::move(task));
    }
    QCoro::Task<DecodedCatalog> queueLargeDecode(std::function<QCoro::Task<DecodedCatalog>()> task);
    int infoGeneration() const { return m_infoGeneration; }
    void raiseInfoGeneration() { ++m_infoGeneration; }
    int infoCacheSize() const { return int(m_infoCache.size()); }
    // Drops info answers stored more than a day before now.
    void pruneInfoCache(const QDateTime& now);
    std::optional<CatalogFailure> lastFailure(const QString& action) const;
    const RequestLimiter& limiter() const { return m_limiter; }

    // The answers without parameters, as the categories file keeps them.
    const QHash<QString, DecodedCatalog>& responses() const { return m_responseCache; }
    std::optional<QDateTime> responseStamp(const QString& key) const;
    void restoreResponse(const QString& key, DecodedCatalog answer) { m_responseCache.insert(key, std::move(answer)); }
    void restoreResponseStamp(const QString& key, const QDateTime& time) { m_responseStamps.insert(key, time); }
    // True while an answer without parameters has not been written to the categories file.
    bool categoriesDirty() const { return m_categoriesDirty; }
    void setCategoriesDirty(bool dirty) { m_categoriesDirty = dirty; }

    // The body bytes of the last bulk answer, kept for the list's file.
    std::optional<QByteArray> takeListBytes(const QString& action);
    void dropListBytes(const QString& action) { releaseInWorker(m_rawListBytes.take(action)); }
    void clearListBytes() { m_rawListBytes.clear(); }

private:
    struct InfoEntry {
        QString key;
        QDateTime storedAt;
        DecodedCatalog answer;
        int generation = 0;
    };

    const CatalogContext& m_context;
    CatalogLoadReports& m_reports;
    QHash<QString, DecodedCatalog> m_responseCache;
    QHash<QString, QDateTime> m_responseStamps;
    std::vector<InfoEntry> m_infoCache;
    int m_infoGeneration = 0;
    std::map<QString, CatalogFailure> m_lastFailures;
    QHash<QString, QByteArray> m_rawListBytes;
    bool m_categoriesDirty = false;
    RequestLimiter m_limiter{3};
    SerialQueue m_decodeChain;
};

} // namespace kvio
