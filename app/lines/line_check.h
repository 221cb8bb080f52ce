#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/printable.h"
#include "lines/failover_runner.h"
#include "lines/line_services.h"
#include "net/http_headers.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kvio {

enum class CredentialStatus { valid, invalid, expired, suspended, rateLimited, unreachable, storageFailed };

struct RawHttpReply {
    int status = 0;
    HttpHeaders headers;
    QString body;
};

struct LineCheckResult {
    CredentialStatus status = CredentialStatus::unreachable;
    std::optional<QString> answeringOrigin;
    std::optional<Millis> retryAfter;
    QList<OriginAttempt> attempts;
    int originCount = 0;
    bool deadlineHit = false;
    bool cancelled = false;
    qint64 elapsedMs = 0;
    std::optional<LoginReply> reply;
    // With storageFailed: the disk was full, so the cure is space, not a restart.
    bool storageFull = false;

    // A check with nothing to try.
    static LineCheckResult nothingToTry() { return {}; }
};

LineCheckResult markStorageFailed(LineCheckResult result, bool storageFull = false);
// The text key that says why a valid line was not stored.
QString storageFailedTextKey(const LineCheckResult& result);

struct LineCheckLimits {
    Millis connectTimeout{4000};
    Millis attemptTimeout{8000};
    Millis overallDeadline{20000};
    int maxServers = 6;
};

OriginFailoverPolicy lineCheckPolicy(int candidates);

QString buildPlayerApiGet(const QString& base, const QString& username, const QString& password,
                          const std::optional<QString>& action = std::nullopt);
// One GET of the player API with a client of its own: no redirects, the body
// read up to the limit (then cut), all within attemptTimeout; a cancel drops
// the request at once. Throws the transport error or a time-out.
QCoro::Task<RawHttpReply> fetchPlayerApiDirect(QString address, Millis connectTimeout, Millis attemptTimeout,
                                               qint64 bodyLimit = 1048576,
                                               std::optional<CancelToken> cancel = std::nullopt);
CredentialStatus credentialStatusOf(const OriginOutcome& outcome);
// Never fails: every error becomes the reply's outcome.
QCoro::Task<LoginReply> attemptLineLogin(QString server, QString username, QString password,
                                         std::optional<CancelToken> cancel, Millis connectTimeout,
                                         Millis attemptTimeout);
// The attempt of a line check on one of its candidates, through the line's guard.
AttemptFunction<LoginReply> lineCheckAttempt(LineServices services, QStringList candidates, QString username,
                                             QString password, std::optional<CancelToken> cancel);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::CredentialStatus, valid, invalid, expired, suspended, rateLimited, unreachable, storageFailed)
