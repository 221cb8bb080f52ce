/*
 * Checks how the DNS policy in force is worked out from a built-in default, a policy sent by the
 * server and the user's own choice, and how the last two are stored. The tests change a
 * DnsSettings object, look at the policy, its source and the changed signal, then read the raw
 * stored text or load a second object to see what survives a restart. The key-value store is
 * shared by the whole process, so it is closed and its directory removed before each test.
 */
#include "core/key_value_store.h"
#include "net/dns_settings.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace kvio;
using namespace kvio::test;

namespace {
// Parses a JSON object from text. Text that is malformed or holds an array gives an empty object
// and no error, which is why the invalid-policy test, with its array row, does its own parsing.
QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Reads the raw text under a key, past DnsSettings, so a test can tell an absent key (nullopt)
// from a stored value.
std::optional<QString> stored(const QString& key) {
    return await(KeyValueStore().readStoredString(key));
}

const char* kStrictGoogle =
    R"({"mode": "google", "priority": ["google"], "system_fallback": false, "user_override": false, "revision": 3})";
// Differs from the strict policy in allowing the user's override and in its revision.
const char* kOpenGoogle =
    R"({"mode": "google", "priority": ["google"], "system_fallback": false, "user_override": true, "revision": 4})";
} // namespace

class DnsSettingsTest : public QObject {
    Q_OBJECT

    // A new settings object over what is stored, as the next start would see it.
    std::unique_ptr<DnsSettings> reloaded() {
        // The store is closed before the new object loads, so the values come from a store opened
        // anew and not from the one the test has just used.
        await(KeyValueStore::closeProcessStore());
        auto settings = std::make_unique<DnsSettings>();
        await(settings->loadDnsSettings());
        return settings;
    }

private slots:
    void init() {
        // The store is closed before its files are deleted. The whole directory around the store
        // file goes, so the path must be one that belongs to the tests.
        await(KeyValueStore::closeProcessStore());
        QDir(QFileInfo(KeyValueStore::filePath()).absolutePath()).removeRecursively();
    }

    void nothingStoredGivesTheBuiltInDefault() {
        DnsSettings settings;
        QSignalSpy changed(&settings, &DnsSettings::changed);
        await(settings.loadDnsSettings());
        // Loading announces itself once even though nothing was stored and the default stays in
        // force.
        QCOMPARE(changed.size(), 1);
        QVERIFY(settings.effectiveDnsPolicy() == ResolverPolicy::builtInDefault());
        QCOMPARE(settings.effectiveDnsPolicy().priority, (QStringList{"cloudflare", "google"}));
        QCOMPARE(settings.dnsPolicySource(), QStringLiteral("built_in"));
        QVERIFY(settings.userOverrideAllowed());
    }

    void userChoiceIsStoredAsPlainText() {
        DnsSettings settings;
        QSignalSpy changed(&settings, &DnsSettings::changed);
        QVERIFY(await(settings.setUserDnsChoice(DnsMode::system)));
        // The bare word is stored, without JSON quotes; a quoted value counts as absent when it is
        // read back.
        QCOMPARE(stored(DnsSettings::kUserKey), std::optional<QString>("system"));
        QCOMPARE(settings.effectiveDnsPolicy().mode, DnsMode::system);
        QCOMPARE(settings.dnsPolicySource(), QStringLiteral("user"));
        QCOMPARE(reloaded()->effectiveDnsPolicy().mode, DnsMode::system);

        QVERIFY(await(settings.setUserDnsChoice(DnsMode::system)));
        // Clearing the choice removes the key, so the next start finds no value at all.
        QVERIFY(await(settings.setUserDnsChoice(std::nullopt)));
        QCOMPARE(changed.size(), 3); // also when nothing changed
        QVERIFY(!stored(DnsSettings::kUserKey).has_value());
        QCOMPARE(reloaded()->dnsPolicySource(), QStringLiteral("built_in"));
    }

    void serverPolicyWithoutOverride() {
        DnsSettings settings;
        QVERIFY(await(settings.setUserDnsChoice(DnsMode::cloudflare)));
        // The user's choice is already set when the server forbids overrides, so the server's mode
        // has to win over it at once.
        QVERIFY(await(settings.applyServerDnsPolicy(json(kStrictGoogle))));
        QCOMPARE(settings.effectiveDnsPolicy().mode, DnsMode::google);
        QCOMPARE(settings.effectiveDnsPolicy().priority, QStringList{"google"});
        QVERIFY(!settings.effectiveDnsPolicy().systemFallback);
        QCOMPARE(settings.dnsPolicySource(), QStringLiteral("provider"));
        // With overrides forbidden the call reports false and leaves the earlier choice as it was,
        // both in use and for later.
        QVERIFY(!await(settings.setUserDnsChoice(DnsMode::system)));
        QCOMPARE(settings.userMode(), std::optional<DnsMode>(DnsMode::cloudflare));
        // The policy is stored as compact text with the keys in a fixed order, whatever spacing
        // the server's text had.
        QCOMPARE(stored(DnsSettings::kServerKey),
                 std::optional<QString>(R"({"mode":"google","priority":["google"],"system_fallback":false,)"
                                        R"("user_override":false,"revision":3})"));

        // The stored choice survives and counts again once overrides are allowed.
        auto next = reloaded();
        // The strict policy itself was stored too, so it binds the new object before the server
        // sends anything.
        QCOMPARE(next->effectiveDnsPolicy().mode, DnsMode::google);
        QVERIFY(await(next->applyServerDnsPolicy(json(kOpenGoogle))));
        // The result is a mix: the mode is the user's and the priority list stays the server's.
        // The chosen provider need not be in that list.
        QCOMPARE(next->effectiveDnsPolicy().mode, DnsMode::cloudflare);
        QCOMPARE(next->effectiveDnsPolicy().priority, QStringList{"google"});
        QCOMPARE(next->dnsPolicySource(), QStringLiteral("user"));
        QVERIFY(await(next->setUserDnsChoice(std::nullopt)));
        // Without a user choice the server's policy applies again, not the built-in default.
        QCOMPARE(next->dnsPolicySource(), QStringLiteral("provider"));
    }

