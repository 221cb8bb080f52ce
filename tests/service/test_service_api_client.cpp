/*
 * Runs ServiceApiClient against one to three fake services and checks which domain is asked, what
 * the caller gets back and how device tokens are obtained. A typical test sets routes, builds a
 * client over the services' origins, sends a request and then compares the response with the calls
 * each service saw. Requests are awaited directly when nothing has to happen in between, and
 * started with startTask() when the test must move the fake clock or run a second request
 * meanwhile. In the fake service, calls() leaves out token requests, while requests() includes
 * them. Later tests cover the helpers that read retry and polling delays from a response.
 */
#include "net/http_overrides.h"
#include "service/build_facts.h"
#include "service/service_api_client.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Passing FakeService::trust() lets the client accept the certificate of the fakes.
// untrustedCertificateIsTls() builds its client without it.
std::unique_ptr<ServiceApiClient> clientFor(const QStringList& domains) {
    return std::make_unique<ServiceApiClient>(domains, createHttpClient(FakeService::trust()));
}

// Gives a null string when the key is absent or its value is not a string, so a wrong body shows
// up as a failed comparison and not as an exception.
QString text(const OrderedJson& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Given both to the fake service and to the client, so that the two sides agree on the secret
// behind the signature.
const DeviceSecretPair kDevice{QStringLiteral("dev-1"), QStringLiteral("secret-of-device-1")};

} // namespace

