#include "lines/provider_request.h"

#include "core/with_timeout.h"
#include "net/http_errors.h"

#include <QUrl>

namespace kvio {

HttpRequest providerGet(const QString& address) {
    HttpRequest request;
    request.url = QUrl(address);
    request.followRedirects = false;
    request.maxRedirects = 0;
    request.headers.set("User-Agent", "IPTV-App/1.0");
    request.headers.set("Accept", "application/json");
    return request;
}

QCoro::Task<HttpResponse> sendWithin(HttpClient client, HttpRequest request, Millis limit, QString timeoutMessage,
                                     std::optional<CancelToken> cancel) {
    auto state = makeAsyncState<HttpResponse>();
    int callbackId = 0;
    if (cancel) {
        callbackId = cancel->onCancel(
            [state] { state->setError(std::make_exception_ptr(SocketError(QStringLiteral("Request aborted")))); });
    }
    auto timer = appClock().after(
        limit, [state, timeoutMessage] { state->setError(std::make_exception_ptr(HttpTimeoutError(timeoutMessage))); });
    detail::forwardResult<HttpResponse>(client.send(std::move(request)), state);
    std::exception_ptr failure;
    HttpResponse response;
    try {
        response = co_await awaitState(state);
    } catch (...) {
        failure = std::current_exception();
    }
    timer.reset();
    if (cancel && callbackId) {
        cancel->removeCallback(callbackId);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return response;
}

} // namespace kvio
