/*
 * Runs the connection checker, which reports on internet, api, playlist, catalog and images in
 * that order, and compares the status, code and time of the results. Fake servers play the
 * service, the provider and the image host; m_login and m_categories hold the provider's replies,
 * which a test changes before it starts a run. Further tests cover how exceptions become codes,
 * how the account and poster to check are chosen, and how a panel follows a run. The last results
 * are kept outside the checker, so init() clears them for every test.
 */
#include "catalog/catalog_repository.h"
#include "lines/line_session.h"
#include "net/http_connector.h"
#include "net/http_errors.h"
#include "net/http_overrides.h"
#include "service/app_content.h"
#include "session/connection_checker.h"
#include "support/blank_catalog_line.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/fake_provider.h"
#include "support/fake_service.h"
#include "support/fake_support_routes.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

const QString kUser = QStringLiteral("line-user");
// codeTable() expects the exclamation mark unescaped in the request target, and the panel test
// searches the printed messages for this exact text.
const QString kPassword = QStringLiteral("pw-7Qx!z");

// Builds the short form that the expected lists use, such as "api ok" or "catalog fail http_404".
// The time is left out because it varies from run to run; codeTable() only checks whether there is
// one.
QString describe(const ConnectionCheckResult& result) {
    return result.name + QLatin1Char(' ') + enumName(result.status) +
           (result.code ? QLatin1Char(' ') + *result.code : QString());
}

QStringList describe(const QList<ConnectionCheckResult>& results) {
    QStringList lines;
    for (const ConnectionCheckResult& result : results) {
        lines.append(describe(result));
    }
    return lines;
}

// The fields are pasted in as raw JSON, so a row can give a value the wrong type, for example auth
// as the text "1" or as true.
QByteArray userInfo(const QByteArray& fields) {
    return "{\"user_info\":{" + fields + "},\"server_info\":{}}";
}

// Thirty days, or 2592000 seconds, after the real current time. The result is bare digits; init()
// adds the quotes that make it JSON text.
QByteArray futureExpiry() {
    return QByteArray::number(QDateTime::currentSecsSinceEpoch() + 86400 * 30);
}

// Movies with these icons, after an entry that was not a map.
RowList moviesWithIcons(const QList<CatalogValue>& icons) {
    // The rows are copied before the null row goes in front, so the list made by rowsOf() stays as
    // it was.
    auto list = std::make_shared<RowVector>(*rowsOf("stream_icon", icons));
    list->prepend(nullptr);
    return list;
}

// Every message printed while a test runs.
QStringList* g_messages = nullptr;
// Stays installed once initTestCase() has set it, and collects only while g_messages points to a
// list. It does not pass the text on to the handler it replaced.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (g_messages) {
        g_messages->append(text);
    }
}

} // namespace

class TestConnectionChecks : public QObject {
    Q_OBJECT

    // Before the servers: their timers come from this clock.
    std::unique_ptr<ScopedFakeClock> m_clock;
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<ServiceApiClient> m_client;
    std::unique_ptr<FakeProvider> m_provider;
    std::unique_ptr<FakeImageServer> m_images;
    // A plain member, so unlike the servers it is not rebuilt for each test; cleanup() empties its
    // table and its record of lookups.
    FakeNetworkCore m_core;
    // The provider's handler reads this and m_categories when a request arrives, so a test can set
    // them after init() and still affect the next reply.
    ScriptedReply m_login;
    ScriptedReply m_categories;

    // Points at the provider's first server. Without an image address the images check is skipped
    // with no_image.
    CheckAccountSample sample(std::optional<QString> imageUrl) const {
        return {m_provider->origin(0), kUser, kPassword, std::move(imageUrl)};
    }
    QString poster() const { return m_images->url(); }

