#pragma once

#include "core/cancel_token.h"
#include "core/clock.h"
#include "net/http_client.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kvio {

// A GET of the player API as providers expect it: no redirects followed, the
// player's User-Agent and a JSON Accept.
HttpRequest providerGet(const QString& address);

// Sends the request through the client and gives up once the limit passes
// (HttpTimeoutError with timeoutMessage) or the token is cancelled (a
// SocketError "Request aborted"). The request itself is not stopped: its late
// result is dropped.
QCoro::Task<HttpResponse> sendWithin(HttpClient client, HttpRequest request, Millis limit, QString timeoutMessage,
                                     std::optional<CancelToken> cancel = std::nullopt);

} // namespace kvio
