/*
 * Sends support reports to a loopback fake service and checks the request body and how each answer
 * turns into an outcome, then builds the diagnostics payload from local stores and checks what
 * goes in and what stays out. The tests share one sending helper with fixed texts, so rows differ
 * only in consent, payload, playlist and answer. Connection check results are kept outside the
 * fixture and picked up by the diagnostics builder, so they are cleared before each test.
 */
#include "catalog/catalog_repository.h"
#include "lines/playlist_store.h"
#include "net/http_overrides.h"
#include "session/connection_checker.h"
#include "session/support_report_client.h"
#include "support/blank_catalog_line.h"
#include "support/fake_service.h"
#include "support/fake_support_routes.h"
#include "support/memory_secure_storage.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Lists the keys as they stand in the object. OrderedJson keeps insertion order, so comparing with
// a list checks both which keys exist and their sequence.
QStringList keysInOrder(const OrderedJson& object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    return keys;
}

// Parsed into the ordered type, because a sorting JSON type would lose the sequence that
// keysInOrder() reads.
OrderedJson bodyOf(const ReceivedRequest& request) {
    return OrderedJson::parse(request.body.toStdString());
}

} // namespace

class TestSupportReports : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> m_service;
    // Made for the running fake and released before it in cleanup().
    std::unique_ptr<ServiceApiClient> m_client;

    // The description has spaces and a line break around it on purpose: the body test expects it
    // trimmed to "The picture freezes".
    SupportReportResult send(SupportReportClient& client, bool consent, std::optional<OrderedJson> diagnostics,
                             std::optional<QString> playlistId = std::nullopt) {
        return await(client.sendSupportReport("playback", consent, "  The picture freezes \n", std::move(diagnostics),
                                              "key-1", std::move(playlistId)));
    }

