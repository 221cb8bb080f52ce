#include "catalog/catalog_load_reports.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"

#include <QVariantMap>

#include <cmath>

namespace kvio {

CatalogLoadReports::CatalogLoadReports(CatalogRepository& repo) : m_repo(repo) {
    m_loadState = {{QStringLiteral("categories"), QStringLiteral("pending")},
                   {QStringLiteral("live"), QStringLiteral("pending")},
                   {QStringLiteral("vod"), QStringLiteral("pending")},
                   {QStringLiteral("series"), QStringLiteral("pending")}};
}

void CatalogLoadReports::signalCatalogChanged() {
    if (!m_repo.isDisposed()) {
        emit m_repo.catalogChanged(true);
    }
}

void CatalogLoadReports::markStartupMilestone(const QString& name) {
    if (m_startupEpoch) {
        recordStartupMilestone(name, m_startupEpoch);
    }
}

void CatalogLoadReports::emitLoadProgress(const QString& stage, int current, const QString& message) {
    if (m_repo.isDisposed()) {
        return;
    }
    emit m_repo.loadProgress(
        QVariantMap{{QStringLiteral("stage"), stage},
                    {QStringLiteral("current"), current},
                    {QStringLiteral("total"), 100},
                    {QStringLiteral("percentage"), int(std::trunc(double(current) / 100.0 * 100.0))},
                    {QStringLiteral("message"), message}});
}

void CatalogLoadReports::setLoadState(const QString& key, const QString& value) {
    if (m_loadState.value(key) == value) {
        return;
    }
    m_loadState.insert(key, value);
    emit m_repo.loadStateChanged(m_loadState);
}

void CatalogLoadReports::raiseRefreshRevision() {
    if (m_repo.isDisposed()) {
        return;
    }
    ++m_refreshRevision;
    emit m_repo.refreshRevisionChanged(m_refreshRevision);
}

void CatalogLoadReports::setLastFailureNotifier(std::optional<CatalogFailure> failure) {
    if (m_repo.isDisposed() || m_lastFailureNotifier == failure) {
        return;
    }
    m_lastFailureNotifier = std::move(failure);
    emit m_repo.lastFailureChanged(m_lastFailureNotifier);
}

void CatalogLoadReports::setProviderUnreachable(std::optional<CatalogFailure> failure) {
    if (m_repo.isDisposed() || m_providerUnreachable == failure) {
        return;
    }
    m_providerUnreachable = std::move(failure);
    emit m_repo.providerReachChanged(m_providerUnreachable);
}

} // namespace kvio