    // Also checks that the callback saw the same results, in the same order, as the finished list.
    QList<ConnectionCheckResult> run(ConnectionChecker& checker) {
        QList<ConnectionCheckResult> seen;
        const auto results = await(checker.runChecks([&](const ConnectionCheckResult& r) { seen.append(r); }));
        // QCOMPARE leaves the enclosing function with a bare return, which a function returning a
        // list does not allow, so it sits in a lambda of its own.
        [&] { QCOMPARE(seen, results); }();
        return results;
    }

private slots:
    void initTestCase() { qInstallMessageHandler(recordMessage); }
    void init() {
        startFreshLineRun();
        clearLastConnectionCheckResults();
        m_clock = std::make_unique<ScopedFakeClock>();
        m_service = std::make_unique<FakeService>();
        m_client = deviceClientFor(*m_service);
        // The api check requests this path. An empty object with status 200 is enough for "api
        // ok".
        m_service->answer("GET", "/api/v1/config", 200, "{}");
        m_provider = std::make_unique<FakeProvider>();
        m_images = std::make_unique<FakeImageServer>();
        // The internet check looks up the service's host in this table. Without the entry it fails
        // with the code dns.
        m_core.table.insert(QStringLiteral("127.0.0.1"), {QHostAddress(QHostAddress::LocalHost)});
        m_login = FakeProvider::json(
            200, userInfo("\"auth\":1,\"status\":\"Active\",\"exp_date\":\"" + futureExpiry() + "\""));
        m_categories = FakeProvider::json(200, "[{\"category_id\":\"1\"},{\"category_id\":\"2\"}]");
        // The login request names no action, so whatever is not a request for categories gets the
        // login reply.
        m_provider->setServerHandler(0, [this](const ProviderRequest& request) {
            return request.action == QStringLiteral("get_vod_categories") ? m_categories : m_login;
        });
    }
    void cleanup() {
        m_provider.reset();
        m_images.reset();
        m_client.reset();
        m_service.reset();
        m_clock.reset();
        m_core.table.clear();
        m_core.lookups.clear();
    }

