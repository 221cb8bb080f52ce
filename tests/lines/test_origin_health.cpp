/*
 * Exercises the origin health registry through Qt Test slots, feeding it attempt outcomes for
 * three fixed origins and checking which origins it then offers and in what order. The registry is
 * one process-wide instance backed by a key-value store on disk, so init() has to reset both
 * before each test. Tests that depend on cooldowns install a scoped fake clock and advance it by
 * hand, so no test waits in real time. orderOrigins() returns indices into kOrigins, which is why
 * expectations are lists of integers.
 */
#include "core/key_value_store.h"
#include "lines/origin_health_registry.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {
// Order matters here: expected results such as {1, 2} are positions in this list.
const QStringList kOrigins = {QStringLiteral("http://a.test"), QStringLiteral("http://b.test:8080"),
                              QStringLiteral("http://c.test")};
// The failure that builds up a cooldown. The empty last field means no wait time was supplied; the
// rate limit test passes 5s there.
OriginOutcome transport() {
    return {AttemptKind::transport, QStringLiteral("timeout"), std::nullopt};
}
OriginHealthRegistry& registry() {
    return OriginHealthRegistry::instance();
}
} // namespace

class OriginHealthTest : public QObject {
    Q_OBJECT

    LineOriginKey key = lineOriginKeyFor(QStringLiteral("http://a.test"), QStringLiteral("bob"));

private slots:
    // Qt Test calls this before each test function and each data row. The store is closed before
    // its file is removed, and the origins are registered after the reset so that they belong to
    // the fresh state.
    void init() {
        await(KeyValueStore::closeProcessStore());
        QFile::remove(KeyValueStore::filePath());
        registry().resetForTests();
        registry().setLineOrigins(key.lineKey, kOrigins);
    }

    // The line key depends on the user as well as the origin, while the provider key is shared by
    // users of one origin. Case, surrounding spaces and a trailing slash do not change the
    // identity.
    void keysAndIds() {
        QCOMPARE(key.lineKey.size(), 16);
        QCOMPARE(key, lineOriginKeyFor(QStringLiteral(" HTTP://A.TEST "), QStringLiteral("bob")));
        QVERIFY(key.lineKey != lineOriginKeyFor(QStringLiteral("http://a.test"), QStringLiteral("ann")).lineKey);
        QCOMPARE(key.providerKey, lineOriginKeyFor(QStringLiteral("http://a.test"), QStringLiteral("ann")).providerKey);
        QCOMPARE(originId(QStringLiteral("HTTP://A.test/ ")), originId(QStringLiteral("http://a.test")));
        QCOMPARE(originId(QStringLiteral("http://a.test")).size(), 12);
    }

    void cooldownsGrowAndCap() {
        ScopedFakeClock clock;
        const QString a = kOrigins[0];
        QVERIFY(registry().recordOriginOutcome(key, a, transport()));
        // One failure is tolerated: the origin keeps its place, and only the second in a row takes
        // it out of the list.
        QCOMPARE(registry().orderOrigins(key, kOrigins), QList<int>({0, 1, 2}));
        registry().recordOriginOutcome(key, a, transport());
        QCOMPARE(registry().orderOrigins(key, kOrigins), QList<int>({1, 2}));
        // A failure inside the cooldown changes nothing.
        QVERIFY(!registry().recordOriginOutcome(key, a, transport()));
        const int expectedSeconds[] = {60, 120, 240, 480, 600, 600};
        for (int seconds : expectedSeconds) {
            // Advancing by exactly the last cooldown puts the clock on the expiry instant, where a
            // failure counts again. Each pass therefore yields the next step, doubling from 60 to
            // 480 seconds and then holding at 600.
            clock->advance(Millis(registry().healthSet(key.lineKey)->records.value(originId(a)).lastCooldown->count()));
            registry().recordOriginOutcome(key, a, transport());
            QCOMPARE(*registry().healthSet(key.lineKey)->records.value(originId(a)).lastCooldown,
                     std::chrono::milliseconds(std::chrono::seconds(seconds)));
        }
        // A single success wipes the whole record, so the origin returns to the list at once.
        QVERIFY(registry().recordOriginOutcome(key, a, {AttemptKind::ok, QStringLiteral("ok"), std::nullopt}));
        QVERIFY(registry().healthSet(key.lineKey)->records.value(originId(a)).isEmpty());
        QCOMPARE(registry().orderOrigins(key, kOrigins), QList<int>({0, 1, 2}));
    }

    void selectionAndAllCooling() {
        ScopedFakeClock clock;
        registry().recordOriginOutcome(key, kOrigins[2],
                                       {AttemptKind::account, QStringLiteral("invalid"), std::nullopt});
        // An account rejection still shows that the origin answered, so it becomes the selected
        // one and moves to the front.
        QCOMPARE(registry().orderOrigins(key, kOrigins), QList<int>({2, 0, 1}));
        QVERIFY(registry().recordOriginOutcome(key, kOrigins[2],
                                               {AttemptKind::intercepted, QStringLiteral("html"), std::nullopt}));
        // An intercepted reply withdraws that selection without counting as a failure, so the
        // given order comes back.
        QCOMPARE(registry().healthSet(key.lineKey)->records.value(originId(kOrigins[2])).failures, 0);
        QCOMPARE(registry().orderOrigins(key, kOrigins), QList<int>({0, 1, 2}));
        for (int i : {1, 0, 2}) {
            registry().recordOriginOutcome(key, kOrigins[i], transport());
            registry().recordOriginOutcome(key, kOrigins[i], transport());
            clock->advance(Millis(1000));
        }
        // With all three cooling, the list is not empty but holds one origin. Origin 1 failed
        // first, at 0s against 1s and 2s for the others, so its equal cooldown ends soonest.
        QCOMPARE(registry().orderOrigins(key, kOrigins), QList<int>({1}));
    }

