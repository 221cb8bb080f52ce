/*
 * Checks how LineProviderActions asks a line's servers for catalogue data: the address and headers
 * it sends, how replies are judged, and when it moves on to the next server. Most cases run a
 * FakeProvider with scripted replies, put its origins into a LineSession with signIn, and send an
 * action through a client from createHttpClient. The order of the origins matters, since the first
 * is tried first until another has proved healthier. Failures arrive as exceptions, which
 * outcomeOf turns into text so that one table column can expect either a response or a failure.
 */
#include "catalog/catalog_failure.h"
#include "core/key_value_store.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/provider_actions.h"
#include "net/http_overrides.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/test_env.h"

#include <QFile>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {
const QString kUser = QStringLiteral("ann");
// The blank is deliberate: it must be sent as %20 and reach the provider as a blank again.
const QString kPassword = QStringLiteral("pa ss");

// Fills the session directly, without a request to the provider, so the request counts below cover
// the action alone. The list must not be empty, as its first entry is also passed as the server in
// use.
void signIn(LineSession& session, const QStringList& servers) {
    session.fillLineSession(servers.first(), servers, kUser, kPassword, QDateTime::currentDateTime(), std::nullopt);
}

// The response, or the failure's text.
QString outcomeOf(QCoro::Task<HttpResponse> task) {
    try {
        const HttpResponse response = await(std::move(task));
        // Status and body are joined by a blank, so a 401 with the body "no" reads "401 no".
        // Exceptions other than CatalogFailure are not caught here.
        return QStringLiteral("%1 %2").arg(response.status).arg(QString::fromUtf8(response.body));
    } catch (const CatalogFailure& failure) {
        return failure.toString();
    }
}
} // namespace

Q_DECLARE_METATYPE(AttemptKind)
Q_DECLARE_METATYPE(QList<ScriptedReply>)

class ProviderActionsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { startFreshLineRun(); }

    void repliesAreClassified_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<AttemptKind>("kind");
        QTest::addColumn<QString>("detail");
        QTest::newRow("json") << 200 << QByteArray("application/json") << QByteArray("[]") << AttemptKind::ok << "ok";
        QTest::newRow("empty") << 200 << QByteArray() << QByteArray() << AttemptKind::ok << "ok";
        // The type is matched without regard to case and outweighs the body, which would pass as
        // JSON.
        QTest::newRow("html type") << 200 << QByteArray("Text/HTML") << QByteArray("[]") << AttemptKind::intercepted
                                   << "html";
        // With no type given, the body's start is examined: the four blank characters are skipped
        // and the "<" behind them gives the page away.
        QTest::newRow("markup after blanks")
            << 200 << QByteArray() << QByteArray(" \r\n\t<html>") << AttemptKind::intercepted << "html";
        // Here 70 blanks push the "<" beyond the part that is examined, so the reply passes as ok.
        QTest::newRow("markup past 64 bytes")
            << 200 << QByteArray() << QByteArray(70, ' ') + "<html>" << AttemptKind::ok << "ok";
        QTest::newRow("redirect") << 301 << QByteArray() << QByteArray() << AttemptKind::intercepted << "redirect";
        QTest::newRow("429") << 429 << QByteArray() << QByteArray() << AttemptKind::rateLimited << "rate_limited";
        QTest::newRow("503") << 503 << QByteArray() << QByteArray() << AttemptKind::temporary << "http_503";
        QTest::newRow("401 is an answer") << 401 << QByteArray() << QByteArray() << AttemptKind::account << "http_401";
        // The status is judged before the content: both type and body look like a web page, yet a
        // 404 stays the provider's own answer and is not taken for an intercepted one.
        QTest::newRow("404 is an answer")
            << 404 << QByteArray("text/html") << QByteArray("<h1>") << AttemptKind::account << "http_404";
    }
    void repliesAreClassified() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(AttemptKind, kind);
        QFETCH(QString, detail);
        HttpHeaders headers;
        // An empty column means that the header is absent, not that it is sent with an empty
        // value.
        if (!contentType.isEmpty()) {
            headers.set("Content-Type", contentType);
        }
        const OriginOutcome outcome = classifyProviderReply(status, headers, body);
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.detail, detail);
    }

    void policyFollowsTheCallersTimeOut() {
        // Nine servers and a 15 s time-out: an attempt may use the full 15 s, the whole run twice
        // that, and six servers at most are tried.
        const OriginFailoverPolicy policy = catalogueFailoverPolicy(9, 15s);
        QCOMPARE(policy.attemptTimeout, Millis(15s));
        QCOMPARE(policy.overallDeadline, Millis(30s));
        QCOMPARE(policy.connectTimeout, Millis(6s));
        QCOMPARE(policy.maxOrigins, 6);
        // Zero servers is raised to one, so the limit never falls to nothing.
        QCOMPARE(catalogueFailoverPolicy(0, 15s).maxOrigins, 1);
        // A temporary error is not tried again on the same server. The run goes on to the next
        // one, as the 503 row of failuresOverTheServers shows.
        QVERIFY(!policy.retryTemporary);
    }

    void addressNeedsASignedInLine() {
        LineSession session(testLineServices());
        LineProviderActions actions(session, createHttpClient());
        // Without a signed-in line there is no address to build, so the request fails before any
        // server is involved.
        QCOMPARE(failureOf(actions.requestProviderAction("get_live_categories", {}, 5s)),
                 QStringLiteral("User not logged in"));
        signIn(session, {"http://a.test:8080", "http://b.test"});
        // The parameters come out sorted by key after the login and the action, so "a" precedes
        // "category_id" although it was given second. The origin passed in is used even though it
        // is not the line's first.
        QCOMPARE(actions.providerActionUrl("get_vod_streams", {{"category_id", "12"}, {"a", "x y"}},
                                           QStringLiteral("http://b.test")),
                 QStringLiteral("http://b.test/player_api.php?username=ann&password=pa%20ss&action=get_vod_streams"
                                "&a=x%20y&category_id=12"));
        // Without an origin: the healthiest one of the line.
        QVERIFY(actions.providerActionUrl("x", {}).startsWith(QStringLiteral("http://a.test:8080/player_api.php?")));
    }

    void actionGoesToTheFirstServerWithItsHeaders() {
        FakeProvider provider(2);
        // Echoes the parameter x in the body, so the 7 in the reply proves that the extra
        // parameter reached the server.
        provider.setActionHandler("get_live_categories", [](const ProviderRequest& r) {
            return FakeProvider::json(200, "[{\"category_id\":\"" + r.query.queryItemValue("x").toUtf8() + "\"}]");
        });
        QStringList hook;
        bool signedIn = false;
        LineServices services = testLineServices();
        // The flag keeps out whatever is reported while signIn runs, so the list holds the
        // action's own attempts. Both captured variables are declared before the session and so
        // outlive it.
        services.reportProviderAttempt = [&](const QString& origin, const QString& detail, qint64) {
            if (signedIn) {
                hook << origin + detail;
            }
        };
        LineSession session(services);
        signIn(session, provider.origins());
        signedIn = true;
        LineProviderActions actions(session, createHttpClient());
        QCOMPARE(outcomeOf(actions.requestProviderAction("get_live_categories", {{"x", "7"}}, 5s)),
                 QStringLiteral("200 [{\"category_id\":\"7\"}]"));
        // The first server's good answer ends the run, so the second is never contacted.
        QCOMPARE(provider.requestCount(1), 0);
        const ProviderRequest request = provider.requests(0).first();
        QCOMPARE(request.action, std::optional<QString>("get_live_categories"));
        QCOMPARE(request.password, kPassword);
        QCOMPARE(request.raw.headers.valueOr("User-Agent"), QByteArray("IPTV-App/1.0"));
        QCOMPARE(request.raw.headers.valueOr("Accept"), QByteArray("application/json"));
        QCOMPARE(request.raw.headers.valueOr("Accept-Encoding"), QByteArray("gzip, deflate"));
        QCOMPARE(request.raw.headers.valueOr("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(request.raw.headers.valueOr("Connection"), QByteArray("keep-alive"));
        // Catalogue attempts reach the login telemetry hook too.
        QCOMPARE(hook, QStringList({provider.origin(0) + "ok"}));
    }

    // A small compressed answer that would decode past the cap of its kind
    // fails instead of filling memory.
    void answerPastItsCapFails() {
        FakeProvider provider(1);
        // 20 << 20 is 20 MiB of blanks, which shrink to a tiny fraction when compressed.
        const QByteArray bomb = gzipped(QByteArray(20 << 20, ' '));
        provider.setActionHandler("get_live_categories", [bomb](const ProviderRequest&) {
            return ScriptedReply{httpResponse(200, bomb, {{"Content-Encoding", "gzip"}})};
        });
        LineSession session(testLineServices());
        signIn(session, provider.origins());
        LineProviderActions actions(session, createHttpClient());
        // The shift binds tighter than the comparison, so the limit is 1 MiB. It proves that what
        // travels is small and that the decoded size is what makes the request fail.
        QVERIFY(bomb.size() < 1 << 20);
        QVERIFY(!outcomeOf(actions.requestProviderAction("get_live_categories", {}, 5s)).startsWith("200"));
    }

    void compressedAnswersArriveDecoded() {
        FakeProvider provider(1);
        // The repeated 16-byte entry ends in a comma, so the closing "{}" keeps the array valid
        // JSON. The whole is 1 + 80000 + 3 = 80004 bytes, enough to show a decoded body cut short.
        const QByteArray big = "[" + QByteArray("{\"stream_id\":1},").repeated(5000) + "{}]";
        provider.setActionHandler("get_live_streams", [big](const ProviderRequest&) {
            return ScriptedReply{
                httpResponse(200, gzipped(big), {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}),
                false};
        });
        LineSession session(testLineServices());
        signIn(session, provider.origins());
        LineProviderActions actions(session, createHttpClient());
        // Compared byte for byte with the text before compression, so the caller never has to
        // decode anything.
        QCOMPARE(await(actions.requestProviderAction("get_live_streams", {}, 5s)).body, big);
    }

    void failuresOverTheServers_data() {
        QTest::addColumn<QList<ScriptedReply>>("first");
        QTest::addColumn<QList<ScriptedReply>>("second");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("secondAsked");
        // An account answer ends the run: it is returned as a response, not thrown, and the second
        // server is left alone.
        QTest::newRow("401 is handed back")
            << QList<ScriptedReply>{FakeProvider::plain(401, "no")} << QList<ScriptedReply>{} << "401 no" << 0;
        QTest::newRow("pages everywhere")
            << QList<ScriptedReply>{FakeProvider::html()} << QList<ScriptedReply>{FakeProvider::html()}
            << "CatalogFailure(format)" << 1;
        QTest::newRow("redirects everywhere")
            << QList<ScriptedReply>{FakeProvider::plain(302)} << QList<ScriptedReply>{FakeProvider::plain(307)}
            << "CatalogFailure(format)" << 1;
        // The failure carries the status of the last server asked: 503 and then 502 gives "server
        // 502".
        QTest::newRow("server errors, no retry")
            << QList<ScriptedReply>{FakeProvider::plain(503)} << QList<ScriptedReply>{FakeProvider::plain(502)}
            << "CatalogFailure(server 502)" << 1;
        // Unlike a 503, a 429 stops the run at once, and the second server is not asked.
        QTest::newRow("rate limited") << QList<ScriptedReply>{FakeProvider::rateLimited("7")} << QList<ScriptedReply>{}
                                      << "CatalogFailure(server 429)" << 0;
        QTest::newRow("page, then an answer") << QList<ScriptedReply>{FakeProvider::html()}
                                              << QList<ScriptedReply>{FakeProvider::json(200, "[]")} << "200 []" << 1;
    }
    void failuresOverTheServers() {
        QFETCH(QList<ScriptedReply>, first);
        QFETCH(QList<ScriptedReply>, second);
        QFETCH(QString, expected);
        QFETCH(int, secondAsked);
        FakeProvider provider(2);
        provider.queueReplies(0, first);
        provider.queueReplies(1, second);
        LineSession session(testLineServices());
        signIn(session, provider.origins());
        LineProviderActions actions(session, createHttpClient());
        QCOMPARE(outcomeOf(actions.requestProviderAction("get_series", {}, 5s)), expected);
        // Exactly one request even where the first server failed, which rules out a repeat on the
        // same server.
        QCOMPARE(provider.requestCount(0), 1);
        QCOMPARE(provider.requestCount(1), secondAsked);
    }

    void deadServersAreOfflineAndSkipped() {
        FakeProvider provider(1);
        const QString dead = FakeProvider::deadOrigin();
        LineSession session(testLineServices());
        signIn(session, {dead, provider.origin(0)});
        LineProviderActions actions(session, createHttpClient());
        // The dead server comes first in the line, and the caller sees nothing of it but the live
        // server's answer.
        QCOMPARE(outcomeOf(actions.requestProviderAction("get_vod_categories", {}, 5s)), QStringLiteral("200 []"));
        // The live server answered last: the next request goes there first.
        QCOMPARE(actions.providerActionUrl("x", {}).left(provider.origin(0).size()), provider.origin(0));
        // A separate session whose one server is dead: with nowhere left to turn, the failure is
        // "offline", not a time-out or a server error.
        LineSession gone(testLineServices());
        signIn(gone, {dead});
        LineProviderActions nowhere(gone, createHttpClient());
        QCOMPARE(outcomeOf(nowhere.requestProviderAction("get_vod_categories", {}, 5s)),
                 QStringLiteral("CatalogFailure(offline)"));
    }

    void silentServersTimeOutWithinTwiceTheTimeOut() {
        // Installed before the session and the client, so that the time-outs they start run on
        // this clock and the test need not wait ten real seconds.
        ScopedFakeClock clock;
        FakeProvider provider(3);
        for (int i = 0; i < 3; ++i) {
            provider.queueReplies(i, {FakeProvider::silent()});
        }
        LineSession session(testLineServices());
        signIn(session, provider.origins());
        LineProviderActions actions(session, createHttpClient());
        // Started without awaiting, because the test itself has to move the clock while the
        // request is pending.
        auto run = startTask(actions.requestProviderAction("get_short_epg", {}, 5s));
        // The request must have reached the server before the clock moves, otherwise the 5 s could
        // pass before the attempt has begun.
        QTRY_COMPARE(provider.requestCount(0), 1);
        clock->advance(5000ms);
        QTRY_COMPARE(provider.requestCount(1), 1);
        // The second 5 s use up the overall limit of twice the time-out, 10 s, so the run ends
        // here although a third server is listed.
        clock->advance(5000ms);
        QTRY_VERIFY(run->done);
        QCOMPARE(run->error, QStringLiteral("CatalogFailure(timeout)"));
        // Fewer than 2 s were left for the third server.
        QCOMPARE(provider.requestCount(2), 0);
    }
};

KVIO_TEST_MAIN(ProviderActionsTest)
#include "test_provider_actions.moc"
