/*
 * Checks the layer that sends named actions to the provider: cache keys, mapping of errors to
 * catalogue failures, ages of answers, fallbacks, and the limits on parallel work. A request's
 * outcome carries an answer together with an optional failure, so a caller can get usable data and
 * still learn that the request failed. Bulk lists record their last failure in the repository,
 * while answers for details go into a bounded cache keyed by action and parameters. Gates opened
 * by hand and a fake clock fix the order in which tasks finish.
 */
#include "catalog/catalog_failure_of.h"
#include "catalog/catalog_repository.h"
#include "catalog_test_line.h"
#include "net/http_errors.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonObject>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace kvio;
using namespace kvio::test;

namespace {

// Opening in the constructor lets the tests use repo at once. Provider answers can still be
// scripted afterwards, as they are looked up when a request arrives.
struct Fixture : CatalogFixture {
    Fixture() { openLoaded(); }
};

// Makes one error of each kind that the mapping has to tell apart; the numbers match the "which"
// column of failureKinds_data(). The errors are carried as exception pointers, so most need not be
// thrown.
std::exception_ptr errorOfKind(int which) {
    switch (which) {
    case 0:
        return std::make_exception_ptr(CatalogFailure(QStringLiteral("server"), 503));
    case 1:
        return std::make_exception_ptr(HostLookupError(QStringLiteral("a.test"), QStringLiteral("no_such_name")));
    case 2:
        return std::make_exception_ptr(HttpTimeoutError(QStringLiteral("head time-out")));
    case 3:
        return std::make_exception_ptr(HttpProtocolError(QStringLiteral("bad status line")));
    case 4:
        return std::make_exception_ptr(SocketError(QStringLiteral("connection refused")));
    case 5:
        return std::make_exception_ptr(CatalogFormatError(QStringLiteral("bad")));
    case 6:
        // The parse error is a real one raised by the JSON library on an unclosed object, and
        // current_exception() keeps it alive after the handler ends.
        try {
            (void)nlohmann::json::parse("{");
        } catch (...) {
            return std::current_exception();
        }
        return {};
    default:
        return std::make_exception_ptr(std::logic_error("other"));
    }
}

} // namespace

