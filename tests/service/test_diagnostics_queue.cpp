/*
 * Checks the queue that keeps diagnostic events in the key-value store and posts them in batches
 * to a fake service. Events go in through enqueueDiagnostic() or the logger's sink, are read back
 * with loadDiagnosticsQueue() or countQueuedEvents(), and leave through uploadDiagnostics(), whose
 * result is the number accepted. The store outlives both the queue object and a test, so init()
 * clears its key.
 */
#include "core/event_logger.h"
#include "net/http_overrides.h"
#include "service/diagnostics_queue.h"
#include "support/fake_service.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

class TestDiagnosticsQueue : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<ServiceApiClient> m_client;
    // Works with a plain pointer to the client, so it has to be destroyed before it, as cleanup()
    // does.
    std::unique_ptr<DiagnosticsQueue> m_queue;

    int postedEvents(int call) const {
        // Calls are counted from 0 in the order they arrived. A body without an events array gives
        // 0.
        return QJsonDocument::fromJson(m_service->calls().at(call).body).object().value("events").toArray().size();
    }
    // Waits for each event before adding the next, so the stored order is e0, e1, e2 and so on. A
    // second fill() starts at e0 again, which leaves the category to tell the two runs apart.
    void fill(int count, const QString& category = QStringLiteral("playback")) {
        for (int i = 0; i < count; ++i) {
            await(m_queue->enqueueDiagnostic(category, QStringLiteral("e%1").arg(i)));
        }
    }

