/*
 * Checks the category order API from two sides: its reply parsers get hand-written JSON, and its
 * network calls run against two local fake domains that share one category model. A networked test
 * builds its own ApiWorld, queues a reply or lets the fake answer by itself, awaits the call and
 * then compares the result, the log of requests and the secure store. The stored request links
 * many of these tests: they store it before the call, and it must stay while the outcome is open
 * and go once the outcome of that same request is final. The world removes the record when it is
 * destroyed, so one test cannot hand a request to the next.
 */
#include "core/secure_store.h"
#include "library/category_order_api.h"
#include "net/http_overrides.h"
#include "support/fake_category_order_service.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

using namespace kvio;
using namespace kvio::test;

namespace {
using Json = OrderedJson;

// The id is written out again in queued paths and JSON records below, so a change here alone would
// make those tests miss the playlist.
const QString kPlaylist = QStringLiteral("pl-1");
const QByteArray kOrderPath = "/api/v1/playlists/pl-1/category-order";

Json json(const QByteArray& text) {
    return Json::parse(text.toStdString());
}

// Works on the compact text, so a failed comparison prints the JSON itself and a different member
// order counts as a difference.
QString dumped(const Json& value) {
    return QString::fromStdString(value.dump());
}

// The defaults fit an untouched ApiWorld: revision 4 is the one its playlist has, and 3, 1, 2 is a
// reordering of its live categories 1, 2, 3. A default request is therefore confirmed unless a
// reply is queued or no service answers. Passing nullopt gives a request without a known revision.
CategoryOrderRequest requestOf(const QString& id, std::optional<qint64> revision = 4,
                               CategoryIdLists categories = {{"live", {3, 1, 2}}}) {
    // The creation time is fixed, so two requests made with the same arguments compare equal. Its
    // 42 milliseconds and missing zone show in the stored text as 12:30:05.042 with no suffix.
    return CategoryOrderRequest{id, kPlaylist, revision, std::move(categories),
                                QDateTime(QDate(2026, 3, 14), QTime(12, 30, 5, 42))};
}

// Two API domains sharing one category model, a registered device on both,
// and the real secure store of the test home.
struct ApiWorld {
    // Members are built in this order, and the order matters: the client takes its domains from
    // the two fakes, and the api takes a pointer to the client and the store. Moving the api above
    // either would hand it something not yet built.
    FakeService first;
    FakeService second;
    // The place in this list is the domain number used by queue and shown in the log, so 0 is the
    // first domain and 1 the second.
    FakeCategoryOrderService service{{&first, &second}};
    std::unique_ptr<ServiceApiClient> client;
    SecureStore store;
    CategoryOrderApi api;

    // An empty list means both fakes, first one first. Tests that want no answer at all pass a
    // dead origin instead, and the fakes are then never asked.
    explicit ApiWorld(const QStringList& domains = {})
        : client(makeClient(domains.isEmpty() ? QStringList{first.origin(), second.origin()} : domains)),
          api(client.get(), PendingCategoryOrderStore(store)) {
        // Both domains get the same pair that makeClient sets as credentials, because a read may
        // move on from the first domain to the second.
        for (FakeService* domain : {&first, &second}) {
            domain->setDevice(QStringLiteral("dev-1"), QStringLiteral("device-secret"));
        }
        // A confirmed request raises the revision by one, so tests that start from this 4 expect
        // 5.
        FakeCategoryOrderService::Playlist playlist;
        playlist.revision = 4;
        playlist.categories["live"] = {{1, "News"}, {2, "Sport"}, {3, "Kids"}};
        service.playlists.insert(kPlaylist, playlist);
    }
    // All worlds use the same key in a real store, so a record left by a test with an open outcome
    // would still be there for the next one.
    ~ApiWorld() { await(store.secureDelete(pendingCategoryOrderKey(kPlaylist))); }

    // Static, because the initialiser list calls it while the members after the client do not
    // exist yet.
    static std::unique_ptr<ServiceApiClient> makeClient(const QStringList& domains) {
        auto client = std::make_unique<ServiceApiClient>(domains, createHttpClient(FakeService::trust()));
        client->setCredentials(DeviceSecretPair{QStringLiteral("dev-1"), QStringLiteral("device-secret")});
        return client;
    }
    // Reads the raw text without the api's parser, so a test can tell a record that was removed
    // from one that is present but unreadable.
    std::optional<QString> storedText() const { return await(store.secureRead(pendingCategoryOrderKey(kPlaylist))); }
    // Goes through the pending store of the api itself, so the record has the form and key the
    // later calls look for. The tests call this before a put or a check to see whether that call
    // keeps or removes the record.
    void storeRequest(const CategoryOrderRequest& request) const {
        await(api.pendingStore().writePendingCategoryOrder(request));
    }
};
} // namespace