    void samePolicyTwiceDoesNotNotify() {
        DnsSettings settings;
        QSignalSpy changed(&settings, &DnsSettings::changed);
        QVERIFY(await(settings.applyServerDnsPolicy(json(kStrictGoogle))));
        // The return value tells whether the policy was taken over as a change. An equal one gives
        // false and no signal, unlike the user's choice, where setting the same value again
        // succeeds and notifies.
        QVERIFY(!await(settings.applyServerDnsPolicy(json(kStrictGoogle))));
        QCOMPARE(changed.size(), 1);
        // An invalid section leaves the stored policy in place.
        QVERIFY(!await(settings.applyServerDnsPolicy(QJsonValue())));
        // Checked in memory and then after a reload, since a refused section must neither replace
        // nor erase the stored policy.
        QCOMPARE(settings.serverPolicy()->revision, 3);
        QCOMPARE(reloaded()->serverPolicy()->revision, 3);
    }

    // Apart from the last row, each text breaks one rule and is otherwise well formed, so a row
    // fails if that single check is lost.
    void invalidPolicies_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("revision 0") << QByteArray(
            R"({"mode": "google", "priority": ["google"], "system_fallback": true, "user_override": true, "revision": 0})");
        // Qt hands out JSON numbers as doubles, so a fraction needs an explicit check or it would
        // be cut to 1.
        QTest::newRow("revision not whole") << QByteArray(
            R"({"mode": "google", "priority": ["google"], "system_fallback": true, "user_override": true, "revision": 1.5})");
        QTest::newRow("unknown provider") << QByteArray(
            R"({"mode": "automatic", "priority": ["quad9"], "system_fallback": true, "user_override": true, "revision": 1})");
        QTest::newRow("repeated provider") << QByteArray(
            R"({"mode": "automatic", "priority": ["google", "google"], "system_fallback": true, "user_override": true, "revision": 1})");
        QTest::newRow("empty priority") << QByteArray(
            R"({"mode": "automatic", "priority": [], "system_fallback": true, "user_override": true, "revision": 1})");
        QTest::newRow("mode in capitals") << QByteArray(
            R"({"mode": "Google", "priority": ["google"], "system_fallback": true, "user_override": true, "revision": 1})");
        // The text "true" is not accepted in place of the boolean.
        QTest::newRow("fallback as text") << QByteArray(
            R"({"mode": "google", "priority": ["google"], "system_fallback": "true", "user_override": true, "revision": 1})");
        QTest::newRow("override missing")
            << QByteArray(R"({"mode": "google", "priority": ["google"], "system_fallback": true, "revision": 1})");
        QTest::newRow("not a map") << QByteArray(R"(["google"])");
    }
    void invalidPolicies() {
        QFETCH(QByteArray, text);
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        // An array must stay an array here to test the "not a map" row. Text that does not parse
        // would also end up as an array, an empty one, so new rows have to be valid JSON to test
        // what they name.
        const QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        QVERIFY(!ServerDnsPolicy::parse(value).has_value());
        DnsSettings settings;
        // Besides being refused by the parser, the value must leave nothing in the store.
        QVERIFY(!await(settings.applyServerDnsPolicy(value)));
        QVERIFY(!stored(DnsSettings::kServerKey).has_value());
    }

    // An empty column means that the key is not written, so each row tests one bad value alone.
    void unreadableStoredValuesCountAsAbsent_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("server");
        QTest::newRow("mode in other case") << "Cloudflare"
                                            << "";
        QTest::newRow("mode as JSON text") << "\"cloudflare\""
                                           << "";
        QTest::newRow("server not JSON") << ""
                                         << "{mode";
        // This is readable JSON, but its priority list is empty and two fields are missing; stored
        // text has to pass the same kind of checks as text from the server.
        QTest::newRow("server invalid") << ""
                                        << R"({"mode":"google","priority":[],"revision":1})";
    }
    void unreadableStoredValuesCountAsAbsent() {
        QFETCH(QString, user);
        QFETCH(QString, server);
        KeyValueStore store;
        if (!user.isEmpty()) {
            await(store.writeStoredString(DnsSettings::kUserKey, user));
        }
        if (!server.isEmpty()) {
            await(store.writeStoredString(DnsSettings::kServerKey, server));
        }
        // The bad values are in the store before the load, which must finish normally and treat
        // them as if they were not there.
        auto settings = reloaded();
        QVERIFY(!settings->userMode().has_value());
        QVERIFY(!settings->serverPolicy().has_value());
        QCOMPARE(settings->dnsPolicySource(), QStringLiteral("built_in"));
    }

    void mapFormKeepsKeyOrder() {
        const auto policy = ServerDnsPolicy::parse(json(
            R"({"revision": 9, "user_override": true, "system_fallback": true, "priority": ["google", "cloudflare"], "mode": "system"})"));
        QVERIFY(policy.has_value());
        // The input has its keys in reverse, the output in the fixed order. QJsonObject sorts keys
        // by name and would put revision before system_fallback, so its plain output would not
        // match. The providers keep the order given, because that is their rank.
        QCOMPARE(policy->toJsonText(), QStringLiteral(R"({"mode":"system","priority":["google","cloudflare"],)"
                                                      R"("system_fallback":true,"user_override":true,"revision":9})"));
    }
};

KVIO_TEST_MAIN(DnsSettingsTest)
#include "test_dns_settings.moc"
