#pragma once

#include "signin/device_screens_backend.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class PanelScrollColumn;

// The decisions of the recovery preparation screen: the old device allows
// another one to take its identity over for a while, or saves its recovery
// picture where the platform keeps one.
class RecoveryPrepState : public QObject {
    Q_OBJECT

public:
    explicit RecoveryPrepState(std::shared_ptr<DeviceScreensBackend> backend);
    ~RecoveryPrepState() override;

    const std::optional<DeviceIdentity>& identity() const { return m_identity; }
    const std::optional<IdentitySnapshot>& snapshot() const { return m_snapshot; }
    bool allowing() const { return m_allowing; }
    bool savingPicture() const { return m_savingPicture; }
    const std::optional<QDateTime>& allowedUntil() const { return m_allowedUntil; }
    const std::optional<QString>& allowMessage() const { return m_allowMessage; }
    const std::optional<QString>& pictureMessage() const { return m_pictureMessage; }
    // The reclaim secret is kept in the system's credential store.
    bool automatic() const { return m_snapshot && m_snapshot->savedInVault; }
    bool pictureOption() const { return !automatic() && m_pictureSupported; }

    QCoro::Task<> loadRecoveryPreparation();
    QCoro::Task<> allowRecoveryNow();
    QCoro::Task<> saveRecoveryPicture();
    void close() { m_closed = true; }

signals:
    void changed();

private:
    std::shared_ptr<DeviceScreensBackend> m_backend;
    std::optional<DeviceIdentity> m_identity;
    std::optional<IdentitySnapshot> m_snapshot;
    bool m_pictureSupported = false;
    bool m_allowing = false;
    bool m_savingPicture = false;
    std::optional<QDateTime> m_allowedUntil;
    std::optional<QString> m_allowMessage;
    std::optional<QString> m_pictureMessage;
    bool m_closed = false;
};

// Hours and minutes, two digits each ("09:05").
QString formatClockTime(const QDateTime& time);

class RecoveryPreparationScreen : public QWidget {
    Q_OBJECT

public:
    explicit RecoveryPreparationScreen(std::shared_ptr<DeviceScreensBackend> backend, QWidget* parent = nullptr);
    ~RecoveryPreparationScreen() override;
    RecoveryPrepState* state() const { return m_state.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::unique_ptr<RecoveryPrepState> m_state;
    PanelScrollColumn* m_body = nullptr;
    bool m_opened = false;
};

} // namespace kvio
