#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "net/http_client.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

// A GET of the player API as providers expect it: no redirects followed, the
// player's User-Agent and a JSON Accept.
HttpRequest providerGet(const QString& address);

// Sends the request through the client and gives up once the limit passes
// (HttpTimeoutError with timeoutMessage) or the token is cancelled (a
// SocketError "Request aborted"). Either way the request itself stops and
// frees its connection.
QCoro::Task<HttpResponse> sendWithin(HttpClient client, HttpRequest request, Millis limit, QString timeoutMessage,
                                     std::optional<CancelToken> cancel = std::nullopt);

// Remembers every connection a client opens, so that closing it closes them
// all at once, also one that is in the middle of a request.
class ConnectionRecorder {
public:
    ConnectionRecorder();
    void attachTo(HttpClient& client);
    // Aborts every connection made so far and every one that completes later.
    void closeAll();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kvio