// There is no shared fixture: each test builds its own services and client, so sticky index,
// tokens and back-offs start fresh. Where a test uses ScopedFakeClock it is declared first, so
// that it exists before the client's timers and outlives them.
class TestServiceApiClient : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the _data slot first and then runs the slot of the same name once for each
    // row.
    void parsesCompiledDomainList_data() {
        QTest::addColumn<QString>("compiled");
        QTest::addColumn<QStringList>("expected");
        // Blanks are trimmed and trailing slashes cut before duplicates are dropped, so three
        // spellings become one entry.
        QTest::newRow("spaces and slashes")
            << " https://a.test/ , https://a.test//,https://a.test" << QStringList{"https://a.test"};
        QTest::newRow("http dropped") << "http://a.test,https://b.test" << QStringList{"https://b.test"};
        // The comparison with the pairing origin is made on the normalised form: lower-case host,
        // no default port, no trailing slash. A plain string comparison would let this entry
        // through.
        QTest::newRow("pairing page dropped")
            << "https://PAIR.example.test:443/,https://b.test" << QStringList{"https://b.test"};
        // Order matters because the client starts with the first domain; sorting would put b.test
        // ahead of c.test.
        QTest::newRow("order kept") << "https://c.test,https://b.test"
                                    << QStringList{"https://c.test", "https://b.test"};
        // An http entry, a blank one and an empty one leave an empty list, which the parser
        // returns without an error.
        QTest::newRow("nothing kept") << "http://a.test, ," << QStringList{};
    }
    void parsesCompiledDomainList() {
        QFETCH(QString, compiled);
        QFETCH(QStringList, expected);
        QCOMPARE(parseApiDomains(compiled, QStringLiteral("https://pair.example.test")), expected);
    }

    // The constructor reports an empty list by throwing, whereas parseApiDomains() returns one
    // quietly.
    void refusesAnEmptyDomainList() {
        try {
            ServiceApiClient client({});
            QFAIL("constructed without domains");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("at least one App API domain"));
        }
        // The list built into the program has to keep at least one domain after filtering, or a
        // client made from it would throw.
        QVERIFY(!parseApiDomains(QString::fromLatin1(build::kApiDomains), build::kPairingPageOrigin).isEmpty());
    }

    // Each row is the reply of the first domain; the second one answers {"ok":true} with 200.
    // movedOn says whether the client went on to the second, in which case the expected status and
    // body are those of the second.
    void answerShapes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("movedOn");
        QTest::addColumn<QByteArray>("body");
        const auto html = [](int status) {
            return httpResponse(status, "<html>busy</html>", {{"Content-Type", "text/html"}});
        };
        // A 500 counts as the application's own answer, so the search for a working domain ends
        // here, unlike with the 503 below.
        QTest::newRow("500 json returned at once")
            << jsonReply(500, "{\"error\":\"boom\"}") << 500 << "boom" << false << QByteArray("{\"error\":\"boom\"}");
        // A success status with a body that is not JSON is taken as a sign that something other
        // than the API answered, so the next domain is tried.
        QTest::newRow("200 html moves on") << html(200) << 200 << "" << true << QByteArray("{\"ok\":true}");
        // The status survives, but the unreadable body is replaced by an object with the error
        // non_json, so callers can read error() in the same way as for a JSON reply.
        QTest::newRow("500 html returned at once")
            << html(500) << 500 << "non_json" << false << QByteArray("{\"error\":\"non_json\"}");
        QTest::newRow("503 moves on") << jsonReply(503, "{}") << 200 << "" << true << QByteArray("{\"ok\":true}");
        // A top-level array is put under "data" so that the body is an object. 2.0 must stay a
        // real number and not turn into 2.
        QTest::newRow("array wrapped") << jsonReply(200, "[1,2.0]") << 200 << "" << false
                                       << QByteArray("{\"data\":[1,2.0]}");
        // With 204 an empty body is accepted and becomes an empty object.
        QTest::newRow("204 empty") << httpResponse(204, "") << 204 << "" << false << QByteArray("{}");
        // Without a charset the bytes are read as Latin-1: the single byte E9 is é, which is C3 A9
        // when the body is written out as UTF-8.
        QTest::newRow("latin-1 default") << httpResponse(200, "{\"n\":\"caf\xe9\"}", {{"Content-Type", "text/plain"}})
                                         << 200 << "" << false << QByteArray("{\"n\":\"caf\xc3\xa9\"}");
        // FF cannot occur in UTF-8, and here the charset is declared, so there is no fallback to
        // Latin-1: the reply is treated like the 200 with HTML.
        QTest::newRow("bad utf-8 is not json")
            << httpResponse(200, "{\"n\":\"\xff\"}", {{"Content-Type", "application/json; charset=utf-8"}}) << 200 << ""
            << true << QByteArray("{\"ok\":true}");
    }
    void answerShapes() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(bool, movedOn);
        QFETCH(QByteArray, body);
        FakeService first;
        FakeService second;
        // The reply is captured by value, so the handler does not depend on the fetched variable.
        first.route("GET", "/api/v1/thing", [reply](const ReceivedRequest&) { return ScriptedReply{reply}; });
        second.answer("GET", "/api/v1/thing", 200, "{\"ok\":true}");
        auto client = clientFor({first.origin(), second.origin()});
        // The client puts /api in front of the path: /v1/thing reaches the service as
        // /api/v1/thing.
        const ApiResponse response = await(client->apiGet(QStringLiteral("/v1/thing")));
        QCOMPARE(response.status, status);
        QCOMPARE(response.error(), error);
        QCOMPARE(QByteArray::fromStdString(response.body.dump()), body);
        // The sticky index follows the domain that gave the usable answer, so both values change
        // together: 1 and 1 after moving on, 0 and 0 otherwise.
        QCOMPARE(second.calls().size(), movedOn ? 1 : 0);
        QCOMPARE(client->stickyIndex(), movedOn ? 1 : 0);
    }

    // When the last domain fails as well, its answer is returned and not the first one: 502 rather
    // than 503, with error non_json for the HTML body. The reply's Content-Type is not passed on,
    // and the sticky index stays at 0 because no domain proved usable.
    void lastGatewayAnswerIsReturned() {
        FakeService first;
        FakeService second;
        first.answer("GET", "/api/v1/thing", 503, "{\"error\":\"a\"}");
        second.route("GET", "/api/v1/thing", [](const ReceivedRequest&) {
            return ScriptedReply{httpResponse(502, "<html/>", {{"Content-Type", "text/html"}})};
        });
        auto client = clientFor({first.origin(), second.origin()});
        const ApiResponse response = await(client->apiGet(QStringLiteral("/v1/thing")));
        QCOMPARE(response.status, 502);
        QCOMPARE(response.error(), QStringLiteral("non_json"));
        QVERIFY(response.headers.isEmpty());
        QCOMPARE(client->stickyIndex(), 0);
    }

    // A refused connection moves on to the next domain, and the outcome hook hears of each attempt
    // in order: connect for the dead origin, then ok for the second.
    void unreachableDomainIsConnectionFailure() {
        FakeService second;
        second.answer("GET", "/api/v1/thing", 200, "{}");
        QList<QPair<QString, DomainOutcome>> outcomes;
        // A port nobody listens on.
        quint16 closedPort = 0;
        {
            // The system picks a free port, and the end of the block closes the listener, so a
            // later connection to that port is refused.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost);
            closedPort = probe.serverPort();
        }
        const QString dead = QStringLiteral("https://127.0.0.1:%1").arg(closedPort);
        auto client = clientFor({dead, second.origin()});
        client->setOutcomeHook([&](const QString& origin, DomainOutcome outcome, Millis) {
            outcomes.append({origin, outcome});
        });
        const ApiResponse response = await(client->apiGet(QStringLiteral("/v1/thing")));
        QCOMPARE(response.status, 200);
        QCOMPARE(outcomes.size(), 2);
        QCOMPARE(outcomes[0], qMakePair(dead, DomainOutcome::connect));
        QCOMPARE(outcomes[1], qMakePair(second.origin(), DomainOutcome::ok));

        ApiRequestOptions noFailover;
        noFailover.failover = false;
        // The success above made the second domain sticky. Setting the list again puts the start
        // back at the first one; otherwise this request would go to the working service.
        client->setApiDomains({dead, second.origin()});
        const ApiResponse alone = await(client->apiRequest("GET", "/v1/thing", noFailover));
        // Status 0 means that no HTTP answer was received; error() then names the kind of failure.
        QCOMPARE(alone.status, 0);
        QCOMPARE(alone.error(), QStringLiteral("connection"));
    }

    void untrustedCertificateIsTls() {
        FakeService service;
        service.answer("GET", "/api/v1/thing", 200, "{}");
        // The default HTTP client does not know the fake's certificate, so the handshake fails
        // before any request is sent, and the failure is reported as tls rather than connection.
        ServiceApiClient client({service.origin()}, createHttpClient());
        const ApiResponse response = await(client.apiGet(QStringLiteral("/v1/thing")));
        QCOMPARE(response.status, 0);
        QCOMPARE(response.error(), QStringLiteral("tls"));
    }

    // By default a domain gets 8 s to answer. The test stops 1 ms short of it, at 7999, and then
    // takes the last step.
    void timeoutMovesToNextDomainAndMakesItSticky() {
        ScopedFakeClock clock;
        FakeService first;
        FakeService second;
        first.hang("GET", "/api/v1/thing");
        second.answer("GET", "/api/v1/thing", 200, "{\"from\":\"second\"}");
        auto client = clientFor({first.origin(), second.origin()});
        auto out = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        // The request has to be at the first service before the clock moves, or the advance could
        // pass before the time-out has started.
        QTRY_COMPARE(first.calls().size(), 1);
        clock->advance(Millis(7999));
        // Lets work that is already due run; without it the zero below would hold even if the
        // client had moved on too early.
        flushEvents();
        QCOMPARE(second.calls().size(), 0);
        clock->advance(Millis(1));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->value->status, 200);
        QCOMPARE(text(out->value->body, "from"), QStringLiteral("second"));
        QCOMPARE(client->stickyIndex(), 1);

        // The second request goes straight to the sticky domain: first stays at one call, second
        // rises to two.
        auto next = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        QTRY_VERIFY(next->done);
        QCOMPARE(first.calls().size(), 1);
        QCOMPARE(second.calls().size(), 2);

        ApiRequestOptions noFailover;
        noFailover.failover = false;
        // Makes the hanging domain the starting point again. Without failover its time-out becomes
        // the result, and second stays at two calls.
        client->setApiDomains({first.origin(), second.origin()});
        auto alone = startTask(client->apiRequest("GET", "/v1/thing", noFailover));
        QTRY_COMPARE(first.calls().size(), 2);
        clock->advance(Millis(8000));
        QTRY_VERIFY(alone->done);
        QCOMPARE(alone->value->status, 0);
        QCOMPARE(alone->value->error(), QStringLiteral("timeout"));
        QCOMPARE(second.calls().size(), 2);
    }

    // options.timeout limits the wait for one domain, not the whole request: a uses up 13 s and b
    // is still asked, using another 13 s. The overall deadline is checked before a new domain is
    // started, so a request can run past it while waiting for the current one.
    void overallDeadlineStopsNewDomains() {
        ScopedFakeClock clock;
        FakeService a, b, c;
        for (FakeService* s : {&a, &b, &c}) {
            s->hang("GET", "/api/v1/slow");
        }
        auto client = clientFor({a.origin(), b.origin(), c.origin()});
        ApiRequestOptions options;
        options.timeout = Millis(13000);
        auto out = startTask(client->apiRequest("GET", "/v1/slow", options));
        QTRY_COMPARE(a.calls().size(), 1);
        // Lets the client finish arming its timer before the clock jumps; the same holds for b
        // below.
        flushEvents();
        clock->advance(Millis(13000));
        QTRY_COMPARE(b.calls().size(), 1);
        flushEvents();
        clock->advance(Millis(13000));
        QTRY_VERIFY(out->done);
        // 26 s have passed when b gives up: c is not started.
        QCOMPARE(c.calls().size(), 0);
        QCOMPARE(out->value->status, 0);
        QCOMPARE(out->value->error(), QStringLiteral("timeout"));
    }

    void requestHeaders() {
        FakeService service;
        service.answer("POST", "/api/v1/things", 201, "{}");
        service.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        auto client = clientFor({service.origin()});
        client->setCredentials(kDevice);
        ApiRequestOptions options;
        // Key order and number form must reach the wire unchanged: b before a, 5.0 as a real
        // number and 5 as an integer.
        options.body = OrderedJson{{"b", 5.0}, {"a", 5}};
        options.idempotencyKey = QStringLiteral("key-1");
        // The client's own Accept and Cache-Control win over the caller's, whatever the case of
        // the name. The checks with values() expect one entry each, so the caller's value is
        // replaced and not sent alongside. Other headers pass through.
        options.headers = {{"accept", "text/html"}, {"Cache-Control", "max-age=3"}, {"X-Extra", "1"}};
        const ApiResponse response = await(client->apiRequest("POST", "/v1/things", options));
        QCOMPARE(response.status, 201);
        const ReceivedRequest sent = service.calls().at(0);
        QCOMPARE(sent.headers.values("Accept"), QList<QByteArray>{"application/json"});
        QCOMPARE(sent.headers.values("Cache-Control"), QList<QByteArray>{"no-cache"});
        QCOMPARE(sent.headers.valueOr("X-Extra"), QByteArray("1"));
        QCOMPARE(sent.headers.valueOr("Idempotency-Key"), QByteArray("key-1"));
        QCOMPARE(sent.headers.valueOr("Content-Type"), QByteArray("application/json"));
        // No token was set, so the client fetched one with the device credentials before sending
        // the request.
        QCOMPARE(sent.headers.valueOr("Authorization"), "Bearer " + service.lastIssuedToken().toUtf8());
        QCOMPARE(sent.body, QByteArray("{\"b\":5.0,\"a\":5}"));

        // By now the client holds a token, so the missing Authorization header comes from the
        // option alone. With no key and no body in the options, their headers are left out too.
        ApiRequestOptions anonymous;
        anonymous.authenticated = false;
        await(client->apiRequest("POST", "/v1/things", anonymous));
        QVERIFY(!service.calls().at(1).headers.contains("Authorization"));
        QVERIFY(!service.calls().at(1).headers.contains("Idempotency-Key"));
        QVERIFY(!service.calls().at(1).headers.contains("Content-Type"));
    }

    void tokenIsFetchedOnceForConcurrentRequests() {
        FakeService service;
        service.answer("GET", "/api/v1/thing", 200, "{}");
        service.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        auto client = clientFor({service.origin()});
        client->setCredentials(kDevice);
        // Both requests start while there is no token. They have to share one token fetch; if each
        // made its own, tokenRequests() would be 2.
        auto one = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        auto two = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        QTRY_VERIFY(one->done && two->done);
        QCOMPARE(one->value->status, 200);
        QCOMPARE(two->value->status, 200);
        QCOMPARE(service.tokenRequests(), 1);
        QCOMPARE(service.badSignatures(), 0);
        // The token request comes first, since neither request can be sent without its result.
        const ReceivedRequest token = service.requests().at(0);
        // The URL form of the base64 alphabet, without padding. At six bits a character, 24
        // characters carry 18 bytes and 43 carry 32.
        static const QRegularExpression b64(QStringLiteral("^[A-Za-z0-9_-]+$"));
        QCOMPARE(token.headers.valueOr("X-Kvio-Nonce").size(), 24);
        QCOMPARE(token.headers.valueOr("X-Kvio-Signature").size(), 43);
        QVERIFY(b64.match(QString::fromLatin1(token.headers.valueOr("X-Kvio-Nonce"))).hasMatch());
        // The token request is authenticated by its signature headers, so it has no bearer token
        // and an empty body.
        QVERIFY(!token.headers.contains("Authorization"));
        QVERIFY(token.body.isEmpty());
    }

    // The route answers 401 every time, which shows that the retry is bounded: call with old,
    // fetch tok-1, call again, then hand the second 401 to the caller. Without the limit this
    // would loop.
    void unauthorizedRefreshesTokenOnce() {
        FakeService service;
        service.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        service.answer("GET", "/api/v1/thing", 401, "{\"error\":\"token_expired\"}");
        auto client = clientFor({service.origin()});
        client->setCredentials(kDevice);
        // A token set by hand skips the first fetch, so the one token request counted below is the
        // refresh.
        client->setAccessToken(QStringLiteral("old"));
        const ApiResponse response = await(client->apiGet(QStringLiteral("/v1/thing")));
        QCOMPARE(response.status, 401);
        QCOMPARE(service.tokenRequests(), 1);
        QCOMPARE(service.calls().size(), 2);
        QCOMPARE(service.calls().at(0).headers.valueOr("Authorization"), QByteArray("Bearer old"));
        QCOMPARE(service.calls().at(1).headers.valueOr("Authorization"), QByteArray("Bearer tok-1"));
    }

    // A stale_timestamp refusal carries the server's time, from which the client works out its
    // offset and signs again. The fake clock stands still, so the timestamps can be compared
    // exactly.
    void staleTimestampLearnsClockOffset() {
        ScopedFakeClock clock;
        FakeService service;
        service.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        service.answer("GET", "/api/v1/thing", 200, "{}");
        const qint64 local = clock->now().toSecsSinceEpoch();
        int asked = 0;
        service.setTokenRoute([&](const ReceivedRequest& request) {
            if (++asked == 1) {
                // The server time is local + 600.5; the learned offset drops the fraction and is
                // 600.
                return ScriptedReply{jsonReply(
                    401, "{\"error\":\"stale_timestamp\",\"server_time\":" + QByteArray::number(local + 600) + ".5}")};
            }
            Q_UNUSED(request);
            return ScriptedReply{jsonReply(200, "{\"access_token\":\"t\"}")};
        });
        auto client = clientFor({service.origin()});
        client->setCredentials(kDevice);
        auto out = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->value->status, 200);
        QCOMPARE(client->clockOffset(), 600);
        // Request 0 is the refused token request and request 1 its repetition, already carrying
        // the corrected time.
        QCOMPARE(service.requests().at(1).headers.valueOr("X-Kvio-Timestamp"), QByteArray::number(local + 600));
    }

    // A revoked device is final: the reason reaches the callback once, the 401 of the token route
    // becomes the response, and the request itself is never sent.
    void rejectedDeviceCallsBack() {
        FakeService service;
        service.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        service.setTokenRoute(
            [](const ReceivedRequest&) { return ScriptedReply{jsonReply(401, "{\"error\":\"device_revoked\"}")}; });
        auto client = clientFor({service.origin()});
        client->setCredentials(kDevice);
        QStringList reasons;
        client->setRejectionCallback([&](const QString& reason) { reasons.append(reason); });
        const ApiResponse response = await(client->apiGet(QStringLiteral("/v1/thing")));
        QCOMPARE(response.status, 401);
        QCOMPARE(reasons, QStringList{"device_revoked"});
        QVERIFY(service.calls().isEmpty());
    }

    // Each domain fails the token request in its own way, 503 and an empty 200, and each then gets
    // its own back-off. The caller sees the failure of the last one asked.
    void tokenFailureRotatesAndBacksOff() {
        ScopedFakeClock clock;
        FakeService first;
        FakeService second;
        first.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        second.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        first.setTokenRoute([](const ReceivedRequest&) { return ScriptedReply{jsonReply(503, "{}")}; });
        second.setTokenRoute([](const ReceivedRequest&) { return ScriptedReply{httpResponse(200, "")}; });
        second.answer("GET", "/api/v1/thing", 200, "{}");
        auto client = clientFor({first.origin(), second.origin()});
        client->setCredentials(kDevice);
        auto out = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        QTRY_VERIFY(out->done);
        // An empty 200 token answer is not JSON.
        QCOMPARE(out->value->status, 0);
        QCOMPARE(out->value->error(), QStringLiteral("non_json"));
        QCOMPARE(first.tokenRequests(), 1);
        QCOMPARE(second.tokenRequests(), 1);

        // Half a second in, both domains are still backing off, so the request ends without asking
        // either of them again.
        clock->advance(Millis(500));
        auto again = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        QTRY_VERIFY(again->done);
        QCOMPARE(first.tokenRequests(), 1);
        QCOMPARE(second.tokenRequests(), 1);

        // Together with the 500 ms above this makes 1100 ms, just past the back-off.
        clock->advance(Millis(600));
        second.setTokenRoute(
            [](const ReceivedRequest&) { return ScriptedReply{jsonReply(200, "{\"access_token\":\"t2\"}")}; });
        auto later = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        QTRY_VERIFY(later->done);
        QCOMPARE(later->value->status, 200);
        QCOMPARE(client->accessToken(), std::optional<QString>(QStringLiteral("t2")));
        // Both 1 s back-offs have ended: first is asked again (and fails), then second.
        QCOMPARE(first.tokenRequests(), 2);
        QCOMPARE(second.tokenRequests(), 2);
    }

    // A 429 on the token route makes the client wait and ask again within the same request, as
    // long as the delay fits in the deadline.
    void rateLimitedTokenWaitsForRetryAfter() {
        ScopedFakeClock clock;
        FakeService service;
        service.setDevice(kDevice.deviceId, kDevice.deviceSecret);
        service.answer("GET", "/api/v1/thing", 200, "{}");
        int asked = 0;
        service.setTokenRoute([&](const ReceivedRequest&) {
            if (++asked == 1) {
                // Header and body disagree on purpose: the header's 3 s applies, not the body's 9.
                // The token is asked for again at 3000 ms and not at 2999.
                return ScriptedReply{jsonReply(429, "{\"retry_after\":9}", {{"Retry-After", "3"}})};
            }
            return ScriptedReply{jsonReply(200, "{\"access_token\":\"t\"}")};
        });
        auto client = clientFor({service.origin()});
        client->setCredentials(kDevice);
        auto out = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        QTRY_COMPARE(asked, 1);
        flushEvents();
        clock->advance(Millis(2999));
        flushEvents();
        QCOMPARE(asked, 1);
        clock->advance(Millis(1));
        QTRY_VERIFY(out->done);
        QCOMPARE(asked, 2);
        QCOMPARE(out->value->status, 200);

        // A delay past the deadline: the 429 comes back at once.
        client->setAccessToken(std::nullopt);
        // With the token dropped, the next request has to ask the token route again, and the count
        // starts over for it.
        asked = 0;
        service.setTokenRoute([&](const ReceivedRequest&) {
            ++asked;
            return ScriptedReply{jsonReply(429, "{}", {{"Retry-After", "30"}})};
        });
        auto refused = startTask(client->apiGet(QStringLiteral("/v1/thing")));
        // The clock is not moved here, so finishing at all shows that the client did not wait for
        // the 30 s.
        QTRY_VERIFY(refused->done);
        QCOMPARE(refused->value->status, 429);
        QCOMPARE(asked, 1);
    }

    // The two helpers read the same two sources in opposite order. Fractions are cut, so 7.9 gives
    // 7, and blanks around the header value are ignored, so " 3 " gives 3.
    void retryAfterPrecedence() {
        ApiResponse response;
        response.body = OrderedJson{{"retry_after", 7.9}};
        response.headers.insert(QStringLiteral("retry-after"), QStringLiteral(" 3 "));
        QCOMPARE(retryAfterBodyFirst(response), std::optional<qint64>(7));
        QCOMPARE(retryAfterHeaderFirst(response), std::optional<qint64>(3));
        // A negative header value counts as absent, so the header-first helper falls back to the
        // body's 4. Once the body is empty too, there is no value at all.
        response.headers.insert(QStringLiteral("retry-after"), QStringLiteral("-1"));
        response.body = OrderedJson{{"retry_after", 4}};
        QCOMPARE(retryAfterHeaderFirst(response), std::optional<qint64>(4));
        response.body = OrderedJson::object();
        QCOMPARE(retryAfterBodyFirst(response), std::nullopt);
    }

    // An expected value of -1 means that the setter was not called. 60 is accepted and 59 is not,
    // and 86401 is over the upper limit. 120.0 lies in the range but is refused because it is a
    // real number and not an integer, and a good value in a 500 answer is ignored.
    void pollAfterSetsTheRefreshInterval_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("in range") << 200 << QByteArray("{\"poll_after\":60}") << qint64(60);
        QTest::newRow("too short") << 200 << QByteArray("{\"poll_after\":59}") << qint64(-1);
        QTest::newRow("too long") << 200 << QByteArray("{\"poll_after\":86401}") << qint64(-1);
        QTest::newRow("real") << 200 << QByteArray("{\"poll_after\":120.0}") << qint64(-1);
        QTest::newRow("error status") << 500 << QByteArray("{\"poll_after\":120}") << qint64(-1);
    }
    void pollAfterSetsTheRefreshInterval() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, expected);
        ApiResponse response;
        response.status = status;
        response.body = OrderedJson::parse(body.toStdString());
        // -1 lies outside the accepted range, so it can stand for "never set".
        qint64 set = -1;
        applyPollAfter([&](qint64 seconds) { set = seconds; }, response);
        QCOMPARE(set, expected);
    }

    // The list is replaced by what remains after http entries are filtered out. If nothing
    // remains, the old list stays, so the client is never left without a domain: a.test survives
    // the first call, and c.test replaces it in the second.
    void httpDomainsAreNotTaken() {
        auto client = clientFor({QStringLiteral("https://a.test")});
        client->setApiDomains({QStringLiteral("http://b.test")});
        QCOMPARE(client->domains(), QStringList{"https://a.test"});
        client->setApiDomains({QStringLiteral("http://b.test"), QStringLiteral("https://c.test")});
        QCOMPARE(client->domains(), QStringList{"https://c.test"});
    }
};

KVIO_TEST_MAIN(TestServiceApiClient)
#include "test_service_api_client.moc"