    void codeTable_data() {
        QTest::addColumn<QByteArray>("login");
        QTest::addColumn<int>("loginStatus");
        QTest::addColumn<QByteArray>("categories");
        QTest::addColumn<int>("categoriesStatus");
        QTest::addColumn<QString>("imagePath"); // empty: no poster; "portal": the image host answers HTML
        QTest::addColumn<QStringList>("expected");

        const QByteArray active = userInfo("\"auth\":1,\"status\":\"Active\",\"exp_date\":null");
        const QByteArray list = "[{\"category_id\":\"1\"},{\"category_id\":\"2\"},{\"category_id\":\"3\"}]";
        // The columns do not touch the service or the lookup, so each row begins with these two
        // results.
        const QStringList head{"internet ok", "api ok"};
        const QString poster = "/poster.png";

        QTest::newRow("all ok") << active << 200 << list << 200 << poster
                                << head + QStringList{"playlist ok", "catalog ok 3_categories", "images ok"};
        // A failed playlist check skips the catalog check, which needs the login. The images check
        // still runs because it only needs a poster.
        QTest::newRow("auth 0") << userInfo("\"auth\":0") << 200 << list << 200 << poster
                                << head + QStringList{"playlist fail refused", "catalog skipped playlist_failed",
                                                      "images ok"};
        // Text "1" counts as logged in, otherwise the code would be refused. The status is matched
        // without regard to case.
        QTest::newRow("auth text 1, expired in capitals")
            << userInfo("\"auth\":\"1\",\"status\":\"EXPIRED\"") << 200 << list << 200 << QString()
            << head +
                   QStringList{"playlist fail expired", "catalog skipped playlist_failed", "images skipped no_image"};
        // The account says Active, but second 1000 of the epoch is long past, and the date wins.
        // The next row shows the same for a number instead of text.
        QTest::newRow("auth true, past expiry")
            << userInfo("\"auth\":true,\"status\":\"Active\",\"exp_date\":\"1000\"") << 200 << list << 200 << poster
            << head + QStringList{"playlist fail expired", "catalog skipped playlist_failed", "images ok"};
        QTest::newRow("numeric past expiry")
            << userInfo("\"auth\":1,\"exp_date\":1000") << 200 << list << 200 << QString()
            << head +
                   QStringList{"playlist fail expired", "catalog skipped playlist_failed", "images skipped no_image"};
        // Zero and text that is no number mean that there is no expiry date. Reading them as a
        // time in 1970 would report these accounts as expired.
        for (const char* expiry : {"0", "\"\"", "\"soon\"", "\"0\""}) {
            QTest::addRow("ignored expiry %s", expiry)
                << userInfo("\"auth\":1,\"exp_date\":" + QByteArray(expiry)) << 200 << list << 200 << QString()
                << head + QStringList{"playlist ok", "catalog ok 3_categories", "images skipped no_image"};
        }
        // The code is the provider's own status word in lower case, so "Disabled" gives disabled.
        for (const char* status : {"banned", "Disabled"}) {
            QTest::addRow("status %s", status)
                << userInfo("\"auth\":1,\"status\":\"" + QByteArray(status) + "\"") << 200 << list << 200 << QString()
                << head + QStringList{"playlist fail " + QString(status).toLower(), "catalog skipped playlist_failed",
                                      "images skipped no_image"};
        }
        // Being non-zero is not enough: 2 is refused, while 1, "1" and true pass in the other
        // rows.
        QTest::newRow("auth 2") << userInfo("\"auth\":2") << 200 << list << 200 << QString()
                                << head + QStringList{"playlist fail refused", "catalog skipped playlist_failed",
                                                      "images skipped no_image"};
        QTest::newRow("no user_info") << QByteArray("{\"server_info\":{}}") << 200 << list << 200 << QString()
                                      << head + QStringList{"playlist fail no_user_info",
                                                            "catalog skipped playlist_failed",
                                                            "images skipped no_image"};
        QTest::newRow("user_info a list")
            << QByteArray("{\"user_info\":[1]}") << 200 << list << 200 << QString()
            << head + QStringList{"playlist fail no_user_info", "catalog skipped playlist_failed",
                                  "images skipped no_image"};
        QTest::newRow("html login page") << QByteArray("<html>") << 200 << list << 200 << QString()
                                         << head + QStringList{"playlist fail non_json",
                                                               "catalog skipped playlist_failed",
                                                               "images skipped no_image"};
        // These two statuses get a code of their own, such as refused_401, since they speak about
        // the account. Status 500 in the next row gets the general http_500.
        for (int status : {401, 403}) {
            QTest::addRow("login %d", status)
                << QByteArray("{}") << status << list << 200 << QString()
                << head + QStringList{"playlist fail refused_" + QString::number(status),
                                      "catalog skipped playlist_failed", "images skipped no_image"};
        }
        QTest::newRow("login 500") << QByteArray("{}") << 500 << list << 200 << QString()
                                   << head + QStringList{"playlist fail http_500", "catalog skipped playlist_failed",
                                                         "images skipped no_image"};
        // An empty list, JSON of another shape and text that is not JSON are told apart as empty,
        // unexpected and non_json in this row and the two after it.
        QTest::newRow("categories []") << active << 200 << QByteArray("[]") << 200 << poster
                                       << head + QStringList{"playlist ok", "catalog fail empty", "images ok"};
        QTest::newRow("categories {}") << active << 200 << QByteArray("{}") << 200 << poster
                                       << head + QStringList{"playlist ok", "catalog fail unexpected", "images ok"};
        QTest::newRow("categories html") << active << 200 << QByteArray("<html>") << 200 << poster
                                         << head + QStringList{"playlist ok", "catalog fail non_json", "images ok"};
        // The body is a good list, but the HTTP status is judged first.
        QTest::newRow("categories 404") << active << 200 << list << 404 << poster
                                        << head + QStringList{"playlist ok", "catalog fail http_404", "images ok"};
        QTest::newRow("image host is a portal")
            << active << 200 << list << 200 << QString("portal")
            << head + QStringList{"playlist ok", "catalog ok 3_categories", "images fail not_an_image"};
        QTest::newRow("image missing") << active << 200 << list << 200 << QString("/gone.png")
                                       << head + QStringList{"playlist ok", "catalog ok 3_categories",
                                                             "images fail http_404"};
        // A poster address of another scheme counts as no image and is skipped, not failed.
        QTest::newRow("poster not http") << active << 200 << list << 200 << QString("ftp")
                                         << head + QStringList{"playlist ok", "catalog ok 3_categories",
                                                               "images skipped no_image"};
    }
    void codeTable() {
        QFETCH(QByteArray, login);
        QFETCH(int, loginStatus);
        QFETCH(QByteArray, categories);
        QFETCH(int, categoriesStatus);
        QFETCH(QString, imagePath);
        m_login = FakeProvider::json(loginStatus, login);
        m_categories = FakeProvider::json(categoriesStatus, categories);
        std::optional<QString> image;
        if (imagePath == QLatin1String("portal")) {
            // Lasts for this row only, as init() makes a new image server.
            m_images->setPortal(true);
            image = poster();
        } else if (imagePath == QLatin1String("ftp")) {
            image = QStringLiteral("ftp://127.0.0.1/poster.png");
        } else if (!imagePath.isEmpty()) {
            image = m_images->url(imagePath);
        }
        ConnectionChecker checker(m_client.get(), m_service->origin(), sample(image), &m_core);
        const auto results = run(checker);
        QTEST(describe(results), "expected");
        // A catalog check skipped after a failed playlist has no time, nor has images without a
        // poster. The ftp row does have one: an address was given, and the check itself turned it
        // down.
        for (const ConnectionCheckResult& result : results) {
            // Results made without running their check have no time.
            QCOMPARE(result.ms.has_value(), result.status != CheckStatus::skipped || result.name == "internet" ||
                                                result.name == "api" || (result.code == "no_image" && image));
        }
        const auto requests = m_provider->requests(0);
        QVERIFY(!requests.isEmpty());
        // The login request comes first and carries the account in the query, with no action.
        QCOMPARE(requests[0].raw.target, QByteArray("/player_api.php?username=line-user&password=pw-7Qx!z"));
        QCOMPARE(requests[0].raw.headers.valueOr("Accept"), QByteArray("application/json"));
        // A second request is made only when the playlist check passed.
        if (requests.size() > 1) {
            QCOMPARE(requests[1].action, std::optional<QString>("get_vod_categories"));
        }
        // Asks for the first 2048 bytes only, so a large poster is not loaded in full.
        if (!m_images->requests().isEmpty()) {
            QCOMPARE(m_images->requests()[0].headers.valueOr("Range"), QByteArray("bytes=0-2047"));
        }
        // Persistent connections are off: every check request had its own connection.
        for (const ProviderRequest& request : requests) {
            // Connections count from 1 and the pointer difference is the index, so request 0 must
            // be on connection 1 and request 1 on connection 2. A reused connection would show 1
            // twice. The loop has to go by reference for the subtraction to be valid.
            QCOMPARE(request.raw.connection, int(&request - &requests[0]) + 1);
        }
    }

