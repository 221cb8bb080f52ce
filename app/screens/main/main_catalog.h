#pragma once

#include "catalog/catalog_hooks.h"
#include "catalog/catalog_refresher.h"
#include "catalog/catalog_repository.h"
#include "player/keep_awake_playback.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace kvio {

class LineSession;
class ServiceSession;

// Completes once the service session has restored its stored configuration
// (at once without a session).
class SessionConfigRestore final : public ConfigRestoreSignal {
public:
    explicit SessionConfigRestore(ServiceSession* session);
    QCoro::Task<> configRestored() override;

private:
    QPointer<ServiceSession> m_session;
};

// The main screen's view of its line's catalogue: what the start-up road and
// the category content ask of the repository. Each call goes to the
// repository; a test overrides the answers it scripts.
class MainCatalog {
public:
    // actions, when given, is the repository's action source and goes after it.
    explicit MainCatalog(std::unique_ptr<CatalogRepository> repository,
                         std::unique_ptr<ProviderActionSource> actions = nullptr);
    virtual ~MainCatalog();

    CatalogRepository* repository() const { return m_repository.get(); }
    // The repository's provider requests, when this catalogue holds them.
    ProviderActionSource* actionSource() const { return m_actions.get(); }

    virtual QCoro::Task<> startCatalogRepository();
    virtual QCoro::Task<CacheFreshness> checkCatalogCache();
    virtual QCoro::Task<> initLiveDataFromCache();
    virtual QCoro::Task<LivePrep> prepareLiveSection();
    virtual QCoro::Task<RowList> loadLiveCategories();
    virtual QCoro::Task<RowList> loadVodCategories();
    virtual QCoro::Task<RowList> loadSeriesCategories();
    virtual QCoro::Task<RowList> loadCategoryItems(QString categoryId, QString contentType);
    virtual QCoro::Task<> refreshInBackground();
    virtual QCoro::Task<> refreshCatalogInBackground();
    virtual QCoro::Task<bool> refreshCatalogManually();
    // The bulk list of a content type ("vod", "series", "live"), from disk or the provider.
    virtual QCoro::Task<> ensureListForType(QString type);
    virtual bool liveListsNeedRefresh() const;
    virtual bool vodListsNeedRefresh() const;
    virtual QCoro::Task<QJsonObject> fetchMovieInfo(QString id);
    virtual QCoro::Task<QJsonObject> fetchSeriesInfo(QString id);
    // The live stream address of an id on the active line; throws when none can be built.
    virtual QString liveStreamAddress(const QString& streamId) const;
    void clearCachedStreamUrls();
    void dispose();

private:
    std::unique_ptr<ProviderActionSource> m_actions;
    std::unique_ptr<CatalogRepository> m_repository;
};

// The hooks a line's repository is made with; they outlive it.
struct MainCatalogHooks {
    SessionConfigRestore configRestore;
    KeepAwakePlayback playback;
    explicit MainCatalogHooks(ServiceSession* session) : configRestore(session) {}
};

// The repository of a line session over its provider (the line's servers,
// the program's HTTP client), made the active catalogue line.
std::unique_ptr<MainCatalog> makeLineCatalog(LineSession& line, ServiceSession* session, MainCatalogHooks& hooks);

} // namespace kvio
