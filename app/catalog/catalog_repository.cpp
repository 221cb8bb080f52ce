#include "catalog/catalog_repository.h"

#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "core/redactor.h"

namespace kvio {

CatalogRepository::CatalogRepository(std::shared_ptr<CatalogLine> line, CatalogRepositoryLinks links, QObject* parent)
    : QObject(parent), m_line(std::move(line)), m_links(links) {
    if (m_line) {
        registerKnownSecret(m_line->password());
    }
    m_lifecycle = std::make_unique<CatalogLifecycle>(*this);
    m_reports = std::make_unique<CatalogLoadReports>(*this);
    m_actions = std::make_unique<ProviderActionCache>(*this);
    m_disk = std::make_unique<CatalogDiskCache>(*this);
    m_lists = std::make_unique<BulkLists>(*this);
    m_liveCache = std::make_unique<LiveCategoryCache>(*this);
    m_queries = std::make_unique<CatalogQueries>(*this);
    m_liveLoads = std::make_unique<LiveCategoryLoads>(*this);
    m_guideTables = std::make_unique<GuideTables>(*this);
    m_refresher = std::make_unique<CatalogRefresher>(*this);
    if (!m_links.refresh) {
        m_links.refresh = m_refresher.get();
    }
    setActiveCatalogLine(m_line);
    startDetached(m_lifecycle->beginCatalogUpkeep());
}

CatalogRepository::~CatalogRepository() {
    if (!isDisposed()) {
        dispose();
    }
}

XtreamEndpoint CatalogRepository::currentEndpoint() const {
    return endpointOf(m_line.get());
}

} // namespace kvio