private slots:
    void init() {
        m_service = std::make_unique<FakeService>();
        m_client = deviceClientFor(*m_service);
        // These results outlast a single test; left in place they would add a checks section to
        // the payload that diagnosticsPayload() expects without one.
        clearLastConnectionCheckResults();
    }
    void cleanup() {
        m_client.reset();
        m_service.reset();
    }

    // Covers consent and payload independently. Diagnostics may appear only when both are given,
    // while the playlist id does not depend on that.
    void bodyCarriesDiagnosticsOnlyWithConsent_data() {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<bool>("withPayload");
        QTest::addColumn<bool>("withPlaylist");
        QTest::addColumn<QStringList>("keys");
        const QStringList base{"category", "description", "diagnostics_consent"};
        QTest::newRow("consent with payload and playlist")
            << true << true << true << base + QStringList{"diagnostics", "playlist_id"};
        // The decisive row: a payload is handed over, but without consent it must not leave the
        // device.
        QTest::newRow("no consent, payload given") << false << true << false << base;
        QTest::newRow("consent without payload") << true << false << true << base + QStringList{"playlist_id"};
    }
    void bodyCarriesDiagnosticsOnlyWithConsent() {
        QFETCH(bool, consent);
        QFETCH(bool, withPayload);
        QFETCH(bool, withPlaylist);
        serveSupportReports(*m_service, 201);
        SupportReportClient client(m_client.get());
        const OrderedJson diagnostics = OrderedJson::parse("{\"playlists\":1}");
        const SupportReportResult result =
            send(client, consent, withPayload ? std::optional(diagnostics) : std::nullopt,
                 withPlaylist ? std::optional<QString>("pl-9") : std::nullopt);
        QCOMPARE(result.outcome, ReportOutcome::sent);
        QVERIFY(!result.reference);
        const auto calls = m_service->callsTo("POST", "/api/v1/support/reports");
        QCOMPARE(calls.size(), 1);
        // The caller's key is sent unchanged, so the service can recognise a report that is sent
        // twice.
        QCOMPARE(calls[0].headers.valueOr("Idempotency-Key"), QByteArray("key-1"));
        const OrderedJson body = bodyOf(calls[0]);
        QTEST(keysInOrder(body), "keys");
        QVERIFY(body["category"] == "playback");
        QVERIFY(body["description"] == "The picture freezes");
        QVERIFY(body["diagnostics_consent"] == consent);
        // Compares the content only; whether the key must be present has already been settled by
        // the key list above.
        if (body.contains("diagnostics")) {
            QVERIFY(body["diagnostics"] == diagnostics);
        }
        if (withPlaylist) {
            QVERIFY(body["playlist_id"] == "pl-9");
        }
    }

    // A 201 counts as sent even without a body. Other 2xx answers need a reference in text form,
    // so 200 with {} and 202 with the number 5 are both refused.
    void answersMapToOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ReportOutcome>("outcome");
        QTest::addColumn<QString>("reference");
        QTest::newRow("201 without body") << 201 << QByteArray() << ReportOutcome::sent << QString();
        QTest::newRow("201 with reference")
            << 201 << QByteArray("{\"reference\":\"R-2\"}") << ReportOutcome::sent << QString("R-2");
        QTest::newRow("200 with reference")
            << 200 << QByteArray("{\"reference\":\"R-1\"}") << ReportOutcome::sent << QString("R-1");
        QTest::newRow("200 without reference") << 200 << QByteArray("{}") << ReportOutcome::refused << QString();
        QTest::newRow("202 with a number reference")
            << 202 << QByteArray("{\"reference\":5}") << ReportOutcome::refused << QString();
        QTest::newRow("404") << 404 << QByteArray("{}") << ReportOutcome::unavailable << QString();
        QTest::newRow("429") << 429 << QByteArray("{}") << ReportOutcome::tooMany << QString();
        QTest::newRow("400") << 400 << QByteArray("{\"error\":\"bad\"}") << ReportOutcome::refused << QString();
        QTest::newRow("500") << 500 << QByteArray("{}") << ReportOutcome::refused << QString();
    }
    void answersMapToOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        serveSupportReports(*m_service, status, body);
        SupportReportClient client(m_client.get());
        const SupportReportResult result = send(client, false, std::nullopt);
        QTEST(result.outcome, "outcome");
        // A missing reference is compared as an empty string, which is what the rows without one
        // hold.
        QTEST(result.reference.value_or(QString()), "reference");
    }

    // Separates two cases: a service that cannot be reached gives offline, while a client built
    // without any service gives unavailable.
    void noServiceIsOfflineAndStoreOnlyIsUnavailable() {
        ServiceApiClient dead({FakeService::deadOrigin()}, createHttpClient(FakeService::trust()));
        SupportReportClient offline(&dead);
        QCOMPARE(send(offline, false, std::nullopt).outcome, ReportOutcome::offline);

        SupportReportClient storeOnly;
        QCOMPARE(send(storeOnly, true, OrderedJson::object()).outcome, ReportOutcome::unavailable);
        // Not even consent and a payload make the client without a service send anything to the
        // running fake.
        QVERIFY(m_service->calls().isEmpty());
    }

    void diagnosticsPayload() {
        MemorySecureStorage storage;
        PlaylistStore playlists{SecureStore(storage)};
        // More lines than the payload will report: 150 are stored and the count below stops at
        // 100. Each has its own host and name, so the upserts do not fall on one entry.
        for (int i = 0; i < 150; ++i) {
            PlaylistCredentials line;
            line.serverUrls = {QStringLiteral("http://p%1.test").arg(i)};
            line.username = QStringLiteral("user");
            line.password = QStringLiteral("secret-pass");
            await(playlists.upsertPlaylist(line, QStringLiteral("Line %1").arg(i), {}));
        }

        // Before any connection check, without a catalogue or a failed sync.
        OrderedJson bare = await(buildSupportDiagnostics({&playlists, nullptr, PlaylistSyncResult()}));
        // Parts with nothing to say are left out rather than sent as null or empty.
        QCOMPARE(keysInOrder(bare), (QStringList{"app", "playlists"}));
        QVERIFY(bare["app"] == OrderedJson::parse("{\"build\":20,\"platform\":\"linux\",\"channel\":\"sideload\"}"));
        QVERIFY(bare["playlists"] == 100);

        // A run without service, line or catalogue: every check skipped.
        ConnectionCheckPanelState panel;
        // The results reach the payload through the shared last results, not through the panel,
        // which is never passed to the builder.
        await(runConnectionChecks(&panel, {}));
        CatalogRepository catalog(std::make_shared<BlankCatalogLine>(), {});
        catalog.setBulkList(catalog_actions::kLiveStreams, rowsOf("stream_id", {1, 2, 3}));
        catalog.setBulkList(catalog_actions::kVodStreams, rowsOf("stream_id", {1, 2}));
        const OrderedJson full = await(
            buildSupportDiagnostics({&playlists, &catalog, PlaylistSyncResult(QStringLiteral("network_unavailable"))}));
        QCOMPARE(keysInOrder(full), (QStringList{"app", "checks", "catalog", "playlists", "last_sync_error"}));
        // Checks that ran carry their time; results made without running them do not.
        QStringList checks;
        for (auto it = full["checks"].begin(); it != full["checks"].end(); ++it) {
            OrderedJson entry = it.value();
            // The duration differs from run to run, so it is cut out before the text is compared
            // and its presence is checked separately below.
            checks.append(QString::fromStdString(it.key()) + ":" +
                          QString::fromStdString(entry.dump()).remove(QRegularExpression(",\"ms\":\\d+")));
            QCOMPARE(entry.contains("ms"), it.key() == "internet" || it.key() == "api");
        }
        QCOMPARE(checks, (QStringList{"internet:{\"result\":\"skipped\",\"code\":\"no_host\"}",
                                      "api:{\"result\":\"skipped\",\"code\":\"not_in_this_build\"}",
                                      "playlist:{\"result\":\"skipped\",\"code\":\"no_playlist\"}",
                                      "catalog:{\"result\":\"skipped\",\"code\":\"no_playlist\"}",
                                      "images:{\"result\":\"skipped\",\"code\":\"no_playlist\"}"}));
        // The series list was never set and counts as 0 instead of being dropped.
        QVERIFY(full["catalog"] == OrderedJson::parse("{\"live\":3,\"movies\":2,\"series\":0}"));
        QVERIFY(full["last_sync_error"] == "network_unavailable");
        // Nothing of the lines goes into a report.
        const QString text = QString::fromStdString(full.dump());
        // Searches the whole text, not single fields: ".test" would catch any of the hosts, and
        // "user" a field name such as username as well as the value.
        QVERIFY(!text.contains("secret-pass") && !text.contains("user") && !text.contains(".test"));
        catalog.dispose();
    }
};

// The moc include that follows belongs to the Q_OBJECT class defined above and has to come after
// it.
KVIO_TEST_MAIN(TestSupportReports)
#include "test_support_reports.moc"