    void rateLimitBlocksTheProvider() {
        ScopedFakeClock clock;
        const auto other = lineOriginKeyFor(QStringLiteral("http://a.test"), QStringLiteral("ann"));
        QVERIFY(!registry().recordOriginOutcome(
            key, kOrigins[0], {AttemptKind::rateLimited, QStringLiteral("rate_limited"), std::nullopt}));
        // The limit was recorded under bob's key but is read through ann's, because both share a
        // provider key. With no wait supplied it lasts 30 seconds.
        QCOMPARE(registry().providerRateLimitRemaining(other), std::optional<std::chrono::milliseconds>(30s));
        QVERIFY(registry().healthSet(key.lineKey)->records.value(originId(kOrigins[0])).isEmpty());
        registry().recordOriginOutcome(key, kOrigins[0],
                                       {AttemptKind::rateLimited, QStringLiteral("rate_limited"), 5s});
        // The supplied 5s replaces the running 30s limit; if the longer one were kept, it would
        // still be active here.
        clock->advance(Millis(5000));
        QVERIFY(!registry().providerRateLimitRemaining(key).has_value());
    }

    void healthSurvivesARestart() {
        ScopedFakeClock clock;
        registry().recordOriginOutcome(key, kOrigins[1], {AttemptKind::ok, QStringLiteral("ok"), std::nullopt});
        registry().recordOriginOutcome(key, kOrigins[0], transport());
        registry().recordOriginOutcome(key, kOrigins[0], transport());
        // This origin is not registered for the line, so it must be absent from the saved records
        // below.
        registry().recordOriginOutcome(key, QStringLiteral("http://gone.test"), transport());
        await(registry().saveOriginHealth(key.lineKey));
        const QJsonObject stored =
            QJsonDocument::fromJson(
                await(KeyValueStore().readStoredString(QStringLiteral("kvio_origin_health_v1:") + key.lineKey))
                    ->toUtf8())
                .object();
        QCOMPARE(stored.value("v").toInt(), 2);
        QCOMPARE(stored.value("s").toString(), originId(kOrigins[1]));
        // Only the failing origin has a record; the successful one appears solely as the selection
        // under "s".
        QCOMPARE(stored.value("o").toObject().keys(), QStringList({originId(kOrigins[0])}));

        // Closing the store and clearing the registry forces the next load to come from disk. The
        // fake clock has not moved, so the restored cooldown of origin 0 still excludes it.
        await(KeyValueStore::closeProcessStore());
        registry().resetForTests();
        await(registry().ensureHealthLoaded(key.lineKey));
        QCOMPARE(registry().orderOrigins(key, kOrigins), QList<int>({1, 2}));
    }

    void unreadableStoredSets_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("records");
        QTest::newRow("old version") << "{\"v\":1,\"o\":{\"0123456789ab\":{\"f\":1}}}" << 0;
        // Of the three ids, one has 13 characters and one has upper-case letters; only the
        // 12-character lower-case id survives.
        QTest::newRow("bad ids dropped")
            << "{\"v\":2,\"o\":{\"0123456789abc\":{\"f\":1},\"0123456789AB\":{\"f\":1},\"0123456789ab\":{\"f\":1}}}"
            << 1;
        QTest::newRow("not json") << "{oops" << -1;
    }
    void unreadableStoredSets() {
        QFETCH(QString, stored);
        QFETCH(int, records);
        await(KeyValueStore().writeStoredString(QStringLiteral("kvio_origin_health_v1:") + key.lineKey, stored));
        const auto set = await(registry().loadOriginHealth(key.lineKey));
        // -1 stands for no set at all, which is what malformed JSON gives. An old version instead
        // gives a set with no records.
        QCOMPARE(set ? int(set->records.size()) : -1, records);
    }

    void candidates() {
        const QStringList list = buildOriginCandidates(
            QStringLiteral("HTTP://Pref.Test:80/"),
            {QStringLiteral("http://s1.test/player_api.php"), QStringLiteral("HTTP://S1.TEST/"), QStringLiteral(""),
             QStringLiteral("http://pref.test"), QStringLiteral("http://s2.test"), QStringLiteral("http://s3.test"),
             QStringLiteral("http://s4.test"), QStringLiteral("http://s5.test"), QStringLiteral("http://s6.test")});
        // The preferred origin leads, normalised to lower case without its default port. The
        // player_api.php path is stripped, the repeats and the empty entry vanish, and the list
        // stops at six, leaving out s6.
        QCOMPARE(list, QStringList({"http://pref.test", "http://s1.test", "http://s2.test", "http://s3.test",
                                    "http://s4.test", "http://s5.test"}));
        // A preferred address with any other path, here /path, is dropped rather than trimmed to
        // its origin.
        QCOMPARE(buildOriginCandidates(QStringLiteral("http://x.test/path"), {QStringLiteral("http://y.test")}),
                 QStringList({"http://y.test"}));
    }
};

KVIO_TEST_MAIN(OriginHealthTest)
#include "test_origin_health.moc"
