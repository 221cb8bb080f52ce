/*
 * Keeps the current loading facts and turns changes to them into Qt signals. Section state, last
 * failure and reachability are compared with the stored value first, so repeating the same value
 * sends nothing. A changed value is stored before its signal goes out, so a directly connected
 * slot that reads it back sees the new one. Events without stored state, such as progress and the
 * change signals, go out on each call until the context is disposed.
 */
#include "catalog/catalog_load_reports.h"

#include "catalog/catalog_context.h"
#include "catalog/catalog_scope.h"

#include <QVariantMap>

#include <cmath>

namespace kvio {

CatalogLoadReports::CatalogLoadReports(const CatalogContext& context) : m_context(context) {
    // The four sections exist from the start, so a reader finds "pending" instead of a missing key
    // before the first load.
    m_loadState = {{QStringLiteral("categories"), QStringLiteral("pending")},
                   {QStringLiteral("live"), QStringLiteral("pending")},
                   {QStringLiteral("vod"), QStringLiteral("pending")},
                   {QStringLiteral("series"), QStringLiteral("pending")}};
}

void CatalogLoadReports::signalCatalogChanged() {
    if (!m_context.disposed) {
        emit catalogChanged(true);
    }
}

void CatalogLoadReports::announceLiveList() {
    if (!m_context.disposed) {
        emit liveListArrived();
    }
}

void CatalogLoadReports::markStartupMilestone(const QString& name) {
    // This tests that an epoch is present, not its value: an epoch of 0 still records, while an
    // unset one drops the milestone.
    if (m_startupEpoch) {
        recordStartupMilestone(name, m_startupEpoch);
    }
}

void CatalogLoadReports::emitLoadProgress(const QString& stage, int current, const QString& message) {
    if (m_context.disposed) {
        return;
    }
    emit loadProgress(QVariantMap{{QStringLiteral("stage"), stage},
                                  {QStringLiteral("current"), current},
                                  {QStringLiteral("total"), 100},
                                  {QStringLiteral("percentage"), int(std::trunc(double(current) / 100.0 * 100.0))},
                                  {QStringLiteral("message"), message}});
}

void CatalogLoadReports::setLoadState(const QString& key, const QString& value) {
    // A missing key reads as empty text here, so setting an unknown key to empty text neither adds
    // it nor emits.
    if (m_loadState.value(key) == value) {
        return;
    }
    m_loadState.insert(key, value);
    emit loadStateChanged(m_loadState);
}

void CatalogLoadReports::raiseRefreshRevision() {
    if (m_context.disposed) {
        return;
    }
    ++m_refreshRevision;
    emit refreshRevisionChanged(m_refreshRevision);
}

void CatalogLoadReports::setLastFailureNotifier(std::optional<CatalogFailure> failure) {
    if (m_context.disposed || m_lastFailureNotifier == failure) {
        return;
    }
    m_lastFailureNotifier = std::move(failure);
    emit lastFailureChanged(m_lastFailureNotifier);
}

void CatalogLoadReports::setProviderUnreachable(std::optional<CatalogFailure> failure) {
    if (m_context.disposed || m_providerUnreachable == failure) {
        return;
    }
    m_providerUnreachable = std::move(failure);
    emit providerReachChanged(m_providerUnreachable);
}

} // namespace kvio

#include "moc_catalog_load_reports.cpp"
