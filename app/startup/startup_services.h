#pragma once

#include "core/event_logger.h"
#include "identity/restore_payload.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kvio {

class LineSession;
class ServiceSession;
class UpdateGateSource;

// What the start-up and the start screen need of the service session, the
// identity manager, the licences page and self-update. Each member left empty
// does the least its owner allows (nothing, none, false). The composition root
// builds one set (appStartupServices) and hands it to the start-up sequence,
// which hands it to the start screen; a test builds its own.
struct StartupServices {
    // The service session the wiring and the hooks below reach (the
    // program's one unless a test gives its own); none: the program is wired
    // without a session and refuses to start.
    std::function<ServiceSession&()> session;

    // Start-up.
    std::function<void()> registerLicenceNotices;
    std::function<void()> deviceInfoFuture;
    // Gets or creates the one service session.
    std::function<void()> createServiceSession;
    // The event sink's target: the session's diagnostics queue.
    std::function<QCoro::Task<>(QString category, QString name, EventData data)> enqueueDiagnostic;
    std::function<void()> loadAppContentCache;
    // Self-update: the required-update gate as the kit's observer sees it,
    // and no manager when the session has no API client.
    UpdateGateSource* updateGateSource = nullptr;
    std::function<bool()> hasUpdateManager;
    std::function<QCoro::Task<>()> restoreRequiredGate;
    std::function<void()> startStartupCheck;

    // Start screen.
    std::function<QCoro::Task<>()> startServiceSession;
    // Default: the line session's own restore.
    std::function<QCoro::Task<bool>(LineSession& session)> restoreLineSession;
    // The line the program plays on, which the start screen restores; the
    // screen makes one of its own when none is given.
    std::function<LineSession*()> activeLineSession;
    std::function<QCoro::Task<bool>()> hasStoredPlaylists;
    std::function<bool()> hasIdentityManager;
    // The identity manager's first-launch probe (answers none at once here).
    std::function<QCoro::Task<std::optional<FirstLaunchDecision>>()> firstLaunchProbe;
    std::function<QCoro::Task<>(QString choice)> saveFirstLaunchChoice;
    // The recovered MAC address, else the identity's virtual one.
    std::function<std::optional<QString>()> recoveredMac;
    // The pending finishRecoveryRestore of the session, if any.
    std::function<std::optional<QCoro::Task<>>()> finishRecoveryRestore;
    std::function<QCoro::Task<std::optional<FirstLaunchMode>>(FirstLaunchDecision decision)> decideFirstRunMode;
    // Pushes the first-run screen and completes when it closes.
    std::function<QCoro::Task<>(FirstLaunchMode mode)> runFirstRunScreen;

    // The screens of "/login" and "/home" with their class names (for the
    // build-error code); empty: a dark page with the logo.
    std::function<QWidget*()> loginScreen;
    QString loginScreenType = QStringLiteral("LoginScreen");
    std::function<QWidget*()> homeScreen;
    QString homeScreenType = QStringLiteral("MainScreen");
};

} // namespace kvio