class ProviderActionsTest : public QObject {
    Q_OBJECT

private slots:
    void cacheKeys_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QString>("key");
        QTest::newRow("no parameters") << "get_live_categories" << QStringList{} << "get_live_categories";
        QTest::newRow("sorted by name") << "act" << QStringList{"b", "2", "a", "1"} << "act?a=1&b=2";
        // The space and the ampersand go into the key unescaped: the key names a cache entry and
        // is not the query that is sent.
        QTest::newRow("values as they are")
            << "get_series_info" << QStringList{"series_id", "4 2&x"} << "get_series_info?series_id=4 2&x";
        // Upper case sorts before the underscore and the underscore before lower case, by code
        // values 66, 95 and 98. An order that depends on the locale could give one request
        // different keys on different systems.
        QTest::newRow("code-unit order") << "act" << QStringList{"b", "1", "B", "2", "_", "3"} << "act?B=2&_=3&b=1";
    }
    void cacheKeys() {
        QFETCH(QString, action);
        QFETCH(QStringList, params);
        QFETCH(QString, key);
        ProviderParams map;
        // The data column holds names and values in turn, as a flat list. The pairs go into the
        // map in the order of the row, so "b" before "a" shows that the key does the sorting.
        for (int i = 0; i + 1 < params.size(); i += 2) {
            map.insert(params[i], params[i + 1]);
        }
        QCOMPARE(providerCacheKey(action, map), key);
    }

    // Failures to reach the host or to speak the protocol all become "offline", and both kinds of
    // decoding error become "format". A failure that is already a catalogue failure keeps its kind
    // and its status.
    void failureKinds_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("catalogue failure unchanged") << 0 << "CatalogFailure(server 503)";
        QTest::newRow("host lookup") << 1 << "CatalogFailure(offline)";
        QTest::newRow("time-out") << 2 << "CatalogFailure(timeout)";
        QTest::newRow("protocol") << 3 << "CatalogFailure(offline)";
        QTest::newRow("socket") << 4 << "CatalogFailure(offline)";
        QTest::newRow("catalogue format") << 5 << "CatalogFailure(format)";
        QTest::newRow("json parse") << 6 << "CatalogFailure(format)";
        QTest::newRow("anything else") << 7 << "CatalogFailure(unknown)";
    }
    void failureKinds() {
        QFETCH(int, which);
        QFETCH(QString, text);
        QCOMPARE(catalogFailureOf(errorOfKind(which)).toString(), text);
    }

    void plainAnswersStayFreshForADay() {
        ScopedFakeClock clock;
        Fixture f;
        f.provider.answer("get_live_categories", 200, generatedCategories(3));
        QCOMPARE(await(f.repo->fetchAction("get_live_categories", {}, true)).list->size(), 3);
        QCOMPARE(f.provider.requests("get_live_categories"), 1);
        // Storing a new category answer also raises this flag.
        QVERIFY(f.repo->categoriesDirty());

        // One minute short of 24 hours; the following step of one minute reaches the limit
        // exactly, where the answer already counts as old.
        clock->advance(Millis(23 * 3600 * 1000 + 59 * 60 * 1000));
        QCOMPARE(await(f.repo->fetchAction("get_live_categories", {}, true)).list->size(), 3);
        QCOMPARE(f.provider.requests("get_live_categories"), 1);

        // At 24 hours the answer is old: a new request goes out, and when it
        // fails the old answer still comes back.
        clock->advance(Millis(60 * 1000));
        QVERIFY(!f.repo->isFreshResponse("get_live_categories"));
        f.provider.answer("get_live_categories", 500, "");
        // The outcome form is needed here because both halves matter: the 3 old categories come
        // back as the answer, and the server error is reported beside them.
        const ActionAnswer outcome = await(f.repo->fetchActionOutcome("get_live_categories", {}, true));
        QCOMPARE(f.provider.requests("get_live_categories"), 2);
        QCOMPARE(outcome.answer.list->size(), 3);
        QCOMPARE(outcome.failure->toString(), QStringLiteral("CatalogFailure(server 500)"));
    }

    // The shape of the empty fallback follows from the action and not from the body: all rows get
    // the map "{}" with status 500, yet two of them must yield a list. Callers can then read the
    // answer without checking its shape first.
    void failedRequestsFallBack_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("list");
        QTest::newRow("movie details: map") << "get_vod_info" << false;
        QTest::newRow("live categories: list") << "get_live_categories" << true;
        QTest::newRow("series details: list") << "get_series_info" << true;
        QTest::newRow("short guide: map") << "get_short_epg" << false;
    }
    void failedRequestsFallBack() {
        QFETCH(QString, action);
        QFETCH(bool, list);
        Fixture f;
        f.provider.answer(action, 500, "{}");
        const ActionAnswer outcome = await(f.repo->fetchActionOutcome(action, {{"x", "1"}}, true));
        QCOMPARE(outcome.answer.isList(), list);
        if (list) {
            QVERIFY(outcome.answer.list->isEmpty());
        } else {
            QVERIFY(outcome.answer.value.toObject().isEmpty());
        }
        // The fallback is told apart from a real answer, and never cached.
        QVERIFY(outcome.failure.has_value());
        // Reading with false also finds entries made outdated by a refresh, so this rules out a
        // stored fallback of any age.
        QVERIFY(!f.repo->readInfoCache(providerCacheKey(action, {{"x", "1"}}), false));
    }

    void bulkAnswersOfTheWrongShape() {
        Fixture f;
        // The request itself succeeds with status 200, but a bulk action expects a list. The map
        // is still handed to the caller so it can read the account state, while the format failure
        // is recorded under the action's name.
        f.provider.answer("get_live_streams", 200, "{\"user_info\":{\"auth\":0}}");
        const DecodedCatalog answer = await(f.repo->fetchAction("get_live_streams"));
        QVERIFY(!answer.isList());
        QCOMPARE(answer.value.toObject().value("user_info").toObject().value("auth").toInt(), 0);
        QCOMPARE(f.repo->lastFailure("get_live_streams")->toString(), QStringLiteral("CatalogFailure(format)"));

        // A good answer later clears the recorded failure.
        f.provider.answer("get_live_streams", 200, generatedStreams(5));
        QCOMPARE(await(f.repo->fetchAction("get_live_streams")).list->size(), 5);
        QVERIFY(!f.repo->lastFailure("get_live_streams"));
    }

    void largeAndBrokenBulkAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("failure");
        const QByteArray big = generatedStreams(4000);
        // Makes sure that the generated list is over the size at which decoding moves to the
        // background; otherwise the large rows would test the same path as the small ones.
        QVERIFY(big.size() > kBackgroundDecodeBytes);
        QTest::newRow("large list") << big << 4000 << "";
        // Dropping the last 40 bytes cuts off the closing bracket, so the error shows up at the
        // very end of a long decode. The row count -1 marks the rows that must fail.
        QTest::newRow("large, truncated") << big.left(big.size() - 40) << -1 << "CatalogFailure(format)";
        QTest::newRow("small, malformed") << QByteArray("[{\"a\":1},{\"b\":]") << -1 << "CatalogFailure(format)";
        QTest::newRow("not JSON at all") << QByteArray("<html>blocked</html>") << -1 << "CatalogFailure(format)";
    }
    void largeAndBrokenBulkAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(int, rows);
        QFETCH(QString, failure);
        Fixture f;
        f.provider.answer("get_vod_streams", 200, body);
        const ActionAnswer outcome = await(f.repo->fetchActionOutcome("get_vod_streams"));
        // Failing rows still complete without throwing; the error has to be looked up in the
        // repository.
        if (rows >= 0) {
            QCOMPARE(outcome.answer.list->size(), rows);
            QVERIFY(!outcome.failure);
        } else {
            // The failure is kept for the bulk load; the caller gets an empty list.
            QVERIFY(outcome.answer.isList() && outcome.answer.list->isEmpty());
            QCOMPARE(f.repo->lastFailure("get_vod_streams")->toString(), failure);
        }
    }

    void slowAnswersTimeOut() {
        ScopedFakeClock clock;
        Fixture f;
        f.provider.hang("get_live_streams");
        auto outcome = startTask(f.repo->fetchActionOutcome("get_live_streams"));
        // The request has to reach the provider before the clock moves, so that its time limit is
        // already running.
        QTRY_COMPARE(f.provider.requests("get_live_streams"), 1);
        // Nothing may end at 49 seconds, and by 50.5 seconds the time-out must have come. The gap
        // leaves room for small steps between the start of the task and its timer.
        clock->advance(Millis(49000));
        flushEvents();
        QVERIFY(!outcome->done);
        clock->advance(Millis(1500));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->value->failure->toString(), QStringLiteral("CatalogFailure(timeout)"));
        QCOMPARE(f.repo->lastFailure("get_live_streams")->kind(), QStringLiteral("timeout"));
    }

    void infoCacheKeepsTheMostRecentlyUsed() {
        Fixture f;
        // Fills the cache to its limit of 200 entries. The null first part marks an answer that is
        // a map and not a list.
        for (int i = 0; i < 200; ++i) {
            f.repo->rememberResponse(QStringLiteral("get_vod_info?vod_id=%1").arg(i), {nullptr, QJsonObject{{"i", i}}});
        }
        // Reading the oldest entry makes the second oldest the next to go.
        QVERIFY(f.repo->readInfoCache("get_vod_info?vod_id=0"));
        // Entry 200 is one too many. Entry 0 was just read and is no longer the least recently
        // used, so entry 1 goes and the size stays at 200.
        f.repo->rememberResponse("get_vod_info?vod_id=200", {nullptr, QJsonObject{}});
        QCOMPARE(f.repo->infoCacheSize(), 200);
        QVERIFY(f.repo->readInfoCache("get_vod_info?vod_id=0"));
        QVERIFY(!f.repo->readInfoCache("get_vod_info?vod_id=1", false));
        QVERIFY(f.repo->readInfoCache("get_vod_info?vod_id=2"));
    }

    void manualRefreshRefetchesDetailsOnly() {
        Fixture f;
        f.repo->rememberResponse("get_vod_info?vod_id=7", {nullptr, QJsonObject{{"v", 1}}});
        f.repo->rememberResponse("get_short_epg?stream_id=7", {nullptr, QJsonObject{{"e", 1}}});
        // The generation is taken before the refresh, as a request already under way would have
        // done when it started.
        const int before = f.repo->infoGeneration();
        f.repo->raiseInfoGeneration();
        // Raising the generation hides movie details from a normal read without deleting them, so
        // they can still serve as a fallback when read with false. The short guide is not tied to
        // the generation and stays readable.
        QVERIFY(!f.repo->readInfoCache("get_vod_info?vod_id=7"));
        QVERIFY(f.repo->readInfoCache("get_vod_info?vod_id=7", false));
        QVERIFY(f.repo->readInfoCache("get_short_epg?stream_id=7"));

        // A request that started before the refresh does not overwrite the newer answer.
        f.repo->rememberResponse("get_vod_info?vod_id=7", {nullptr, QJsonObject{{"v", 2}}});
        // This answer carries the old generation and is dropped although it arrives last, so the
        // value stays 2 and not 3.
        f.repo->rememberResponse("get_vod_info?vod_id=7", {nullptr, QJsonObject{{"v", 3}}}, before);
        QCOMPARE(f.repo->readInfoCache("get_vod_info?vod_id=7")->value.toObject().value("v").toInt(), 2);
    }

    void detailsAreServedFromTheCache() {
        Fixture f;
        // The reply repeats the requested id, so the check shows that the parameter reached the
        // provider. The second fetch must give the same value with the request count still at 1.
        f.provider.answer("get_vod_info", [](const QUrlQuery& q) {
            return ScriptedReply{
                httpResponse(200, "{\"info\":{\"id\":\"" + q.queryItemValue("vod_id").toUtf8() + "\"}}")};
        });
        const ProviderParams params{{"vod_id", "42"}};
        QCOMPARE(await(f.repo->fetchAction("get_vod_info", params, true)).value["info"]["id"].toString(), "42");
        QCOMPARE(await(f.repo->fetchAction("get_vod_info", params, true)).value["info"]["id"].toString(), "42");
        QCOMPARE(f.provider.requests("get_vod_info"), 1);
    }

    void limiterRunsThreeAtOnce() {
        Fixture f;
        QList<AsyncStatePtr<int>> gates;
        QList<std::shared_ptr<Outcome<int>>> outcomes;
        // Each task waits on its own gate, so the test decides when it ends. With 4 tasks and 3
        // places, the last one has to queue.
        for (int i = 0; i < 4; ++i) {
            auto gate = makeAsyncState<int>();
            gates.push_back(gate);
            outcomes.push_back(startTask(
                f.repo->runLimitedRequest<int>([gate]() -> QCoro::Task<int> { co_return co_await awaitState(gate); })));
        }
        flushEvents();
        QCOMPARE(f.repo->limiter().activeCount(), 3);
        QCOMPARE(f.repo->limiter().waitingCount(), 1);
        // Opening the gate of the queued task changes nothing yet: its callable has not been
        // started, so nothing is there to take the value.
        gates[3]->setValue(4); // the waiter's own result is not read before it runs
        flushEvents();
        QVERIFY(!outcomes[3]->done);

        // The first task fails; its place goes to the waiting one.
        gates[0]->setError(std::make_exception_ptr(CatalogFailure("offline")));
        // A failure must free its place just as a success does, or the limiter would slowly fill
        // up. The fourth task then runs to its end at once, as its gate is already open, which
        // leaves 2 active.
        QTRY_VERIFY(outcomes[3]->done);
        QCOMPARE(outcomes[0]->error, QStringLiteral("CatalogFailure(offline)"));
        QCOMPARE(*outcomes[3]->value, 4);
        QCOMPARE(f.repo->limiter().activeCount(), 2);
        // The remaining gates are opened so that no task is still waiting when the fixture goes
        // away, and the count has to return to 0.
        gates[1]->setValue(1);
        gates[2]->setValue(2);
        QTRY_COMPARE(f.repo->limiter().activeCount(), 0);
    }

    void largeDecodesRunOneAtATime() {
        Fixture f;
        QStringList order;
        auto first = makeAsyncState<void>();
        // The first decode suspends before it writes to the order list. Captures live in the
        // lambda object and not in the coroutine's frame, so the queue has to keep the callable
        // alive until the coroutine has finished with them.
        auto a = startTask(f.repo->queueLargeDecode([first, &order]() -> QCoro::Task<DecodedCatalog> {
            co_await awaitState(first);
            order << "first";
            throw CatalogFormatError("broken");
        }));
        auto b = startTask(f.repo->queueLargeDecode([&order]() -> QCoro::Task<DecodedCatalog> {
            order << "second";
            co_return co_await decodeCatalogJson("[{\"a\":1}]");
        }));
        flushEvents();
        // After the events are flushed the list is still empty: the second decode, which waits for
        // nothing itself, has not been started while the first is suspended.
        QVERIFY(order.isEmpty());
        first->setValue();
        QTRY_VERIFY(b->done);
        QCOMPARE(order, (QStringList{"first", "second"}));
        // The error of the first decode reaches its own caller and does not stop the queue; the
        // second still runs and returns its one row.
        QVERIFY(!a->error.isEmpty());
        QCOMPARE(b->value->list->size(), 1);
    }
};

KVIO_TEST_MAIN(ProviderActionsTest)
#include "test_provider_actions.moc"
