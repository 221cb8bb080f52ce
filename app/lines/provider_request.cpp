/*
 * Builds GET requests for the provider, sends them under a deadline, and tracks the sockets a
 * client opens so they can be closed together. In sendWithin the reply, the timer and the caller's
 * token compete to settle one shared state, and the first to do so decides the result.
 * ConnectionRecorder wraps the client's connection factory, so attachTo has to come before the
 * connections it should record.
 */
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
    CancelToken stop;
    request.cancel = stop;
    // The limit here is the one that answers; the client's own overall
    // default must not cut a long list short before it.
    if (!request.overallTimeout) {
        // The client's limit lies 2 s behind this one, so a limit of 10 s gives 12 s and the timer
        // below fires first. A value the request already carries is kept.
        request.overallTimeout = limit + Millis(2000);
    }
    std::optional<CancelRegistration> link;
    if (cancel) {
        link.emplace(*cancel, [state, stop]() mutable {
            // The request is stopped only if this error settled the state; once a reply or the
            // timeout has won, the cancel changes nothing.
            if (state->setError(std::make_exception_ptr(SocketError(QStringLiteral("Request aborted"))))) {
                stop.cancel();
            }
        });
    }
    auto timer = appClock().after(limit, [state, timeoutMessage, stop]() mutable {
        if (state->setError(std::make_exception_ptr(HttpTimeoutError(timeoutMessage)))) {
            stop.cancel();
        }
    });
    detail::forwardResult<HttpResponse>(client.send(std::move(request)), state);
    std::exception_ptr failure;
    HttpResponse response;
    try {
        response = co_await awaitState(state);
    } catch (...) {
        // The failure is held back so that the timer and the cancel link are released on both
        // paths before it is rethrown.
        failure = std::current_exception();
    }
    timer.reset();
    link.reset();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return response;
}

struct ConnectionRecorder::State {
    std::vector<std::weak_ptr<QTcpSocket>> sockets;
    bool closed = false;

    void note(const SocketPtr& socket) {
        // A dial that was still under way during closeAll ends here, and its socket is aborted on
        // arrival.
        if (closed) {
            socket->abort();
            return;
        }
        // Held weakly, so the recorder does not keep a finished connection alive.
        sockets.push_back(socket);
    }
};

namespace {
QCoro::Task<> recordWhenConnected(ConnectionTask task, AsyncStatePtr<SocketPtr> out,
                                  std::shared_ptr<ConnectionRecorder::State> state) {
    try {
        SocketPtr socket = co_await task;
        // Noted before it is passed on, so the client gets no socket that closeAll would miss.
        state->note(socket);
        out->setValue(socket);
    } catch (...) {
        out->setError(std::current_exception());
    }
}
} // namespace

ConnectionRecorder::ConnectionRecorder() : m_state(std::make_shared<State>()) {}

void ConnectionRecorder::attachTo(HttpClient& client) {
    // Without a factory of its own the client dials by name: the same here.
    ConnectionFactory base = client.options().connectionFactory;
    const TlsContext tls = client.options().tls;
    auto state = m_state;
    // The factory captures the shared state, not the recorder, and therefore stays valid if the
    // client outlives it.
    client.setConnectionFactory(
        [base, tls, state](const QUrl& url, std::optional<QString> proxyHost, std::optional<int> proxyPort) {
            const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
            // An existing factory comes first, then the proxy, dialled without TLS at this stage,
            // then the host itself with port 443 or 80 when the address names none.
            ConnectionTask task = base ? base(url, proxyHost, proxyPort)
                                  : proxyHost
                                      ? connectByName(*proxyHost, quint16(proxyPort.value_or(0)), false, tls)
                                      : connectByName(url.host(), quint16(url.port(secure ? 443 : 80)), secure, tls);
            auto out = makeAsyncState<SocketPtr>();
            recordWhenConnected(task, out, state);
            // Carries the inner dial's cancel handle, so cancelling the wrapped task reaches the
            // real connection attempt.
            return ConnectionTask{out, task.cancel};
        });
}

void ConnectionRecorder::closeAll() {
    // Set before the loop and not set back: later connections through an attached client are
    // aborted too.
    m_state->closed = true;
    for (const auto& weak : m_state->sockets) {
        if (auto socket = weak.lock()) {
            socket->abort();
        }
    }
    m_state->sockets.clear();
}

} // namespace kvio
