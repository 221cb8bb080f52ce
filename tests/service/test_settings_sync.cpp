/*
 * Runs the settings store against a scripted service and checks what it takes from a pull, what it
 * pushes back and what it leaves alone on failure. The store is reached through instance() and
 * shared by all the tests, so init() resets and loads it before attaching an API client for the
 * fresh service, and cleanup() detaches that client before destroying it. The tests script the
 * replies, drive the store through await(), then compare the stored values with the requests that
 * the service recorded.
 */
#include "core/settings_store.h"
#include "net/http_overrides.h"
#include "service/service_settings_api.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {
QJsonObject bodyOf(const ReceivedRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}
} // namespace

class TestSettingsSync : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> m_service;
    // m_api holds a raw pointer to this client, so the order of these members matters: implicit
    // destruction runs in reverse, API first and service last, just as cleanup() does.
    std::unique_ptr<ServiceApiClient> m_client;
    std::unique_ptr<ServiceSettingsApi> m_api;

private slots:
    void init() {
        m_service = std::make_unique<FakeService>();
        m_client = deviceClientFor(*m_service);
        m_api = std::make_unique<ServiceSettingsApi>(m_client.get());
        SettingsStore::instance().resetForTests();
        await(SettingsStore::instance().loadSettings());
        SettingsStore::instance().setApiClient(m_api.get());
    }
    void cleanup() {
        // The store outlives the fixture. Without this step it would keep a pointer to the
        // destroyed m_api until the next init().
        SettingsStore::instance().setApiClient(nullptr);
        m_api.reset();
        m_client.reset();
        m_service.reset();
    }

    void pullAdoptsServerValuesAndSendsLocalChoices() {
        auto& store = SettingsStore::instance();
        // With no client attached, the choice made next stays local and adds no request to the two
        // counted below.
        store.setApiClient(nullptr);
        await(store.writeSetting(QStringLiteral("reduce_motion"), true));
        store.setApiClient(m_api.get());
        // Version 3.7 has to be stored as 3. The server's false for reduce_motion loses to the
        // local true, and its version 5 must come back in the patch.
        m_service->answer("GET", "/api/v1/devices/me/settings", 200,
                          "{\"settings\":{\"start_page\":{\"value\":\"live\",\"version\":3.7},"
                          "\"reduce_motion\":{\"value\":false,\"version\":5}}}");
        m_service->answer("PATCH", "/api/v1/devices/me/settings", 200,
                          "{\"settings\":{\"reduce_motion\":{\"version\":6}}}");
        QSignalSpy changes(&store, &SettingsStore::changedSignal);
        await(store.pullSettings());
        QCOMPARE(store.readSetting(QStringLiteral("start_page")).toString(), QStringLiteral("live"));
        QCOMPARE(store.version(QStringLiteral("start_page")), std::optional<qint64>(3));
        QCOMPARE(store.readSetting(QStringLiteral("reduce_motion")).toBool(), true);
        QCOMPARE(changes.size(), 1);
        // The patch may still be on its way when pullSettings() finishes, so the count is polled.
        QTRY_COMPARE(m_service->calls().size(), 2);
        const ReceivedRequest patch = m_service->calls().at(1);
        QCOMPARE(patch.method, QByteArray("PATCH"));
        QVERIFY(!patch.headers.contains("Idempotency-Key"));
        QVERIFY(patch.headers.valueOr("Authorization").startsWith("Bearer "));
        QCOMPARE(bodyOf(patch), QJsonDocument::fromJson("{\"settings\":{\"reduce_motion\":true},"
                                                        "\"versions\":{\"reduce_motion\":5}}")
                                    .object());
        QTRY_COMPARE(store.version(QStringLiteral("reduce_motion")), std::optional<qint64>(6));
    }

    void conflictIsResentOnceWithServerVersions() {
        auto& store = SettingsStore::instance();
        int patches = 0;
        // This route answers 409 every time, so a count of 2 shows one push and one resend, with
        // no endless retry.
        m_service->route("PATCH", "/api/v1/devices/me/settings", [&](const ReceivedRequest&) {
            ++patches;
            return ScriptedReply{jsonReply(409, "{\"conflicts\":{\"aspect_ratio\":{\"version\":9}}}")};
        });
        await(store.pushSettings(QJsonObject{{"aspect_ratio", "16:9"}}));
        QCOMPARE(patches, 2);
        QCOMPARE(store.version(QStringLiteral("aspect_ratio")), std::optional<qint64>(9));
        // No pull takes place here, so call 1 is the resend. It must carry version 9, learnt from
        // the first 409.
        QCOMPARE(bodyOf(m_service->calls().at(1)).value("versions").toObject().value("aspect_ratio").toInt(), 9);
    }

    void unreachableServiceChangesNothing() {
        auto& store = SettingsStore::instance();
        m_service->answer("GET", "/api/v1/devices/me/settings", 503, "{}");
        // Read from the store instead of written out, so the test does not depend on the default.
        const QJsonValue before = store.readSetting(QStringLiteral("start_page"));
        await(store.pullSettings());
        QCOMPARE(store.readSetting(QStringLiteral("start_page")), before);
        QCOMPARE(m_service->calls().size(), 1);
    }
};

KVIO_TEST_MAIN(TestSettingsSync)
#include "test_settings_sync.moc"
