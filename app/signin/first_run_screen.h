#pragma once

#include "signin/device_screens_backend.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class PanelScrollColumn;

// The decisions of the first-run screen: a reinstalled device takes its
// earlier identity back (picture, phone, code, login) or starts as a new
// one; a device that should keep a recovery picture is offered to save it.
class FirstRunState : public QObject {
    Q_OBJECT

public:
    enum class Step { ask, working, recovered, waiting, failed, protect, protectDone };
    struct Hooks {
        // Closes the screen's route.
        std::function<void()> close;
        // The restore screen in line (true) or code mode; its answer.
        std::function<QCoro::Task<bool>(bool playlistMode)> openRestore;
        // Focuses key now and after the next frame.
        std::function<void(const QString& key)> focusLater;
    };

    FirstRunState(std::shared_ptr<DeviceScreensBackend> backend, FirstLaunchMode mode, Hooks hooks);
    ~FirstRunState() override;

    Step step() const { return m_step; }
    const PictureVaultStatus& status() const { return m_status; }
    const std::optional<QString>& message() const { return m_message; }
    const std::optional<QString>& recoveredMac() const { return m_recoveredMac; }
    bool retry() const { return m_retry; }
    const std::optional<PictureRoute>& retryRoute() const { return m_retryRoute; }
    const std::optional<PictureRoute>& altRoute() const { return m_altRoute; }
    bool busy() const { return m_busy; }
    bool closing() const { return m_closing; }
    bool phoneRecoveryPossible() const { return m_backend->canRecoverByPhone(); }
    // The key the failed step focuses when none is named.
    QString failedTarget() const;

    QCoro::Task<> open();
    QCoro::Task<> findPicture(bool interactive = true, std::optional<PictureRoute> route = std::nullopt);
    QCoro::Task<> continueAfterRecovery();
    QCoro::Task<> newDevice();
    void later();
    void done();
    QCoro::Task<> restoreWithPhone(QWidget* context);
    QCoro::Task<> restoreWithForm(bool playlistMode);
    QCoro::Task<> allowProtection();
    QCoro::Task<> skipProtection();
    // The back key: always handled.
    bool back();
    void close();

    static inline constexpr Millis kBackupLimit{20000};
    static inline constexpr Millis kPostRecoveryLimit{30000};

signals:
    void changed();

private:
    void finish();
    void focusLater(const QString& key);
    void showRecovered(std::optional<QString> mac);
    void showFailed(const char16_t* key, bool retry = false, std::optional<PictureRoute> retryRoute = std::nullopt,
                    std::optional<PictureRoute> alt = std::nullopt, std::optional<QString> focus = std::nullopt);
    QCoro::Task<> protectOffer();

    std::shared_ptr<DeviceScreensBackend> m_backend;
    FirstLaunchMode m_mode;
    Hooks m_hooks;
    Step m_step;
    PictureVaultStatus m_status;
    std::optional<QString> m_message;
    std::optional<QString> m_recoveredMac;
    bool m_retry = false;
    std::optional<PictureRoute> m_retryRoute;
    std::optional<PictureRoute> m_altRoute;
    bool m_busy = false;
    bool m_closing = false;
    bool m_closed = false;
};

// A plain page over FirstRunState; no platform of this program opens it.
class FirstRunScreen : public QWidget {
    Q_OBJECT

public:
    FirstRunScreen(std::shared_ptr<DeviceScreensBackend> backend, FirstLaunchMode mode, QWidget* parent = nullptr);
    ~FirstRunScreen() override;
    FirstRunState* state() const { return m_state.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<DeviceScreensBackend> m_backend;
    std::unique_ptr<FirstRunState> m_state;
    PanelScrollColumn* m_body = nullptr;
    class PanelPage* m_page = nullptr;
    bool m_opened = false;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::FirstRunState::Step, ask, working, recovered, waiting, failed, protect, protectDone)
