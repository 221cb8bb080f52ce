/*
 * Runs the favourites sync against a fake service and checks the requests it sends, the state it
 * keeps and the events it logs. A change to the store waits in an outbox. requestFavoritesSync
 * sends that in batches based on the stored revision, or fetches a delta when nothing waits, and
 * the answers update the items, the revision and the service marker. Tests queue statuses or
 * bodies for the fake to answer with, then read back the batches and deltas it received. Retry
 * delays run on the fake clock, so a test moves time by hand.
 */
#include "core/event_logger.h"
#include "core/key_value_store.h"
#include "library/favorites_sync.h"
#include "support/fake_clock.h"
#include "support/fake_favorites_service.h"
#include "support/favorite_targets.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace kvio;
using namespace kvio::test;

namespace {

// The marker text keeps a key that was never written apart from one that holds an empty text.
QString stored(const QString& key) {
    return await(KeyValueStore().readStoredString(key)).value_or(QStringLiteral("<none>"));
}

// One logged event as the sink received it, without the sink's first argument.
struct Event {
    QString name;
    EventData data;
    // Returns the first match. A missing key gives an invalid QVariant, which toInt reads as 0.
    QVariant value(const char* key) const {
        for (const auto& [k, v] : data) {
            if (k == QLatin1String(key)) {
                return v;
            }
        }
        return {};
    }
};

// A body that is not JSON or has no "ops" gives an empty array, so check the size before indexing.
QJsonArray opsOf(const ReceivedRequest& request) {
    return QJsonDocument::fromJson(request.body).object().value("ops").toArray();
}

} // namespace

// The objects build on one another: the store's binding points at the client, and the client talks
// to the service. init creates them in that order and cleanup releases them in reverse.
class FavoritesSyncTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> clock;
    std::unique_ptr<FakeService> service;
    std::unique_ptr<FakeFavoritesService> favorites;
    std::unique_ptr<ServiceApiClient> client;
    std::shared_ptr<FavoritesStore> store;
    QList<Event> events;
    int scopeNumber = 0;
    int changes = 0;

    std::shared_ptr<FavoritesStore> makeStore(const QString& playlistId = QStringLiteral("srv-1")) {
        FavoritesSyncBinding binding;
        // A plain pointer: the fixture keeps ownership, so the client has to outlive the stores
        // made here.
        binding.api = client.get();
        // Answers with the fixed id and makes no request of its own, so the calls the service
        // counts are those of the sync.
        binding.findPlaylistId = [playlistId]() -> QCoro::Task<std::optional<QString>> { co_return playlistId; };
        // The scope is the counter in base 16, padded to 16 digits: the eleventh store gets
        // 000000000000000b.
        auto s = FavoritesStore::initFavoritesStore(
            binding, QStringLiteral("%1").arg(++scopeNumber, 16, 16, QLatin1Char('0')));
        s->setChangeCallback([this] { ++changes; });
        return s;
    }
    // Adds without the sync each change starts: the test runs the sync itself.
    void addQuietly(const FavoriteTarget& t) {
        // The 503 has to be queued before the put, because the put itself starts a sync. A call of
        // this helper therefore leaves one failed batch in batches(), which tests either count or
        // skip by remembering the size beforehand.
        favorites->queueBatch(503); // the sync the add starts fails and keeps the outbox
        await(store->storeFavoritePut(t));
        // Waits until the failed run is over. Then its retry is cancelled and the attempt count
        // set back, so the test starts with a filled outbox and no sign of a failure.
        await(requestFavoritesSync(store));
        cancelFavoritesRetry(*store);
        store->attempt = 0;
    }
    // Fills the items and the outbox directly in storage, since adding thousands of records
    // through the store would start a sync with each put. The real serialisers are used, so the
    // texts have the form the store reads.
    void seedOutbox(int count) {
        OrderedJson items = OrderedJson::array();
        OrderedJson ops = OrderedJson::array();
        for (int i = 1; i <= count; ++i) {
            StoredFavorite r;
            r.order = i;
            r.type = QStringLiteral("live");
            r.contentId = QString::number(i);
            r.name = QStringLiteral("Channel %1").arg(i);
            items.push_back(storedFavoriteToJson(r));
            ops.push_back(favoriteOpToJson(FavoriteOp{QStringLiteral("put"), r}));
        }
        // Call this before the store is first asked for anything, so that its first load finds
        // these texts.
        await(KeyValueStore().writeStoredString(store->itemsKey(), QString::fromStdString(items.dump())));
        await(KeyValueStore().writeStoredString(store->outboxKey(), QString::fromStdString(ops.dump())));
    }
    // Keeps the order of logging, so element i belongs to the i-th refusal of a run.
    QList<Event> eventsNamed(const char* name) const {
        QList<Event> out;
        for (const auto& e : events) {
            if (e.name == QLatin1String(name)) {
                out.push_back(e);
            }
        }
        return out;
    }
    bool syncIdle() const { return !store->runningSync.isRunning(); }

