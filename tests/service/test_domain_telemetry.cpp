/*
 * Records connection outcomes in a DomainTelemetry and checks the buckets they land in, the
 * answers of its upload, and what outlives a destroyed instance. Each test gets a new fake clock,
 * fake service and client from init(), while the configuration sits in m_config and is handed to
 * the telemetry through a callback. Outcomes go in through the record methods, show up in
 * buckets(), and leave as a batch posted by uploadTelemetry(). A failed batch stays pending in
 * memory and in the key-value store, so init() has to clear the store first.
 */
#include "net/http_overrides.h"
#include "service/domain_telemetry.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The api ref c1 and the login ref c9 are the ones the tests expect back in bucket keys. issuedAt
// tells one configuration from the next: 7 by default, 8 where a test needs a newer one.
OrderedJson telemetryConfig(int sample, qint64 issuedAt = 7) {
    return OrderedJson::parse(
        "{\"issued_at\":" + std::to_string(issuedAt) +
        ",\"telemetry\":{\"domains\":{\"enabled\":true,\"sample\":" + std::to_string(sample) +
        "}},\"api_domain_refs\":[{\"ref\":\"c1\",\"origin\":\"https://api.test/\"},{\"ref\":\"bad\",\"origin\":"
        "\"https://x.test\"}],\"login_servers\":[{\"provider\":\"kestrivio\",\"servers\":[\"http://login.test:8080\"],"
        "\"refs\":[{\"ref\":\"c9\",\"origin\":\"http://login.test:8080\"}]}]}");
}

} // namespace

class TestDomainTelemetry : public QObject {
    Q_OBJECT

    // Before the client: its connections' timers come from this clock.
    std::unique_ptr<ScopedFakeClock> m_clock;
    // Declared before the client so that default destruction, which runs in reverse, also ends the
    // client first.
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<ServiceApiClient> m_client;
    OrderedJson m_config;

    // The lambda copies m_config at each call, so a test can change the configuration after the
    // telemetry exists. The client goes in as a raw pointer: the result must be gone before
    // cleanup() resets m_client, which is why tests keep it in a local.
    std::unique_ptr<DomainTelemetry> makeTelemetry() {
        return std::make_unique<DomainTelemetry>(m_client.get(), [this] { return std::optional(m_config); });
    }

private slots:
    void init() {
        m_clock = std::make_unique<ScopedFakeClock>();
        m_service = std::make_unique<FakeService>();
        m_client = deviceClientFor(*m_service);
        m_config = telemetryConfig(100);
        // A batch left by an earlier test would otherwise be found by loadTelemetry().
        await(KeyValueStore().removeStoredValue(DomainTelemetry::kStorageKey));
    }
    void cleanup() {
        m_client.reset();
        m_service.reset();
        m_clock.reset();
    }

    // Seven records end in four buckets: c1|api, unlisted|api, c9|stream and c9|login. An unknown
    // API host is still counted, under "unlisted", but the unknown stream host elsewhere.test adds
    // no bucket.
    void countsIntoHourlyBuckets() {
        ScopedFakeClock& clock = *m_clock;
        auto telemetry = makeTelemetry();
        // Upper case, the default port and the path are ignored when matching, so this and the
        // next call share the c1 bucket.
        telemetry->recordDomainOutcome(DomainKind::api, "https://API.test:443/x", DomainOutcome::ok, Millis(2900));
        telemetry->recordDomainOutcome(DomainKind::api, "https://api.test", DomainOutcome::timeout, Millis(3000));
        telemetry->recordDomainOutcome(DomainKind::api, "https://other.test", DomainOutcome::ok, Millis(10));
        ConnectionLogEntry lookupFailed;
        lookupFailed.kind = "http";
        lookupFailed.host = "login.test";
        lookupFailed.port = 8080;
        lookupFailed.outcome = "dns_no_such_name";
        telemetry->recordConnection(lookupFailed);
        telemetry->recordStreamOutcome("http", "elsewhere.test", 80, "ok", 5);
        telemetry->recordLoginOutcome("http://login.test:8080", "http_503", 400);
        telemetry->recordLoginOutcome("http://login.test:8080", "weird", 400);
        QMap<QString, TelemetryBucket> byKey;
        for (const auto& bucket : telemetry->buckets()) {
            byKey.insert(bucket.key(), bucket);
        }
        // Integer division cuts to the start of the hour: 7325 s gives 2, then 7200.
        const qint64 hour = clock->now().toSecsSinceEpoch() / 3600 * 3600;
        QCOMPARE(byKey.size(), 4);
        const TelemetryBucket api = byKey.value(QStringLiteral("c1|api|%1").arg(hour));
        QCOMPARE(api.counts.value(DomainOutcome::ok), 1);
        QCOMPARE(api.counts.value(DomainOutcome::timeout), 1);
        // 2900 ms falls in the third slot and 3000 ms in the last, so the two calls sit on either
        // side of that edge.
        QCOMPARE(api.latency, (std::array<qint64, 4>{0, 0, 1, 1}));
        QCOMPARE(api.firstFailureMinute, std::optional<int>(clock->now().toUTC().time().minute()));
        QVERIFY(byKey.contains(QStringLiteral("unlisted|api|%1").arg(hour)));
        QCOMPARE(byKey.value(QStringLiteral("c9|stream|%1").arg(hour)).counts.value(DomainOutcome::dns), 1);
        QCOMPARE(byKey.value(QStringLiteral("c9|login|%1").arg(hour)).counts.value(DomainOutcome::http5xx), 1);
    }

