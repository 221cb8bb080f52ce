/*
 * Runs a FavoritesStore through its calls and compares three views of the same state: the records
 * the calls return, the JSON read back through KeyValueStore, and the preferences file on disk. A
 * test gets its own store scope, a fake clock and a counter hooked to the store's change callback.
 * Some tests await one call after another. Those about overlapping work start tasks without
 * waiting, then run the event loop or the workers until the tasks are done.
 */
#include "core/key_value_store.h"
#include "library/favorites_store.h"
#include "support/fake_clock.h"
#include "support/favorite_targets.h"
#include "support/flush_workers.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace kvio;
using namespace kvio::test;

namespace {

// Fixtures are written with single quotes (moc reads no raw strings).
QString q(const char* text) {
    // Replaces all apostrophes, so a fixture cannot carry one as data: {'id':2} becomes the same
    // text with double quotes.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// The preferences file as it is on disk now: items and outbox of one store.
std::pair<OrderedJson, OrderedJson> savedOnDisk(const QString& itemsKey, const QString& outboxKey) {
    // Reads the file directly instead of asking KeyValueStore, so the result is what has reached
    // the disk. If the file cannot be opened, both halves are null JSON values, which a caller has
    // to tell apart from empty lists.
    QFile file(KeyValueStore::filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    const auto parsed = [&saved](const QString& key) {
        // A list is kept as JSON text inside a string member, so it needs a second parse. With
        // exceptions turned off, a missing key or broken text gives a discarded value instead of
        // throwing.
        return OrderedJson::parse(saved.value(key).toString().toStdString(), nullptr, false);
    };
    return {parsed(itemsKey), parsed(outboxKey)};
}

// Pass "fav" as inner for the outbox, whose entries wrap the record, and nothing for the items. A
// value that is no array gives a single marker text, so the comparison in the test fails with a
// readable difference.
QStringList contentIds(const OrderedJson& list, const char* inner = nullptr) {
    QStringList ids;
    if (!list.is_array()) {
        return {QStringLiteral("not a list")};
    }
    for (const auto& element : list) {
        const OrderedJson& record = inner ? element[inner] : element;
        ids << QString::fromStdString(record["content_id"].get<std::string>());
    }
    return ids;
}

// Null means the key was never written, while a discarded value means its text is not valid JSON.
OrderedJson storedJson(const QString& key) {
    const auto text = await(KeyValueStore().readStoredString(key));
    return text ? OrderedJson::parse(text->toStdString(), nullptr, false) : OrderedJson();
}

} // namespace

// One object serves all the tests of the run, so whatever init does not set again carries over
// from one test to the next.
class FavoritesStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> clock;
    std::shared_ptr<FavoritesStore> store;
    // Counts calls of the store's change callback. A test that needs silence compares it with 0 or
    // with its earlier value.
    int changes = 0;
    // Not reset between tests, so no test gets a scope that an earlier one has used.
    int scopeNumber = 0;

    std::shared_ptr<FavoritesStore> freshStore() {
        // Pads the number to 16 decimal digits: the first store gets 0000000000000001. The empty
        // optional stands where the sync tests pass their binding.
        auto s = FavoritesStore::initFavoritesStore(std::nullopt, QStringLiteral("%1").arg(++scopeNumber, 16, 10,
                                                                                           QLatin1Char('0')));
        s->setChangeCallback([this] { ++changes; });
        return s;
    }
    OrderedJson outboxJson() { return storedJson(store->outboxKey()); }

private slots:
    void init() {
        clock = std::make_unique<ScopedFakeClock>();
        store = freshStore();
        // Zeroed last, so a change reported while the store is being set up would not count.
        changes = 0;
    }
    void cleanup() {
        // The store goes first, then the events still waiting are run, all while the fake clock is
        // in place.
        store.reset();
        flushEvents();
        clock.reset();
    }

    // A repeated put returns the record already held. It must not call the callback, rewrite the
    // items or queue a second operation.
    void addingTheSameTargetTwiceChangesNothing() {
        const auto first = await(store->storeFavoritePut(target("vod", "12", QStringLiteral("Heat"))));
        QVERIFY(first);
        QCOMPARE(first->order, 1);
        QCOMPARE(first->streamId, 12);
        QVERIFY(first->addedAt.endsWith(QLatin1Char('Z')));
        QCOMPARE(changes, 1);
        // Comparing the whole dumped text also catches a change in a field that the test does not
        // name.
        const std::string itemsBefore = storedJson(store->itemsKey()).dump();
        const auto second = await(store->storeFavoritePut(target("vod", "12", QStringLiteral("Heat"))));
        QVERIFY(second);
        QCOMPARE(second->order, first->order);
        QCOMPARE(second->addedAt, first->addedAt);
        QCOMPARE(changes, 1);
        QCOMPARE(storedJson(store->itemsKey()).dump(), itemsBefore);
        QCOMPARE(outboxJson().size(), size_t(1));
        QCOMPARE(QString::fromStdString(outboxJson()[0]["op"].get<std::string>()), QStringLiteral("put"));
    }

    // A rating counts as a change for the stored items and the callback, but not as something to
    // send, so the queued put stays as it was.
    void aRatingChangeIsStoredButNotQueued() {
        auto t = target("vod", "12", QStringLiteral("Heat"));
        await(store->storeFavoritePut(t));
        // Holding the pointer lets the later comparison tell the same operation from an equal copy
        // made in its place.
        const FavoriteOpPtr queued = await(store->loadFavoritesOutbox()).first();
        t.rating = 8.0;
        await(store->storeFavoritePut(t));
        QCOMPARE(changes, 2);
        QCOMPARE(storedJson(store->itemsKey())[0]["rating"].get<double>(), 8.0);
        const auto outbox = await(store->loadFavoritesOutbox());
        QCOMPARE(outbox.size(), 1);
        QCOMPARE(outbox.first(), queued);
        QCOMPARE(outbox.first()->fav.rating, std::nullopt);
    }

    // The outbox holds one operation per target, the latest. The delete replaces the waiting put
    // instead of cancelling it, so a delete is queued even though the put never left the device.
    void removingAQueuedPutLeavesOneDelete() {
        await(store->storeFavoritePut(target("live", "5", QStringLiteral("News"))));
        QVERIFY(await(store->removeStoredFavorite(QStringLiteral("live"), QStringLiteral("5"))));
        const OrderedJson outbox = outboxJson();
        QCOMPARE(outbox.size(), size_t(1));
        QCOMPARE(outbox[0]["op"].get<std::string>(), std::string("delete"));
        QCOMPARE(outbox[0]["fav"]["content_id"].get<std::string>(), std::string("5"));
        QVERIFY(!outbox[0].contains("bare"));
        QVERIFY(!await(store->storeHasFavorite(QStringLiteral("live"), QStringLiteral("5"))));
    }

    // A removal that matches nothing returns false and writes nothing at all: the items key stays
    // absent instead of holding an empty list.
    void removalsThatSelectNothing() {
        QVERIFY(!await(store->removeStoredFavoritesWhere([](const StoredFavorite&) { return false; })));
        QVERIFY(!await(store->removeStoredFavoriteByOrder(9)));
        QCOMPARE(changes, 0);
        QVERIFY(!await(KeyValueStore().readStoredString(store->itemsKey())));
    }

    // A new record gets the highest order in use plus one, and gaps stay. From 1, 2, 3, removing 3
    // lets the next add take 3 again. Removing 1 then leaves 2 and 3, so the next add takes 4,
    // where a count plus one would give a second 3.
    void ordersAreNeverRenumbered() {
        await(store->storeFavoritePut(target("vod", "1")));
        await(store->storeFavoritePut(target("vod", "2")));
        await(store->storeFavoritePut(target("vod", "3")));
        QVERIFY(await(store->removeStoredFavoriteByOrder(3)));
        QCOMPARE(await(store->storeFavoritePut(target("vod", "4")))->order, 3);
        QVERIFY(await(store->removeStoredFavoriteByOrder(1)));
        QCOMPARE(await(store->storeFavoritePut(target("vod", "5")))->order, 4);
        QCOMPARE(await(store->storeIdsOfType(QStringLiteral("vod"))), QSet<QString>({"2", "4", "5"}));
    }

    // An empty content id and a type the store does not know ("movie", where "vod" is known) both
    // give no record and no change.
    void invalidTargetsAreRefused() {
        QCOMPARE(await(store->storeFavoritePut(target("vod", ""))), std::nullopt);
        QCOMPARE(await(store->storeFavoritePut(target("movie", "12"))), std::nullopt);
        QCOMPARE(changes, 0);
    }

    void seriesListingsHoldEpisodesAndGroupByCategory() {
        auto dark = target("series", "9", QStringLiteral("Dark"));
        dark.categoryId = QStringLiteral("3");
        await(store->storeFavoritePut(dark));
        (*clock)->advance(Millis(1000));
        // The clock is moved between these adds so that their times differ, which the newest-first
        // check below relies on.
        await(store->storeFavoritePut(target("episode", "501", QStringLiteral("Pilot"))));
        (*clock)->advance(Millis(1000));
        await(store->storeFavoritePut(target("series", "10", QStringLiteral("Lost"))));
        await(store->storeFavoritePut(target("vod", "77", QStringLiteral("Heat"))));
        // Asking for "series" also brings in episodes, but not the film added last.
        const QList<FavoriteGroup> groups = await(store->groupStoredFavorites(QStringLiteral("series")));
        QCOMPARE(groups.size(), 2);
        // No category name: the groups are titled "My favorites"; sorted by title, the
        // category-less group ("series|") and "series|3" both carry that title.
        QCOMPARE(groups[0].title, QStringLiteral("My favorites"));
        // The category id "3" of Dark arrives as the number 3, and a group without a category
        // reports 0.
        QCOMPARE(groups[0].categoryId, 3);
        QCOMPARE(groups[1].categoryId, 0);
        QCOMPARE(groups[1].items.size(), 2);
        QCOMPARE(groups[1].items[0].contentId, QStringLiteral("10")); // newest first
        QCOMPARE(groups[1].items[1].type, QStringLiteral("episode"));
        // A series listed as itself carries its own name as the series title.
        QCOMPARE(groups[1].items[0].serieTitle, std::optional<QString>("Lost"));
        const auto movies = await(store->groupStoredFavorites(QStringLiteral("vod")));
        QCOMPARE(movies.size(), 1);
        QCOMPARE(movies[0].items[0].title(), QStringLiteral("Heat"));
    }

    void groupsAreTitledByCategoryName() {
        // Channel "1" maps to category 20 and other channels to 30. Returning nothing for other
        // types leaves those records without a resolved category.
        store->setCategoryResolver([](const QString& type, const QString& id) -> std::optional<FavoriteCategory> {
            if (type != QLatin1String("live")) {
                return std::nullopt;
            }
            return FavoriteCategory(id == QLatin1String("1") ? QStringLiteral("20") : QStringLiteral("30"),
                                    id == QLatin1String("1") ? QStringLiteral("Sports") : QStringLiteral("News"));
        });
        await(store->storeFavoritePut(target("live", "1", QStringLiteral("Sport 1"))));
        await(store->storeFavoritePut(target("live", "2", QStringLiteral("News 24"))));
        const auto groups = await(store->groupStoredFavorites(QStringLiteral("live")));
        QCOMPARE(groups.size(), 2);
        // Sport 1 was added first, yet News leads: the groups follow their titles, not the order
        // of the adds.
        QCOMPARE(groups[0].title, QStringLiteral("News"));
        QCOMPARE(groups[0].categoryId, 30);
        QCOMPARE(groups[1].title, QStringLiteral("Sports"));
        QCOMPARE(groups[1].items[0].categoryName, std::optional<QString>("Sports"));
    }

    // Of the five elements two survive. The first has no id, 7 is not an object, and "bad id" is
    // no valid content id. The last one passes although its content id is the number 4, which is
    // read as the text "4".
    void unreadableStoredElementsAreSkippedOneByOne() {
        await(KeyValueStore().writeStoredString(
            store->itemsKey(),
            q("[{'type':'vod','content_id':'1'},{'id':2,'type':'vod','content_id':'2'},"
                           "7,{'id':3,'type':'vod','content_id':'bad id'},{'id':4,'type':'live','content_id':4}]")));
        await(KeyValueStore().writeStoredString(store->outboxKey(), QStringLiteral("{\"not\":\"a list\"}")));
        // This is the first call on the store in this test, so it meets the texts just written. An
        // outbox that is an object instead of a list loads as empty.
        const FavoriteItems items = await(store->loadStoredFavorites());
        QCOMPARE(items.size(), 2);
        QVERIFY(items.find(QStringLiteral("vod:2")));
        QVERIFY(items.find(QStringLiteral("live:4")));
        QVERIFY(await(store->loadFavoritesOutbox()).isEmpty());
    }

    void theCatalogueFillsMissingDetailsOnce() {
        int asked = 0;
        // An empty optional means the catalogue cannot answer yet, so the store has to ask again
        // later. A hash means it has answered, even for ids it has no row for.
        std::optional<QHash<QString, RowPtr>> answer; // not loaded yet
        store->setCatalogueRowLookup([&](const QString& section, const QSet<QString>& ids) {
            ++asked;
            Q_UNUSED(section);
            Q_UNUSED(ids);
            return answer;
        });
        await(store->storeFavoritePut(target("vod", "1")));
        await(store->storeFavoritePut(target("vod", "2")));
        // From here the counter shows the lookups made by grouping alone.
        asked = 0;
        await(store->groupStoredFavorites(QStringLiteral("vod")));
        // One lookup covers both ids, as it takes a set.
        QCOMPARE(asked, 1);
        // Gives a row for id "1" and none for "2". The lookup captured this variable by reference,
        // so the next call sees the new answer.
        answer = QHash<QString, RowPtr>{
            {QStringLiteral("1"),
             makeRow({{"stream_id", 1}, {"name", "Heat"}, {"stream_icon", "http://i.test/h.png"}, {"year", "1995"}})}};
        const auto groups = await(store->groupStoredFavorites(QStringLiteral("vod")));
        QCOMPARE(asked, 2);
        QCOMPARE(groups[0].items.size(), 2);
        const FavoriteItems items = await(store->loadStoredFavorites());
        QCOMPARE(items.find(QStringLiteral("vod:1"))->name, std::optional<QString>("Heat"));
        QCOMPARE(items.find(QStringLiteral("vod:1"))->year, std::optional<QString>("1995"));
        // The filled record's put replaced the one queued when it was added.
        const auto outbox = await(store->loadFavoritesOutbox());
        QCOMPARE(outbox.size(), 2);
        // Replacing a queued put also moves it to the end: the outbox was 1, 2 and is now 2, 1.
        QCOMPARE(outbox.last()->fav.name, std::optional<QString>("Heat"));
        // Both keys were answered for (one without a row): never asked again.
        await(store->groupStoredFavorites(QStringLiteral("vod")));
        QCOMPARE(asked, 2);
    }

    // Three calls overlap on a store that has not read its items yet. The add must build on the
    // stored record 1, since saving a list made before that read would lose it.
    void aQueryAndAnAddInOneTurnKeepEverything() {
        await(KeyValueStore().writeStoredString(
            store->itemsKey(), q("[{'id':1,'type':'vod','content_id':'1','added_at':''}]")));
        auto query = startTask(store->storeHasFavorite(QStringLiteral("vod"), QStringLiteral("1")));
        auto add = startTask(store->storeFavoritePut(target("vod", "2")));
        auto ids = startTask(store->storeIdsOfType(QStringLiteral("vod")));
        // The store's writes run in workers: their ends come back to the loop.
        for (int i = 0; i < 20 && !(query->done && add->done && ids->done); ++i) {
            flushWorkers();
        }
        QVERIFY(query->done && add->done && ids->done);
        QCOMPARE(query->value, true);
        QCOMPARE(storedJson(store->itemsKey()).size(), size_t(2));
        QCOMPARE(await(store->storeIdsOfType(QStringLiteral("vod"))), QSet<QString>({"1", "2"}));
    }

    // Adds started in one turn, the later ones encoded and written by workers
    // off the loop: the stored items and outbox keep the order of the adds, in
    // memory and on disk, and whatever the file holds while the writes run is
    // one whole collection, items and outbox of the same add, never a mix.
    void writesOffTheLoopKeepOrderAndWholeCollections() {
        // Enough for the store to encode (over 256 records and changes) and the
        // file to be written (over 32,768 characters) in workers.
        constexpr int kAdds = 300;
        QStringList expected;
        std::vector<std::shared_ptr<Outcome<std::optional<FavoriteItem>>>> adds;
        // Starts the adds with ids 100 to 399 without awaiting them, so they queue up behind one
        // another.
        for (int i = 0; i < kAdds; ++i) {
            expected << QString::number(100 + i);
            adds.push_back(startTask(store->storeFavoritePut(target("vod", expected.last()))));
        }
        // If the last add had already ended here, the loop below would have no unfinished writes
        // to watch.
        QVERIFY(!adds.back()->done);
        int looks = 0;
        QStringList lastSeen;
        const auto allDone = [&adds] {
            return std::all_of(adds.begin(), adds.end(), [](const auto& add) { return add->done; });
        };
        for (QElapsedTimer waited; !allDone();) {
            if (!waited.isValid()) {
                waited.start();
            }
            QVERIFY2(waited.elapsed() < 180000, "the adds did not end");
            // Gives the loop up to 5 ms so that workers can report back, then looks at the file
            // between two writes.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto [items, outbox] = savedOnDisk(store->itemsKey(), store->outboxKey());
            // Null comes from a file that cannot be opened, discarded from a key not saved yet, so
            // there is nothing to compare.
            if (items.is_discarded() || items.is_null()) {
                continue;
            }
            ++looks;
            const QStringList seen = contentIds(items);
            // A prefix of the adds, as long as the outbox saved with it, and never shorter than before.
            QCOMPARE(seen, expected.mid(0, seen.size()));
            QCOMPARE(contentIds(outbox, "fav"), seen);
            QVERIFY(seen.size() >= lastSeen.size());
            lastSeen = seen;
        }
        // Guards the checks in the loop: without a single look at a saved collection they would
        // have proved nothing.
        QVERIFY(looks > 0);
        for (int i = 0; i < kAdds; ++i) {
            // The outer optional says that the task gave a result, the inner one that the store
            // accepted the target.
            QVERIFY(adds[size_t(i)]->value && *adds[size_t(i)]->value);
            QCOMPARE((*adds[size_t(i)]->value)->order, qint64(i + 1));
        }
        QCOMPARE(contentIds(storedJson(store->itemsKey())), expected);
        // The file is read once more after the process store has closed, to check the final state
        // on disk.
        await(KeyValueStore::closeProcessStore());
        const auto [items, outbox] = savedOnDisk(store->itemsKey(), store->outboxKey());
        QCOMPARE(contentIds(items), expected);
        QCOMPARE(contentIds(outbox, "fav"), expected);
    }

    // The test gives up its reference while the add is under way, so the running task has to keep
    // alive what it needs. The key is copied beforehand because the store cannot be asked
    // afterwards.
    void aDroppedStoreFinishesItsWrite() {
        auto write = startTask(store->storeFavoritePut(target("live", "8")));
        const QString key = store->itemsKey();
        store.reset();
        for (int i = 0; i < 20 && !write->done; ++i) {
            flushWorkers();
        }
        QVERIFY(write->done);
        QCOMPARE(storedJson(key).size(), size_t(1));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output for it has to be included
// here.
KVIO_TEST_MAIN(FavoritesStoreTest)
#include "test_favorites_store.moc"