private slots:
    void init() {
        clock = std::make_unique<ScopedFakeClock>();
        service = std::make_unique<FakeService>();
        // The playlist id has to match the default of makeStore, or the sync would address a
        // playlist the fake does not play.
        favorites = std::make_unique<FakeFavoritesService>(*service, QStringLiteral("srv-1"));
        client = deviceClientFor(*service);
        resetEventLoggerForTests();
        events.clear();
        // Installed before the store is made, so events logged while making it are recorded too.
        installEventSink([this](const QString&, const QString& name, const EventData& data) {
            events.push_back({name, data});
        });
        store = makeStore();
        changes = 0;
    }
    void cleanup() {
        // The store holds a pointer to the client and goes before it, and the service goes after
        // the objects built on it. The logger is reset because its sink captures this fixture.
        store.reset();
        client.reset();
        favorites.reset();
        service.reset();
        flushEvents();
        resetEventLoggerForTests();
        clock.reset();
    }

    void aFirstSyncSendsTheBatchSinceZeroUnderItsKey() {
        addQuietly(target("vod", "12", QStringLiteral("Heat")));
        addQuietly(target("live", "5", QStringLiteral("News")));
        // Both failed adds stayed queued, so they leave together in one batch. With no revision
        // stored yet it counts from 0.
        QVERIFY(await(requestFavoritesSync(store)));
        const ReceivedRequest batch = favorites->batches().last();
        QCOMPARE(FakeFavoritesService::sinceOf(batch), 0);
        const QByteArray opsText = FakeFavoritesService::opsTextOf(batch);
        // The exact text matters, field order included, because the idempotency key is computed
        // from it. Fields without a value are left out.
        QCOMPARE(opsText, QByteArray("[{\"op\":\"put\",\"content_type\":\"vod\",\"content_id\":\"12\",\"name\":\"Heat\"},"
                                     "{\"op\":\"put\",\"content_type\":\"live\",\"content_id\":\"5\",\"name\":\"News\"}]"));
        const QString key = QString::fromUtf8(batch.headers.valueOr("Idempotency-Key"));
        QCOMPARE(key, favoritesIdempotencyKey(store->scope(), 0, opsText.toStdString()));
        // Four characters of "fav-" and 40 more.
        QCOMPARE(key.size(), 44);
        QVERIFY(key.startsWith(QLatin1String("fav-")));
        // The fake moves on by one revision per operation, so two puts lead from 0 to 2.
        QCOMPARE(stored(store->revisionKey()), QStringLiteral("2"));
        // The marker joins the playlist id and the service's scope, so a change in either one
        // shows.
        QCOMPARE(stored(store->markerKey()), QStringLiteral("srv-1|set-1"));
        QVERIFY(await(store->loadFavoritesOutbox()).isEmpty());
        // The answer to a batch already carries the service's state, so no separate delta fetch
        // follows it.
        QCOMPARE(favorites->deltas().size(), 0);

        // Nothing queued: a delta fetch since the stored revision, no full resync.
        QVERIFY(await(requestFavoritesSync(store)));
        QCOMPARE(favorites->deltas().size(), 1);
        QCOMPARE(FakeFavoritesService::sinceOf(favorites->deltas().last()), 2);
    }

    // A batch repeated after a failure must be the same request, key included, so that the service
    // can recognise it and not apply it twice.
    void theSameBatchAgainHasTheSameKey() {
        addQuietly(target("vod", "12", QStringLiteral("Heat")));
        favorites->queueBatch(500);
        QVERIFY(!await(requestFavoritesSync(store)));
        cancelFavoritesRetry(*store);
        QVERIFY(await(requestFavoritesSync(store)));
        const auto batches = favorites->batches();
        // The first batch is the failure made by addQuietly. The two to compare are the refused
        // one and its repeat, at indexes 1 and 2.
        QCOMPARE(batches.size(), 3);
        QCOMPARE(batches[1].headers.valueOr("Idempotency-Key"), batches[2].headers.valueOr("Idempotency-Key"));
        QCOMPARE(batches[1].body, batches[2].body);
    }

    void aChangedServiceMarkerGivesOneFullFetch() {
        await(KeyValueStore().writeStoredString(store->revisionKey(), QStringLiteral("5")));
        await(KeyValueStore().writeStoredString(store->markerKey(), QStringLiteral("srv-0|set-1")));
        // 7 lies above the stored 5, so the changed marker alone causes the second fetch. The
        // first asks since 5, its answer names srv-1 instead of srv-0, and the next asks since 0.
        favorites->revision = 7;
        QVERIFY(await(requestFavoritesSync(store)));
        const auto deltas = favorites->deltas();
        QCOMPARE(deltas.size(), 2);
        QCOMPARE(FakeFavoritesService::sinceOf(deltas[0]), 5);
        QCOMPARE(FakeFavoritesService::sinceOf(deltas[1]), 0);
        QCOMPARE(stored(store->markerKey()), QStringLiteral("srv-1|set-1"));
        QCOMPARE(stored(store->revisionKey()), QStringLiteral("7"));
    }

    void aServiceRevisionBelowOursGivesOneFullFetch() {
        await(KeyValueStore().writeStoredString(store->revisionKey(), QStringLiteral("9")));
        await(KeyValueStore().writeStoredString(store->markerKey(), QStringLiteral("srv-1|set-1")));
        // Here the marker matches and the revision alone gives the reason: the service answers 3
        // where 9 is stored, so changes since 9 mean nothing to it.
        favorites->revision = 3;
        QVERIFY(await(requestFavoritesSync(store)));
        QCOMPARE(favorites->deltas().size(), 2);
        QCOMPARE(FakeFavoritesService::sinceOf(favorites->deltas()[1]), 0);
        // The full fetch answers revision 3 below 9 again: no second full fetch.
        QCOMPARE(stored(store->revisionKey()), QStringLiteral("3"));
    }

    // Errors are keyed by the position of the operation in the batch, counted from 0. A refused
    // detail strips the put to a bare one, a refused content id or operation drops it, and an
    // answer that points to no operation drops the whole batch.
    void refusedFields_data() {
        QTest::addColumn<int>("puts");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("resent"); // "id" sent again unchanged, "id bare" stripped
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("stripped");
        // Index 1 is the second put, so id 2 goes out again without its details while 1 and 3 stay
        // unchanged.
        QTest::newRow("a field of op 1") << 3 << QByteArray("{\"errors\":{\"ops.1.name\":\"too long\"}}")
                                         << QStringList{"1", "2 bare", "3"} << 0 << 1;
        QTest::newRow("content_id of op 0") << 3 << QByteArray("{\"errors\":{\"ops.0.content_id\":\"bad\"}}")
                                            << QStringList{"2", "3"} << 1 << 0;
        // Both errors hit the same operation: dropping wins over stripping, and the put is counted
        // as dropped alone.
        QTest::newRow("a field, then the op itself") << 2
                                                     << QByteArray("{\"errors\":{\"ops.0.name\":\"x\",\"ops.0.op\":\"y\"}}")
                                                     << QStringList{"2"} << 1 << 0;
        // Nothing says which operation is at fault. Sending the same batch again would meet the
        // same refusal, so both are given up.
        QTest::newRow("errors missing") << 2 << QByteArray("{}") << QStringList{} << 2 << 0;
        QTest::newRow("errors not an object") << 2 << QByteArray("{\"errors\":[\"ops.0.name\"]}") << QStringList{}
                                              << 2 << 0;
        // Two puts have the indexes 0 and 1, so "ops.2" points past the end, and "x" has no index
        // at all.
        QTest::newRow("indexes outside the batch") << 2 << QByteArray("{\"errors\":{\"ops.2.name\":\"x\",\"x\":1}}")
                                                   << QStringList{} << 2 << 0;
    }
    void refusedFields() {
        QFETCH(int, puts);
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, resent);
        QFETCH(int, dropped);
        QFETCH(int, stripped);
        for (int i = 1; i <= puts; ++i) {
            auto t = target("vod", QString::number(i), QStringLiteral("Movie %1").arg(i));
            t.iconUrl = QStringLiteral("http://i.test/%1.png").arg(i);
            addQuietly(t);
        }
        // Skips the failed batches that addQuietly left, one per put.
        const int before = favorites->batches().size();
        favorites->queueBatch(422, answer);
        QVERIFY(await(requestFavoritesSync(store)));
        const auto batches = favorites->batches().mid(before);
        QStringList sentAgain;
        if (batches.size() > 1) {
            // Element 0 is the refused batch and element 1 what was sent after it. A missing name
            // shows that the put went out bare.
            for (const auto& op : opsOf(batches[1])) {
                const QJsonObject o = op.toObject();
                sentAgain << o.value("content_id").toString() + (o.contains("name") ? "" : " bare");
            }
        }
        QCOMPARE(sentAgain, resent);
        QCOMPARE(batches.size(), resent.isEmpty() ? 1 : 2);
        if (resent.isEmpty()) {
            QCOMPARE(favorites->deltas().size(), 1); // the delta GET follows
        }
        const auto refused = eventsNamed("fav_sync_refused");
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0].value("dropped").toInt(), dropped);
        QCOMPARE(refused[0].value("stripped").toInt(), stripped);
        QCOMPARE(refused[0].value("attempt").toInt(), 0);
        // Operations leave the outbox whether they were accepted or dropped.
        QVERIFY(await(store->loadFavoritesOutbox()).isEmpty());
        // Dropped favourites stay on the device.
        QCOMPARE(await(store->loadStoredFavorites()).size(), puts);
    }

    // A put that is already bare has no details left to give up, so the second refusal drops it,
    // although it names a mere detail again.
    void aBarePutRefusedAgainIsDropped() {
        addQuietly(target("vod", "1", QStringLiteral("One")));
        const int before = favorites->batches().size();
        favorites->queueBatch(422, "{\"errors\":{\"ops.0.name\":\"x\"}}");
        favorites->queueBatch(422, "{\"errors\":{\"ops.0.icon_url\":\"x\"}}");
        QVERIFY(await(requestFavoritesSync(store)));
        QCOMPARE(favorites->batches().size() - before, 2);
        const auto refused = eventsNamed("fav_sync_refused");
        QCOMPARE(refused.size(), 2);
        QCOMPARE(refused[1].value("dropped").toInt(), 1);
        QCOMPARE(refused[1].value("attempt").toInt(), 1);
    }

    void fromTheFourthSendEveryNamedOperationIsDropped() {
        for (int i = 1; i <= 4; ++i) {
            addQuietly(target("vod", QString::number(i), QStringLiteral("Movie %1").arg(i)));
        }
        const int before = favorites->batches().size();
        // The first three refusals each remove the operation at index 0, so the batch shrinks from
        // 4 puts to 3, 2 and 1.
        favorites->queueBatch(422, "{\"errors\":{\"ops.0.content_id\":\"x\"}}");
        favorites->queueBatch(422, "{\"errors\":{\"ops.0.content_id\":\"x\"}}");
        favorites->queueBatch(422, "{\"errors\":{\"ops.0.content_id\":\"x\"}}");
        // Names a detail, which in an earlier round would strip the put. On the fourth send,
        // attempt 3, it is dropped instead, which puts an end to the repeats within one run.
        favorites->queueBatch(422, "{\"errors\":{\"ops.0.name\":\"x\"}}");
        QVERIFY(await(requestFavoritesSync(store)));
        QCOMPARE(favorites->batches().size() - before, 4);
        const auto refused = eventsNamed("fav_sync_refused");
        QCOMPARE(refused.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(refused[i].value("attempt").toInt(), i);
            QCOMPARE(refused[i].value("dropped").toInt(), 1);
            QCOMPARE(refused[i].value("stripped").toInt(), 0);
        }
        QCOMPARE(favorites->deltas().size(), 1);
        QVERIFY(await(store->loadFavoritesOutbox()).isEmpty());
    }

    void wireTextsAreCutByCodePoints() {
        // 254 letters, an astral character as code point 255, then more letters.
        const QString astral = QString::fromUcs4(U"\U0001F3AC", 1);
        // Counts 254 + 1 + 45 = 300 code points but 301 UTF-16 units, as the astral character
        // takes two.
        const QString name = QString(254, u'a') + astral + QString(45, u'b');
        QCOMPARE(name.toUcs4().size(), 300);
        auto t = target("vod", "1", name);
        // The prefix has 14 characters, so the address is 1025 long.
        t.iconUrl = QStringLiteral("http://i.test/") + QString(1025 - 14, u'x');
        QCOMPARE(t.iconUrl->size(), 1025);
        addQuietly(t);
        QVERIFY(await(requestFavoritesSync(store)));
        const QJsonObject op = opsOf(favorites->batches().last())[0].toObject();
        // The cut leaves 255 code points, the astral character included. Counting 255 UTF-16 units
        // would have split it in half.
        QCOMPARE(op.value("name").toString(), QString(254, u'a') + astral);
        // An address that is too long is left out as a whole, since a shortened one would point
        // elsewhere.
        QVERIFY(!op.contains("icon_url"));
        // Blank text gives no value, so spaces alone are never sent as a name.
        QCOMPARE(wireText(QStringLiteral("   ")), std::nullopt);
        QCOMPARE(wireText(QStringLiteral(" x ")), std::optional<QString>("x"));
    }

    void aRefusedPlaylistStopsUntilResumed_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
    }
    void aRefusedPlaylistStopsUntilResumed() {
        QFETCH(int, status);
        // The outbox is empty, so the run makes a delta request, and that is the one to be
        // refused.
        favorites->queueDelta(status);
        QVERIFY(!await(requestFavoritesSync(store)));
        QCOMPARE(store->stoppedPlaylistId, std::optional<QString>("srv-1"));
        QCOMPARE(eventsNamed("fav_sync_stopped").size(), 1);
        QCOMPARE(eventsNamed("fav_sync_stopped")[0].value("status").toInt(), status);
        const int calls = service->calls().size();
        await(store->storeFavoritePut(target("live", "3", QStringLiteral("Sport"))));
        // The put starts a sync of its own. The check waits until that has ended and the remaining
        // events have run, so a late request would still be counted.
        QTRY_VERIFY(syncIdle());
        flushEvents();
        QCOMPARE(service->calls().size(), calls);
        // Unlike a failed run, a stopped one sets no timer, as waiting would not change the
        // answer.
        QVERIFY(!store->retryTimer);
        // The second argument lifts the stop. The put made in the meantime had stayed in the
        // outbox and now goes out as the one batch.
        QVERIFY(await(requestFavoritesSync(store, true)));
        QCOMPARE(favorites->batches().size(), 1);
        QVERIFY(!store->stoppedPlaylistId);
    }

    void failedRunsBackOff() {
        addQuietly(target("vod", "1", QStringLiteral("One")));
        favorites->failAll(500);
        QVERIFY(!await(requestFavoritesSync(store)));
        // The delay in seconds doubles from 15 to 120, and the next step is held at 300, where it
        // stays.
        const QList<int> steps{15, 30, 60, 120, 300, 300};
        for (int seconds : steps) {
            QVERIFY(store->retryTimer);
            const int before = favorites->batches().size();
            (*clock)->advance(Millis(qint64(seconds) * 1000 - 1));
            flushEvents();
            // One millisecond short of the delay nothing may be sent: in the first round that is
            // 14,999 ms.
            QCOMPARE(favorites->batches().size(), before);
            (*clock)->advance(Millis(1));
            QTRY_COMPARE(favorites->batches().size(), before + 1);
            // The next timer is set when the run ends, so the following round must not look for it
            // earlier.
            QTRY_VERIFY(syncIdle());
        }
        // One success resets the sequence.
        favorites->failAll(0);
        (*clock)->advance(Millis(300000));
        // The last failure left a wait of 300 seconds, so the step just made starts the retry,
        // which now succeeds.
        QTRY_VERIFY(await(store->loadFavoritesOutbox()).isEmpty());
        QTRY_VERIFY(syncIdle());
        QCOMPARE(store->attempt, 0);
        QVERIFY(!store->retryTimer);
        addQuietly(target("vod", "2", QStringLiteral("Two")));
        favorites->failAll(500);
        QVERIFY(!await(requestFavoritesSync(store)));
        const int before = favorites->batches().size();
        (*clock)->advance(Millis(15000));
        QTRY_COMPARE(favorites->batches().size(), before + 1);
        QTRY_VERIFY(syncIdle());
    }

    void noAnswerKeepsEverything() {
        addQuietly(target("vod", "1", QStringLiteral("One")));
        // Without an answer nobody knows whether the service applied the batch. The operation
        // stays queued, no revision is saved and a retry is set.
        favorites->queueBatch(0);
        QVERIFY(!await(requestFavoritesSync(store)));
        QCOMPARE(await(store->loadFavoritesOutbox()).size(), 1);
        QCOMPARE(stored(store->revisionKey()), QStringLiteral("<none>"));
        QVERIFY(store->retryTimer);
    }

    void noPlaylistIdStillRetriesWithChangesWaiting() {
        // An id with path parts is treated as no id at all. No call reaches the service, so the
        // queued 503 goes unused, yet the waiting change still gets a retry timer.
        store = makeStore(QStringLiteral("../srv-1"));
        favorites->queueBatch(503);
        await(store->storeFavoritePut(target("vod", "1")));
        QVERIFY(!await(requestFavoritesSync(store)));
        QCOMPARE(service->calls().size(), 0);
        QVERIFY(store->retryTimer);
    }

    void moreThanOneBatchGoesOutInOneRun() {
        // A batch takes at most 500 operations, so 1100 leave as 500, 500 and 100.
        seedOutbox(1100);
        QVERIFY(await(requestFavoritesSync(store)));
        const auto batches = favorites->batches();
        QCOMPARE(batches.size(), 3);
        QCOMPARE(opsOf(batches[0]).size(), 500);
        QCOMPARE(opsOf(batches[1]).size(), 500);
        QCOMPARE(opsOf(batches[2]).size(), 100);
        // The second batch builds on the revision from the answer to the first: 500 operations,
        // revision 500.
        QCOMPARE(FakeFavoritesService::sinceOf(batches[1]), 500);
    }

    void aRunStopsAfterEightPasses() {
        // Eight batches carry 4000 operations and the other 100 stay queued. The run still counts
        // as a success.
        seedOutbox(4100);
        QVERIFY(await(requestFavoritesSync(store)));
        QCOMPARE(favorites->batches().size(), 8);
        QCOMPARE(await(store->loadFavoritesOutbox()).size(), 100);
    }

    void aRejectedOperationLeavesTheOutboxAndAFullResyncKeepsLocalFavourites() {
        addQuietly(target("vod", "1", QStringLiteral("One")));
        addQuietly(target("vod", "2", QStringLiteral("Two")));
        // Index 1 is the second operation of the batch, "vod:2". The request as a whole succeeds
        // and this one result is marked rejected.
        favorites->resultStatus[1] = QStringLiteral("rejected");
        QVERIFY(await(requestFavoritesSync(store)));
        QCOMPARE(eventsNamed("fav_sync_rejected").size(), 1);
        QCOMPARE(eventsNamed("fav_sync_rejected")[0].value("count").toInt(), 1);
        // A rejected operation is removed like an accepted one, since sending it again would bring
        // the same result.
        QVERIFY(await(store->loadFavoritesOutbox()).isEmpty());
        QVERIFY(!favorites->model.contains("vod:2"));
        // The service starts over (new scope): the full state lacks the rejected
        // favourite, which stays on the device all the same.
        favorites->scope = QStringLiteral("set-2");
        // The new scope changes the marker, so this run ends with a full fetch since 0.
        QVERIFY(await(requestFavoritesSync(store)));
        QCOMPARE(FakeFavoritesService::sinceOf(favorites->deltas().last()), 0);
        QVERIFY(await(store->storeHasFavorite(QStringLiteral("vod"), QStringLiteral("2"))));
        QCOMPARE(await(store->loadStoredFavorites()).size(), 2);
    }

    void theServiceStateMergesIntoTheItems() {
        // Records from the service come without a category here, so the one they end up with is
        // from this resolver.
        store->setCategoryResolver([](const QString&, const QString& id) -> std::optional<FavoriteCategory> {
            return FavoriteCategory(QStringLiteral("40"), QStringLiteral("Drama %1").arg(id));
        });
        addQuietly(target("vod", "1", QStringLiteral("One")));
        addQuietly(target("vod", "7", QStringLiteral("Seven")));
        QVERIFY(await(requestFavoritesSync(store)));
        // Another device adds, renames and removes.
        favorites->putRemote({{"content_type", "series"}, {"content_id", "9"}, {"name", "Dark"},
                              {"icon_url", "https://i.test/d.png"}, {"series_id", "N/A"}});
        // "movie" is no type the store knows, so this record has to be passed over without harm to
        // the rest of the answer.
        favorites->putRemote({{"content_type", "movie"}, {"content_id", "8"}});
        favorites->putRemote({{"content_type", "vod"}, {"content_id", "1"}, {"name", "One, renamed"}});
        favorites->deleteRemote(QStringLiteral("vod"), QStringLiteral("7"));
        changes = 0;
        QVERIFY(await(requestFavoritesSync(store)));
        // The whole answer is merged as one change: an add, a new name and a removal give a single
        // callback.
        QCOMPARE(changes, 1);
        const FavoriteItems items = await(store->loadStoredFavorites());
        // From "vod:1" and "vod:7" the merge takes 7 away and adds "series:9", which leaves two.
        QCOMPARE(items.size(), 2);
        QVERIFY(!items.find(QStringLiteral("vod:7")));
        QVERIFY(!items.find(QStringLiteral("movie:8")));
        const StoredFavorite* dark = items.find(QStringLiteral("series:9"));
        QVERIFY(dark);
        // Numbered after the 2 of "vod:7", although that record leaves in the same merge.
        QCOMPARE(dark->order, 3);
        QCOMPARE(dark->name, std::optional<QString>("Dark"));
        // The service's "N/A" is read as no value.
        QCOMPARE(dark->seriesId, std::nullopt);
        QCOMPARE(dark->categoryId, std::optional<QString>("40"));
        QCOMPARE(dark->categoryName, std::optional<QString>("Drama 9"));
        QVERIFY(dark->addedAt.endsWith(QLatin1Char('Z')));
        QCOMPARE(items.find(QStringLiteral("vod:1"))->name, std::optional<QString>("One, renamed"));
        // The service's changes queue nothing.
        QVERIFY(await(store->loadFavoritesOutbox()).isEmpty());
    }

    void aChangeQueuedDuringTheRequestSurvivesItsAnswer() {
        addQuietly(target("vod", "7", QStringLiteral("Seven")));
        QVERIFY(await(requestFavoritesSync(store)));
        addQuietly(target("vod", "2", QStringLiteral("Two")));
        // The answer to the batch of "vod:2" still lists "vod:7", which this
        // device removes while the request is out.
        favorites->queueBatch(200, "{\"items\":[{\"content_type\":\"vod\",\"content_id\":\"7\",\"name\":\"Seven\"}],\"revision\":9}");
        // Started without an await, so the removal below happens before the answer is handled.
        auto run = startTask(requestFavoritesSync(store));
        QVERIFY(await(store->removeStoredFavorite(QStringLiteral("vod"), QStringLiteral("7"))));
        QTRY_VERIFY(run->done);
        QCOMPARE(run->value, true);
        // The delete still waiting in the outbox outranks the answer, which would otherwise bring
        // the favourite back.
        QVERIFY(!await(store->storeHasFavorite(QStringLiteral("vod"), QStringLiteral("7"))));
        // The delete went out in the same run, in a second pass.
        const QJsonObject last = opsOf(favorites->batches().last())[0].toObject();
        QCOMPARE(last.value("op").toString(), QStringLiteral("delete"));
        QCOMPARE(last.value("content_id").toString(), QStringLiteral("7"));
        QVERIFY(await(store->loadFavoritesOutbox()).isEmpty());
    }
};

KVIO_TEST_MAIN(FavoritesSyncTest)
#include "test_favorites_sync.moc"
