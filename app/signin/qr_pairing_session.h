#pragma once

#include "core/clock.h"
#include "core/printable.h"
#include "signin/pairing_api.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

enum class LoginQrPhase { starting, waiting, receiving, completed, expired, locked, unavailable };

struct QrPanelState {
    LoginQrPhase phase = LoginQrPhase::starting;
    std::optional<PairingTicket> ticket;
    // Set with unavailable.
    std::optional<QString> reason;
    // Set with receiving, completed and the unavailable of a failed opening.
    std::optional<QString> playlistId;
};

// What the controller asks of the service; create always adds a playlist.
struct PairingTransport {
    std::function<QCoro::Task<PairingTicket>()> create;
    std::function<QCoro::Task<PairingPoll>(QString pairingId)> poll;
    std::function<QCoro::Task<>(QString pairingId)> cancel;
};
// The transport over a pairing client that outlives the controller.
PairingTransport pairingTransportOf(PairingApi* api);

// Drives one pairing session for the sign-in screen's QR panel: creates it,
// polls it with back-off, counts its expiry down, retries while the service
// cannot be reached and hands a delivered playlist on. The value changes on
// every step and on every countdown tick (valueChanged).
class QrPairingSession : public QObject {
    Q_OBJECT

public:
    // Answers true when the delivered playlist became the active line.
    using DeliveryHandler = std::function<QCoro::Task<bool>(std::optional<QString> playlistId)>;

    QrPairingSession(PairingTransport transport, DeliveryHandler onDelivered, Clock& clock = appClock(),
                     QObject* parent = nullptr);
    ~QrPairingSession() override;

    const QrPanelState& value() const { return m_value; }
    Millis qrTicketRemaining() const;
    int retryCount() const { return m_retryCount; }
    int failureCount() const { return m_failureCount; }

    void startQrPairing();
    void pauseQrSession();
    void resumeQrSession();
    void disposeQrSession();

    static inline constexpr Millis kCreateLimit{30000};

signals:
    void valueChanged();

private:
    QCoro::Task<> runStart(std::optional<PairingTicket> previous);
    QCoro::Task<> pollQrOnce(bool expireIfPending);
    QCoro::Task<> deliverQrPlaylist(std::optional<QString> playlistId, PairingTicket ticket);
    void scheduleQrRetry();
    void scheduleQrPoll(Millis interval);
    void stopQrTimers();
    void qrTick();
    void setValue(QrPanelState value);
    void setQrPhase(LoginQrPhase phase);
    void cancelOnService(const QString& pairingId);

    PairingTransport m_transport;
    DeliveryHandler m_onDelivered;
    Clock* m_clock;
    QrPanelState m_value;
    std::unique_ptr<ClockTimer> m_pollTimer;
    std::unique_ptr<ClockTimer> m_tickTimer;
    std::unique_ptr<ClockTimer> m_retryTimer;
    int m_retryCount = 0;
    int m_failureCount = 0;
    int m_generation = 0;
    bool m_paused = false;
    bool m_disposed = false;
    bool m_polling = false;
    bool m_delivering = false;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::LoginQrPhase, starting, waiting, receiving, completed, expired, locked, unavailable)