    // With sample 0 the outcome is dropped when recorded, and an upload answers off. An empty
    // device id is outside a sample of 50.
    void sampleZeroRecordsNothing() {
        m_config = telemetryConfig(0);
        auto telemetry = makeTelemetry();
        telemetry->recordDomainOutcome(DomainKind::api, "https://api.test", DomainOutcome::ok, Millis(1));
        QVERIFY(telemetry->buckets().isEmpty());
        QCOMPARE(await(telemetry->uploadTelemetry()), TelemetryUpload::off);
        QVERIFY(isDeviceSampledFor("x", 100));
        QVERIFY(!isDeviceSampledFor(QString(), 50));
    }

    void failedUploadResendsSameBatch() {
        ScopedFakeClock& clock = *m_clock;
        auto telemetry = makeTelemetry();
        telemetry->recordDomainOutcome(DomainKind::api, "https://api.test", DomainOutcome::ok, Millis(1));
        int posts = 0;
        m_service->route("POST", "/api/v1/telemetry/domains", [&](const ReceivedRequest&) {
            // The first post fails and later ones succeed.
            return ScriptedReply{jsonReply(++posts == 1 ? 503 : 200, "{}")};
        });
        auto first = startTask(telemetry->uploadTelemetry());
        QTRY_VERIFY(first->done);
        QCOMPARE(*first->value, TelemetryUpload::failed);
        QVERIFY(telemetry->hasPendingBatch());
        // Asking again before the wait is over answers notDue. The total of two calls below shows
        // that it sent nothing.
        auto early = startTask(telemetry->uploadTelemetry());
        QTRY_VERIFY(early->done);
        QCOMPARE(*early->value, TelemetryUpload::notDue);
        // The retry comes from a timer: uploadTelemetry() is not called again, yet a second post
        // arrives.
        clock->advance(Millis(60000));
        QTRY_COMPARE(posts, 2);
        const auto calls = m_service->calls();
        QCOMPARE(calls.size(), 2);
        // The repeated key marks both posts as the same batch.
        QCOMPARE(calls[0].headers.valueOr("Idempotency-Key"), calls[1].headers.valueOr("Idempotency-Key"));
        const QJsonObject bucket =
            QJsonDocument::fromJson(calls[1].body).object().value("buckets").toArray().at(0).toObject();
        QCOMPARE(bucket.value("ref").toString(), QStringLiteral("c1"));
        QCOMPARE(bucket.value("ok").toInt(), 1);
        QCOMPARE(bucket.value("rate_limited").toInt(), 0);
        // The post is counted before the client has handled its answer, so the batch may clear a
        // little later.
        QTRY_VERIFY(!telemetry->hasPendingBatch());
    }

    // A 410 empties the buckets and makes later records no-ops. Raising issued_at from 7 to 8 is
    // what lets counting start again.
    void goneEndpointSwitchesOffUntilNewConfiguration() {
        auto telemetry = makeTelemetry();
        telemetry->recordDomainOutcome(DomainKind::api, "https://api.test", DomainOutcome::ok, Millis(1));
        m_service->answer("POST", "/api/v1/telemetry/domains", 410, "{}");
        QCOMPARE(await(telemetry->uploadTelemetry()), TelemetryUpload::disabled);
        telemetry->recordDomainOutcome(DomainKind::api, "https://api.test", DomainOutcome::ok, Millis(1));
        QVERIFY(telemetry->buckets().isEmpty());
        m_config = telemetryConfig(100, 8);
        telemetry->recordDomainOutcome(DomainKind::api, "https://api.test", DomainOutcome::ok, Millis(1));
        QCOMPARE(telemetry->buckets().size(), 1);
    }

    // The inner scope destroys the first telemetry after its failed upload, leaving the store as
    // the link to the second one, which learns of the batch through loadTelemetry().
    void pendingBatchSurvivesRestart() {
        {
            auto telemetry = makeTelemetry();
            telemetry->recordDomainOutcome(DomainKind::api, "https://api.test", DomainOutcome::ok, Millis(1));
            m_service->answer("POST", "/api/v1/telemetry/domains", 500, "{}");
            QCOMPARE(await(telemetry->uploadTelemetry()), TelemetryUpload::failed);
        }
        const QByteArray key = m_service->calls().at(0).headers.valueOr("Idempotency-Key");
        auto restarted = makeTelemetry();
        await(restarted->loadTelemetry());
        QVERIFY(restarted->hasPendingBatch());
        QVERIFY(!key.isEmpty());
    }
};

KVIO_TEST_MAIN(TestDomainTelemetry)
#include "test_domain_telemetry.moc"
