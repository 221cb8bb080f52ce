#pragma once

#include "core/clock.h"
#include "lines/origin_health_registry.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>

#include <memory>
#include <optional>

namespace kvio {

class LineSession;
class MainStateContext;
class ServiceSession;

// What the main screen watches of the account: the service's notices, link
// requests and deliveries (shown while the screen is on top, else looked at
// again later), update requests, the line's account refresh after the
// start-up and the played line that follows this screen's.
class MainAccountWatch : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kInboxRecheck{20000};

    MainAccountWatch(MainStateContext& context, ServiceSession* session, LineSession* playedLine,
                     QObject* parent = nullptr);
    ~MainAccountWatch() override;

    // Listens to the session (none: nothing to listen to).
    void listen();
    void dispose();

    // The line the stream resolver plays on, which follows this screen's once
    // it is restored; none without one.
    LineSession* playedLine() const;
    void adoptPlayedLine();
    // Refreshes the account record; checks the account again when it changed.
    QCoro::Task<> refreshAccountAndRecheck(QJsonObject fingerprint);
    // The initial load ended: the update check on Home and the pending notices.
    void afterInitialLoad();

    void presentInboxWhenOnTop();
    void onUpdateRequested();

private:
    bool inboxPending() const;
    // Feeds how the account refresh went into the catalogue's provider-reach state.
    void reportProviderReach(const std::optional<OriginOutcome>& outcome);

    MainStateContext& m_context;
    ServiceSession* m_session;
    LineSession* m_playedLine;
    std::unique_ptr<ClockTimer> m_inboxRetryTimer;
    QMetaObject::Connection m_noticesListener;
    QMetaObject::Connection m_approvalsListener;
    QMetaObject::Connection m_deliveriesListener;
    QMetaObject::Connection m_updateListener;
};

} // namespace kvio
