#pragma once

#include "core/async_state.h"
#include "core/cancel_token.h"
#include "core/printable.h"
#include "identity/device_identity_manager.h"
#include "lines/line_check.h"
#include "lines/line_services.h"
#include "lines/playlist_records.h"
#include "signin/service_login_client.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class LineSession;
class PlaylistStore;
class PlaylistSyncService;
class SignedConfig;
struct PlaylistSyncResult;

// The outcome of a sign-in step. A failure without a key is silent: it was cancelled.
struct SignInMessage {
    bool ok = false;
    std::optional<QString> key;
    QMap<QString, QString> args;

    static SignInMessage success() { return {true, std::nullopt, {}}; }
    static SignInMessage silent() { return {false, std::nullopt, {}}; }
    static SignInMessage failure(const QString& key, QMap<QString, QString> args = {}) {
        return {false, key, std::move(args)};
    }
    bool operator==(const SignInMessage&) const = default;
};
// The UI text of the message, none for a silent one.
std::optional<QString> signInMessageText(const SignInMessage& message);

enum class SignInStage { device, service };

// What the flow reads of the service session; each piece may be missing when
// the service is not managed.
struct SignInFlowDeps {
    PlaylistStore* store = nullptr;
    PlaylistSyncService* sync = nullptr;
    DeviceIdentityManager* identity = nullptr;
    DeviceCredentials* credentials = nullptr;
    SignedConfig* config = nullptr;
    ServiceLoginClient* serviceLogin = nullptr;
    // The session whose check fills it; none: the flow keeps one of its own,
    // made with lineServices.
    LineSession* line = nullptr;
    LineServices lineServices;
    // The build's login servers (builtInLoginServers when empty).
    std::function<QStringList()> builtInLoginServers;
    // Whether a signed configuration was accepted in this run, and a wait for the next acceptance.
    std::function<bool()> configAccepted;
    std::function<QCoro::Task<>()> configFetched;
    // The running post-recovery operation, or none.
    std::function<AsyncStatePtr<void>()> postRecoveryTask;
    // Publishes a playlists-sync result on the session's notifier.
    std::function<void(const PlaylistSyncResult&)> publishSyncResult;
    // Whether this device's network answers, asked with the login servers
    // when neither they nor the service could be reached (none: taken as down).
    std::function<QCoro::Task<bool>(QStringList loginServers)> networkAnswers;
    // Time limits of the check on the login servers.
    LineCheckLimits lineCheckLimits;
};

// Turns a user name and password into an active line (first on the maker's
// login servers, then through the service's login), and opens the playlists
// that arrive by activation code, QR pairing or service login.
class SignInFlow : public QObject {
    Q_OBJECT

public:
    using StageCallback = std::function<void(SignInStage)>;

    explicit SignInFlow(SignInFlowDeps deps, QObject* parent = nullptr);
    ~SignInFlow() override;

    QCoro::Task<SignInMessage> signIn(QString username, QString password, CancelToken cancel,
                                      StageCallback onStage = {});
    QCoro::Task<SignInMessage> openServiceLoginPlaylist(OrderedJson playlist, QString username, QString password,
                                                        CancelToken cancel, QStringList servers);
    QCoro::Task<bool> openPairedPlaylist(std::optional<QString> playlistId, CancelToken cancel);
    QCoro::Task<bool> openActivatedPlaylist(std::optional<OrderedJson> playlist, CancelToken cancel);
    QCoro::Task<bool> openDeliveredPlaylist(Playlist playlist, QString method, CancelToken cancel);

    std::optional<RecoveryState> lastRestoreState() const { return m_lastRestoreState; }
    LineSession& line() const { return *m_line; }
    QCoro::Task<QStringList> resolveLoginServers();

    static inline constexpr Millis kConfigWait{4000};
    static inline constexpr Millis kRestoreLimit{20000};
    static inline constexpr Millis kPostRecoveryWait{30000};

private:
    QCoro::Task<SignInMessage> runSignIn(QString username, QString password, CancelToken cancel, StageCallback onStage);
    QCoro::Task<> restoreBySignInLogin(QStringList servers, QString username, QString password);
    QCoro::Task<std::optional<RecoveryStatus>> restoreByPlaylistLogin(Playlist playlist);
    QCoro::Task<std::optional<RecoveryStatus>> attemptRestoreLimited(RestorePayload payload);
    QCoro::Task<std::optional<Playlist>> importServicePlaylistNotingActive(OrderedJson record);
    QCoro::Task<bool> openPairedPlaylistNow(std::optional<QString> playlistId, CancelToken cancel);
    QCoro::Task<> syncAndPublish();
    bool signInRestoreAvailable() const;

    SignInFlowDeps m_deps;
    std::unique_ptr<LineSession> m_ownLine;
    LineSession* m_line;
    std::optional<RecoveryState> m_lastRestoreState;
};

std::optional<QString> lineStatusMessageKey(const LineCheckResult& result);
QMap<QString, QString> retrySecondsArgs(std::optional<Millis> retryAfter);
// A direct attempt failed on name resolution or connection.
bool isNetworkFailure(const LineCheckResult& result);
void reportSignInAttempts(const QString& method, const LineCheckResult& result);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::SignInStage, device, service)
