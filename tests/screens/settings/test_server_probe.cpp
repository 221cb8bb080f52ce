// The server probes against loopback servers: how each answer, failure and
// lookup is classified, and the JSON form of the outcomes.

#include "screens/settings/server_probe.h"

#include "core/async_state.h"
#include "lines/line_services.h"
#include "net/network_core.h"
#include "net/network_core_api.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/media_fixtures.h"
#include "support/scripted_resolver.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"
#include "support/test_env.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

// Drives ServerProbe's tasks against HTTP servers in the same process and checks the outcome, the
// detail text and the requests that arrived. ProbeWorld holds a scripted resolver and the inputs;
// a test changes these, then service() or line() builds a new probe from them and waits for its
// result. The two timeout tests instead start the task without waiting, so that they can move a
// fake clock while it runs. NetOutcome is registered as a metatype here because the data tables
// carry it in their columns.
Q_DECLARE_METATYPE(kvio::NetOutcome)

namespace {

// The lambda is called on the spot, so the filled headers can be passed as a single argument.
QByteArray json(const char* text) {
    return httpResponse(200, text, [] {
        HttpHeaders h;
        h.set("content-type", "application/json");
        return h;
    }());
}

// The inputs point at this object's own resolver, so a copy would still use the resolver of the
// original. No server address is set here: a test that sets none gets a skipped probe.
struct ProbeWorld {
    ScriptedResolver resolver;
    ServerProbeInputs inputs;
    ProbeWorld() {
        inputs.networkCore = &resolver;
        inputs.lineGuard = testLineServices().guard;
        inputs.username = QStringLiteral("viewer");
        // The "&" and the blank are there to test the encoding: sent as it stands, the "&" would
        // end the password and start another query parameter.
        inputs.password = QStringLiteral("p&ss word");
    }
    // The probe is a local, so the call has to wait for the task to end before the probe goes out
    // of scope. Changes to the inputs count from the next call on.
    ProbeOutcome service() {
        ServerProbe probe(inputs);
        return await(probe.probeServiceApi());
    }
    ProbeOutcome line() {
        ServerProbe probe(inputs);
        return await(probe.probeLineServer());
    }
};

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data fills the table for the slot
// it is named after, which then runs once per row. Each test builds its own world, so no inputs
// carry over from one row to the next.
class TestServerProbe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestEnvironment(); }

    // A refusal is 401 or 403; the other failing statuses here count as an unavailable server. The
    // detail is "http_" plus the status, and the ok row has none.
    void serviceAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<NetOutcome>("outcome");
        QTest::addColumn<QString>("detail");
        QTest::newRow("200") << 200 << NetOutcome::ok << QString();
        QTest::newRow("401") << 401 << NetOutcome::refused << QStringLiteral("http_401");
        QTest::newRow("403") << 403 << NetOutcome::refused << QStringLiteral("http_403");
        QTest::newRow("503") << 503 << NetOutcome::serverUnavailable << QStringLiteral("http_503");
        QTest::newRow("302 is not followed") << 302 << NetOutcome::serverUnavailable << QStringLiteral("http_302");
    }

    // Over TLS with the test CA: the status alone decides; the path is
    // /healthz with no query, whatever the domain carried.
    void serviceAnswers() {
        QFETCH(int, status);
        QFETCH(NetOutcome, outcome);
        QFETCH(QString, detail);
        const auto& certs = testCertificates();
        ScriptedHttpServer server([status](const ReceivedRequest&) {
            HttpHeaders headers;
            // Sent with every status, but it matters for the 302 row: a client that followed it
            // would leave this server and not end with "http_302".
            headers.set("location", "https://127.0.0.1:1/elsewhere");
            return ScriptedReply{httpResponse(status, "{}", headers)};
        });
        server.enableTls(certs.server, certs.serverKey);
        QVERIFY(server.listen());
        ProbeWorld w;
        w.inputs.apiDomain = server.url(QStringLiteral("/v1/base?x=1"));
        w.inputs.tls = TlsContext{{certs.ca}};
        const ProbeOutcome result = w.service();
        QCOMPARE(result.outcome, outcome);
        // A missing detail becomes a null string, which equals the empty text in the ok row.
        QCOMPARE(result.detail.value_or(QString()), detail);
        QCOMPARE(result.host, QStringLiteral("127.0.0.1"));
        // The host is a plain address, yet the name comes from the scripted resolver, which stands
        // in for the network core; literalAddress() shows what the real core reports.
        QCOMPARE(result.via, QStringLiteral("cloudflare"));
        QVERIFY(result.resolveMs && result.ms);
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().target, QByteArray("/healthz"));
        QCOMPARE(server.requests().first().headers.value("accept"), QByteArray("application/json"));
        // One entry means one lookup, and true is the flag the probe passed with it.
        QCOMPARE(w.resolver.fresh, QList<bool>{true});
    }

    // One world serves all three cases, since each service() call builds a new probe. Only the
    // certificate has an outcome of its own; the other two share serverUnavailable and differ in
    // the detail.
    void connectionFailures() {
        ProbeWorld w;
        // A certificate nobody trusts.
        const auto& self = selfSignedCertificates();
        // The answer would count as ok if it were ever read, so the failure has to come from the
        // handshake.
        ScriptedHttpServer untrusted([](const ReceivedRequest&) { return ScriptedReply{httpResponse(200, "{}")}; });
        untrusted.enableTls(self.server, self.serverKey);
        QVERIFY(untrusted.listen());
        w.inputs.apiDomain = untrusted.url();
        w.inputs.tls = TlsContext{{testCertificates().ca}};
        ProbeOutcome result = w.service();
        QCOMPARE(result.outcome, NetOutcome::tlsFailed);
        QCOMPARE(result.detail, QStringLiteral("tls"));

        // A closed port.
        w.inputs.apiDomain = QStringLiteral("http://127.0.0.1:%1").arg(refusedLoopbackPort());
        result = w.service();
        QCOMPARE(result.outcome, NetOutcome::serverUnavailable);
        QCOMPARE(result.detail, QStringLiteral("connect"));

        // Bytes that are no HTTP.
        ScriptedHttpServer garbage([](const ReceivedRequest&) { return ScriptedReply{"NOT HTTP\r\n\r\n", true}; });
        QVERIFY(garbage.listen());
        w.inputs.apiDomain = garbage.url();
        result = w.service();
        QCOMPARE(result.outcome, NetOutcome::serverUnavailable);
        QCOMPARE(result.detail, QStringLiteral("http"));
    }

    // A server that never answers runs into the probe's own limit.
    void silentServer() {
        // Declared first, so the clock is in place before the probe starts and, as locals go in
        // reverse order, outlives it.
        ScopedFakeClock clock;
        ScriptedHttpServer silent([](const ReceivedRequest&) { return ScriptedReply{QByteArray(), false, 1h}; });
        QVERIFY(silent.listen());
        ProbeWorld w;
        w.inputs.apiDomain = silent.url();
        ServerProbe probe(w.inputs);
        // service() would wait here with the clock standing still, so the task is started on its
        // own and the probe stays alive in this scope.
        auto run = startTask(probe.probeServiceApi());
        // Time moves only after the request has arrived, so the limit is hit while waiting for the
        // answer and not while connecting.
        QTRY_COMPARE(silent.requests().size(), 1);
        // One millisecond short of the limit: 9999 + 1 = 10000. The flush lets anything already
        // due run, so that "not done" means something.
        clock->advance(9999ms);
        flushEvents();
        QVERIFY(!run->done);
        clock->advance(1ms);
        QTRY_VERIFY(run->done);
        QCOMPARE(run->value->outcome, NetOutcome::serverUnavailable);
        QCOMPARE(run->value->detail, QStringLiteral("timeout"));
        QCOMPARE(run->value->ms, 10000);
    }

    // The first three kinds concern the name itself and give dnsFailed; the last means the
    // resolver could not be used. The kind is passed on unchanged as the detail.
    void lookupFailures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<NetOutcome>("outcome");
        QTest::newRow("no_such_name") << "no_such_name" << NetOutcome::dnsFailed;
        QTest::newRow("no_address") << "no_address" << NetOutcome::dnsFailed;
        QTest::newRow("bad_name") << "bad_name" << NetOutcome::dnsFailed;
        QTest::newRow("resolver_unavailable") << "resolver_unavailable" << NetOutcome::resolverUnavailable;
    }

    void lookupFailures() {
        QFETCH(QString, kind);
        QFETCH(NetOutcome, outcome);
        ProbeWorld w;
        w.resolver.failKind = kind;
        w.inputs.apiDomain = QStringLiteral("https://api.kestrivio.test");
        const ProbeOutcome result = w.service();
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.detail, kind);
        QCOMPARE(result.via, QStringLiteral("google"));
        QCOMPARE(result.host, QStringLiteral("api.kestrivio.test"));
        QVERIFY(result.resolveMs);
        // No request followed the failed lookup, so its time is empty, which is not the same as 0
        // ms.
        QVERIFY(!result.ms);
        QVERIFY(!result.fallback);
    }

    // The time limit covers the lookup too. The detail is "timeout" as with a silent server, but
    // the outcome blames the resolver, and there is no request time.
    void silentResolver() {
        ScopedFakeClock clock;
        ProbeWorld w;
        w.resolver.silent = true;
        w.inputs.apiDomain = QStringLiteral("https://api.kestrivio.test");
        ServerProbe probe(w.inputs);
        auto run = startTask(probe.probeServiceApi());
        // No server request can show how far the task has come, so pending events are run before
        // the clock jumps.
        flushEvents();
        clock->advance(10000ms);
        QTRY_VERIFY(run->done);
        QCOMPARE(run->value->outcome, NetOutcome::resolverUnavailable);
        QCOMPARE(run->value->detail, QStringLiteral("timeout"));
        QVERIFY(!run->value->ms);
    }

    // The rows show which check wins: the HTTP status before the body, then whether the body is
    // JSON, then user_info, then auth and the account status.
    void lineAnswers_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<NetOutcome>("outcome");
        QTest::addColumn<QString>("detail");
        QTest::newRow("html") << httpResponse(200, "<html>hello</html>") << NetOutcome::serverUnavailable
                              << QStringLiteral("non_json");
        // Valid JSON, but not an object, so it fails for the missing user_info and not as
        // "non_json".
        QTest::newRow("array") << json("[1,2]") << NetOutcome::serverUnavailable << QStringLiteral("no_user_info");
        QTest::newRow("no user_info") << json("{\"server_info\":{}}") << NetOutcome::serverUnavailable
                                      << QStringLiteral("no_user_info");
        QTest::newRow("auth 1") << json("{\"user_info\":{\"auth\":1}}") << NetOutcome::ok << QString();
        QTest::newRow("auth text 1") << json("{\"user_info\":{\"auth\":\"1\",\"status\":\"Active\"}}") << NetOutcome::ok
                                     << QString();
        QTest::newRow("auth true") << json("{\"user_info\":{\"auth\":true}}") << NetOutcome::ok << QString();
        QTest::newRow("auth 0") << json("{\"user_info\":{\"auth\":0}}") << NetOutcome::refused
                                << QStringLiteral("refused");
        // A missing auth is treated like 0.
        QTest::newRow("auth missing") << json("{\"user_info\":{}}") << NetOutcome::refused
                                      << QStringLiteral("refused");
        // The account status overrides a good login: auth is 1, yet the result is refused.
        QTest::newRow("Expired") << json("{\"user_info\":{\"auth\":1,\"status\":\"Expired\"}}") << NetOutcome::refused
                                 << QStringLiteral("expired");
        // The detail is in lower case whatever the server's spelling: "BANNED" gives "banned".
        QTest::newRow("BANNED") << json("{\"user_info\":{\"auth\":1,\"status\":\"BANNED\"}}") << NetOutcome::refused
                                << QStringLiteral("banned");
        // The body "no" is not JSON either, but the status decides first, so the detail is not
        // "non_json".
        QTest::newRow("403") << httpResponse(403, "no") << NetOutcome::refused << QStringLiteral("http_403");
        QTest::newRow("500") << httpResponse(500, "no") << NetOutcome::serverUnavailable << QStringLiteral("http_500");
    }

    // The server text has blanks and a trailing "//" and a query of its own:
    // the check asks ".../player_api.php" once, with only the line's login.
    void lineAnswers() {
        QFETCH(QByteArray, reply);
        QFETCH(NetOutcome, outcome);
        QFETCH(QString, detail);
        ScriptedHttpServer server([reply](const ReceivedRequest&) { return ScriptedReply{reply}; });
        QVERIFY(server.listen());
        ProbeWorld w;
        w.inputs.lineServer = QStringLiteral("  ") + server.url(QStringLiteral("/iptv//?old=1")) + QStringLiteral(" ");
        const ProbeOutcome result = w.line();
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.detail.value_or(QString()), detail);
        QCOMPARE(server.requests().size(), 1);
        // The base path /iptv is kept, whereas the service probe drops its path. In the password
        // "&" becomes %26 and the blank %20.
        QCOMPARE(server.requests().first().target,
                 QByteArray("/iptv/player_api.php?username=viewer&password=p%26ss%20word"));
    }

    // Reading stops once more than 64 KiB came: the valid but long answer
    // arrives in three parts, the last is never read, and the cut text is no JSON.
    void longAnswerIsCut() {
        // 31 bytes before the padding and 2 after it make 100033 in all. Read in full, the answer
        // would be ok because auth is 1.
        const QByteArray body = QByteArray("{\"user_info\":{\"auth\":1},\"pad\":\"") + QByteArray(100000, 'x') + "\"}";
        // The handler needs the server it is passed to, so it captures this pointer by reference
        // and sees the value set below, before any request comes.
        ScriptedHttpServer* serverPtr = nullptr;
        ScriptedHttpServer server([&serverPtr, body](const ReceivedRequest&) {
            // The header announces all 100033 bytes, so nothing in the answer tells the client to
            // stop early.
            const QByteArray head = "HTTP/1.1 200 OK\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n";
            // The first 40000 bytes are below the limit of 65536, so reading goes on; this part
            // brings the total to 80000 and ends it.
            serverPtr->writeLater(50ms, body.mid(40000, 40000));
            serverPtr->writeLater(100ms, body.mid(80000));
            return ScriptedReply{head + body.left(40000)};
        });
        serverPtr = &server;
        QVERIFY(server.listen());
        ProbeWorld w;
        w.inputs.lineServer = server.url();
        const ProbeOutcome result = w.line();
        QCOMPARE(result.outcome, NetOutcome::serverUnavailable);
        QCOMPARE(result.detail, QStringLiteral("non_json"));
    }

    void skippedProbes() {
        ProbeWorld w;
        // Comparing the whole struct also shows that the host, the resolver name and the times
        // stay unset.
        QCOMPARE(w.service(), (ProbeOutcome{.outcome = NetOutcome::skipped, .detail = QStringLiteral("no_api")}));
        w.inputs.apiDomain = QStringLiteral("not a url");
        QCOMPARE(w.service().detail, QStringLiteral("no_api"));
        QCOMPARE(probeOutcomeJson(w.service()), QStringLiteral("{\"outcome\":\"skipped\",\"detail\":\"no_api\"}"));

        w.inputs.lineServer = QStringLiteral("http://127.0.0.1:1");
        // No password at all means no playlist login, which differs from the empty password set
        // below.
        w.inputs.password.reset();
        QCOMPARE(w.line().detail, QStringLiteral("no_playlist"));
        QCOMPARE(probeOutcomeJson(w.line()), QStringLiteral("{\"outcome\":\"skipped\",\"detail\":\"no_playlist\"}"));
        // An empty password counts as present, so the blank server text is now the only reason to
        // skip.
        w.inputs.password = QString();
        w.inputs.lineServer = QStringLiteral("   ");
        QCOMPARE(w.line().outcome, NetOutcome::skipped);
        // Not one of the calls above got as far as a lookup.
        QVERIFY(w.resolver.asked.isEmpty());
    }

    // An empty password still probes; the run does the service first, then the line.
    void runProbesInOrder() {
        // One server plays both parts and tells them apart by path. The plain "ok" body is enough
        // for the service, while the line needs JSON with auth.
        ScriptedHttpServer server([](const ReceivedRequest& r) {
            return ScriptedReply{r.target.startsWith("/healthz") ? httpResponse(200, "ok")
                                                                 : json("{\"user_info\":{\"auth\":1}}")};
        });
        QVERIFY(server.listen());
        ProbeWorld w;
        w.inputs.apiDomain = server.url();
        w.inputs.lineServer = server.url();
        w.inputs.password = QString();
        w.resolver.via = QStringLiteral("system");
        w.resolver.fallback = true;
        ServerProbe probe(w.inputs);
        const ProbeReport report = await(probe.runProbes());
        QCOMPARE(report.service.outcome, NetOutcome::ok);
        QCOMPARE(report.line.outcome, NetOutcome::ok);
        QVERIFY(report.line.fallback);
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(server.requests().at(0).target.startsWith("/healthz"));
        // The password parameter is sent even when its value is empty.
        QCOMPARE(server.requests().at(1).target, QByteArray("/player_api.php?username=viewer&password="));
    }

    // The line's server goes through its origin guard like every line request.
    void lineWithoutGuardIsNotReached() {
        // If this server were reached, its "{}" would give "no_user_info"; "connect" and the empty
        // request list show that it was not.
        ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply{httpResponse(200, "{}")}; });
        QVERIFY(server.listen());
        ProbeWorld w;
        w.inputs.lineGuard = nullptr;
        w.inputs.lineServer = server.url();
        const ProbeOutcome result = w.line();
        QCOMPARE(result.outcome, NetOutcome::serverUnavailable);
        QCOMPARE(result.detail, QStringLiteral("connect"));
        QVERIFY(server.requests().isEmpty());
    }

    // An address needs no lookup: the network core says "literal".
    void literalAddress() {
        ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply{httpResponse(200, "ok")}; });
        QVERIFY(server.listen());
        // The real core replaces the scripted resolver, so the inputs are filled by hand and not
        // through ProbeWorld. They point at this local, which has to outlive the probe.
        NetworkCore core;
        await(core.startNetworkCore(ResolverPolicy::builtInDefault()));
        ServerProbeInputs inputs;
        inputs.networkCore = &core;
        inputs.apiDomain = server.url();
        ServerProbe probe(inputs);
        const ProbeOutcome result = await(probe.probeServiceApi());
        QCOMPARE(result.outcome, NetOutcome::ok);
        QCOMPARE(result.via, QStringLiteral("literal"));
    }

    // The exact text fixes the order and spelling of the keys, such as "resolve_ms".
    void jsonKeepsItsOrder() {
        const ProbeOutcome full{.outcome = NetOutcome::dnsFailed,
                                .host = QStringLiteral("h.test"),
                                .via = QStringLiteral("system"),
                                .resolveMs = 12,
                                .ms = 30,
                                .fallback = true,
                                .detail = QStringLiteral("no_such_name")};
        QCOMPARE(probeOutcomeJson(full),
                 QStringLiteral("{\"outcome\":\"dnsFailed\",\"host\":\"h.test\",\"via\":\"system\",\"resolve_ms\":12,\"ms\":30,"
                                "\"fallback\":true,\"detail\":\"no_such_name\"}"));
        // The copy changes two fields: a false fallback and an empty time are left out, not
        // written as false or null.
        ProbeOutcome plain = full;
        plain.fallback = false;
        plain.ms.reset();
        QCOMPARE(probeOutcomeJson(plain),
                 QStringLiteral("{\"outcome\":\"dnsFailed\",\"host\":\"h.test\",\"via\":\"system\",\"resolve_ms\":12,"
                                "\"detail\":\"no_such_name\"}"));
    }
};

QTEST_MAIN(TestServerProbe)
#include "test_server_probe.moc"