private slots:
    void init() {
        m_service = std::make_unique<FakeService>();
        m_client = std::make_unique<ServiceApiClient>(QStringList{m_service->origin()},
                                                      createHttpClient(FakeService::trust()));
        m_queue = std::make_unique<DiagnosticsQueue>(m_client.get());
        await(KeyValueStore().removeStoredValue(DiagnosticsQueue::kStorageKey));
    }
    void cleanup() {
        // Comes first because loggerSinkQueuesEvents() gives the logger a pointer to the queue,
        // which is destroyed on the next line.
        resetEventLoggerForTests();
        m_queue.reset();
        m_client.reset();
        m_service.reset();
    }

    void storesOnlyAcceptableEvents() {
        // Four of nine fields are kept. Server_URL and auth_token_age go because of their names,
        // as their values "x" and 5 are harmless; long because of its 65 characters; where because
        // it holds a link; box because it holds a hardware address. The event itself is stored
        // without them.
        await(m_queue->enqueueDiagnostic("playback", "channel_open",
                                         {{"Server_URL", "x"},
                                          {"reason", "stall"},
                                          {"long", QString(65, QLatin1Char('a'))},
                                          {"where", "see https://host.test/x"},
                                          {"box", "aa:bb:cc:dd:ee:ff"},
                                          {"count", 3},
                                          {"ok", true},
                                          {"ratio", 0.5},
                                          {"auth_token_age", 5}}));
        // Here the whole event is refused: first for its category, then for a code with a capital
        // and a space. Neither call throws.
        await(m_queue->enqueueDiagnostic("unknown", "x"));
        await(m_queue->enqueueDiagnostic("playback", "Bad code"));
        const OrderedJson queue = await(m_queue->loadDiagnosticsQueue());
        QCOMPARE(queue.size(), size_t(1));
        QCOMPARE(QByteArray::fromStdString(queue[0]["data"].dump()),
                 QByteArray("{\"reason\":\"stall\",\"count\":3,\"ok\":true,\"ratio\":0.5}"));
        const QString at = QString::fromStdString(queue[0]["occurred_at"].get<std::string>());
        QVERIFY(at.endsWith(QLatin1Char('Z')));
        QVERIFY(QDateTime::fromString(at, Qt::ISODateWithMs).isValid());
    }

    void eventsQueuedJustBeforeTheQueueGoesAreStillKept() {
        auto first = startTask(m_queue->enqueueDiagnostic("playback", "one"));
        auto second = startTask(m_queue->enqueueDiagnostic("playback", "two"));
        // The queue is destroyed with both calls under way, so their work must not depend on the
        // object. The new queue below finds both events in the store.
        m_queue.reset();
        QTRY_VERIFY(first->done && second->done);
        QCOMPARE(first->error, QString());
        m_queue = std::make_unique<DiagnosticsQueue>(m_client.get());
        QCOMPARE(await(m_queue->countQueuedEvents()), 2);
    }

    void keepsAtMostTwoHundred() {
        fill(201);
        const OrderedJson queue = await(m_queue->loadDiagnosticsQueue());
        QCOMPARE(queue.size(), size_t(200));
        // The oldest event makes room: of e0 to e200, e0 is gone and e1 is now first.
        QCOMPARE(queue[0]["code"].get<std::string>(), std::string("e1"));
    }

    void malformedStoreCountsAsEmpty() {
        // Valid JSON and an array, but its items are not objects. The queue reads it as empty, and
        // the next event starts a fresh list instead of failing.
        await(KeyValueStore().writeStoredString(DiagnosticsQueue::kStorageKey, QStringLiteral("[1,2]")));
        QCOMPARE(await(m_queue->countQueuedEvents()), 0);
        await(m_queue->enqueueDiagnostic("crash", "abort"));
        QCOMPARE(await(m_queue->countQueuedEvents()), 1);
    }

    void uploadsInBatches() {
        fill(60);
        m_service->answer("POST", "/api/v1/diagnostics", 202, "{}");
        QCOMPARE(await(m_queue->uploadDiagnostics()), 60);
        QCOMPARE(m_service->calls().size(), 2);
        // A batch holds at most 50 events, so 60 go out as 50 and 10, and the result adds up both.
        QCOMPARE(postedEvents(0), 50);
        QCOMPARE(postedEvents(1), 10);
        QVERIFY(!m_service->calls().at(0).headers.contains("Idempotency-Key"));
        QCOMPARE(await(m_queue->countQueuedEvents()), 0);
    }

    void concurrentUploadsShareOneRun() {
        fill(3);
        m_service->answer("POST", "/api/v1/diagnostics", 200, "{}");
        auto one = startTask(m_queue->uploadDiagnostics());
        auto two = startTask(m_queue->uploadDiagnostics());
        QTRY_VERIFY(one->done && two->done);
        QCOMPARE(*one->value, 3);
        // The second caller gets the first run's result, 3, and not 0; one request served both.
        QCOMPARE(*two->value, 3);
        QCOMPARE(m_service->calls().size(), 1);
    }

    void failedUploadKeepsTheBatch() {
        fill(2);
        m_service->answer("POST", "/api/v1/diagnostics", 503, "{}");
        // Nothing counts as accepted after a 503, and both events stay for a later run.
        QCOMPARE(await(m_queue->uploadDiagnostics()), 0);
        QCOMPARE(await(m_queue->countQueuedEvents()), 2);
    }

    void narrowsTheBatchAfter422_data() {
        QTest::addColumn<int>("secondStatus");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("left");
        // Accepted and left need not add up to 50. With 200 the 40 network events are accepted and
        // the 10 signin events are dropped; a second 422 drops all 50, and a 500 keeps all 50.
        QTest::newRow("200") << 200 << 40 << 0;
        QTest::newRow("422") << 422 << 0 << 0;
        QTest::newRow("500") << 500 << 0 << 50;
    }
    void narrowsTheBatchAfter422() {
        QFETCH(int, secondStatus);
        QFETCH(int, accepted);
        QFETCH(int, left);
        fill(40, QStringLiteral("network"));
        fill(10, QStringLiteral("signin"));
        int posts = 0;
        m_service->route("POST", "/api/v1/diagnostics", [&](const ReceivedRequest&) {
            // The first post gets 422 and the later ones the row's status.
            return ScriptedReply{jsonReply(++posts == 1 ? 422 : secondStatus, "{}")};
        });
        QCOMPARE(await(m_queue->uploadDiagnostics()), accepted);
        // The second post holds the 40 network events alone: after the 422 the signin events are
        // left out.
        QCOMPARE(postedEvents(1), 40);
        QCOMPARE(await(m_queue->countQueuedEvents()), left);
    }

    void sentPrefixSkipsEventsTheCapRemoved() {
        const OrderedJson batch = OrderedJson::parse("[{\"a\":1},{\"a\":2},{\"a\":3}]");
        // Event 1 was pushed out of the queue while the batch was on its way. The queue now starts
        // with 2 and 3, both sent, so 2 may be removed and event 4 stays.
        QCOMPARE(sentPrefixLength(OrderedJson::parse("[{\"a\":2},{\"a\":3},{\"a\":4}]"), batch), 2);
        QCOMPARE(sentPrefixLength(OrderedJson::parse("[{\"a\":1},{\"a\":2},{\"a\":3},{\"a\":4}]"), batch), 3);
        // Nothing at the head of the queue belongs to the batch, so nothing may be removed.
        QCOMPARE(sentPrefixLength(OrderedJson::parse("[{\"a\":9}]"), batch), 0);
    }

    void loggerSinkQueuesEvents() {
        // Logged before there is a sink; the checks below expect it all the same, ahead of the
        // later event.
        logEvent(QStringLiteral("player"), QStringLiteral("early"), {{QStringLiteral("n"), qint64(1)}});
        installDiagnosticsSink(m_queue.get());
        logEvent(QStringLiteral("player"), QStringLiteral("stall"), {{QStringLiteral("count"), qint64(2)}});
        // logEvent() gives nothing to wait for, so the count is polled until both events are
        // stored.
        QTRY_COMPARE(await(m_queue->countQueuedEvents()), 2);
        const OrderedJson queue = await(m_queue->loadDiagnosticsQueue());
        QCOMPARE(queue[0]["code"].get<std::string>(), std::string("early"));
        QCOMPARE(queue[1]["data"]["count"].get<int>(), 2);
    }
};

KVIO_TEST_MAIN(TestDiagnosticsQueue)
#include "test_diagnostics_queue.moc"
