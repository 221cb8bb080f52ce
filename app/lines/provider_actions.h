#pragma once

#include "catalog/provider_action_source.h"
#include "lines/failover_runner.h"
#include "net/http_client.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

class LineSession;

OriginFailoverPolicy catalogueFailoverPolicy(int candidates, Millis attemptTimeout);
// The largest answer the catalogue takes for a provider action.
qint64 providerAnswerCapOf(const QString& action);

// The catalogue's requests to the line's provider: each action goes over the
// line's servers with the catalogue policy, through the given client.
class LineProviderActions final : public ProviderActionSource {
public:
    LineProviderActions(const LineSession& session, HttpClient client);
    // Requests still running stop with their owner.
    ~LineProviderActions() override;

    QCoro::Task<HttpResponse> requestProviderAction(QString action, ProviderParams params,
                                                    std::chrono::milliseconds attemptTimeout) override;

    // Throws "User not logged in" when the session holds no line.
    QString providerActionUrl(const QString& action, const ProviderParams& params,
                              const std::optional<QString>& origin = std::nullopt) const;
    QCoro::Task<HttpResponse> getProviderResponse(QString address, Millis timeout);
    // tooLarge is set when a server's answer went past the action's cap.
    AttemptFunction<HttpResponse> catalogueAttempt(QString action, ProviderParams params,
                                                   std::shared_ptr<bool> tooLarge);

private:
    QPointer<const LineSession> m_session;
    HttpClient m_client;
    CancelToken m_stop;
};

} // namespace kvio
