/*
 * Tests the hub that reports this device to the service, runs the actions the service asks for and
 * fetches its notices, along with the facts and the parsing it builds on. A typical test makes a
 * hub, queues answers on the fake routes, awaits hub calls and reads the recorded requests or
 * stored values. The hub keeps the digest of the last accepted report and the ids of seen notices
 * in the key-value store, so init clears both. For actions and notices, a refused answer gives an
 * empty result, but a list of the wrong type is an error.
 */
#include "core/key_value_store.h"
#include "net/dns_settings.h"
#include "session/client_facts.h"
#include "session/service_hub.h"
#include "support/fake_hub_routes.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Lower-case ids of 36 characters, a shape the hub accepts; two of the bad ids below are made from
// kActionA.
const QString kActionA = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a");
const QString kActionB = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000b");

// Makes a handler with a fixed result that can count its runs. The captures live in the handler,
// not in the coroutine, so the handler must outlive the task it returned, and runs must outlive
// the handler.
ServiceHub::Handler answering(ClientActionResult result, int* runs = nullptr) {
    return [result, runs]() -> QCoro::Task<ClientActionResult> {
        if (runs) {
            ++*runs;
        }
        co_return result;
    };
}

// Writes the JSON by hand, so order and repeats reach the hub as given. Nothing is escaped: ids
// and types must hold no quotes or backslashes, and extra must bring its own leading comma.
QByteArray actionsBody(const QList<std::pair<QString, QString>>& actions, const QByteArray& extra = {}) {
    QByteArray body = "{\"actions\":[";
    for (int i = 0; i < actions.size(); ++i) {
        body += (i ? "," : "") + QByteArray("{\"id\":\"") + actions[i].first.toUtf8() + "\",\"type\":\"" +
                actions[i].second.toUtf8() + "\"}";
    }
    return body + "]" + extra + "}";
}

} // namespace

class TestServiceHub : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<FakeHubRoutes> m_routes;
    std::unique_ptr<ServiceApiClient> m_client;
    std::optional<QString> m_revision;

    // The hub gets a raw client pointer and a callback into this object, so it must be gone before
    // cleanup; the tests keep it as a local. The callback reads m_revision when asked, which lets
    // a test change the facts of an existing hub.
    std::unique_ptr<ServiceHub> makeHub() {
        ClientFacts facts = clientFactsFor(BuildValues{});
        facts.configRevisionSource = [this] { return m_revision; };
        return std::make_unique<ServiceHub>(m_client.get(), KeyValueStore(), facts);
    }

