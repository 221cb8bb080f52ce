#pragma once

#include "catalog/catalog_failure.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kvio {

class CatalogContext;

// What the repository tells the screens about its loading: progress events,
// the state of each section, the refresh revision, the failure to show, that
// the catalogue changed, and the start-up milestones of the lists. The
// repository passes its signals on; nothing is sent once it is disposed.
class CatalogLoadReports : public QObject {
    Q_OBJECT

public:
    explicit CatalogLoadReports(const CatalogContext& context);

    void emitLoadProgress(const QString& stage, int current, const QString& message);
    void setLoadState(const QString& key, const QString& value);
    QMap<QString, QString> loadState() const { return m_loadState; }
    int refreshRevision() const { return m_refreshRevision; }
    void raiseRefreshRevision();
    std::optional<CatalogFailure> lastFailureNotifier() const { return m_lastFailureNotifier; }
    void setLastFailureNotifier(std::optional<CatalogFailure> failure);
    // Forgets the failure without telling anyone (the repository is going away).
    void dropLastFailureNotifier() { m_lastFailureNotifier.reset(); }
    // The provider could not be reached ("offline" or "timeout") by the latest
    // request that got no answer, none once a request is answered again.
    std::optional<CatalogFailure> providerUnreachable() const { return m_providerUnreachable; }
    void setProviderUnreachable(std::optional<CatalogFailure> failure);
    void signalCatalogChanged();
    void markStartupMilestone(const QString& name);
    void setStartupEpoch(std::optional<int> epoch) { m_startupEpoch = epoch; }
    std::optional<int> startupEpoch() const { return m_startupEpoch; }
    void announceLiveList();

signals:
    void loadProgress(const QVariantMap& event);
    void loadStateChanged(const QMap<QString, QString>& state);
    void refreshRevisionChanged(int revision);
    void catalogChanged(bool changed);
    void lastFailureChanged(const std::optional<CatalogFailure>& failure);
    void providerReachChanged(const std::optional<CatalogFailure>& unreachable);
    void liveListArrived();

private:
    const CatalogContext& m_context;
    QMap<QString, QString> m_loadState;
    int m_refreshRevision = 0;
    std::optional<CatalogFailure> m_lastFailureNotifier;
    std::optional<CatalogFailure> m_providerUnreachable;
    std::optional<int> m_startupEpoch;
};

} // namespace kvio
