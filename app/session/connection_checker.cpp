/*
 * Runs up to five network checks in sequence and turns each outcome into a status with a short
 * code. runConnectionChecks takes a panel and the services, builds a ConnectionChecker on its own
 * frame and awaits runChecks, which decides which checks run and sends the others out as skipped.
 * runCheck puts one body under the time limit and maps what it throws. The bodies are free
 * coroutines holding a shared pointer to State, so they don't depend on the checker object.
 * Results reach the panel one by one, and a completed run is also kept in a process-wide slot.
 */
#include "session/connection_checker.h"

#include "catalog/catalog_repository.h"
#include "core/origin_text.h"
#include "core/redactor.h"
#include "core/with_timeout.h"
#include "lines/line_check.h"
#include "lines/line_session.h"
#include "lines/provider_request.h"
#include "net/doh_resolver.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"
#include "service/service_api_client.h"

#include <QUrl>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace kvio {

using Json = nlohmann::ordered_json;

namespace {

const QString kInternet = QStringLiteral("internet");
const QString kApi = QStringLiteral("api");
const QString kPlaylist = QStringLiteral("playlist");
const QString kCatalog = QStringLiteral("catalog");
const QString kImages = QStringLiteral("images");

// Thrown only for the checker's own time limit, so runCheck can tell that apart from errors raised
// by a body, which go to classifyCheckFailure.
class CheckTimedOut : public std::runtime_error {
public:
    CheckTimedOut() : std::runtime_error("CheckTimedOut") {}
};

CheckOutcome ok(std::optional<QString> code = std::nullopt) {
    return {CheckStatus::ok, std::move(code)};
}
CheckOutcome failed(QString code) {
    return {CheckStatus::fail, std::move(code)};
}
CheckOutcome skipped(QString code) {
    return {CheckStatus::skipped, std::move(code)};
}
// The empty ms marks a check that was left out; runCheck fills ms even when the body itself
// answers skipped.
ConnectionCheckResult notRun(const QString& name, const QString& code) {
    return {name, CheckStatus::skipped, code, std::nullopt};
}
QString statusCode(const QString& prefix, int status) {
    return prefix + QString::number(status);
}

// A text as it is; any other value in its JSON form (null and absent: empty).
QString textForm(const Json* value) {
    // Absent and null both become empty text: a missing "status" then matches no refusal word, and
    // a null "exp_date" reads as no expiry.
    if (!value || value->is_null()) {
        return {};
    }
    // Lets a field arrive as text or as a number: 1700000000 and "1700000000" give the same
    // digits, where dumping a string would add quotes.
    return value->is_string() ? QString::fromStdString(value->get<std::string>())
                              : QString::fromStdString(value->dump());
}

// The pointer leads into the given object, so it is valid only while that object lives unchanged.
const Json* member(const Json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Accepts true, 1, 1.0 and the text "1". An absent value, null, 2 or the text "true" counts as
// refused.
bool authAccepted(const Json* auth) {
    if (!auth) {
        return false;
    }
    if (auth->is_boolean()) {
        return auth->get<bool>();
    }
    if (auth->is_number()) {
        return auth->get<double>() == 1.0;
    }
    return auth->is_string() && auth->get<std::string>() == "1";
}

// An empty optional means no completed run, which is not the same as an empty list.
std::optional<QList<ConnectionCheckResult>>& lastResults() {
    static std::optional<QList<ConnectionCheckResult>> results;
    return results;
}

// Works only inside a catch handler, as it asks the runtime for the exception being handled; with
// none it gives "unknown".
QString typeNameOfCurrentException() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) {
        return QStringLiteral("unknown");
    }
    int status = 0;
    // The demangler allocates its result with malloc, hence the free below, which also accepts the
    // null left by a failed call. In that case the raw type name is used.
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    // Keeps what follows the last "::", so "std::runtime_error" ends as "runtime_error".
    const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
    if (colon >= 0) {
        name = name.mid(colon + 2);
    }
    return name.toLower();
}

} // namespace

