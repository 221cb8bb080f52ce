#pragma once

#include "signin/device_screens_backend.h"
#include "signin/pairing_api.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class PanelBackButton;
class PanelScrollColumn;

enum class PairingMode { addPlaylist, recover };

// The decisions of the phone pairing screen: one pairing session at a time,
// polled at its own interval (no back-off, no retries of its own), its expiry
// counted down, and what follows a completed one.
class PhonePairingState : public QObject {
    Q_OBJECT

public:
    enum class Phase { starting, waiting, received, expired, locked, failed };
    struct Hooks {
        // Closes the screen with its result.
        std::function<void(bool result)> close;
        // Replaces every route by the main screen.
        std::function<void()> goHome;
    };

    PhonePairingState(std::shared_ptr<DeviceScreensBackend> backend, PairingMode mode, Hooks hooks);
    ~PhonePairingState() override;

    PairingMode mode() const { return m_mode; }
    Phase phase() const { return m_phase; }
    const std::optional<PairingTicket>& ticket() const { return m_ticket; }
    const std::optional<QString>& failureText() const { return m_failureText; }
    const std::optional<QString>& deliveredPlaylistId() const { return m_deliveredPlaylistId; }
    Millis timeLeft() const;

    QCoro::Task<> startPairing();
    void tick();
    QCoro::Task<> pollPairing();
    QCoro::Task<> useDeliveredPlaylist();
    // The screen closed: timers stop and a waiting session is cancelled.
    void close();
    bool isClosed() const { return m_closed; }

signals:
    void changed();
    // A second passed: the countdown reads anew.
    void ticked();

private:
    void stopTimers();
    void cancelQuietly(const QString& pairingId);
    QCoro::Task<> refreshAfterPairing();

    std::shared_ptr<DeviceScreensBackend> m_backend;
    PairingMode m_mode;
    Hooks m_hooks;
    Phase m_phase = Phase::starting;
    std::optional<PairingTicket> m_ticket;
    std::optional<QString> m_failureText;
    std::unique_ptr<ClockTimer> m_pollTimer;
    std::unique_ptr<ClockTimer> m_tickTimer;
    bool m_polling = false;
    std::optional<QString> m_deliveredPlaylistId;
    bool m_closed = false;
    int m_generation = 0;
};

// "Send from a phone" (add a playlist) and the phone recovery: the QR code
// of a pairing session, its short code and countdown, and its outcome.
class PhonePairingScreen : public QWidget {
    Q_OBJECT

public:
    PhonePairingScreen(std::shared_ptr<DeviceScreensBackend> backend, PairingMode mode, QWidget* parent = nullptr);
    ~PhonePairingScreen() override;
    PhonePairingState* state() const { return m_state.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void redrawCountdown();

    std::unique_ptr<PhonePairingState> m_state;
    PanelBackButton* m_back = nullptr;
    PanelScrollColumn* m_body = nullptr;
    QPointer<QWidget> m_expiresLine;
    PhonePairingState::Phase m_shownPhase = PhonePairingState::Phase::starting;
    bool m_started = false;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::PairingMode, addPlaylist, recover)
KVIO_ENUM_NAMES(kvio::PhonePairingState::Phase, starting, waiting, received, expired, locked, failed)
