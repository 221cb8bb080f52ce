#pragma once

#include "core/clock.h"
#include "core/printable.h"
#include "net/network_core_api.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;
class LineSession;
class ServiceApiClient;

enum class CheckStatus { ok, fail, timeout, skipped };

struct ConnectionCheckResult {
    QString name; // internet, api, playlist, catalog or images
    CheckStatus status = CheckStatus::skipped;
    std::optional<QString> code;
    std::optional<qint64> ms; // none for a result made without running the check

    // {"result", "code", "ms"}, the last two only when set; the name is left out.
    nlohmann::ordered_json toMap() const;
    bool operator==(const ConnectionCheckResult&) const = default;
};

// What the line-dependent checks use. Holds the line's credentials: never
// logged, and nothing of it goes into a result.
struct CheckAccountSample {
    QString server;
    QString username;
    QString password;
    std::optional<QString> imageUrl;
};

// What a check body answers.
struct CheckOutcome {
    CheckStatus status = CheckStatus::ok;
    std::optional<QString> code;
};

// What the run needs of the service session: its API client (none in a
// store-only session), its API domains (apiDomainsSnapshot) and the network
// core that resolves names (none: the system resolver).
struct ConnectionCheckServices {
    ServiceApiClient* apiClient = nullptr;
    QStringList apiDomains;
    NetworkCoreApi* networkCore = nullptr;
};

// The five checks of one run. Check bodies share the checker's state, so one
// that outlives its time limit still finishes safely after the run.
class ConnectionChecker {
public:
    using Body = std::function<QCoro::Task<CheckOutcome>()>;

    ConnectionChecker(ServiceApiClient* apiClient, std::optional<QString> apiDomain,
                      std::optional<CheckAccountSample> sample, NetworkCoreApi* networkCore = nullptr);
    ~ConnectionChecker();
    ConnectionChecker(const ConnectionChecker&) = delete;
    ConnectionChecker& operator=(const ConnectionChecker&) = delete;

    const std::optional<QString>& apiDomain() const;
    const std::optional<CheckAccountSample>& sample() const;

    // The five results in check order; onResult gets each as soon as it is known.
    QCoro::Task<QList<ConnectionCheckResult>> runChecks(std::function<void(const ConnectionCheckResult&)> onResult);
    // One body under the time limit; its outcome, time-out or failure as a result.
    QCoro::Task<ConnectionCheckResult> runCheck(QString name, Body body);
    // Drops the client's connections at once, also those of a check still running.
    void closeChecker();

    QCoro::Task<CheckOutcome> checkInternet() const;
    QCoro::Task<CheckOutcome> checkApi() const;
    QCoro::Task<CheckOutcome> checkPlaylist() const;
    QCoro::Task<CheckOutcome> checkCatalog() const;
    QCoro::Task<CheckOutcome> checkImages() const;

    static constexpr Millis kCheckLimit{8000};

    struct State;

private:
    std::shared_ptr<State> m_state;
};

std::optional<CheckAccountSample> makeCheckAccountSample(const LineSession* line, const CatalogRepository* catalog);
// A short code for a check that failed with an error; never the error's text.
QString classifyCheckFailure(const std::exception_ptr& error);
// Every fixed code a check can give (the "http_" and "refused_" codes carry a
// status; a thrown error of another kind gives its type's name).
const QStringList& connectionCheckCodes();

// The last completed run's results, for the support report; none before one.
std::optional<QList<ConnectionCheckResult>> lastConnectionCheckResults();
void clearLastConnectionCheckResults();

// The connection check panel of the help screen, as far as the run touches it.
class ConnectionCheckPanelState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool running = false;
    QMap<QString, ConnectionCheckResult> results;
    // Set when the panel goes away: the run stops updating it.
    bool closed = false;
    QPointer<LineSession> lineSession;
    QPointer<CatalogRepository> catalog;

signals:
    void changed();
};

// The panel's start action; does nothing while a run is going on.
QCoro::Task<> runConnectionChecks(ConnectionCheckPanelState* panel, ConnectionCheckServices services);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::CheckStatus, ok, fail, timeout, skipped)