Json ConnectionCheckResult::toMap() const {
    Json map = Json::object();
    map["result"] = enumName(status).toStdString();
    if (code) {
        map["code"] = code->toStdString();
    }
    if (ms) {
        map["ms"] = *ms;
    }
    return map;
}

// Owned jointly by the checker and the bodies in progress. The API client is watched through a
// QPointer and reads as null once destroyed; networkCore is a plain pointer, so its owner must
// keep it alive while a check may use it.
struct ConnectionChecker::State {
    QPointer<ServiceApiClient> apiClient;
    std::optional<QString> apiDomain;
    std::optional<CheckAccountSample> sample;
    NetworkCoreApi* networkCore = nullptr;
    HttpClient http;
    ConnectionRecorder connections;
    bool closed = false;
    // The running check's requests stop when it runs out of time.
    CancelToken stop;
};

ConnectionChecker::ConnectionChecker(ServiceApiClient* apiClient, std::optional<QString> apiDomain,
                                     std::optional<CheckAccountSample> sample, NetworkCoreApi* networkCore)
    : m_state(std::make_shared<State>()) {
    m_state->apiClient = apiClient;
    m_state->apiDomain = std::move(apiDomain);
    m_state->sample = std::move(sample);
    m_state->networkCore = networkCore;
    // The check addresses carry the password in their query: mask it wherever a text of them might go.
    if (m_state->sample) {
        registerKnownSecret(m_state->sample->password);
    }
    m_state->http = createHttpClient();
    // Attached before any request goes out, so closeChecker can also drop connections that are in
    // use, not just idle ones.
    m_state->connections.attachTo(m_state->http);
}

ConnectionChecker::~ConnectionChecker() {
    closeChecker();
}

const std::optional<QString>& ConnectionChecker::apiDomain() const {
    return m_state->apiDomain;
}

const std::optional<CheckAccountSample>& ConnectionChecker::sample() const {
    return m_state->sample;
}

// May be called repeatedly: runConnectionChecks calls it explicitly and the destructor calls it
// again, where the closed flag makes it do nothing.
void ConnectionChecker::closeChecker() {
    if (m_state->closed) {
        return;
    }
    m_state->closed = true;
    m_state->connections.closeAll();
    m_state->http.closeIdleConnections();
}

