/*
 * Wires the parts of one catalogue together and ends them in order. The constructor hands the
 * parts references to each other and to the shared m_context, fills in the refresh link, passes
 * the reports' signals on, and only then starts the upkeep task. The destructor disposes first and
 * ends the context last, while the member parts still exist.
 */
#include "catalog/catalog_repository.h"

#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "core/redactor.h"

namespace kvio {

CatalogRepository::CatalogRepository(std::shared_ptr<CatalogLine> line, CatalogRepositoryLinks links, QObject* parent)
    : QObject(parent), m_context(std::move(line), links), m_reports(m_context), m_actions(m_context, m_reports),
      m_lists(m_context, m_actions, m_reports, m_disk, m_liveCache, m_indexes),
      m_disk(m_context, m_actions, m_reports, m_lists, m_liveCache), m_liveCache(m_actions, m_disk, m_lists, m_indexes),
      m_queries(m_context, m_actions, m_lists, m_liveCache, m_indexes),
      m_liveLoads(m_context, m_actions, m_reports, m_disk, m_lists, m_liveCache, m_indexes),
      m_guideTables(m_context, m_actions),
      m_refresher(m_context, m_actions, m_reports, m_disk, m_lists, m_liveCache, m_liveLoads),
      m_lifecycle(m_context, m_actions, m_reports, m_disk, m_lists, m_liveCache, m_guideTables) {
    if (m_context.line) {
        registerKnownSecret(m_context.line->password());
    }
    // A hook given by the caller wins; otherwise the refresher takes the role. Set before upkeep
    // starts, so its first step already finds a hook.
    if (!m_context.links.refresh) {
        m_context.links.refresh = &m_refresher;
    }
    connect(&m_reports, &CatalogLoadReports::loadProgress, this, &CatalogRepository::loadProgress);
    connect(&m_reports, &CatalogLoadReports::loadStateChanged, this, &CatalogRepository::loadStateChanged);
    connect(&m_reports, &CatalogLoadReports::refreshRevisionChanged, this, &CatalogRepository::refreshRevisionChanged);
    connect(&m_reports, &CatalogLoadReports::catalogChanged, this, &CatalogRepository::catalogChanged);
    connect(&m_reports, &CatalogLoadReports::lastFailureChanged, this, &CatalogRepository::lastFailureChanged);
    connect(&m_reports, &CatalogLoadReports::providerReachChanged, this, &CatalogRepository::providerReachChanged);
    connect(&m_reports, &CatalogLoadReports::liveListArrived, this, &CatalogRepository::liveListArrived);
    setActiveCatalogLine(m_context.line);
    // Must stay last: a QCoro task runs at once up to its first wait, and by then the link and the
    // signal connections have to be in place.
    startDetached(m_lifecycle.beginCatalogUpkeep());
}

CatalogRepository::~CatalogRepository() {
    if (!isDisposed()) {
        dispose();
    }
    // Tasks of the parts that resume from here on find the catalogue gone
    // and touch nothing of it.
    m_context.end();
}

} // namespace kvio

#include "moc_catalog_repository.cpp"
