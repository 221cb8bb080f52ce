/*
 * Tests how the login of a line is judged, first as pure functions and then over real connections.
 * The early cases hand a status, headers and a body straight to classifyLoginReply, and its kind
 * and detail are then mapped to a CredentialStatus by credentialStatusOf. The later ones run
 * checkLineCredentials through the check() helper against a FakeProvider or a ScriptedHttpServer,
 * and compare the verdict with the requests each server received. Cases about time install a fake
 * clock before the check starts, wait until the request has arrived and move the clock after that.
 * State such as a provider's block outlives a single check, so init() starts each case afresh.
 */
#include "core/key_value_store.h"
#include "lines/certificate_refusal.h"
#include "lines/line_check.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_form_screen.h"
#include "net/origin_guard.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/fake_provider.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"
#include "support/test_env.h"
#include "core/ui_texts.h"

#include <QFile>
#include <QJsonDocument>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {
const QString kUser = QStringLiteral("bob");
const QString kPassword = QStringLiteral("s3cret&pw");

// Runs a login check with the fixed user and password, so a case names just what it varies. The
// preferred origin comes before the cancel token, which is why a case with special services or
// limits passes {} for the ones it skips.
QCoro::Task<LineCheckResult> check(QStringList servers, std::optional<QString> preferred = {},
                                   std::optional<CancelToken> cancel = {}, LineServices lines = testLineServices(),
                                   LineCheckLimits limits = {}) {
    return checkLineCredentials(std::move(lines), servers, kUser, kPassword, preferred, limits, cancel);
}

// The fields are raw JSON members without the outer braces: "auth":1 gives
// {"user_info":{"auth":1},"server_info":{"timezone":"UTC"}}. The time zone is read back by the
// case about both maps.
QString userInfoBody(const QString& fields) {
    return QStringLiteral("{\"user_info\":{%1},\"server_info\":{\"timezone\":\"UTC\"}}").arg(fields);
}
} // namespace

// Test tables carry their cells through Qt's meta-type system, so types used as columns are
// declared to it here.
Q_DECLARE_METATYPE(AttemptKind)
Q_DECLARE_METATYPE(CredentialStatus)
Q_DECLARE_METATYPE(QList<ScriptedReply>)

class LineCheckTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so a block left
    // by one row cannot decide the next one.
    void init() { startFreshLineRun(); }

    // Each row is one reply and the outcome it must get. The kind steers what the check does next,
    // while the detail tells apart the cases within a kind.
    void repliesAreClassified_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("body");
        QTest::addColumn<AttemptKind>("kind");
        QTest::addColumn<QString>("detail");
        // Whether the account map is handed on. A refusal by expiry or suspension still carries
        // it, a refusal by auth does not.
        QTest::addColumn<bool>("withUserInfo");
        const QString json = QStringLiteral("application/json");
        // The cells must be streamed in the order in which the columns were added above. The last
        // argument defaults to false, so a row that leaves it out expects no account map.
        const auto row = [&](const char* name, int status, const QString& type, const QString& body, AttemptKind kind,
                             const char* detail, bool info = false) {
            QTest::newRow(name) << status << type << body << kind << QString::fromLatin1(detail) << info;
        };
        // Panels differ in how they write a positive auth, so the number 1, the text "1" and true
        // are all accepted. The third row also shows that a missing status does not stand in the
        // way.
        row("auth number", 200, json, userInfoBody("\"auth\":1,\"status\":\"Active\""), AttemptKind::ok, "ok", true);
        row("auth text", 200, json, userInfoBody("\"auth\":\"1\",\"status\":\"Active\""), AttemptKind::ok, "ok", true);
        row("auth true", 200, json, userInfoBody("\"auth\":true"), AttemptKind::ok, "ok", true);
        // auth is decisive: an Active status does not rescue a 0, and the reply counts as a
        // refused login.
        row("auth 0 though active", 200, json, userInfoBody("\"auth\":0,\"status\":\"Active\""), AttemptKind::account,
            "invalid");
        row("auth text 0", 200, json, userInfoBody("\"auth\":\"0\""), AttemptKind::account, "invalid");
        // A user_info without auth is a refusal and not a foreign page, since the reply has the
        // expected shape.
        row("auth missing", 200, json, userInfoBody("\"status\":\"Active\""), AttemptKind::account, "invalid");
        // Here auth is 1, so the login itself is right and the status gives the reason for the
        // refusal.
        row("expired status", 200, json, userInfoBody("\"auth\":1,\"status\":\"Expired\""), AttemptKind::account,
            "expired", true);
        row("banned", 200, json, userInfoBody("\"auth\":1,\"status\":\"Banned\""), AttemptKind::account, "suspended",
            true);
        // The status is compared without regard to case, and disabled shares the detail of banned.
        row("disabled any case", 200, json, userInfoBody("\"auth\":1,\"status\":\"DISabled\""), AttemptKind::account,
            "suspended", true);
        // exp_date is in seconds since 1970 and may come as text or as a number. 1000000000 lies
        // in 2001 and 4000000000 in 2096, so neither row depends on the day the test runs.
        row("expiry long past as text", 200, json, userInfoBody("\"auth\":1,\"exp_date\":\"1000000000\""),
            AttemptKind::account, "expired", true);
        row("expiry long past as number", 200, json, userInfoBody("\"auth\":1,\"exp_date\":1000000000"),
            AttemptKind::account, "expired", true);
        // Zero and null mean that no expiry is set. Read as a plain time, zero would be 1970 and
        // would refuse the account.
        row("expiry zero", 200, json, userInfoBody("\"auth\":1,\"exp_date\":\"0\""), AttemptKind::ok, "ok", true);
        row("expiry null", 200, json, userInfoBody("\"auth\":1,\"exp_date\":null"), AttemptKind::ok, "ok", true);
        row("expiry in the future", 200, json, userInfoBody("\"auth\":1,\"exp_date\":\"4000000000\""), AttemptKind::ok,
            "ok", true);
        // An empty list or object is taken as the provider's way to refuse a login. Once there is
        // content without a user_info object, the reply is held to come from something else, and
        // the check may go on to another server.
        row("empty list", 200, json, "[]", AttemptKind::account, "invalid");
        row("empty object", 200, json, " {} ", AttemptKind::account, "invalid");
        row("non-empty list", 200, json, "[1]", AttemptKind::intercepted, "not_xtream");
        row("object without user_info", 200, json, "{\"a\":1}", AttemptKind::intercepted, "not_xtream");
        row("user_info not an object", 200, json, "{\"user_info\":\"x\"}", AttemptKind::intercepted, "not_xtream");
        // A bare number and null are valid JSON, so they get not_xtream, whereas text that fails
        // to parse, an empty body included, gets non_json.
        row("bare number", 200, json, "42", AttemptKind::intercepted, "not_xtream");
        row("null", 200, json, "null", AttemptKind::intercepted, "not_xtream");
        row("not json", 200, "text/plain", "OK", AttemptKind::intercepted, "non_json");
        row("empty body", 200, "", "", AttemptKind::intercepted, "non_json");
        row("cut json", 200, json, "{\"user_info\":{\"auth\":1", AttemptKind::intercepted, "non_json");
        // The declared type wins over the content: this body alone would be a good login, yet as
        // text/html it counts as a page.
        row("html type with json body", 200, "text/html; charset=utf-8", userInfoBody("\"auth\":1"),
            AttemptKind::intercepted, "html");
        row("xhtml type", 200, "application/xhtml+xml", "x", AttemptKind::intercepted, "html");
        // Without a type the body decides, and the white space in front of the markup is skipped.
        row("markup body", 200, "", "  \n<html></html>", AttemptKind::intercepted, "html");
        row("redirect", 302, "", "", AttemptKind::intercepted, "redirect");
        row("429", 429, "", "", AttemptKind::rateLimited, "rate_limited");
        // Temporary errors are the ones a second try may cure, and the detail keeps the code. The
        // range is not simply 5xx: 501 and 528 below are excluded.
        row("500", 500, "", "", AttemptKind::temporary, "http_500");
        row("502", 502, json, "{}", AttemptKind::temporary, "http_502");
        row("522", 522, "", "", AttemptKind::temporary, "http_522");
        row("530", 530, "", "", AttemptKind::temporary, "http_530");
        row("501 is not temporary", 501, "", "", AttemptKind::intercepted, "http_501");
        row("528 is not temporary", 528, "", "", AttemptKind::intercepted, "http_528");
        // For 401 and 403 a JSON type is enough, even if the body is not JSON. Without the type
        // the body has to parse, so {"error":"bad"} is a refusal while {oops is just http_401.
        row("403 json type, any body", 403, json, "nope", AttemptKind::account, "invalid");
        row("401 json body", 401, "", " {\"error\":\"bad\"}", AttemptKind::account, "invalid");
        row("401 brace but not json", 401, "", "{oops", AttemptKind::intercepted, "http_401");
        row("403 html", 403, "text/html", "<h1>Forbidden</h1>", AttemptKind::intercepted, "html");
        row("404", 404, json, "{}", AttemptKind::intercepted, "http_404");
    }
    void repliesAreClassified() {
        QFETCH(int, status);
        QFETCH(QString, contentType);
        QFETCH(QString, body);
        QFETCH(AttemptKind, kind);
        QFETCH(QString, detail);
        QFETCH(bool, withUserInfo);
        HttpHeaders headers;
        // An empty cell stands for a reply without the header, which is not the same as a header
        // with an empty value.
        if (!contentType.isEmpty()) {
            headers.set("Content-Type", contentType.toLatin1());
        }
        const LoginReply reply = classifyLoginReply(status, headers, body);
        QCOMPARE(reply.outcome.kind, kind);
        QCOMPARE(reply.outcome.detail, detail);
        QCOMPARE(reply.userInfo.has_value(), withUserInfo);
    }

    // Pins the boundary: an account is still good in the second its expiry names and expired one
    // second later.
    void expiryIsComparedToTheCurrentSecond() {
        ScopedFakeClock clock;
        // Read after the fake clock is installed, so that this value and the time used by the
        // classification come from the same standing clock.
        const qint64 now = appClock().now().toSecsSinceEpoch();
        const auto classify = [](qint64 expiry) {
            return classifyLoginReply(200, {},
                                      userInfoBody(QStringLiteral("\"auth\":1,\"exp_date\":\"%1\"").arg(expiry)))
                .outcome.detail;
        };
        QCOMPARE(classify(now), QStringLiteral("ok"));
        QCOMPARE(classify(now - 1), QStringLiteral("expired"));
        // The same expiry that was accepted above is now one second in the past.
        clock->advance(1000ms);
        QCOMPARE(classify(now), QStringLiteral("expired"));
    }

    void okCarriesBothMapsAndRetryTimeComesFromTheHeader() {
        const LoginReply ok = classifyLoginReply(200, {}, userInfoBody("\"auth\":1,\"status\":\"Active\""));
        QCOMPARE(ok.serverInfo->value("timezone").toString(), QStringLiteral("UTC"));
        // The header counts in seconds, so "120" becomes 120 s. Without the header the wait falls
        // back to 30 s, so a rate limit does not come without a time.
        const LoginReply limited = classifyLoginReply(429, {{"Retry-After", "120"}}, "");
        QCOMPARE(limited.outcome.retryAfter, std::optional<Millis>(120s));
        QCOMPARE(classifyLoginReply(429, {}, "").outcome.retryAfter, std::optional<Millis>(30s));
    }

    // Only the account kind is split further by its detail. For the other kinds the detail has no
    // part in the verdict.
    void verdicts_data() {
        QTest::addColumn<AttemptKind>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<CredentialStatus>("status");
        QTest::newRow("ok") << AttemptKind::ok << "ok" << CredentialStatus::valid;
        QTest::newRow("expired") << AttemptKind::account << "expired" << CredentialStatus::expired;
        QTest::newRow("suspended") << AttemptKind::account << "suspended" << CredentialStatus::suspended;
        QTest::newRow("invalid") << AttemptKind::account << "invalid" << CredentialStatus::invalid;
        // An account refusal with a detail that is not known still ends as invalid, so a new
        // detail cannot pass for a good login.
        QTest::newRow("other refusal") << AttemptKind::account << "http_401" << CredentialStatus::invalid;
        QTest::newRow("429") << AttemptKind::rateLimited << "rate_limited" << CredentialStatus::rateLimited;
        QTest::newRow("5xx") << AttemptKind::temporary << "http_502" << CredentialStatus::unreachable;
        QTest::newRow("transport") << AttemptKind::transport << "dns" << CredentialStatus::unreachable;
        QTest::newRow("page") << AttemptKind::intercepted << "html" << CredentialStatus::unreachable;
        // A cancelled check has no status of its own. Callers have to read the cancelled flag of
        // the result to tell it from servers that could not be reached.
        QTest::newRow("cancelled") << AttemptKind::cancelled << "cancelled" << CredentialStatus::unreachable;
    }
    void verdicts() {
        QFETCH(AttemptKind, kind);
        QFETCH(QString, detail);
        QFETCH(CredentialStatus, status);
        QCOMPARE(credentialStatusOf({kind, detail, std::nullopt}), status);
    }

    // The values fit four seconds for each server with a floor of twenty: five servers give 5 x 4
    // = 20 s, the same as one server, and six give 24 s.
    void policyDeadlineGrowsWithSixServers() {
        QCOMPARE(lineCheckPolicy(1).overallDeadline, Millis(20s));
        QCOMPARE(lineCheckPolicy(5).overallDeadline, Millis(20s));
        QCOMPARE(lineCheckPolicy(6).overallDeadline, Millis(24s));
        QVERIFY(lineCheckPolicy(6).retryTemporary);
    }

    // The password has to survive as one parameter: a bare & would end it and start another. The
    // space becomes %20 and not a plus sign, and é is encoded as its two UTF-8 bytes, C3 A9.
    void playerApiAddressIsQueryEncoded() {
        QCOMPARE(buildPlayerApiGet("http://a.test:8080", "bob smith", "p&w=1/é"),
                 QStringLiteral("http://a.test:8080/player_api.php?username=bob%20smith&password=p%26w%3D1%2F%C3%A9"));
        // The action is appended after the credentials, and is left out altogether when none is
        // given.
        QCOMPARE(buildPlayerApiGet("http://a.test", "u", "p", QStringLiteral("get_live_streams")),
                 QStringLiteral("http://a.test/player_api.php?username=u&password=p&action=get_live_streams"));
    }

    void validLineOverTheWire() {
        FakeProvider provider(1);
        provider.addAccount(kUser, kPassword);
        // The address is typed with the API path, a slash and a blank behind it. The check cuts it
        // down to the bare origin, otherwise the path would appear twice in the request.
        const LineCheckResult result = await(check({provider.origin(0) + "/player_api.php/ "}));
        QCOMPARE(result.status, CredentialStatus::valid);
        QCOMPARE(result.answeringOrigin, std::optional<QString>(provider.origin(0)));
        QCOMPARE(result.originCount, 1);
        QCOMPARE(result.reply->userInfo->value("status").toString(), QStringLiteral("Active"));
        QVERIFY(result.reply->serverInfo);
        const ProviderRequest request = provider.requests(0).first();
        QCOMPARE(request.path, QStringLiteral("/player_api.php"));
        QCOMPARE(request.username, kUser);
        QCOMPARE(request.password, kPassword);
        // A login is the request without an action.
        QVERIFY(!request.action);
        QCOMPARE(request.raw.headers.valueOr("User-Agent"), QByteArray("IPTV-App/1.0"));
        QCOMPARE(request.raw.headers.valueOr("Accept"), QByteArray("application/json"));
    }

    // The counts tell how far the check went. An account verdict or a rate limit ends it at the
    // first server, as another server of the same provider would have to say the same; other
    // replies lead onwards.
    void providerAnswersEndTheCheck_data() {
        QTest::addColumn<QList<ScriptedReply>>("first");
        QTest::addColumn<CredentialStatus>("status");
        QTest::addColumn<int>("secondAsked");
        QTest::addColumn<int>("firstAsked");
        QTest::newRow("wrong password") << QList<ScriptedReply>{FakeProvider::json(200, "{\"user_info\":{\"auth\":0}}")}
                                        << CredentialStatus::invalid << 0 << 1;
        QTest::newRow("expired as text number")
            << QList<ScriptedReply>{FakeProvider::json(
                   200, "{\"user_info\":{\"auth\":\"1\",\"status\":\"Active\",\"exp_date\":\"1500000000\"}}")}
            << CredentialStatus::expired << 0 << 1;
        QTest::newRow("banned") << QList<ScriptedReply>{FakeProvider::json(
                                       200, "{\"user_info\":{\"auth\":true,\"status\":\"Banned\"}}")}
                                << CredentialStatus::suspended << 0 << 1;
        QTest::newRow("rate limited") << QList<ScriptedReply>{FakeProvider::rateLimited("120")}
                                      << CredentialStatus::rateLimited << 0 << 1;
        QTest::newRow("portal page, then the second server")
            << QList<ScriptedReply>{FakeProvider::html()} << CredentialStatus::valid << 1 << 1;
        // A temporary error earns one more try on the same server. After the second 503 the check
        // moves on, which makes 2 + 1 = 3 attempts.
        QTest::newRow("503 twice, then the second server")
            << QList<ScriptedReply>{FakeProvider::plain(503), FakeProvider::plain(503)} << CredentialStatus::valid << 1
            << 2;
        // The queue holds one reply, so the retry is answered from the account and the second
        // server is not needed.
        QTest::newRow("502 once, retried on the same server")
            << QList<ScriptedReply>{FakeProvider::plain(502)} << CredentialStatus::valid << 0 << 2;
        QTest::newRow("not found") << QList<ScriptedReply>{FakeProvider::plain(404)} << CredentialStatus::valid << 1
                                   << 1;
    }
    void providerAnswersEndTheCheck() {
        QFETCH(QList<ScriptedReply>, first);
        QFETCH(CredentialStatus, status);
        QFETCH(int, secondAsked);
        QFETCH(int, firstAsked);
        FakeProvider provider(2);
        provider.addAccount(kUser, kPassword);
        // Queued replies are used up before the provider answers by its accounts, and they concern
        // the first server alone.
        provider.queueReplies(0, first);
        const LineCheckResult result = await(check(provider.origins()));
        QCOMPARE(result.status, status);
        QCOMPARE(provider.requestCount(0), firstAsked);
        QCOMPARE(provider.requestCount(1), secondAsked);
        // Each request leaves one entry in the attempts, retries included.
        QCOMPARE(result.attempts.size(), firstAsked + secondAsked);
        if (status == CredentialStatus::rateLimited) {
            QCOMPARE(result.retryAfter, std::optional<Millis>(120s));
            // The provider stays blocked: the next check asks nobody.
            const LineCheckResult again = await(check(provider.origins()));
            QCOMPARE(again.status, CredentialStatus::rateLimited);
            QCOMPARE(provider.totalRequests(), 1);
        }
    }

    void deadServerThenLiveOne() {
        FakeProvider provider(1);
        provider.addAccount(kUser, kPassword);
        const QString dead = FakeProvider::deadOrigin();
        const LineCheckResult result = await(check({dead, provider.origin(0)}));
        QCOMPARE(result.status, CredentialStatus::valid);
        // One entry for each server: a failed connection is not retried on the same address.
        QCOMPARE(result.attempts.size(), 2);
        QCOMPARE(result.attempts[0].outcome.detail, QStringLiteral("connect"));
        QCOMPARE(result.answeringOrigin, std::optional<QString>(provider.origin(0)));
        // Every server dead: unreachable.
        const LineCheckResult none = await(check({dead}));
        QCOMPARE(none.status, CredentialStatus::unreachable);
        QCOMPARE(none.answeringOrigin, std::nullopt);
    }

    // A server that was reached but hung up, sent a head too large to read,
    // sent bytes that are no HTTP, or whose certificate was refused is not a
    // connect failure: each keeps its own kind, and a refused certificate is
    // named in the playlist form.
    void brokenAnswersKeepTheirKinds_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("detail");
        QTest::newRow("cut") << QByteArray() << false << "closed";
        // The size comes from the header and not from the body. A body that is too long is cut and
        // judged, as the oversized reply case shows, but a head cannot be used in part.
        QTest::newRow("20 MB header") << "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(20 * 1024 * 1024, 'a') + "\r\n\r\n"
                                      << false << "too_large";
        QTest::newRow("random bytes") << QByteArray::fromHex("1603018cff00017a7a0d0a0d0a") + "not http at all\r\n\r\n"
                                      << false << "protocol";
        // The reply is left empty because the check is expected to fail at the certificate.
        QTest::newRow("self-signed") << QByteArray() << true << "tls";
    }
    void brokenAnswersKeepTheirKinds() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, tls);
        QFETCH(QString, detail);
        // Closing after the bytes is what turns the empty reply into a hang-up instead of a server
        // that stays silent.
        ScriptedHttpServer server([reply](const ReceivedRequest&) { return ScriptedReply{.bytes = reply, .close = true}; });
        if (tls) {
            // TLS is switched on before listening, so the very first connection meets the
            // certificate.
            server.enableTls(selfSignedCertificates().server, selfSignedCertificates().serverKey);
        }
        QVERIFY(server.listen());
        // The kind is what is checked, not how fast a loaded machine gets to it
        // (a handshake or a 20 MB head can outlast the usual limits there).
        const LineCheckResult result = await(
            check({server.url(QString())}, {}, {}, testLineServices(), LineCheckLimits{60s, 60s, 120s}));
        QCOMPARE(result.status, CredentialStatus::unreachable);
        QCOMPARE(result.attempts.size(), 1);
        QCOMPARE(result.attempts[0].outcome.kind, AttemptKind::transport);
        QCOMPARE(result.attempts[0].outcome.detail, detail);
        // This also proves the reverse: the three failures without TLS must not be blamed on a
        // certificate, and the form shows the general text for them.
        QCOMPARE(isCertificateRefused(result), tls);
        QCOMPARE(formCheckErrorText(result), translate(tls ? u"form.err_certificate" : u"form.err_unreachable"));
    }

    void silentServerTimesOut() {
        ScopedFakeClock clock;
        FakeProvider provider(2);
        provider.addAccount(kUser, kPassword);
        provider.queueReplies(0, {FakeProvider::silent()});
        // Started without waiting for it, since the test itself has to move the clock while the
        // check is held.
        auto run = startTask(check(provider.origins()));
        // The clock may move only once the request has arrived. Moved earlier, the 8 s could pass
        // before the attempt started, and nothing would end it afterwards.
        QTRY_COMPARE(provider.requestCount(0), 1);
        clock->advance(8000ms);
        QTRY_VERIFY(run->done);
        QCOMPARE(run->value->status, CredentialStatus::valid);
        QCOMPARE(run->value->attempts[0].outcome.detail, QStringLiteral("timeout"));
        // Exact, because time passes here only through advance().
        QCOMPARE(run->value->attempts[0].ms, 8000);
    }

    // The two delays lie on either side of the 8 s an attempt may take: 7900 ms is still answered
    // by the first server, 9000 ms is not.
    void slowServers_data() {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("firstDetail");
        QTest::addColumn<int>("secondAsked");
        QTest::newRow("slow but within the attempt") << 7900 << "ok" << 0;
        QTest::newRow("slower than the attempt") << 9000 << "timeout" << 1;
    }
    void slowServers() {
        QFETCH(int, delayMs);
        QFETCH(QString, firstDetail);
        QFETCH(int, secondAsked);
        ScopedFakeClock clock;
        FakeProvider provider(2);
        provider.addAccount(kUser, kPassword);
        provider.setServerDelay(0, Millis(delayMs));
        auto run = startTask(check(provider.origins()));
        QTRY_COMPARE(provider.requestCount(0), 1);
        // Stops at the first event that matters: the reply at 7900 ms, or the time-out at 8000 ms
        // while the reply is still 1000 ms away. The measured duration below is the same minimum.
        clock->advance(Millis(std::min(delayMs, 8000)));
        QTRY_VERIFY(run->done);
        QCOMPARE(run->value->status, CredentialStatus::valid);
        QCOMPARE(run->value->attempts[0].outcome.detail, firstDetail);
        QCOMPARE(run->value->attempts[0].ms, qint64(std::min(delayMs, 8000)));
        QCOMPARE(provider.requestCount(1), secondAsked);
    }

    void cancelStopsAHeldCheck() {
        FakeProvider provider(2);
        provider.queueReplies(0, {FakeProvider::silent()});
        CancelToken token;
        // The check works on its own copy of the token. Copies share their state, so cancel() on
        // the local one reaches it.
        auto run = startTask(check(provider.origins(), std::nullopt, token));
        QTRY_COMPARE(provider.requestCount(0), 1);
        token.cancel();
        QTRY_VERIFY(run->done);
        QCOMPARE(run->value->status, CredentialStatus::unreachable);
        QVERIFY(run->value->cancelled);
        QCOMPARE(provider.requestCount(1), 0);
        // The held request is closed at once, not left to its time-out.
        QTRY_COMPARE_WITH_TIMEOUT(provider.openConnections(0), 0, 2000);
    }

    // 600000 characters exceed what the login check reads. The cut body no longer parses, so it
    // ends as non_json and the auth 1 at its start does not count.
    void oversizedReplyIsCut() {
        FakeProvider provider(1);
        QString big = QString(600000, QLatin1Char('x'));
        provider.setLoginBody(QStringLiteral("{\"user_info\":{\"auth\":1,\"note\":\"%1\"}}").arg(big).toUtf8());
        const LineCheckResult result = await(check({provider.origin(0)}));
        QCOMPARE(result.status, CredentialStatus::unreachable);
        QCOMPARE(result.attempts[0].outcome.detail, QStringLiteral("non_json"));
        // The last argument is the limit for the body. Reaching it is no error: the status stays
        // 200 and exactly 1000 bytes are handed back, so a caller has to expect half a document.
        const RawHttpReply raw =
            await(fetchPlayerApiDirect(buildPlayerApiGet(provider.origin(0), kUser, kPassword), 4s, 8s, 1000));
        QCOMPARE(raw.status, 200);
        QCOMPARE(raw.body.size(), 1000);
    }

    // Nothing is left of these addresses once blanks, slashes and the API path are removed. The
    // result is unreachable without a reply, not a verdict on the account.
    void blankAddressesGiveNothingToTry() {
        const LineCheckResult result = await(check({" ", "/player_api.php", "///"}));
        QCOMPARE(result.status, CredentialStatus::unreachable);
        QCOMPARE(result.originCount, 0);
        QVERIFY(result.attempts.isEmpty());
        QVERIFY(!result.reply);
    }

    // The preferred origin is tried ahead of the declared servers. When the guard turns it down,
    // this costs one attempt and the declared server still signs the user in.
    void refusedPreferredOriginFallsBackToTheDeclaredServer() {
        FakeProvider provider(1);
        provider.addAccount(kUser, kPassword);
        FakeNetworkCore core;
        // The name resolves to a private address, which is what the guard refuses.
        core.table.insert(QStringLiteral("portal.test"), {QHostAddress(QStringLiteral("10.1.2.3"))});
        OriginGuard guard(&core);
        const LineCheckResult result =
            await(check({provider.origin(0)}, QStringLiteral("http://portal.test:8080"), {}, {&guard, nullptr, {}}));
        QCOMPARE(result.status, CredentialStatus::valid);
        QCOMPARE(result.originCount, 2);
        // The refusal is recorded like a failed lookup, so it is an ordinary transport failure to
        // the rest of the check.
        QCOMPARE(result.attempts[0].outcome, (OriginOutcome{AttemptKind::transport, "dns", std::nullopt}));
        QCOMPARE(result.answeringOrigin, std::optional<QString>(provider.origin(0)));
        QVERIFY(core.lookups.contains(QStringLiteral("portal.test")));
    }
};

// The test class is declared in a source file, so the output of moc for its Q_OBJECT has to be
// included after it.
KVIO_TEST_MAIN(LineCheckTest)
#include "test_line_check.moc"
