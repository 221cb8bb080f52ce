#pragma once

#include "signin/device_screens_backend.h"
#include "ui_kit/panel_button.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class PanelBackButton;
class PanelPage;
class PanelScrollColumn;

// The decisions of the this-device screen: what it shows of the identity and
// what its buttons do. The widget paints it and opens the screens it asks for.
class DeviceScreenState : public QObject {
    Q_OBJECT

public:
    // The screens the this-device screen opens, each awaited until it closes.
    enum class Side { prepare, recover, restore, links };
    using SideOpener = std::function<QCoro::Task<>(Side side)>;

    DeviceScreenState(std::shared_ptr<DeviceScreensBackend> backend, QWidget* host, SideOpener openSide);
    ~DeviceScreenState() override;

    const std::optional<DeviceIdentity>& identity() const { return m_identity; }
    const std::optional<QString>& rejectionReason() const { return m_rejectionReason; }
    bool showKey() const { return m_showKey; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<IdentitySnapshot>& snapshot() const { return m_snapshot; }
    bool signedOutPending() const { return m_signedOutPending; }

    // The line of a device without an identity.
    QString statusText() const;
    // The consent-wait line, none while no wait runs.
    std::optional<QString> waitText() const;
    QString keyText() const;
    // The row's buttons, in order, with their neighbours.
    QList<PanelButtonConfig> buttons() const;
    QString backDownKey() const;

    QCoro::Task<> load();
    void toggleKey();
    QCoro::Task<> registerDevice();
    QCoro::Task<> signOut();
    QCoro::Task<> openSide(Side side);
    void close();

signals:
    void changed();

private:
    AsyncAction action(QCoro::Task<> (DeviceScreenState::*member)());

    std::shared_ptr<DeviceScreensBackend> m_backend;
    QPointer<QWidget> m_host;
    SideOpener m_openSide;
    std::optional<DeviceIdentity> m_identity;
    std::optional<QString> m_rejectionReason;
    bool m_showKey = false;
    bool m_busy = false;
    std::optional<QString> m_message;
    std::optional<IdentitySnapshot> m_snapshot;
    bool m_signedOutPending = false;
    bool m_closed = false;
};

// "My playlists → This device": the virtual MAC, the device key on request,
// the recovery readiness, registration and removal, phone recovery and the
// reseller links.
class DeviceScreen : public QWidget {
    Q_OBJECT

public:
    explicit DeviceScreen(std::shared_ptr<DeviceScreensBackend> backend, QWidget* parent = nullptr);
    ~DeviceScreen() override;
    DeviceScreenState* state() const { return m_state.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> openSide(DeviceScreenState::Side side);
    void rebuild();

    std::shared_ptr<DeviceScreensBackend> m_backend;
    std::unique_ptr<DeviceScreenState> m_state;
    PanelBackButton* m_back = nullptr;
    PanelScrollColumn* m_body = nullptr;
    bool m_loaded = false;
};

} // namespace kvio
