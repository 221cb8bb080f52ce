#pragma once

#include "core/async_state.h"
#include "core/clock.h"
#include "screens/home/home_rows.h"
#include "screens/main/main_home_feed.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;
class HomeShelvesController;

// The main screen's cold start as far as Home goes: the load phases of the
// start-up overlay, the wait for Home to be usable (60 s at most), the
// start-up milestones of the rows and one "ui"/"home_cold_start" event per
// start-up timeline.
class HomeLoadTracker : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kHomeWaitCap{60000};
    // Network requests per provider action ("get_vod_streams", "get_series").
    using RequestCounts = std::function<int(const QString& action)>;

    HomeLoadTracker(CatalogRepository* catalog, HomeShelvesController* shelves, bool homeIsStartPage,
                    RequestCounts requestCounts, QObject* parent = nullptr, Clock* clock = nullptr);
    ~HomeLoadTracker() override;

    const QMap<QString, QString>& phases() const { return m_phases; }
    std::optional<QString> scope() const { return m_scope; }
    bool seriesRequired() const;
    bool rowsSettled() const;

    void setHomeFeedScope(const QString& scope);
    void setHomeFullLoad(bool fullLoad);
    QCoro::Task<QString> waitForHomeUsable(QString scope);
    static bool isHomeWaitSatisfied(const QString& outcome);
    void recordStartupClosed(const QString& reason);
    void endHomeWait(const QString& outcome);
    // Stops listening, ends a pending wait with "disposed" and, when its run
    // is current, stops the start-up timeline. The destructor calls it.
    void dispose();

signals:
    void phasesChanged(const QMap<QString, QString>& phases);

private:
    void refreshHomeLoadState();
    QString homePhase() const;
    bool rowsBelongToScope() const;
    void evaluateHomeMilestones();
    bool timelineIsOurs() const;
    void reportHomeColdStart();

    QPointer<CatalogRepository> m_catalog;
    QPointer<HomeShelvesController> m_shelves;
    bool m_homeIsStartPage;
    RequestCounts m_requestCounts;
    Clock* m_clock;
    QMap<QString, QString> m_phases;
    std::optional<QString> m_scope;
    std::optional<int> m_runGeneration;
    AsyncStatePtr<QString> m_pendingWait;
    std::optional<QString> m_closedBy;
    bool m_reportScheduled = false;
    bool m_fullLoad = false;
    bool m_disposed = false;
    QSet<QString> m_settledRows;
    QMetaObject::Connection m_catalogListener;
    QMetaObject::Connection m_shelvesListener;
};

} // namespace kvio
