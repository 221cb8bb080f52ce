#pragma once

#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kvio {

class CatalogRepository;
class MainCategoryContent;
class MainHomeFeed;
class MainStateContext;
class ServiceSession;

// What the main screen loads from the catalogue after the start-up: the
// tabs' category lists with the Home rows behind them, on each change of the
// catalogue and on the manual refresh; the featured item's details and
// backdrop; the progress reports the tab bodies follow.
class MainCatalogLoads : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kHeroLimit{3000};

    // home may be null (no Home rows); session too (no service).
    MainCatalogLoads(MainStateContext& context, MainCategoryContent& content, MainHomeFeed* home,
                     ServiceSession* session, QObject* parent = nullptr);
    ~MainCatalogLoads() override;

    void listenToCatalog(CatalogRepository& repository);
    void dispose();

    bool refreshRunning() const { return m_refreshRunning; }
    int progressTick() const { return m_progressTick; }
    // How long ago the live lists were fetched ("" before any fetch).
    QString lastRefreshText() const;

    QCoro::Task<> refreshUiFromCatalog();
    // The catalogue scope of the line, set from the stored playlists when unset.
    QCoro::Task<QString> currentCatalogScope();
    // True only when the refresh ran and the catalogue came back; false when
    // it was not run (hidden, already running), failed or threw.
    QCoro::Task<bool> refreshContentManually();
    QCoro::Task<std::optional<QVariantMap>> loadHeroDetails(QVariantMap item);
    QCoro::Task<> prefetchHeroBackdrop();
    void startHomeRowsRefresh();

private:
    void onCatalogProgress(const QVariantMap& event);
    void onCatalogChanged(bool changed);

    MainStateContext& m_context;
    MainCategoryContent& m_content;
    QPointer<MainHomeFeed> m_home;
    ServiceSession* m_session;
    bool m_refreshRunning = false;
    int m_progressTick = 0;
    QMetaObject::Connection m_progressListener;
    QMetaObject::Connection m_dataLoadedListener;
};

} // namespace kvio
