#pragma once

#include "core/clock.h"
#include "core/shared_task.h"
#include "service/service_api_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

// A delivery the service finished (or gave up on).
struct DeliveryEvent {
    std::optional<QString> playlistId;
    bool askToSwitch = false;
    std::optional<QString> errorCode;
    bool operator==(const DeliveryEvent&) const = default;
};

// A reseller asks to be linked to this device.
struct LinkApprovalRequest {
    QString id;
    bool operator==(const LinkApprovalRequest&) const = default;
};

// Pushes the playlists screen as opened from the menu over the screen of
// context and completes when the screen is closed.
using PlaylistsScreenOpener = std::function<QCoro::Task<>(QWidget* context)>;

// The device's inbox at the service: polls it, has each delivery applied,
// brings the delivered playlist in with a synchronisation, acknowledges it,
// and keeps what the user has to see.
class DeliveryInbox : public QObject {
    Q_OBJECT

public:
    // Synchronises and answers whether the playlist with this service id is
    // stored; none when the synchronisation failed.
    using SyncAndFind = std::function<QCoro::Task<std::optional<bool>>(QString serviceId)>;
    using Wait = std::function<QCoro::Task<>(Millis)>;

    DeliveryInbox(ServiceApiClient* client, SyncAndFind syncAndFind, Wait wait = {}, QObject* parent = nullptr);

    // Completes at once when disabled; joins the running poll.
    QCoro::Task<> pollInboxOnce();
    // True when the poll may go on with the next delivery.
    QCoro::Task<bool> applyDelivery(QString deliveryId);
    // True when the service confirmed the decision.
    QCoro::Task<bool> decideLinkRequest(LinkApprovalRequest request, bool allow);

    const QList<LinkApprovalRequest>& approvals() const { return m_approvals; }
    const QList<DeliveryEvent>& events() const { return m_events; }
    // Takes one event out of the list (each is shown at most once).
    void removeEvent(const DeliveryEvent& event);

    // How a delivery the user wants to switch to opens the playlists screen;
    // without one the question is asked and nothing opens.
    void setPlaylistsScreenOpener(PlaylistsScreenOpener opener) { m_openPlaylists = std::move(opener); }
    const PlaylistsScreenOpener& playlistsScreenOpener() const { return m_openPlaylists; }

    // The service client the device's reseller links go through too.
    ServiceApiClient* apiClient() const { return m_client; }
    Millis nextPollInterval() const { return m_nextInterval; }
    Millis basePollInterval() const { return m_baseInterval; }
    int consecutiveFailures() const { return m_failures; }
    bool isDisabled() const { return m_disabled; }

    static inline constexpr Millis kDefaultInterval{300000};
    static inline constexpr Millis kMaxInterval{3600000};
    static inline constexpr int kApplyTries = 5;

signals:
    void approvalsChanged();
    void eventsChanged();

private:
    QCoro::Task<> pollInbox();
    void emitEvent(DeliveryEvent event);

    QPointer<ServiceApiClient> m_client;
    SyncAndFind m_syncAndFind;
    Wait m_wait;
    PlaylistsScreenOpener m_openPlaylists;
    QList<LinkApprovalRequest> m_approvals;
    QList<DeliveryEvent> m_events;
    Millis m_nextInterval = kDefaultInterval;
    Millis m_baseInterval = kDefaultInterval;
    int m_failures = 0;
    bool m_disabled = false;
    SharedTask<void> m_running;
};

// The user text of a delivery's error code.
QString deliveryErrorText(const QString& code);

// Answers the event itself when it returns true.
using DeliveryEventHandler = std::function<QCoro::Task<bool>(DeliveryEvent)>;

// Shows the pending link requests and finished deliveries on the screen of
// context, while that screen is mounted and its route is the current one.
// One presentation at a time in the whole app.
QCoro::Task<> presentInboxEvents(DeliveryInbox* inbox, QWidget* context, DeliveryEventHandler handler = {});
bool isPresentingInboxEvents();

} // namespace kvio