    void withoutSampleTheLineChecksAreSkipped() {
        ConnectionChecker checker(m_client.get(), m_service->origin(), std::nullopt, &m_core);
        QCOMPARE(describe(run(checker)), (QStringList{"internet ok", "api ok", "playlist skipped no_playlist",
                                                      "catalog skipped no_playlist", "images skipped no_playlist"}));
        // One lookup, for the service's host. Nothing is looked up for the checks that are
        // skipped.
        QCOMPARE(m_core.lookups, QStringList{"127.0.0.1"});
        QCOMPARE(m_provider->totalRequests(), 0);
    }

    void failedLookupSkipsTheLineChecksButNotTheService() {
        // Only the checker is given m_core. The API client was built without it and still reaches
        // the service, so the api check passes while the lookup fails.
        m_core.table.clear();
        ConnectionChecker checker(m_client.get(), m_service->origin(), sample(poster()), &m_core);
        QCOMPARE(describe(run(checker)), (QStringList{"internet fail dns", "api ok", "playlist skipped no_internet",
                                                      "catalog skipped no_internet", "images skipped no_internet"}));
        // The request shows that the api check really ran and was not just reported as ok.
        QCOMPARE(m_service->callsTo("GET", "/api/v1/config").size(), 1);
    }

    void serviceCodes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("500") << 500 << "http_500";
        QTest::newRow("404") << 404 << "http_404";
    }
    void serviceCodes() {
        QFETCH(int, status);
        // Takes the place of the 200 reply that init() set for the same path.
        m_service->answer("GET", "/api/v1/config", status, "{}");
        ConnectionChecker checker(m_client.get(), m_service->origin(), std::nullopt, &m_core);
        const auto results = run(checker);
        // Results keep a fixed order, with api at index 1.
        QCOMPARE(results[1].status, CheckStatus::fail);
        QTEST(results[1].code.value_or(QString()), "code");
    }

    void unreachableServiceAndStoreOnly() {
        ServiceApiClient dead({FakeService::deadOrigin()}, createHttpClient(FakeService::trust()));
        ConnectionChecker unreachable(&dead, FakeService::deadOrigin(), std::nullopt, &m_core);
        const auto results = run(unreachable);
        QCOMPARE(results[1].status, CheckStatus::fail);
        // The API client's own code for a service not reached.
        const QString expected = await(dead.apiGet("/v1/config")).error();
        // The expected code comes from a request made with the same client. An empty one would
        // make the comparison below prove nothing.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(results[1].code, std::optional(expected));

        // With neither client, host nor sample, all five results are still reported, each skipped
        // with its own reason.
        ConnectionChecker storeOnly(nullptr, std::nullopt, std::nullopt, &m_core);
        QCOMPARE(describe(run(storeOnly)), (QStringList{"internet skipped no_host", "api skipped not_in_this_build",
                                                        "playlist skipped no_playlist", "catalog skipped no_playlist",
                                                        "images skipped no_playlist"}));
        // Without a service the line's server is looked up.
        ConnectionChecker lineOnly(nullptr, std::nullopt, sample(std::nullopt), &m_core);
        QCOMPARE(run(lineOnly)[0].status, CheckStatus::ok);
        QCOMPARE(m_core.lookups.last(), QStringLiteral("127.0.0.1"));
    }

    void hangingCheckTimesOutAndTheRunGoesOn() {
        m_login = FakeProvider::silent();
        ConnectionChecker checker(m_client.get(), m_service->origin(), sample(poster()), &m_core);
        // Started without waiting, because the test has to move the clock while the check hangs.
        // The empty callback is allowed.
        auto outcome = startTask(checker.runChecks({}));
        // The request must have reached the provider before the clock moves, so that the time
        // passes while the check is waiting for its answer.
        QTRY_COMPARE(m_provider->requestCount(0), 1);
        (*m_clock)->advance(Millis(7999));
        // Gives a time-out that fires too early the chance to show. The limit is 8000 ms, so at
        // 7999 the run must still be going.
        flushEvents();
        QVERIFY(!outcome->done);
        (*m_clock)->advance(Millis(1));
        QTRY_VERIFY(outcome->done);
        // A time-out is a status of its own and has no code. For the catalog it counts as a failed
        // playlist, while the images check runs as usual.
        QCOMPARE(describe(*outcome->value), (QStringList{"internet ok", "api ok", "playlist timeout",
                                                         "catalog skipped playlist_failed", "images ok"}));
        // The time also comes from the fake clock: 7999 + 1 = 8000.
        QCOMPARE(outcome->value->at(2).ms, std::optional<qint64>(8000));
        // The check that ran out of time stopped its request and closed its connection.
        QTRY_COMPARE(m_provider->openConnections(0), 0);
        checker.closeChecker();
    }

    void unreachableProviderIsAConnectionFailure() {
        ConnectionChecker checker(m_client.get(), m_service->origin(),
                                  CheckAccountSample{FakeProvider::deadOrigin(), kUser, kPassword, std::nullopt},
                                  &m_core);
        QCOMPARE(describe(run(checker)).at(2), QStringLiteral("playlist fail connection"));
    }

    void providerWithARefusedCertificateIsATlsFailure() {
        // What the handler replies does not matter, since the client turns the certificate down
        // during the handshake, before any request is sent.
        ScriptedHttpServer secure([](const ReceivedRequest&) { return ScriptedReply{.bytes = {}, .close = true}; });
        secure.enableTls(selfSignedCertificates().server, selfSignedCertificates().serverKey);
        QVERIFY(secure.listen());
        ConnectionChecker checker(m_client.get(), m_service->origin(),
                                  CheckAccountSample{secure.url(QString()), kUser, kPassword, std::nullopt}, &m_core);
        QCOMPARE(describe(run(checker)).at(2), QStringLiteral("playlist fail tls"));
        // The code must also be in the published list of codes, so that whoever goes by that list
        // knows it.
        QVERIFY(connectionCheckCodes().contains(QStringLiteral("tls")));
    }

    void failureCodes_data() {
        // An exception_ptr lets one column carry exceptions of unrelated types.
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("code");
        // The reason given with the lookup error is appended to "dns_".
        QTest::newRow("lookup") << std::make_exception_ptr(HostLookupError("h.test", "no_such_name"))
                                << "dns_no_such_name";
        // This row, the next one and the TLS row all use SocketError and differ only in their
        // text, so the wording decides between dns_refused, connection and tls. Changing such a
        // message changes the code.
        QTest::newRow("refused origin") << std::make_exception_ptr(SocketError(kOriginRefusedText)) << "dns_refused";
        QTest::newRow("socket") << std::make_exception_ptr(SocketError("Connection refused")) << "connection";
        QTest::newRow("client time-out") << std::make_exception_ptr(HttpTimeoutError("Connection timed out"))
                                         << "connection";
        QTest::newRow("protocol") << std::make_exception_ptr(HttpProtocolError("bad status line")) << "connection";
        QTest::newRow("tls") << std::make_exception_ptr(SocketError("TLS handshake failed: expired")) << "tls";
        // Other exceptions are named after their type, in lower case and without the namespace.
        // The next row turns std::out_of_range into out_of_range.
        QTest::newRow("other") << std::make_exception_ptr(AppContentFormatError("faq")) << "appcontentformaterror";
        QTest::newRow("standard") << std::make_exception_ptr(std::out_of_range("x")) << "out_of_range";
    }
    void failureCodes() {
        QFETCH(std::exception_ptr, error);
        QTEST(classifyCheckFailure(error), "code");
    }

    void sampleFromTheLineAndItsMovieList() {
        LineSession line(testLineServices());
        // A sample needs server, user name and password. It is refused with none of them set and
        // again with the password missing, and made once all three are there.
        QVERIFY(!makeCheckAccountSample(&line, nullptr));
        line.serverUrl = m_provider->origin(0) + "/player_api.php";
        line.username = kUser;
        QVERIFY(!makeCheckAccountSample(&line, nullptr));
        line.password = kPassword;
        const auto plain = makeCheckAccountSample(&line, nullptr);
        QVERIFY(plain);
        QVERIFY(!plain->imageUrl);

        CatalogRepository catalog(std::make_shared<BlankCatalogLine>(), {});
        // The search has to step over the null row, a number, an empty value and an ftp address
        // before it reaches the poster. It stops there, so the http address after it is not used.
        catalog.setBulkList(catalog_actions::kVodStreams,
                            moviesWithIcons({CatalogValue(5), CatalogValue(), CatalogValue("ftp://x/y.png"),
                                             CatalogValue(poster()), CatalogValue("http://127.0.0.1:9/other.png")}));
        const auto withPoster = makeCheckAccountSample(&line, &catalog);
        QCOMPARE(withPoster->imageUrl, std::optional(poster()));
        QCOMPARE(withPoster->username, kUser);
        // A file name without http in front is no usable address. The sample is still made, only
        // without an image.
        catalog.setBulkList(catalog_actions::kVodStreams, moviesWithIcons({CatalogValue("poster.png")}));
        QVERIFY(!makeCheckAccountSample(&line, &catalog)->imageUrl);
        catalog.dispose();
    }

    void panelRunKeepsLastResultsAndNoUrlIsPrinted() {
        QStringList messages;
        // From here on, printed messages go into the local list, until the pointer is cleared near
        // the end of the test.
        g_messages = &messages;
        auto line = std::make_unique<LineSession>(testLineServices());
        line->serverUrl = m_provider->origin(0);
        line->username = kUser;
        line->password = kPassword;
        CatalogRepository catalog(std::make_shared<BlankCatalogLine>(), {});
        // The image server answers 404 for this path, so the panel has a failed images result to
        // show beside the failed catalog.
        catalog.setBulkList(catalog_actions::kVodStreams, moviesWithIcons({CatalogValue(m_images->url("/gone.png"))}));
        ConnectionCheckPanelState panel;
        panel.lineSession = line.get();
        panel.catalog = &catalog;
        m_categories = FakeProvider::json(200, "{}");
        QSignalSpy changes(&panel, &ConnectionCheckPanelState::changed);
        const ConnectionCheckServices services{m_client.get(), {m_service->origin()}, &m_core};

        auto first = startTask(runConnectionChecks(&panel, services));
        // The task has run up to its first wait by now, so the panel is already marked as running.
        QVERIFY(panel.running);
        // A second start while running does nothing.
        auto second = startTask(runConnectionChecks(&panel, services));
        QVERIFY(second->done);
        QTRY_VERIFY(first->done);
        QVERIFY(!panel.running);
        QCOMPARE(panel.results.size(), 5);
        QCOMPARE(describe(panel.results.value("catalog")), QStringLiteral("catalog fail unexpected"));
        QCOMPARE(describe(panel.results.value("images")), QStringLiteral("images fail http_404"));
        // Seven signals fit one for the start, five for the results and one for the end. The
        // ignored second start adds none.
        QCOMPARE(changes.size(), 7);
        const auto last = lastConnectionCheckResults();
        QVERIFY(last);
        QCOMPARE(describe(*last), (QStringList{"internet ok", "api ok", "playlist ok", "catalog fail unexpected",
                                               "images fail http_404"}));
        // One login and one categories request. A second run would have doubled this, and the
        // poster is fetched from another server.
        QCOMPARE(m_provider->requestCount(0), 2);

        // A panel closed during the run is left as it was; the results are still kept.
        clearLastConnectionCheckResults();
        // The new run empties the old results first, so the signal at its start does not close the
        // panel. The first result, internet, does.
        connect(&panel, &ConnectionCheckPanelState::changed, this, [&panel] {
            if (!panel.results.isEmpty()) {
                panel.closed = true;
            }
        });
        auto running = startTask(runConnectionChecks(&panel, services));
        QTRY_VERIFY(running->done);
        // Still true although the run is over: once the panel is closed, the run no longer writes
        // to it, not even to clear this flag or add the other four results.
        QVERIFY(panel.running);
        QCOMPARE(panel.results.keys(), QStringList{"internet"});
        // The stored results were cleared before this run, so these can only come from it.
        QVERIFY(lastConnectionCheckResults());

        // The handler must not keep a pointer to the local list after the test returns.
        g_messages = nullptr;
        for (const QString& message : messages) {
            // The request address carries the password in its query, so neither the password nor
            // the path may appear in a message.
            QVERIFY2(!message.contains(kPassword) && !message.contains("player_api"), qPrintable(message));
        }
        catalog.dispose();
    }
};

KVIO_TEST_MAIN(TestConnectionChecks)
#include "test_connection_checks.moc"