// A slot with a partner ending in _data runs once for each of its rows. Every row must fill the
// columns in the order they were added, with the same types that QFETCH names.
class CategoryOrderApiTest : public QObject {
    Q_OBJECT

private slots:
    // A value that is no object gives no lists at all, while an object always gives a result, even
    // with nothing usable in it. Inside an object only arrays under live, vod and series are
    // taken, and only their numbers.
    void idListsKeepTheThreeTypesArrays_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("lists");
        QTest::newRow("not an object") << QByteArray("[1,2]") << false << "";
        QTest::newRow("null") << QByteArray("null") << false << "";
        // A fraction is cut rather than rounded: 4.9 becomes 4.
        QTest::newRow("fractions dropped") << QByteArray(R"({"vod":[4.9,2]})") << true << "vod:4,2";
        // Three things fall away here: radio is not one of the types, live holds an object instead
        // of an array, and the text "8" and the null are no numbers. Of four entries in series, 7
        // and 9 remain.
        QTest::newRow("other members and non-arrays ignored")
            << QByteArray(R"({"radio":[1],"live":{"a":1},"series":[7,"8",null,9]})") << true << "series:7,9";
        // The empty text is the same as in the null row, so the present column alone tells an
        // empty object from no object.
        QTest::newRow("empty object") << QByteArray("{}") << true << "";
    }
    void idListsKeepTheThreeTypesArrays() {
        QFETCH(QByteArray, value);
        QFETCH(bool, present);
        QFETCH(QString, lists);
        const auto parsed = parseCategoryIdLists(json(value));
        QCOMPARE(parsed.has_value(), present);
        QStringList parts;
        for (auto it = parsed.value_or(CategoryIdLists()).cbegin(); it != parsed.value_or(CategoryIdLists()).cend();
             ++it) {
            QStringList ids;
            for (const qint64 id : it.value()) {
                ids.append(QString::number(id));
            }
            parts.append(it.key() + u':' + ids.join(u','));
        }
        QCOMPARE(parts.join(u' '), lists);
    }

    // A body with a known status member is read as a status object whatever the HTTP code, as the
    // 500 and 409 rows show. Without one the code and the error decide. A server error or no
    // answer leaves the outcome unknown, because the order may have been taken, while the refusals
    // end as failed, invalid or blocked.
    void putRepliesMapOntoStates_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("detail");
        // A 503 means unavailable for the codes in this row and the next one. With the code
        // maintenance it becomes an unknown outcome, and the error is then the general
        // server_error instead of the one in the body.
        QTest::newRow("503 order unavailable")
            << 503 << QByteArray(R"({"error":"category_order_unavailable"})") << "unavailable"
            << "category_order_unavailable" << QByteArray();
        QTest::newRow("503 categories unavailable") << 503 << QByteArray(R"({"error":"categories_unavailable"})")
                                                    << "unavailable" << "categories_unavailable" << QByteArray();
        QTest::newRow("503 another code") << 503 << QByteArray(R"({"error":"maintenance"})") << "unknownOutcome"
                                          << "server_error" << QByteArray();
        // Status 0 stands for no HTTP answer. The code in the body is not passed on: timeout turns
        // into network_unavailable.
        QTest::newRow("no answer") << 0 << QByteArray(R"({"error":"timeout"})") << "unknownOutcome"
                                   << "network_unavailable" << QByteArray();
        QTest::newRow("500 without status")
            << 500 << QByteArray(R"({"error":"boom"})") << "unknownOutcome" << "server_error" << QByteArray();
        // The same HTTP code as the row above, but the status member makes the state processing
        // and leaves no error.
        QTest::newRow("500 with status") << 500 << QByteArray(R"({"status":"processing","request_id":"r-1"})")
                                         << "processing" << "" << QByteArray();
        // The detail comes from error_detail here, while the plain refusals below carry it in
        // details.
        QTest::newRow("409 status object") << 409
                                           << QByteArray(R"({"status":"conflict","error":"revision_conflict",)"
                                                         R"("error_detail":{"current_revision":9}})")
                                           << "conflict" << "revision_conflict"
                                           << QByteArray(R"({"current_revision":9})");
        // With no error in the body the name is made from the HTTP code, so 413 gives http_413.
        // The 422 below is then failed as well, although a 422 that names an error is invalid.
        QTest::newRow("413 without error") << 413 << QByteArray("{}") << "failed" << "http_413" << QByteArray();
        QTest::newRow("422 without error") << 422 << QByteArray("{}") << "failed" << "http_422" << QByteArray();
        QTest::newRow("422 another error") << 422 << QByteArray(R"({"error":"unknown_category","details":{"x":1}})")
                                           << "invalid" << "unknown_category" << QByteArray(R"({"x":1})");
        // The blocking id stands next to the error in the reply and is wrapped in an object of its
        // own, so a caller finds it in the detail.
        QTest::newRow("another order in progress")
            << 409 << QByteArray(R"({"error":"another_order_in_progress","blocking_request_id":"r-0"})") << "blocked"
            << "another_order_in_progress" << QByteArray(R"({"blocking_request_id":"r-0"})");
        QTest::newRow("invalid order") << 400
                                       << QByteArray(R"({"error":"invalid_category_order","details":{"live":1}})")
                                       << "invalid" << "invalid_category_order" << QByteArray(R"({"live":1})");
        // A 400 is not invalid by itself: this code gives failed, while invalid_category_order
        // above gives invalid.
        QTest::newRow("too many") << 400 << QByteArray(R"({"error":"too_many_categories"})") << "failed"
                                  << "too_many_categories" << QByteArray();
        QTest::newRow("too large") << 413 << QByteArray(R"({"error":"request_too_large"})") << "failed"
                                   << "request_too_large" << QByteArray();
        QTest::newRow("other refusal") << 403 << QByteArray(R"({"error":"forbidden"})") << "failed" << "forbidden"
                                       << QByteArray();
    }
    void putRepliesMapOntoStates() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, state);
        QFETCH(QString, error);
        QFETCH(QByteArray, detail);
        ApiResponse reply;
        reply.status = status;
        reply.body = json(body);
        const CategoryOrderStatus result = parseCategoryOrderPutReply(requestOf("r-1"), reply);
        QCOMPARE(enumName(result.state), state);
        QCOMPARE(result.error.value_or(QString()), error);
        // Hardly any of these replies name the request, so the id has to come from the request
        // passed to the parser.
        QCOMPARE(result.requestId, std::optional<QString>("r-1"));
        // An empty detail column means that the result must have no detail, not an empty one.
        QCOMPARE(result.errorDetail.has_value(), !detail.isEmpty());
        if (!detail.isEmpty()) {
            QCOMPARE(dumped(*result.errorDetail), dumped(json(detail)));
        }
        QVERIFY(result.adjustedTypes.isEmpty());
        QVERIFY(result.appendedCategories.isEmpty());
    }

    // Reads one object with nearly every member filled. The revision 8.0 counts as the whole
    // number 8, and of the adjusted types radio and the number 3 are dropped while vod and live
    // keep their order.
    void statusObjectsAreRead() {
        const CategoryOrderStatus status = parseCategoryOrderStatus(json(R"({
            "status": "confirmed", "request_id": "r-9", "confirmed_revision": 8.0,
            "confirmed_categories": {"live": [3, 1], "vod": []},
            "error_detail": {"current_revision": 7, "current_categories": {"series": [5]}},
            "next_attempt_at": "2026-03-14T12:31:00Z",
            "adjusted_types": ["vod", "radio", 3, "live"],
            "appended_categories": {"live": [9]}})"));
        QCOMPARE(status.state, CategoryOrderState::confirmed);
        QCOMPARE(status.requestId, std::optional<QString>("r-9"));
        QCOMPARE(status.confirmedRevision, std::optional<qint64>(8));
        // An empty array stays as a type without ids, whereas series, which the reply does not
        // name, is absent.
        QCOMPARE(status.confirmedCategories, std::optional(CategoryIdLists{{"live", {3, 1}}, {"vod", {}}}));
        // The current revision and lists are taken from inside error_detail; the top level of the
        // reply has neither.
        QCOMPARE(status.currentRevision, std::optional<qint64>(7));
        QCOMPARE(status.currentCategories, std::optional(CategoryIdLists{{"series", {5}}}));
        QCOMPARE(status.nextAttemptAt, std::optional(QDateTime(QDate(2026, 3, 14), QTime(12, 31), Qt::UTC)));
        QCOMPARE(status.adjustedTypes, QStringList({"vod", "live"}));
        QCOMPARE(status.appendedCategories, CategoryIdLists({{"live", {9}}}));
        QVERIFY(!status.error);
    }

    // A status the enum does not know is treated like a missing one: the state is failed, but the
    // error from the body is kept. A date that cannot be read, such as soon, leaves the next
    // attempt empty and does not spoil the rest.
    void unknownOrMissingStatusIsFailed_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("unknown status") << QByteArray(R"({"status":"queued","error":"odd"})");
        QTest::newRow("no status") << QByteArray(R"({"error":"odd","next_attempt_at":"soon"})");
    }
    void unknownOrMissingStatusIsFailed() {
        QFETCH(QByteArray, body);
        const CategoryOrderStatus status = parseCategoryOrderStatus(json(body));
        QCOMPARE(status.state, CategoryOrderState::failed);
        QCOMPARE(status.error, std::optional<QString>("odd"));
        QVERIFY(!status.nextAttemptAt);
        QVERIFY(!status.confirmedCategories);
        QVERIFY(status.appendedCategories.isEmpty());
    }

    // Goes through the enum by name, so a state added later that is not final makes this test fail
    // until it is listed here. Calling an open state final would be costly: the stored request
    // would be dropped before its outcome is known.
    void finalStates() {
        QStringList open;
        for (const QString& name : enumValueNames<CategoryOrderState>()) {
            if (!isFinalCategoryOrderState(*enumFromName<CategoryOrderState>(name))) {
                open.append(name);
            }
        }
        QCOMPARE(open, QStringList({"pending", "processing", "unknownOutcome"}));
        QCOMPARE(printable(CategoryOrderState::unknownOutcome), QStringLiteral("CategoryOrderState.unknownOutcome"));
    }

    // A write must not be tried on the second domain after a server error, since the first may
    // already have taken it. A read has no such effect and may go on. The request id goes out in
    // the body and in the Idempotency-Key header.
    void thePutCarriesItsIdTwiceAndReachesTheFirstDomainOnly() {
        ApiWorld world;
        // Only domain 0 gets a reply. The second domain is left able to answer, so the single log
        // line proves that it was not asked.
        world.service.queue(0, "PUT", kOrderPath, 503, R"({"error":"maintenance"})");
        world.storeRequest(requestOf("r-1", std::nullopt));
        const CategoryOrderStatus status = await(world.api.putCategoryOrder(requestOf("r-1", std::nullopt)));
        QCOMPARE(status.state, CategoryOrderState::unknownOutcome);
        QCOMPARE(status.error, std::optional<QString>("server_error"));
        QCOMPARE(world.service.log(), QStringList({"0 PUT /api/v1/playlists/pl-1/category-order"}));
        const ReceivedRequest sent = world.service.calls.first().request;
        // Compared as bytes, so member order counts. An unknown revision is sent as null and is
        // not left out.
        QCOMPARE(sent.body, QByteArray(R"({"request_id":"r-1","expected_revision":null,"categories":{"live":[3,1,2]}})"));
        QCOMPARE(sent.headers.valueOr("Idempotency-Key"), QByteArray("r-1"));
        QCOMPARE(sent.headers.valueOr("Content-Type"), QByteArray("application/json"));
        // An open outcome keeps the request for a later check.
        QVERIFY(world.storedText());
        // Reads move on to the next domain.
        world.service.queue(0, "GET", "/api/v1/playlists/pl-1/categories", 503, "{}");
        await(world.api.fetchServiceCategories(kPlaylist));
        // The PUT is the first log entry and is skipped here.
        QCOMPARE(world.service.log().mid(1), QStringList({"0 GET /api/v1/playlists/pl-1/categories",
                                                          "1 GET /api/v1/playlists/pl-1/categories"}));
    }

    // No reply is queued, so the fake applies the order itself and moves revision 4 to 5. That
    // outcome is final, and the put removes the record.
    void aConfirmedPutClearsItsStoredRequest() {
        ApiWorld world;
        world.storeRequest(requestOf("r-1"));
        const CategoryOrderStatus status = await(world.api.putCategoryOrder(requestOf("r-1")));
        QCOMPARE(status.state, CategoryOrderState::confirmed);
        QCOMPARE(status.confirmedRevision, std::optional<qint64>(5));
        QCOMPARE(status.confirmedCategories, std::optional(CategoryIdLists{{"live", {3, 1, 2}}}));
        QVERIFY(!world.storedText());
    }

    // The lists are given with series first but are written with live first. The first three
    // members are those of the PUT body; the playlist id and the creation time follow them.
    // Reading the record back must give an equal request, milliseconds included.
    void theStoredRecordKeepsItsMemberOrder() {
        ApiWorld world;
        world.storeRequest(requestOf("r-1", 4, {{"series", {5}}, {"live", {3, 1, 2}}}));
        QCOMPARE(*world.storedText(),
                 QStringLiteral(R"({"request_id":"r-1","expected_revision":4,"categories":{"live":[3,1,2],)"
                                R"("series":[5]},"playlist_id":"pl-1","created_at":"2026-03-14T12:30:05.042"})"));
        QCOMPARE(await(world.api.readPendingCategoryOrder(kPlaylist)),
                 std::optional(requestOf("r-1", 4, {{"series", {5}}, {"live", {3, 1, 2}}})));
        // The second request replaces the first, as a playlist has one record. A missing revision
        // and empty lists are written out as null and {}, and the null reads back as no revision.
        world.storeRequest(requestOf("r-2", std::nullopt, {}));
        QVERIFY(world.storedText()->contains(QStringLiteral(R"("expected_revision":null,"categories":{})")));
        QCOMPARE(await(world.api.readPendingCategoryOrder(kPlaylist))->expectedRevision, std::nullopt);
    }

    // A record that cannot be used counts as no request, but it is left in the store unchanged and
    // nothing is sent because of it.
    void unreadableRecordsReadAsNoneAndStay_data() {
        QTest::addColumn<QString>("record");
        // This shared part is valid, so each row built with it fails only for the member its name
        // points to.
        const QString good = QStringLiteral(R"("expected_revision":4,"categories":{"live":[1]},)");
        QTest::newRow("not JSON") << "{request";
        QTest::newRow("not a date") << R"({"request_id":"r-1",)" + good +
                                           R"("playlist_id":"pl-1","created_at":"yesterday"})";
        // The record is stored under the key of pl-1, so one that names pl-2 must not be sent for
        // it.
        QTest::newRow("another playlist")
            << R"({"request_id":"r-1",)" + good + R"("playlist_id":"pl-2","created_at":"2026-03-14T12:30:05"})";
        // The id becomes the last part of the status path, where "../" would lead to a different
        // path.
        QTest::newRow("request id unfit for a path")
            << R"({"request_id":"../r-1",)" + good + R"("playlist_id":"pl-1","created_at":"2026-03-14T12:30:05"})";
        QTest::newRow("revision as text") << QStringLiteral(
            R"({"request_id":"r-1","expected_revision":"4","playlist_id":"pl-1","created_at":"2026-03-14T12:30:05"})");
        QTest::newRow("request id missing")
            << QStringLiteral(R"({"expected_revision":4,"playlist_id":"pl-1","created_at":"2026-03-14T12:30:05"})");
    }
    void unreadableRecordsReadAsNoneAndStay() {
        QFETCH(QString, record);
        ApiWorld world;
        // Written straight to the store, since the typed writer would not produce such text.
        await(world.store.secureWrite(pendingCategoryOrderKey(kPlaylist), record));
        QCOMPARE(await(world.api.readPendingCategoryOrder(kPlaylist)), std::nullopt);
        // The check has to give no value here instead of a failed status, which would tell the
        // caller that a request had existed.
        QCOMPARE(await(world.api.checkStoredCategoryOrder(kPlaylist)).has_value(), false);
        QCOMPARE(world.storedText(), std::optional(record));
        QVERIFY(world.service.calls.isEmpty());
    }

    // The stays column holds the rule for the record: open states keep it, final ones remove it.
    void statusChecks_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("stays");
        QTest::newRow("pending") << 200 << QByteArray(R"({"status":"pending","request_id":"r-1"})") << "pending" << ""
                                 << true;
        QTest::newRow("rejected") << 200 << QByteArray(R"({"status":"rejected","error":"subscription_inactive"})")
                                  << "rejected" << "subscription_inactive" << false;
        // An answer of 200 without a status is final: it fails without an error, and the record
        // goes. The 404 and 500 rows say nothing about the order and keep it.
        QTest::newRow("200 without status") << 200 << QByteArray("{}") << "failed" << "" << false;
        // This error code does not mean that the request is unknown to the service, so it is not
        // sent again.
        QTest::newRow("another 404") << 404 << QByteArray(R"({"error":"not_found"})") << "unknownOutcome"
                                     << "status_unavailable" << true;
        QTest::newRow("500") << 500 << QByteArray("{}") << "unknownOutcome" << "status_unavailable" << true;
    }
    void statusChecks() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, state);
        QFETCH(QString, error);
        QFETCH(bool, stays);
        ApiWorld world;
        world.storeRequest(requestOf("r-1"));
        world.service.queue(0, "GET", "/api/v1/category-orders/r-1", status, body);
        const auto result = await(world.api.checkStoredCategoryOrder(kPlaylist));
        QVERIFY(result);
        QCOMPARE(enumName(result->state), state);
        QCOMPARE(result->error.value_or(QString()), error);
        QCOMPARE(world.storedText().has_value(), stays);
        // One GET and nothing else: no row leads to a PUT or to a try on the second domain, not
        // even the 500.
        QCOMPARE(world.service.log(), QStringList({"0 GET /api/v1/category-orders/r-1"}));
    }

    // The fake has never seen r-1, so the status question finds nothing and the client puts the
    // request again by itself. The caller gets the outcome of that PUT, not of the GET before it.
    void anUnknownRequestIsSentOnceMore() {
        ApiWorld world;
        world.storeRequest(requestOf("r-1"));
        const CategoryOrderStatus status = await(world.api.fetchCategoryOrderStatus(requestOf("r-1")));
        QCOMPARE(status.state, CategoryOrderState::confirmed);
        QCOMPARE(world.service.log(), QStringList({"0 GET /api/v1/category-orders/r-1",
                                                   "0 PUT /api/v1/playlists/pl-1/category-order"}));
        // The repeat has the same id, revision and lists as the stored request, so the service can
        // treat it as the same request if the first one arrives after all.
        QCOMPARE(world.service.calls.last().body(),
                 QJsonObject({{"request_id", "r-1"}, {"expected_revision", 4}, {"categories",
                                                                                QJsonObject{{"live", QJsonArray{3, 1, 2}}}}}));
        QVERIFY(!world.storedText());
    }

    // No answer is different from an unknown request: the record must stay, since nobody has said
    // what became of the order. A put without an answer reports the same error.
    void noAnswerLeavesTheRequestOpen() {
        ApiWorld world({FakeService::deadOrigin()});
        world.storeRequest(requestOf("r-1"));
        const CategoryOrderStatus status = await(world.api.fetchCategoryOrderStatus(requestOf("r-1")));
        QCOMPARE(status.state, CategoryOrderState::unknownOutcome);
        QCOMPARE(status.error, std::optional<QString>("network_unavailable"));
        QCOMPARE(status.requestId, std::optional<QString>("r-1"));
        QVERIFY(world.storedText());
        const CategoryOrderStatus put = await(world.api.putCategoryOrder(requestOf("r-1")));
        QCOMPARE(put.error, std::optional<QString>("network_unavailable"));
    }

    // The final outcome belongs to r-a, but the record by now holds r-b. Removal therefore has to
    // compare request ids; clearing by playlist alone would lose the newer request.
    void anOlderRequestsOutcomeLeavesTheNewerStored() {
        ApiWorld world;
        world.service.orders.insert("r-a", {{"status", "rejected"}, {"error", "live_order_required"}});
        world.storeRequest(requestOf("r-b"));
        const CategoryOrderStatus status = await(world.api.fetchCategoryOrderStatus(requestOf("r-a")));
        QCOMPARE(status.state, CategoryOrderState::rejected);
        QCOMPARE(await(world.api.readPendingCategoryOrder(kPlaylist))->requestId, QStringLiteral("r-b"));
    }

    // The call column picks the method: 0 reads the order, 1 reads the lists, 2 uploads them.
    // Unlike the order requests above, these calls throw when the reply is not a 200.
    void categoryCallsRaiseEveryOtherStatus_data() {
        QTest::addColumn<int>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("order 409 with reason") << 0 << 409 << QByteArray(R"({"error":"ineligible","reason":"refused"})")
                                               << "CategoryOrderApiError(409, ineligible)" << "refused";
        QTest::newRow("list 404") << 1 << 404 << QByteArray(R"({"error":"playlist_not_found"})")
                                  << "CategoryOrderApiError(404, playlist_not_found)" << "";
        // Even a 201 is an error here. With no code in the body the text says null.
        QTest::newRow("upload 201") << 2 << 201 << QByteArray("{}") << "CategoryOrderApiError(201, null)" << "";
    }
    void categoryCallsRaiseEveryOtherStatus() {
        QFETCH(int, call);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        ApiWorld world;
        // Indexed by the call column. Reading and uploading lists share one path and differ only
        // in the HTTP method.
        const QByteArray paths[] = {kOrderPath, "/api/v1/playlists/pl-1/categories", "/api/v1/playlists/pl-1/categories"};
        world.service.queue(0, call == 2 ? "PUT" : "GET", paths[call], status, body);
        try {
            if (call == 0) {
                await(world.api.fetchCategoryOrder(kPlaylist));
            } else if (call == 1) {
                await(world.api.fetchServiceCategories(kPlaylist));
            } else {
                await(world.api.uploadCategoryLists(kPlaylist, Json::object()));
            }
            QFAIL("no error");
        } catch (const CategoryOrderApiError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), text);
            QCOMPARE(error.status(), status);
            QCOMPARE(error.reason().value_or(QString()), reason);
        }
    }

    // With no answer this read throws with status 0, where the put and the status check return an
    // unknown outcome instead.
    void noAnswerRaisesStatusZero() {
        ApiWorld world({FakeService::deadOrigin()});
        try {
            await(world.api.fetchCategoryOrder(kPlaylist));
            QFAIL("no error");
        } catch (const CategoryOrderApiError& error) {
            QCOMPARE(error.status(), 0);
        }
    }

    // In live, 2.7 is cut to 2, the text "x" and the entry whose id is text are skipped, and a
    // null name stays empty. The flag is true for available and false for removed.
    void serviceListsSkipWhatIsNotACategory() {
        ApiWorld world;
        world.service.queue(0, "GET", "/api/v1/playlists/pl-1/categories", 200, R"({"categories":{
            "live":[{"category_id":2.7,"name":"Sport","status":"available"},"x",{"category_id":"3"},
                    {"category_id":4,"name":null,"status":"removed"}],
            "vod":{"category_id":1}}})");
        const ServiceCategoryLists lists = await(world.api.fetchServiceCategories(kPlaylist));
        QCOMPARE(lists.value("live"), QList<ServiceCategory>({{2, "Sport", true}, {4, std::nullopt, false}}));
        // A type is present even when its value is no array or the reply leaves it out, so a
        // caller can look up all three.
        QVERIFY(lists.contains("vod") && lists.value("vod").isEmpty());
        QVERIFY(lists.contains("series"));
    }

    // Without queued replies the fake answers from its own playlist: the saved order comes with
    // revision 4, and category 9, which live does not have yet, is reported as added.
    void savedOrderAndUploadReplies() {
        ApiWorld world;
        world.service.playlists[kPlaylist].order = {{"live", {2, 1}}};
        const ServerCategoryOrder order = await(world.api.fetchCategoryOrder(kPlaylist));
        QCOMPARE(order.revision, 4);
        QCOMPARE(order.categories, CategoryIdLists({{"live", {2, 1}}}));
        const Json types = await(world.api.uploadCategoryLists(
            kPlaylist, Json{{"live", {{"complete", true}, {"items", Json::array({{{"category_id", 9}, {"name", "New"}}})}}}}));
        QCOMPARE(dumped(types), QStringLiteral(R"({"live":{"added":[9]}})"));
        // A reply of 200 without a revision is refused as badly formed, because a later save would
        // have no expected revision to send.
        world.service.queue(0, "GET", kOrderPath, 200, R"({"categories":{}})");
        QCOMPARE(failureOf(world.api.fetchCategoryOrder(kPlaylist)), QStringLiteral("CategoryOrderFormatError(revision)"));
    }
};

// The class uses Q_OBJECT in a source file, so the .moc include has to follow its definition.
KVIO_TEST_MAIN(CategoryOrderApiTest)
#include "test_category_order_api.moc"