namespace {

using StatePtr = std::shared_ptr<ConnectionChecker::State>;

// A fresh connection for each request, the whole response read. The address
// carries the line's credentials: it is never logged, and a failure reaches
// the result only as a code.
QCoro::Task<HttpResponse> sendCheckRequest(StatePtr state, QString address, HttpHeaders extraHeaders,
                                           bool discardBody = false) {
    HttpRequest request;
    request.url = QUrl(address);
    request.headers.set("Connection", "close");
    for (const auto& [name, value] : extraHeaders.fields()) {
        request.headers.set(name, value);
    }
    // The callback swallows the chunks. This suits a caller that looks only at the status and
    // headers, as imagesCheck does.
    if (discardBody) {
        request.onBody = [](QByteArrayView) {};
    }
    // Takes the token in place at this moment. runCheck installs a new one before it starts a
    // body, so the request is tied to the check that sent it.
    request.cancel = state->stop;
    HttpResponse response = co_await state->http.send(std::move(request));
    // Leaves no idle connection behind for the next check to reuse; its time then includes
    // connecting anew.
    state->http.closeIdleConnections();
    co_return response;
}

// The failure of an answer that is not a 200 with a JSON body; else the body in out.
std::optional<CheckOutcome> jsonBodyOf(const HttpResponse& response, Json& out) {
    // Only 200 will do: even a 204 or 206 fails here, as "http_204" or "http_206".
    if (response.status != 200) {
        return failed(statusCode(QStringLiteral("http_"), response.status));
    }
    // The last argument turns parse exceptions off, so bad or empty input gives a discarded value.
    // A thrown error would leave the check and be reported under its type's name instead of
    // "non_json".
    out = Json::parse(response.body.constData(), response.body.constData() + response.body.size(), nullptr, false);
    if (out.is_discarded()) {
        return failed(QStringLiteral("non_json"));
    }
    return std::nullopt;
}

// Without an action the answer is expected to hold "user_info", which playlistCheck reads; with
// "get_vod_categories" catalogCheck expects an array.
QString playerApiAddress(const CheckAccountSample& sample, const std::optional<QString>& action) {
    return buildPlayerApiGet(stripPlayerApiPath(sample.server), sample.username, sample.password, action);
}

// Only resolves a name, without opening a connection to it. The API domain is preferred, and the
// playlist's server stands in when there is none.
QCoro::Task<CheckOutcome> internetCheck(StatePtr state) {
    QString text;
    if (state->apiDomain) {
        text = *state->apiDomain;
    } else if (state->sample) {
        text = state->sample->server;
    } else {
        co_return skipped(QStringLiteral("no_host"));
    }
    const QUrl url(text);
    // A bare name such as "api.example" parses as a path with an empty host, so the text itself is
    // looked up. With a scheme in front, only the host part is used, without port or path.
    const QString host = url.isValid() && !url.host().isEmpty() ? url.host() : text;
    try {
        QList<QHostAddress> addresses;
        if (state->networkCore) {
            addresses = (co_await state->networkCore->resolveHost(host, true)).addresses;
        } else {
            addresses = co_await defaultSystemLookup()(host);
        }
        // A lookup that succeeds with no addresses fails the check just as a thrown socket error
        // does.
        co_return addresses.isEmpty() ? failed(QStringLiteral("dns")) : ok();
    } catch (const SocketError&) {
        co_return failed(QStringLiteral("dns"));
    }
}

QCoro::Task<CheckOutcome> apiCheck(StatePtr state) {
    if (!state->apiClient) {
        co_return skipped(QStringLiteral("not_in_this_build"));
    }
    // The request goes through the service client and is given neither the checker's HTTP client
    // nor its stop token.
    const ApiResponse response = co_await state->apiClient->apiGet(QStringLiteral("/v1/config"));
    if (response.ok()) {
        co_return ok();
    }
    // Status 0 stands for no HTTP answer. Any other status names the failure, such as "http_503",
    // before the client's error text is considered.
    if (response.status != 0) {
        co_return failed(statusCode(QStringLiteral("http_"), response.status));
    }
    const QString error = response.error();
    co_return failed(error.isEmpty() ? QStringLiteral("unreachable") : error);
}

QCoro::Task<CheckOutcome> playlistCheck(StatePtr state) {
    if (!state->sample) {
        co_return skipped(QStringLiteral("no_playlist"));
    }
    const HttpResponse response = co_await sendCheckRequest(state, playerApiAddress(*state->sample, std::nullopt),
                                                            HttpHeaders{{"Accept", "application/json"}});
    // Must come before jsonBodyOf, which would report the same answer as "http_401" or "http_403"
    // and hide that the account was refused.
    if (response.status == 401 || response.status == 403) {
        co_return failed(statusCode(QStringLiteral("refused_"), response.status));
    }
    Json body;
    if (auto failure = jsonBodyOf(response, body)) {
        co_return *failure;
    }
    const Json* userInfo = body.is_object() ? member(body, "user_info") : nullptr;
    if (!userInfo || !userInfo->is_object()) {
        co_return failed(QStringLiteral("no_user_info"));
    }
    // Tested before the status text, so an unaccepted login gives "refused" whatever "status"
    // says, and also when "auth" is missing.
    if (!authAccepted(member(*userInfo, "auth"))) {
        co_return failed(QStringLiteral("refused"));
    }
    // Compared in lower case, so "Expired" matches. A missing or unknown status is no failure by
    // itself; the expiry time below still counts.
    const QString status = textForm(member(*userInfo, "status")).toLower();
    if (status == QLatin1String("expired")) {
        co_return failed(QStringLiteral("expired"));
    }
    if (status == QLatin1String("banned") || status == QLatin1String("disabled")) {
        co_return failed(status);
    }
    bool readable = false;
    // Seconds since the epoch. Text that is not a whole number, zero and negative values mean no
    // known expiry. With the clock at 1700000001, "1700000000" has expired; at exactly 1700000000
    // it still passes.
    const qint64 expiry = textForm(member(*userInfo, "exp_date")).trimmed().toLongLong(&readable);
    if (readable && expiry > 0 && expiry < appClock().now().toSecsSinceEpoch()) {
        co_return failed(QStringLiteral("expired"));
    }
    co_return ok();
}

QCoro::Task<CheckOutcome> catalogCheck(StatePtr state) {
    if (!state->sample) {
        co_return skipped(QStringLiteral("no_playlist"));
    }
    const HttpResponse response =
        co_await sendCheckRequest(state, playerApiAddress(*state->sample, QStringLiteral("get_vod_categories")), {});
    Json body;
    if (auto failure = jsonBodyOf(response, body)) {
        co_return *failure;
    }
    // An object, for example an error message sent with status 200, is valid JSON but no category
    // list.
    if (!body.is_array()) {
        co_return failed(QStringLiteral("unexpected"));
    }
    if (body.empty()) {
        co_return failed(QStringLiteral("empty"));
    }
    // A success that carries a code: twelve entries give "12_categories".
    co_return ok(QString::number(body.size()) + QStringLiteral("_categories"));
}

// Stricter than the prefix test in makeCheckAccountSample: "httpfoo" gets past that one but has no
// scheme, so it is turned down here.
bool isWebAddress(const std::optional<QString>& address) {
    if (!address) {
        return false;
    }
    const QUrl url(*address, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QCoro::Task<CheckOutcome> imagesCheck(StatePtr state) {
    if (!state->sample || !isWebAddress(state->sample->imageUrl)) {
        co_return skipped(QStringLiteral("no_image"));
    }
    // Asks for the first 2048 bytes. A server that honours the range answers 206; one that ignores
    // it answers 200 with the whole image, so both pass and the body is dropped.
    const HttpResponse response =
        co_await sendCheckRequest(state, *state->sample->imageUrl, HttpHeaders{{"Range", "bytes=0-2047"}}, true);
    if (response.status != 200 && response.status != 206) {
        co_return failed(statusCode(QStringLiteral("http_"), response.status));
    }
    // Judged by the declared type alone; a web page sent with status 200 in place of the picture
    // fails here.
    const QByteArray type = response.headers.valueOr("content-type").trimmed().toLower();
    co_return type.startsWith("image/") ? ok() : failed(QStringLiteral("not_an_image"));
}

} // namespace

// This and the next four methods pass the shared state by value, so the coroutine they start never
// touches the checker itself.
QCoro::Task<CheckOutcome> ConnectionChecker::checkInternet() const {
    return internetCheck(m_state);
}
QCoro::Task<CheckOutcome> ConnectionChecker::checkApi() const {
    return apiCheck(m_state);
}
QCoro::Task<CheckOutcome> ConnectionChecker::checkPlaylist() const {
    return playlistCheck(m_state);
}
QCoro::Task<CheckOutcome> ConnectionChecker::checkCatalog() const {
    return catalogCheck(m_state);
}
QCoro::Task<CheckOutcome> ConnectionChecker::checkImages() const {
    return imagesCheck(m_state);
}

QCoro::Task<ConnectionCheckResult> ConnectionChecker::runCheck(QString name, Body body) {
    Clock& clock = appClock();
    const qint64 start = clock.elapsedMs();
    // Starts as a failure, so the catch-all handler has only the code to fill in.
    ConnectionCheckResult result{name, CheckStatus::fail, std::nullopt, std::nullopt};
    // Has to be renewed before body() runs: a token stopped by the previous check's time-out would
    // stop this check's request too.
    m_state->stop = CancelToken();
    try {
        const CheckOutcome outcome = co_await withTimeout<CheckOutcome>(
            body(), kCheckLimit, [] { return std::make_exception_ptr(CheckTimedOut()); }, m_state->stop, clock);
        result.status = outcome.status;
        result.code = outcome.code;
    } catch (const CheckTimedOut&) {
        // A time-out is told by the status alone and leaves the code empty; the "timeout" code in
        // the list belongs to the service client.
        result.status = CheckStatus::timeout;
    } catch (...) {
        result.code = classifyCheckFailure(std::current_exception());
    }
    // Measured for each way out, so a timed-out check shows roughly the 8000 ms limit.
    result.ms = clock.elapsedMs() - start;
    co_return result;
}

// Gives five results whatever happens to the single checks, since those left out are reported as
// skipped. The coroutine and its lambdas use this, so the checker must stay alive until it ends.
QCoro::Task<QList<ConnectionCheckResult>>
ConnectionChecker::runChecks(std::function<void(const ConnectionCheckResult&)> onResult) {
    QList<ConnectionCheckResult> results;
    // Hands the result back so the caller can branch on it after it has been stored and passed on.
    auto report = [&](ConnectionCheckResult result) {
        results.append(result);
        if (onResult) {
            onResult(result);
        }
        return result;
    };
    const ConnectionCheckResult internet = report(co_await runCheck(kInternet, [this] { return checkInternet(); }));
    // Runs even when the internet check failed; only the line-dependent checks wait on that
    // result.
    report(co_await runCheck(kApi, [this] { return checkApi(); }));
    if (!m_state->sample || internet.status != CheckStatus::ok) {
        // A missing sample takes precedence: with neither a playlist nor internet, the three
        // results say "no_playlist".
        const QString code = m_state->sample ? QStringLiteral("no_internet") : QStringLiteral("no_playlist");
        for (const QString& name : {kPlaylist, kCatalog, kImages}) {
            report(notRun(name, code));
        }
        co_return results;
    }
    const ConnectionCheckResult playlist = report(co_await runCheck(kPlaylist, [this] { return checkPlaylist(); }));
    // A skipped, timed-out or failed playlist check all leave the catalog out, as its request uses
    // the same account.
    if (playlist.status == CheckStatus::ok) {
        report(co_await runCheck(kCatalog, [this] { return checkCatalog(); }));
    } else {
        report(notRun(kCatalog, QStringLiteral("playlist_failed")));
    }
    // Does not depend on the playlist result, since the image address was already taken from the
    // stored catalog. Without an address the result has no ms; an address that is not a web one
    // goes through imagesCheck and gets "no_image" with a time.
    if (!m_state->sample->imageUrl) {
        report(notRun(kImages, QStringLiteral("no_image")));
    } else {
        report(co_await runCheck(kImages, [this] { return checkImages(); }));
    }
    co_return results;
}

std::optional<CheckAccountSample> makeCheckAccountSample(const LineSession* line, const CatalogRepository* catalog) {
    if (!line) {
        return std::nullopt;
    }
    // The line's current origin comes first and the configured server URL is the fallback. With
    // neither, or without a username or password set, there is no sample and the line checks are
    // skipped.
    std::optional<QString> server = currentLineOrigin(*line);
    if (!server || server->isEmpty()) {
        server = line->serverUrl;
    }
    if (!server || server->isEmpty() || !line->username || !line->password) {
        return std::nullopt;
    }
    CheckAccountSample sample{*server, *line->username, *line->password, std::nullopt};
    if (catalog) {
        const RowList movies = catalog->listFor(QStringLiteral("get_vod_streams"));
        // A missing list becomes an empty temporary that lives as long as the loop. The first icon
        // starting with "http" wins; null rows and other texts are passed over.
        for (const RowPtr& row : movies ? *movies : RowVector()) {
            const QString icon = row ? row->value(u"stream_icon").toText() : QString();
            if (icon.startsWith(QLatin1String("http"))) {
                sample.imageUrl = icon;
                break;
            }
        }
    }
    return sample;
}

// Rethrows the error to sort it by type, so the pointer must not be null. The host lookup handler
// stands before the general socket one, keeping its more exact "dns_" codes, such as
// "dns_no_such_name".
QString classifyCheckFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HostLookupError& e) {
        return QStringLiteral("dns_") + e.kind();
    } catch (const SocketError& e) {
        const QString text = e.message().toLower();
        // The connector refuses a guarded origin the way a failed lookup fails.
        if (text.contains(QLatin1String("host lookup"))) {
            return QStringLiteral("dns_refused");
        }
        // TLS failures are socket errors too; told apart by the handshake's words.
        if (text.contains(QLatin1String("handshake")) || text.contains(QLatin1String("certificate"))) {
            return QStringLiteral("tls");
        }
        return QStringLiteral("connection");
    } catch (...) {
        return typeNameOfCurrentException();
    }
}

