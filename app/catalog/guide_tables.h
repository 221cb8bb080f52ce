#pragma once

#include "core/shared_task.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <map>

namespace kvio {

class CatalogContext;
class ProviderActionCache;

// The listings of a channel's guide: the full table (kept 30 minutes, one
// request per channel at a time) and the short guide of now and next.
class GuideTables {
public:
    GuideTables(const CatalogContext& context, ProviderActionCache& actions);

    static constexpr int kMaxTables = 24;
    static constexpr qint64 kTableLifetimeMs = 30LL * 60 * 1000;

    // Fails with a CatalogFailure only when nothing was ever loaded for the channel.
    QCoro::Task<QJsonArray> loadGuideTable(QString streamId);
    // Never fails: an empty list means no guide.
    QCoro::Task<QJsonArray> loadShortEpg(QString streamId, bool useCache = true);

    int size() const { return int(m_guideTables.size()); }
    void clear() { m_guideTables.clear(); }

private:
    struct Entry {
        QString key;
        QDateTime fetchedAt;
        QJsonArray listings;
    };

    QString guideTableKey(const QString& streamId) const;
    const Entry* find(const QString& key) const;
    QCoro::Task<QJsonArray> fetchGuideTable(QString key, QString streamId);

    const CatalogContext& m_context;
    ProviderActionCache& m_actions;
    QList<Entry> m_guideTables; // oldest written first
    std::map<QString, SharedTask<QJsonArray>> m_guideTableLoads;
};

} // namespace kvio
