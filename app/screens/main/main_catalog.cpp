/*
 * Puts a line's catalogue repository together with what it depends on and passes the main screen's
 * requests on to it. makeLineCatalog builds the provider actions, links them with the session's
 * configuration and the playback hooks, and hands the result to a MainCatalog that owns both
 * repository and actions. The asynchronous requests return the repository's own tasks, so results
 * and failures reach the caller unchanged. Teardown disposes the repository before either object
 * is destroyed.
 */
#include "screens/main/main_catalog.h"

#include "catalog/stream_addresses.h"
#include "lines/provider_actions.h"
#include "lines/session_catalog_line.h"
#include "net/http_overrides.h"
#include "session/service_session.h"

namespace kvio {

SessionConfigRestore::SessionConfigRestore(ServiceSession* session) : m_session(session) {}

// The session is held by a guarded pointer, so one destroyed before this call counts as none. An
// empty state from the session also means there is nothing to wait for.
QCoro::Task<> SessionConfigRestore::configRestored() {
    if (!m_session) {
        co_return;
    }
    if (AsyncStatePtr<void> done = m_session->restoreConfigDone()) {
        co_await awaitState(done);
    }
}

// The repository keeps a plain pointer to the actions. Members are destroyed in reverse order of
// declaration, so m_actions must stay declared before m_repository for the repository to go first.
MainCatalog::MainCatalog(std::unique_ptr<CatalogRepository> repository, std::unique_ptr<ProviderActionSource> actions)
    : m_actions(std::move(actions)), m_repository(std::move(repository)) {}

MainCatalog::~MainCatalog() {
    dispose();
}

QCoro::Task<> MainCatalog::startCatalogRepository() {
    return m_repository->startCatalogRepository();
}

QCoro::Task<CacheFreshness> MainCatalog::checkCatalogCache() {
    return m_repository->checkCatalogCache();
}

QCoro::Task<> MainCatalog::initLiveDataFromCache() {
    return m_repository->initLiveDataFromCache();
}

QCoro::Task<LivePrep> MainCatalog::prepareLiveSection() {
    return m_repository->prepareLiveSection(true);
}

QCoro::Task<RowList> MainCatalog::loadLiveCategories() {
    return m_repository->loadLiveCategories();
}

QCoro::Task<RowList> MainCatalog::loadVodCategories() {
    return m_repository->loadVodCategories();
}

QCoro::Task<RowList> MainCatalog::loadSeriesCategories() {
    return m_repository->loadSeriesCategories();
}

QCoro::Task<RowList> MainCatalog::loadCategoryItems(QString categoryId, QString contentType) {
    return m_repository->loadCategoryItems(std::move(categoryId), std::move(contentType));
}

QCoro::Task<> MainCatalog::refreshInBackground() {
    return m_repository->refreshInBackground();
}

QCoro::Task<> MainCatalog::refreshCatalogInBackground() {
    return m_repository->refreshCatalogInBackground();
}

QCoro::Task<> MainCatalog::ensureListForType(QString type) {
    return m_repository->ensureListForType(std::move(type));
}

QCoro::Task<bool> MainCatalog::refreshCatalogManually() {
    return m_repository->refreshCatalogManually();
}

bool MainCatalog::liveListsNeedRefresh() const {
    return m_repository->liveListsNeedRefresh();
}

bool MainCatalog::vodListsNeedRefresh() const {
    return m_repository->vodListsNeedRefresh();
}

QCoro::Task<QJsonObject> MainCatalog::fetchMovieInfo(QString id) {
    return m_repository->fetchMovieInfo(std::move(id));
}

QCoro::Task<QJsonObject> MainCatalog::fetchSeriesInfo(QString id) {
    return m_repository->fetchSeriesInfo(std::move(id));
}

// Built from the endpoint that is current at the time of the call, so an address kept by the
// caller does not follow a later change of endpoint.
QString MainCatalog::liveStreamAddress(const QString& streamId) const {
    return liveStreamUrl(m_repository->currentEndpoint(), streamId);
}

void MainCatalog::clearCachedStreamUrls() {
    m_repository->clearCachedStreamUrls();
}

// Can be called early and again from the destructor: the isDisposed test lets the repository's
// dispose run only once.
void MainCatalog::dispose() {
    if (m_repository && !m_repository->isDisposed()) {
        m_repository->dispose();
    }
}

std::unique_ptr<MainCatalog> makeLineCatalog(LineSession& line, ServiceSession* session, MainCatalogHooks& hooks) {
    auto actions = std::make_unique<LineProviderActions>(line, createHttpClient());
    CatalogRepositoryLinks links;
    // This raw pointer stays valid when the unique_ptr is moved below, because the move hands over
    // ownership without relocating the object.
    links.actionSource = actions.get();
    links.signedConfig = session ? session->signedConfig() : nullptr;
    // Both hooks are passed by address, which is why the caller's hooks struct has to outlive the
    // catalogue.
    links.configRestore = &hooks.configRestore;
    links.playback = &hooks.playback;
    // links.refresh stays empty: the repository's own refresher serves it.
    auto catalogLine = std::make_shared<SessionCatalogLine>(&line);
    // The catalogue line was made from the line's address, not from a copy, so the line session
    // too must stay alive while the repository uses it.
    auto repository = std::make_unique<CatalogRepository>(catalogLine, links);
    return std::make_unique<MainCatalog>(std::move(repository), std::move(actions));
}

} // namespace kvio