// Kept by hand: a new fixed code in a check needs an entry here. Computed ones such as
// "12_categories" are not listed.
const QStringList& connectionCheckCodes() {
    static const QStringList codes{
        // internet
        QStringLiteral("no_host"), QStringLiteral("dns"),
        // api: the service client's own failure codes when nothing answered
        QStringLiteral("not_in_this_build"), QStringLiteral("unreachable"), QStringLiteral("timeout"),
        QStringLiteral("connection"), QStringLiteral("all_domains_unreachable"), QStringLiteral("unavailable"),
        QStringLiteral("non_json"),
        // playlist, catalog and images
        QStringLiteral("no_playlist"), QStringLiteral("no_internet"), QStringLiteral("no_user_info"),
        QStringLiteral("refused"), QStringLiteral("expired"), QStringLiteral("banned"), QStringLiteral("disabled"),
        QStringLiteral("playlist_failed"), QStringLiteral("unexpected"), QStringLiteral("empty"),
        QStringLiteral("no_image"), QStringLiteral("not_an_image"),
        // thrown errors
        QStringLiteral("dns_no_such_name"), QStringLiteral("dns_no_address"), QStringLiteral("dns_bad_name"),
        QStringLiteral("dns_resolver_unavailable"), QStringLiteral("dns_refused"), QStringLiteral("tls")};
    return codes;
}

