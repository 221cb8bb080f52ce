#pragma once

#include "signin/device_screens_backend.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;

namespace kvio {

class PanelScrollColumn;

enum class RestoreMode { code, playlist };

// The decisions of the restore screen: a restore by code or line login, by
// the recovery picture or by a phone, and the countdown of a consent wait
// that submits again by itself.
class RestoreScreenState : public QObject {
    Q_OBJECT

public:
    enum class Tone { success, warning, waiting };
    struct Hooks {
        // Opens the phone pairing screen in its recover mode; completes when it closes.
        std::function<QCoro::Task<>()> openPhonePairing;
        // Focuses key and brings the result or picture group into view.
        std::function<void(const QString& group, const QString& key)> ensureGroupVisible;
    };

    RestoreScreenState(std::shared_ptr<DeviceScreensBackend> backend, bool playlistMode, Hooks hooks);
    ~RestoreScreenState() override;

    RestoreMode mode() const { return m_mode; }
    QString code, server, username, password;
    bool busy() const { return m_busy; }
    const std::optional<RecoveryStatus>& lastStatus() const { return m_lastStatus; }
    const std::optional<QString>& errorText() const { return m_error; }
    int misses() const { return m_misses; }
    const PictureVaultStatus& pictureStatus() const { return m_pictureStatus; }
    bool pictureBusy() const { return m_pictureBusy; }
    const std::optional<QString>& pictureText() const { return m_pictureText; }
    bool pictureSuccess() const { return m_pictureSuccess; }
    const std::optional<PictureRoute>& alternativeRoute() const { return m_altRoute; }
    bool countdownRunning() const { return m_countdown != nullptr; }
    bool recovered() const { return m_lastStatus && m_lastStatus->state == RecoveryState::recovered; }
    bool phoneRestorePossible() const { return m_backend->canRecoverByPhone(); }

    // The status line, none when there is nothing to say, and its tone.
    std::optional<QString> statusText() const;
    Tone statusTone() const;
    QString countdownText() const;
    QString firstFieldKey() const;

    QCoro::Task<> open();
    void setMode(RestoreMode mode);
    QCoro::Task<> submitRestore();
    QCoro::Task<> restoreByPhone();
    QCoro::Task<> restoreWithPicture(std::optional<PictureRoute> route);
    void close();

    static inline const QString kResultGroup = QStringLiteral("restore_result_group");
    static inline const QString kPictureGroup = QStringLiteral("restore_picture_group");

signals:
    // The screen lays itself out anew.
    void changed();
    // Only the status line reads anew (the countdown).
    void ticked();

private:
    QCoro::Task<std::optional<RestorePayload>> buildRestorePayload();
    void stopTimers();
    void startCountdown(Millis delay, bool resubmit);
    void ensureVisible(const QString& group, const QString& key);

    std::shared_ptr<DeviceScreensBackend> m_backend;
    Hooks m_hooks;
    RestoreMode m_mode;
    bool m_busy = false;
    std::optional<RecoveryStatus> m_lastStatus;
    std::optional<QString> m_error;
    std::optional<QDateTime> m_deadline;
    std::unique_ptr<ClockTimer> m_countdown;
    std::unique_ptr<ClockTimer> m_tick;
    int m_misses = 0;
    PictureVaultStatus m_pictureStatus;
    bool m_pictureBusy = false;
    std::optional<QString> m_pictureText;
    bool m_pictureSuccess = false;
    std::optional<PictureRoute> m_altRoute;
    bool m_closed = false;
};

// Gets the identity of an earlier installation back onto this device.
class RestoreScreen : public QWidget {
    Q_OBJECT

public:
    RestoreScreen(std::shared_ptr<DeviceScreensBackend> backend, bool playlistMode, QWidget* parent = nullptr);
    ~RestoreScreen() override;
    RestoreScreenState* state() const { return m_state.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void redrawStatus();
    void ensureGroupVisible(const QString& group, const QString& key);

    std::shared_ptr<DeviceScreensBackend> m_backend;
    std::unique_ptr<RestoreScreenState> m_state;
    PanelScrollColumn* m_body = nullptr;
    QPointer<QLabel> m_statusLine;
    bool m_opened = false;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::RestoreMode, code, playlist)