private slots:
    void init() {
        // Stored values outlast a test. A digest left over could make the first report look
        // already sent, and left-over ids would hide notices.
        await(KeyValueStore().removeStoredValue(hub_keys::kReportSent));
        await(KeyValueStore().removeStoredValue(hub_keys::kNoticesSeen));
        m_service = std::make_unique<FakeService>();
        m_routes = std::make_unique<FakeHubRoutes>(*m_service);
        m_client = deviceClientFor(*m_service);
        m_revision.reset();
    }
    void cleanup() {
        m_client.reset();
        m_routes.reset();
        m_service.reset();
    }

    void capabilitiesInOrder() {
        const ClientFacts facts = clientFactsFor(BuildValues{});
        const QStringList capabilities = clientCapabilities(facts);
        // Fifteen entries, 0 to 14, come before the six compared from index 15 on, which makes 21.
        QCOMPARE(capabilities.size(), 21);
        QCOMPARE(capabilities.first(), QStringLiteral("client_actions.v1"));
        QCOMPARE(capabilities.at(14), QStringLiteral("playlist_refresh.v1"));
        QCOMPARE(capabilities.mid(15),
                 (QStringList{"identity_reclaim.v1", "action.refresh_config", "action.sync_playlists",
                              "action.check_updates", "action.send_diagnostics", "signed_config"}));

        ClientFacts unusable = facts;
        // A key that cannot be used takes away two things together: the signed_config capability
        // and the fingerprint in the facts.
        unusable.keyX = QStringLiteral("zz");
        QVERIFY(!clientCapabilities(unusable).contains(QStringLiteral("signed_config")));
        QVERIFY(!clientFactsJson(unusable).contains("config_key_fingerprint"));
        QVERIFY(clientFactsJson(facts).contains("config_key_fingerprint"));
    }

    void clientFactsKeyOrder() {
        ClientFacts facts = clientFactsFor(BuildValues{});
        facts.configRevisionSource = [] { return std::optional<QString>(QStringLiteral("r7")); };
        // The JSON keeps its keys in the order they were added. The report digest is taken over
        // it, so a moved key would change the digest and cause a new report.
        const OrderedJson json = clientFactsJson(facts);
        QStringList keys;
        for (const auto& [key, value] : json.items()) {
            keys << QString::fromStdString(key);
        }
        QCOMPARE(keys.first(), QStringLiteral("device_class"));
        QVERIFY(!keys.contains(QStringLiteral("os_api_level")));
        const QStringList tail = keys.mid(keys.indexOf(QStringLiteral("app_version")));
        QCOMPARE(tail, (QStringList{"app_version", "app_build", "channel", "package_id", "architecture", "capabilities",
                                    "config_key_fingerprint", "config_revision", "client_dns"}));
        QCOMPARE(json["os_name"].dump(), std::string("\"Linux\""));
        QCOMPARE(json["channel"].dump(), std::string("\"sideload\""));
        QCOMPARE(json["package_id"].dump(), std::string("\"com.kestri.player\""));
        QCOMPARE(json["client_dns"].dump(),
                 std::string("{\"mode\":\"automatic\",\"source\":\"built_in\",\"revision\":0}"));
        // Two builds from the same facts must match byte for byte, or sendDeviceReportIfChanged
        // would see a change where there is none.
        QCOMPARE(clientFactsJson(facts).dump(), json.dump());
    }

    // The switch word is trimmed and its case ignored, so "  ON " counts as on. The domain list
    // must also hold an https address: http and ftp entries do not count.
    void managedSwitch_data() {
        QTest::addColumn<QString>("managed");
        QTest::addColumn<QString>("domains");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << "on"
                            << "https://a.test" << true;
        QTest::newRow("blank ON") << "  ON "
                                  << "https://a.test" << true;
        QTest::newRow("yes") << "Yes"
                             << "https://a.test" << true;
        QTest::newRow("1") << "1"
                           << "https://a.test" << true;
        QTest::newRow("off") << "off"
                             << "https://a.test" << false;
        QTest::newRow("no https") << "on"
                                  << "http://a.test, ftp://b.test" << false;
        QTest::newRow("empty list") << "on"
                                    << "" << false;
    }
    void managedSwitch() {
        QFETCH(QString, managed);
        QFETCH(QString, domains);
        QFETCH(bool, enabled);
        BuildValues values;
        values.managedService = managed;
        values.apiDomains = domains;
        QCOMPARE(isManagedServiceEnabled(values), enabled);
    }

    // Unlike the switch above, the name is matched with its case, so MSSTORE falls back to
    // sideload as an empty name does.
    void installChannelNames() {
        QCOMPARE(installChannelFrom(QStringLiteral("msstore")), InstallChannel::msstore);
        QCOMPARE(installChannelFrom(QStringLiteral("MSSTORE")), InstallChannel::sideload);
        QCOMPARE(installChannelFrom(QString()), InstallChannel::sideload);
    }

    void reportSentOnlyWhenFactsChanged() {
        auto hub = makeHub();
        // The first call sends and stores the digest; the second finds the same digest and returns
        // false without a request.
        QVERIFY(await(hub->sendDeviceReportIfChanged()));
        QVERIFY(!await(hub->sendDeviceReportIfChanged()));
        QCOMPARE(m_routes->callsTo("POST", FakeHubRoutes::kReport).size(), 1);
        const QJsonObject body = FakeHubRoutes::bodyOf(m_routes->callsTo("POST", FakeHubRoutes::kReport).first());
        QCOMPARE(body.value("capabilities").toArray().size(), 21);
        QCOMPARE(await(KeyValueStore().readStoredString(hub_keys::kReportSent)),
                 sha256HexOfJson(clientFactsJson(hub->clientFacts())));

        // An unconditional report always goes, with a fresh idempotency key each time.
        QVERIFY(await(hub->sendDeviceReport()));
        const auto reports = m_routes->callsTo("POST", FakeHubRoutes::kReport);
        QCOMPARE(reports.size(), 2);
        QVERIFY(reports[0].headers.valueOr("Idempotency-Key") != reports[1].headers.valueOr("Idempotency-Key"));

        m_revision = QStringLiteral("rev-2");
        QVERIFY(await(hub->sendDeviceReportIfChanged()));
        QCOMPARE(m_routes->callsTo("POST", FakeHubRoutes::kReport).size(), 3);

        // A refused report leaves the digest, so the next refresh sends again.
        m_revision = QStringLiteral("rev-3");
        m_routes->queue("POST", FakeHubRoutes::kReport, 503, "{}");
        // False means refused here, while above it meant nothing to send; the request count tells
        // them apart. Three earlier reports, the refused one and the repeat make 5.
        QVERIFY(!await(hub->sendDeviceReportIfChanged()));
        QVERIFY(await(hub->sendDeviceReportIfChanged()));
        QCOMPARE(m_routes->callsTo("POST", FakeHubRoutes::kReport).size(), 5);
    }

    // Whole numbers from 60 to 86400 are taken, both ends included. Others are not clamped but
    // replaced with 900: 30 does not become 60. Text and fractions count as no value, and so does
    // a good value in a refused answer.
    void pollAfterBounds_data() {
        QTest::addColumn<QByteArray>("pollAfter");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("30") << QByteArray("30") << 200 << qint64(900);
        QTest::newRow("90000") << QByteArray("90000") << 200 << qint64(900);
        QTest::newRow("120") << QByteArray("120") << 200 << qint64(120);
        QTest::newRow("60") << QByteArray("60") << 200 << qint64(60);
        QTest::newRow("86400") << QByteArray("86400") << 200 << qint64(86400);
        QTest::newRow("text") << QByteArray("\"120\"") << 200 << qint64(900);
        QTest::newRow("real") << QByteArray("120.5") << 200 << qint64(900);
        QTest::newRow("refused answer") << QByteArray("120") << 503 << qint64(900);
    }
    void pollAfterBounds() {
        QFETCH(QByteArray, pollAfter);
        QFETCH(int, status);
        QFETCH(qint64, seconds);
        auto hub = makeHub();
        m_routes->queue("GET", FakeHubRoutes::kActions, status, "{\"actions\":[],\"poll_after\":" + pollAfter + "}");
        await(hub->runClientActions({}));
        // The row holds seconds and the interval is in milliseconds: 120 gives 120000.
        QCOMPARE(hub->refreshInterval(), Millis(seconds * 1000));
    }

    void clientActionsRunAndAcknowledged() {
        auto hub = makeHub();
        int refreshRuns = 0;
        ServiceHub::Handlers handlers;
        handlers.insert("refresh_config", answering({"ok", std::nullopt, std::nullopt}, &refreshRuns));
        handlers.insert("sync_playlists", answering({"failed", QStringLiteral("network_unavailable"), std::nullopt}));
        handlers.insert("check_updates", []() -> QCoro::Task<ClientActionResult> {
            throw std::runtime_error("boom");
            // Never reached, but a co_return makes the lambda a coroutine, so its exception is
            // kept in the task until the hub awaits it. Otherwise the call itself would throw.
            co_return ClientActionResult{};
        });
        // Eight entries, five of them with a valid id. The upper-case id, the one cut to 35
        // characters and the one with slashes are dropped without an ack, since an id becomes part
        // of the ack's path. kActionA returns with other types and is handled again: repeats of an
        // id are not merged.
        m_routes->queue("GET", FakeHubRoutes::kActions, 200,
                        actionsBody({{kActionA, "refresh_config"},
                                     {kActionA.toUpper(), "refresh_config"},
                                     {kActionA.left(35), "refresh_config"},
                                     {"../../v1/devices/me/logout-aaaaaaaaaa", "refresh_config"},
                                     {kActionB, "sync_playlists"},
                                     {kActionB, "reboot"},
                                     {kActionA, "check_updates"},
                                     {kActionA, "send_diagnostics"}}));
        // The count covers acknowledged actions whatever their result: one ok, two failed and two
        // unsupported.
        QCOMPARE(await(hub->runClientActions(handlers)), 5);
        QCOMPARE(refreshRuns, 1);

        const auto acks = m_routes->callsUnder("POST", "/api/v1/client-actions/");
        QCOMPARE(acks.size(), 5);
        const QByteArray pathA = "/api/v1/client-actions/" + kActionA.toUtf8() + "/ack";
        const QByteArray pathB = "/api/v1/client-actions/" + kActionB.toUtf8() + "/ack";
        QCOMPARE(acks[0].target, pathA);
        // The key is built from the action id, so acknowledging the same action again would carry
        // the same key.
        QCOMPARE(acks[0].headers.valueOr("Idempotency-Key"), "ack-" + kActionA.toUtf8());
        QCOMPARE(FakeHubRoutes::bodyOf(acks[0]), QJsonObject({{"result", "ok"}}));
        QCOMPARE(acks[1].target, pathB);
        QCOMPARE(FakeHubRoutes::bodyOf(acks[1]), QJsonObject({{"result", "failed"}, {"code", "network_unavailable"}}));
        QCOMPARE(FakeHubRoutes::bodyOf(acks[2]), QJsonObject({{"result", "unsupported"}, {"code", "unsupported"}}));
        // The exception ends only its own action: the service gets the code error without the text
        // boom, and the action after it is still acknowledged.
        QCOMPARE(FakeHubRoutes::bodyOf(acks[3]), QJsonObject({{"result", "failed"}, {"code", "error"}}));
        // A known type without a handler is unsupported as well.
        QCOMPARE(FakeHubRoutes::bodyOf(acks[4]), QJsonObject({{"result", "unsupported"}, {"code", "unsupported"}}));
    }

    void appliedRevisionsInAck() {
        auto hub = makeHub();
        ServiceHub::Handlers handlers;
        handlers.insert("sync_playlists", answering({"ok", std::nullopt, QMap<QString, qint64>{{"srv-1", 4}}}));
        m_routes->queue("GET", FakeHubRoutes::kActions, 200, actionsBody({{kActionA, "sync_playlists"}}));
        QCOMPARE(await(hub->runClientActions(handlers)), 1);
        QCOMPARE(FakeHubRoutes::bodyOf(m_routes->callsUnder("POST", "/api/v1/client-actions/").first()),
                 QJsonObject({{"result", "ok"}, {"applied_revisions", QJsonObject{{"srv-1", 4}}}}));
    }

    void actionListOfWrongTypeFails() {
        auto hub = makeHub();
        // A list of the wrong type in an accepted answer is an error; the refused answer after it
        // just counts as no actions.
        m_routes->queue("GET", FakeHubRoutes::kActions, 200, "{\"actions\":{}}");
        QVERIFY(!failureOf(hub->runClientActions({})).isEmpty());
        m_routes->queue("GET", FakeHubRoutes::kActions, 500, "{}");
        QCOMPARE(await(hub->runClientActions({})), 0);
    }

    // French falls back to English when its text is empty or not a string. A notice whose English
    // text is empty is kept, while an empty or missing text object drops it. The id must be a
    // whole number in JSON: "1" and 1.5 are dropped.
    void noticeParsing_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("frText");
        QTest::newRow("plain") << QByteArray("{\"id\":1,\"text\":{\"fr\":\"Bonjour\",\"en\":\"Hi\"}}") << true
                               << "Bonjour";
        QTest::newRow("empty en") << QByteArray("{\"id\":1,\"text\":{\"en\":\"\"}}") << true << "";
        QTest::newRow("fr falls back") << QByteArray("{\"id\":1,\"text\":{\"en\":\"Hi\",\"fr\":\"\"}}") << true << "Hi";
        QTest::newRow("non-text value") << QByteArray("{\"id\":1,\"text\":{\"en\":\"Hi\",\"fr\":5}}") << true << "Hi";
        QTest::newRow("empty text") << QByteArray("{\"id\":1,\"text\":{}}") << false << "";
        QTest::newRow("no text") << QByteArray("{\"id\":1}") << false << "";
        QTest::newRow("text id") << QByteArray("{\"id\":\"1\",\"text\":{\"en\":\"Hi\"}}") << false << "";
        QTest::newRow("real id") << QByteArray("{\"id\":1.5,\"text\":{\"en\":\"Hi\"}}") << false << "";
        QTest::newRow("not object") << QByteArray("[1]") << false << "";
    }
    void noticeParsing() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, kept);
        QFETCH(QString, frText);
        const auto notice = parseServiceNotice(OrderedJson::parse(entry.toStdString()));
        QCOMPARE(notice.has_value(), kept);
        // Dropped rows end at the check above. For the rest, these are the defaults of a notice
        // that gives only id and text.
        if (notice) {
            QCOMPARE(notice->noticeBodyFor(QStringLiteral("fr")), frText);
            QCOMPARE(notice->severity, QStringLiteral("info"));
            QVERIFY(!notice->requiresAck);
            QVERIFY(!notice->noticeTitleFor(QStringLiteral("fr")));
        }
    }

    void noticeFieldsAndShapes() {
        const auto notice = parseServiceNotice(
            OrderedJson::parse("{\"id\":7,\"text\":{\"en\":\"Down\"},\"title\":{\"en\":\"Works\",\"fr\":\"\"},"
                               "\"severity\":\"maintenance\",\"requires_ack\":true}"));
        QVERIFY(notice);
        QCOMPARE(notice->severity, QStringLiteral("maintenance"));
        QVERIFY(notice->requiresAck);
        QCOMPARE(notice->noticeTitleFor(QStringLiteral("fr")), QStringLiteral("Works"));
        // Only the JSON value true asks for an ack; the number 1 does not.
        QVERIFY(!parseServiceNotice(OrderedJson::parse("{\"id\":7,\"text\":{\"en\":\"x\"},\"requires_ack\":1}"))
                     ->requiresAck);
        // A text or title of the wrong type is an error, unlike a missing text, which quietly
        // gives no notice.
        QVERIFY_THROWS_EXCEPTION(HubFormatError, parseServiceNotice(OrderedJson::parse("{\"id\":7,\"text\":\"x\"}")));
        QVERIFY_THROWS_EXCEPTION(
            HubFormatError, parseServiceNotice(OrderedJson::parse("{\"id\":7,\"text\":{\"en\":\"x\"},\"title\":[]}")));

        auto hub = makeHub();
        m_routes->queue("GET", FakeHubRoutes::kNotices, 200, "{\"notices\":{}}");
        QVERIFY(!failureOf(hub->fetchNotices()).isEmpty());
        m_routes->queue("GET", FakeHubRoutes::kNotices, 404, "{}");
        QVERIFY(await(hub->fetchNotices()).isEmpty());
    }

    void receiptsAndSeenCap() {
        auto hub = makeHub();
        ServiceNotice notice;
        notice.id = 42;
        notice.text = {{"en", "Hi"}};
        // With true, two receipts go out in order, displayed and then acknowledged, under keys of
        // their own: nd-42 and na-42.
        await(hub->recordNoticeReceipt(notice, true));
        const auto receipts = m_routes->callsUnder("POST", "/api/v1/notices/");
        QCOMPARE(receipts.size(), 2);
        QCOMPARE(receipts[0].target, QByteArray("/api/v1/notices/42/receipt"));
        QCOMPARE(receipts[0].headers.valueOr("Idempotency-Key"), QByteArray("nd-42"));
        QCOMPARE(FakeHubRoutes::bodyOf(receipts[0]), QJsonObject({{"state", "displayed"}}));
        QCOMPARE(receipts[1].headers.valueOr("Idempotency-Key"), QByteArray("na-42"));
        QCOMPARE(FakeHubRoutes::bodyOf(receipts[1]), QJsonObject({{"state", "acknowledged"}}));

        // A seen notice is not fetched again.
        m_routes->setAnswer(
            "GET", FakeHubRoutes::kNotices, 200,
            "{\"notices\":[{\"id\":42,\"text\":{\"en\":\"Hi\"}},{\"id\":1,\"text\":{\"en\":\"One\"}}]}");
        QList<ServiceNotice> fresh = await(hub->fetchNotices());
        QCOMPARE(fresh.size(), 1);
        QCOMPARE(fresh.first().id, 1);

        // 201 seen: the 200 highest stay; the lowest can come back.
        QStringList stored;
        // Stores ids 101 to 300, a full list, in place of the 42 recorded before.
        for (int id = 1; id <= 200; ++id) {
            stored << QString::number(id + 100);
        }
        await(KeyValueStore().writeStoredString(hub_keys::kNoticesSeen, u'[' + stored.join(u',') + u']'));
        notice.id = 1;
        await(hub->recordNoticeReceipt(notice, false));
        // The receipt is still sent, one more than the two before, though id 1 is the lowest of
        // the 201 and is not kept.
        QCOMPARE(m_routes->callsUnder("POST", "/api/v1/notices/").size(), 3);
        QSet<qint64> seen = await(hub->loadSeenNoticeIds());
        QCOMPARE(seen.size(), 200);
        QVERIFY(!seen.contains(1));
        QVERIFY(seen.contains(101) && seen.contains(300));
        notice.id = 50;
        await(hub->recordNoticeReceipt(notice, false));
        seen = await(hub->loadSeenNoticeIds());
        // A lower id than all kept ones is dropped at once.
        QVERIFY(!seen.contains(50) && seen.contains(101));

        // One entry that is not a number spoils the stored list: the valid 1 is lost too, and
        // nothing counts as seen.
        await(KeyValueStore().writeStoredString(hub_keys::kNoticesSeen, QStringLiteral("[1,\"2\"]")));
        QVERIFY(await(hub->loadSeenNoticeIds()).isEmpty());
    }
};

KVIO_TEST_MAIN(TestServiceHub)
#include "test_service_hub.moc"