// Returns a copy, which a later run or a clear does not change.
std::optional<QList<ConnectionCheckResult>> lastConnectionCheckResults() {
    return lastResults();
}

void clearLastConnectionCheckResults() {
    lastResults().reset();
}

QCoro::Task<> runConnectionChecks(ConnectionCheckPanelState* panel, ConnectionCheckServices services) {
    QPointer<ConnectionCheckPanelState> target(panel);
    // The test and the setting of running have no suspension between them, so a second start from
    // the same thread finds the flag set and leaves.
    if (!target || target->running) {
        co_return;
    }
    target->running = true;
    target->results.clear();
    emit target->changed();

    std::optional<QString> apiDomain;
    // A domain is passed on only along with a client; otherwise the internet check falls back to
    // the playlist's server.
    if (services.apiClient && !services.apiDomains.isEmpty()) {
        apiDomain = services.apiDomains.first();
    }
    // The sample is taken once, before the first suspension, so a change of line during the run
    // does not affect it.
    ConnectionChecker checker(services.apiClient, apiDomain,
                              makeCheckAccountSample(target->lineSession.data(), target->catalog.data()),
                              services.networkCore);
    // Asked again after each wait, since the panel may have been destroyed or closed meanwhile.
    // The run itself goes on without it.
    auto open = [&target] { return target && !target->closed; };
    std::exception_ptr failure;
    try {
        const QList<ConnectionCheckResult> results = co_await checker.runChecks([&](const ConnectionCheckResult& r) {
            if (open()) {
                target->results.insert(r.name, r);
                emit target->changed();
            }
        });
        // Stored even when the panel is gone. A run that throws does not get here and leaves the
        // earlier results in place.
        lastResults() = results;
    } catch (...) {
        // Held back so that the connections are closed and the panel is released before the caller
        // sees the error.
        failure = std::current_exception();
    }
    checker.closeChecker();
    if (open()) {
        target->running = false;
        emit target->changed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kvio

#include "moc_connection_checker.cpp"
