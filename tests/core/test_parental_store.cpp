#include "core/key_value_store.h"
#include "core/parental_store.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {
ParentalStore& parental() {
    return ParentalStore::instance();
}
PinCheck verify(const QString& pin) {
    return await(parental().verifyParentalPin(pin));
}
std::optional<QString> stored(const QString& key) {
    return await(KeyValueStore().readStoredString(key));
}
QCoro::Task<> restart() {
    co_await KeyValueStore::closeProcessStore();
    parental().resetForTests();
    co_await parental().loadParentalStore();
}
} // namespace

class ParentalStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        await(KeyValueStore::closeProcessStore());
        QFile::remove(KeyValueStore::filePath());
        parental().resetForTests();
    }

    void pinFormIsChecked_data() {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("four digits") << "0427" << true;
        QTest::newRow("four equal digits") << "0000" << true;
        QTest::newRow("a letter") << "12a4" << false;
        QTest::newRow("three digits") << "123" << false;
        QTest::newRow("five digits") << "12345" << false;
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("١٢٣٤") << false;
        QTest::newRow("trailing newline") << "1234\n" << false;
    }
    void pinFormIsChecked() {
        QFETCH(QString, pin);
        QFETCH(bool, accepted);
        const QString failure = failureOf(parental().setParentalPin(pin, std::nullopt));
        QCOMPARE(failure.isEmpty(), accepted);
        if (!accepted) {
            QCOMPARE(failure, QStringLiteral("pin"));
            QVERIFY(!parental().hasPin());
        }
    }

    void noPinMeansNothingIsLocked() {
        QCOMPARE(verify(QStringLiteral("1234")), PinCheck::notSet);
        QVERIFY(
            !await(parental().setCategoryLock(QStringLiteral("s"), QStringLiteral("live"), QStringLiteral("7"), true)));
        QVERIFY(!parental().isLockedNow(QStringLiteral("s"), QStringLiteral("live"), QStringLiteral("7")));
    }

    void pinRecordIsSaltedAndSurvivesARestart() {
        await(parental().setParentalPin(QStringLiteral("2468"), std::nullopt));
        const QJsonObject first =
            QJsonDocument::fromJson(stored(QStringLiteral("kvio_parental_pin_v1"))->toUtf8()).object();
        QCOMPARE(first.value(QStringLiteral("salt")).toString().size(), 24);
        QCOMPARE(first.value(QStringLiteral("hash")).toString().size(), 44);
        QVERIFY(!stored(QStringLiteral("kvio_parental_pin_v1"))->contains(QStringLiteral("2468")));
        QCOMPARE(hashPin(QStringLiteral("2468"), first.value(QStringLiteral("salt")).toString()),
                 first.value(QStringLiteral("hash")).toString());

        await(parental().setParentalPin(QStringLiteral("2468"), QStringLiteral("2468")));
        const QJsonObject second =
            QJsonDocument::fromJson(stored(QStringLiteral("kvio_parental_pin_v1"))->toUtf8()).object();
        QVERIFY(first.value(QStringLiteral("salt")) != second.value(QStringLiteral("salt")));
        QVERIFY(first.value(QStringLiteral("hash")) != second.value(QStringLiteral("hash")));

        await(restart());
        QVERIFY(parental().hasPin());
        QCOMPARE(verify(QStringLiteral("2468")), PinCheck::ok);
        QCOMPARE(verify(QStringLiteral("1357")), PinCheck::wrong);
    }

    void wrongPinsAreThrottledWithGrowingWaits() {
        ScopedFakeClock clock;
        await(parental().setParentalPin(QStringLiteral("1111"), std::nullopt));
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(verify(QStringLiteral("9999")), PinCheck::wrong);
        }
        QCOMPARE(parental().remainingPinWait(), 0ms);
        QCOMPARE(verify(QStringLiteral("9999")), PinCheck::wrong);
        QCOMPARE(parental().remainingPinWait(), std::chrono::milliseconds(60s));
        QCOMPARE(verify(QStringLiteral("1111")), PinCheck::throttled);
        QCOMPARE(parental().failures(), 5);

        // The throttle is kept across a restart.
        await(restart());
        QCOMPARE(verify(QStringLiteral("1111")), PinCheck::throttled);

        const int expectedMinutes[] = {2, 4, 8, 15, 15};
        for (int minutes : expectedMinutes) {
            clock->advance(Millis(parental().remainingPinWait()));
            QCOMPARE(verify(QStringLiteral("9999")), PinCheck::wrong);
            QCOMPARE(parental().remainingPinWait(), std::chrono::milliseconds(std::chrono::minutes(minutes)));
        }
        clock->advance(Millis(parental().remainingPinWait()));
        QCOMPARE(verify(QStringLiteral("1111")), PinCheck::ok);
        QCOMPARE(parental().failures(), 0);
        const QJsonObject throttle =
            QJsonDocument::fromJson(stored(QStringLiteral("kvio_parental_throttle_v1"))->toUtf8()).object();
        QCOMPARE(throttle, (QJsonObject{{QStringLiteral("failures"), 0}}));
    }

    void graceOpensLocksForTenMinutes() {
        ScopedFakeClock clock;
        const QString scope = QStringLiteral("line-a");
        await(parental().setParentalPin(QStringLiteral("4321"), std::nullopt));
        QVERIFY(await(parental().setCategoryLock(scope, QStringLiteral("movie"), QStringLiteral("12"), true)));
        QVERIFY(parental().isCategoryLocked(scope, QStringLiteral("movie"), QStringLiteral("12")));
        QVERIFY(!parental().isCategoryLocked(QStringLiteral("line-b"), QStringLiteral("movie"), QStringLiteral("12")));
        QVERIFY(!parental().isLockedNow(scope, QStringLiteral("movie"), QStringLiteral("12")));

        clock->advance(Millis(10min));
        QVERIFY(parental().isLockedNow(scope, QStringLiteral("movie"), QStringLiteral("12")));
        QVERIFY(!await(parental().setCategoryLock(scope, QStringLiteral("live"), QStringLiteral("1"), true)));

        QCOMPARE(verify(QStringLiteral("4321")), PinCheck::ok);
        QVERIFY(!parental().isLockedNow(scope, QStringLiteral("movie"), QStringLiteral("12")));
        parental().forgetUnlock();
        QVERIFY(parental().isLockedNow(scope, QStringLiteral("movie"), QStringLiteral("12")));
    }

    void locksAreStoredSortedAndEmptyScopesDropped() {
        ScopedFakeClock clock;
        await(parental().setParentalPin(QStringLiteral("4321"), std::nullopt));
        const QString scope = QStringLiteral("line-a");
        await(parental().setCategoryLock(scope, QStringLiteral("series"), QStringLiteral("9"), true));
        await(parental().setCategoryLock(scope, QStringLiteral("live"), QStringLiteral("3"), true));
        await(parental().setCategoryLock(QStringLiteral("line-b"), QStringLiteral("live"), QStringLiteral("3"), true));
        QCOMPARE(*stored(QStringLiteral("kvio_parental_locks_v1")),
                 QStringLiteral("{\"line-a\":[\"live:3\",\"series:9\"],\"line-b\":[\"live:3\"]}"));
        await(parental().setCategoryLock(QStringLiteral("line-b"), QStringLiteral("live"), QStringLiteral("3"), false));
        QCOMPARE(*stored(QStringLiteral("kvio_parental_locks_v1")),
                 QStringLiteral("{\"line-a\":[\"live:3\",\"series:9\"]}"));
        await(restart());
        QCOMPARE(parental().lockedKeys(scope), (QSet<QString>{QStringLiteral("live:3"), QStringLiteral("series:9")}));
    }

    void changingOrClearingNeedsTheRightPin() {
        ScopedFakeClock clock;
        await(parental().setParentalPin(QStringLiteral("1234"), std::nullopt));
        await(parental().setCategoryLock(QStringLiteral("s"), QStringLiteral("live"), QStringLiteral("1"), true));
        const QString before = *stored(QStringLiteral("kvio_parental_pin_v1"));
        QCOMPARE(await(parental().setParentalPin(QStringLiteral("5678"), QStringLiteral("0000"))), PinCheck::wrong);
        QCOMPARE(*stored(QStringLiteral("kvio_parental_pin_v1")), before);
        QCOMPARE(await(parental().clearParentalPin(QStringLiteral("0000"))), PinCheck::wrong);

        QSignalSpy changed(&parental(), &ParentalStore::changedSignal);
        QCOMPARE(await(parental().clearParentalPin(QStringLiteral("1234"))), PinCheck::ok);
        QVERIFY(changed.count() >= 1);
        QVERIFY(!stored(QStringLiteral("kvio_parental_pin_v1")));
        QVERIFY(!stored(QStringLiteral("kvio_parental_locks_v1")));
        QVERIFY(!parental().isCategoryLocked(QStringLiteral("s"), QStringLiteral("live"), QStringLiteral("1")));
    }

    void unreadablePinRecordDoesNotCostTheLocks() {
        await(KeyValueStore().writeStoredString(QStringLiteral("kvio_parental_pin_v1"), QStringLiteral("{\"salt\":")));
        await(KeyValueStore().writeStoredString(QStringLiteral("kvio_parental_locks_v1"),
                                                QStringLiteral("{\"s\":[\"live:1\"]}")));
        await(KeyValueStore().writeStoredString(QStringLiteral("kvio_parental_throttle_v1"),
                                                QStringLiteral("{\"failures\":6,\"until\":\"not a date\"}")));
        await(parental().loadParentalStore());
        QVERIFY(!parental().hasPin());
        QCOMPARE(parental().lockedKeys(QStringLiteral("s")), QSet<QString>{QStringLiteral("live:1")});
        QCOMPARE(parental().failures(), 6);
        QCOMPARE(parental().remainingPinWait(), 0ms);
    }
};

KVIO_TEST_MAIN(ParentalStoreTest)
#include "test_parental_store.moc"
