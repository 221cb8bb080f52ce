/*
 * Follows a signed configuration from text to use: canonical JSON, signature check, acceptance,
 * storing and restoring, the readers, and the fetch over HTTP. One signer serves the whole class;
 * configWith() builds a configuration and signConfig() signs its canonical text. A SignedConfig
 * takes both together through acceptConfig(), and the tests then read its accessors to see what
 * was adopted. The acceptance, restore and reader tests set expiry times relative to a fake clock,
 * while the fetch test uses real time.
 */
#include "core/crypto.h"
#include "net/http_overrides.h"
#include "service/signed_config.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/test_env.h"
#include "support/test_signer.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A configuration as the service sends it: keys in another order, white space left in.
const char* const kReceived = "{ \"issued_at\": 100,\n  \"expires_at\": 4102444800,\n"
                              "  \"api_domains\": [\"https://a.test\", \"https://b.test\"],\n"
                              "  \"ratio\": 5.0, \"count\": 5, \"name\": \"Caf\xc3\xa9/\xc3\xa9t\xc3\xa9\",\n"
                              "  \"ctl\": \"a\\u0001\\n\\\"\", \"Zeta\": true, \"nested\": {\"b\": 1.50, \"a\": []} }";
// Its canonical text, written by hand.
const char* const kCanonical =
    "{\"Zeta\":true,\"api_domains\":[\"https://a.test\",\"https://b.test\"],\"count\":5,"
    "\"ctl\":\"a\\u0001\\n\\\"\",\"expires_at\":4102444800,\"issued_at\":100,"
    "\"name\":\"Caf\xc3\xa9/\xc3\xa9t\xc3\xa9\",\"nested\":{\"a\":[],\"b\":1.5},\"ratio\":5.0}";

// Keeps the difference between 5.0 and 5, on which the canonical text and therefore the signature
// depend.
OrderedJson parse(const char* text) {
    return OrderedJson::parse(text);
}

} // namespace

class TestSignedConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSigner> m_signer;

    // Both times are seconds since the epoch. The revision is fixed, so callers can tell a
    // readable configuration, which gives "a1.q2.p3", from one whose readers fall back to nullopt.
    OrderedJson configWith(qint64 issued, qint64 expires, const QStringList& domains) {
        OrderedJson config = OrderedJson::object();
        config["issued_at"] = issued;
        config["expires_at"] = expires;
        config["api_domains"] = OrderedJson::array();
        for (const auto& d : domains) {
            config["api_domains"].push_back(d.toStdString());
        }
        config["revision"] = "a1.q2.p3";
        return config;
    }
    // Signs the canonical text and not the output of dump(), so a configuration may travel with
    // other white space or key order and still verify.
    QString signConfig(const OrderedJson& config) {
        return m_signer->sign(QByteArray::fromStdString(canonicalJson(config)));
    }

private slots:
    void initTestCase() { m_signer = std::make_unique<TestSigner>(); }

    void canonicalTextIsByteExact() {
        // Keys are sorted at both levels, with "Zeta" before "api_domains" because capitals come
        // first. White space goes, 1.50 becomes 1.5, and 5.0 keeps its fraction beside the integer
        // 5. Accented letters and the slash are not escaped.
        QCOMPARE(QByteArray::fromStdString(canonicalJson(parse(kReceived))), QByteArray(kCanonical));
        // Only object keys are sorted; the array keeps its order.
        QCOMPARE(QByteArray::fromStdString(canonicalJson(parse("{\"b\": 1, \"a\": [true, null, \"x\"]}"))),
                 QByteArray("{\"a\":[true,null,\"x\"],\"b\":1}"));
        // By UTF-16 code units the surrogate pair of U+1F600 (0xD83D) sorts before U+FF21.
        QCOMPARE(QByteArray::fromStdString(canonicalJson(parse("{\"\xef\xbc\xa1\":1,\"\xf0\x9f\x98\x80\":2}"))),
                 QByteArray("{\"\xf0\x9f\x98\x80\":2,\"\xef\xbc\xa1\":1}"));
        // Neither integer may pass through a double: 9007199254740993 is 2^53 + 1 and would be
        // rounded to end in 992. The first one is also too large for a signed 64-bit integer,
        // though it fits an unsigned one.
        QCOMPARE(QByteArray::fromStdString(canonicalJson(parse("[12345678901234567890, 9007199254740993]"))),
                 QByteArray("[12345678901234567890,9007199254740993]"));
    }

    void verifiesSignatureOverCanonicalText() {
        // Signs the text written by hand but verifies the parsed kReceived, so the check passes
        // only if the verifier rebuilds exactly these bytes.
        const QByteArray der = m_signer->signDer(kCanonical);
        const OrderedJson received = parse(kReceived);
        const ConfigPublicKey key = m_signer->key();
        // The same signature bytes are accepted in the URL-safe alphabet and in ordinary base64.
        QVERIFY(verifyConfigSignature(key, received, base64UrlEncode(der, false)));
        QVERIFY(verifyConfigSignature(key, received, QString::fromLatin1(der.toBase64())));

        OrderedJson tampered = received;
        tampered["count"] = 6;
        QVERIFY(!verifyConfigSignature(key, tampered, base64UrlEncode(der, false)));
        OrderedJson kindChanged = received;
        // Equal as a number, yet the canonical text changes from "5.0" to "5", so the signature no
        // longer matches.
        kindChanged["ratio"] = 5;
        QVERIFY(!verifyConfigSignature(key, kindChanged, base64UrlEncode(der, false)));

        TestSigner other;
        QVERIFY(!verifyConfigSignature(other.key(), received, base64UrlEncode(der, false)));
        // Broken signatures must give plain false, just like wrong ones: empty text, text that is
        // not base64, and bytes that do not form a signature.
        for (const QString& bad : {QString(), QStringLiteral("!!"), QStringLiteral("MAA"),
                                   base64UrlEncode(QByteArray("\x31\x06\x02\x01\x01\x02\x01\x01"), false),
                                   base64UrlEncode(QByteArray("\x30\x06\x03\x01\x01\x02\x01\x01"), false)}) {
            QVERIFY(!verifyConfigSignature(key, received, bad));
        }
    }

    void unusableKeyCoordinates() {
        QVERIFY(!ConfigPublicKey::fromCoordinates(QStringLiteral("zz"), m_signer->y));
        QVERIFY(!ConfigPublicKey::fromCoordinates(QStringLiteral("1"), QStringLiteral("1"))); // not on the curve
        QVERIFY(!configKeyFingerprint(QString(65, QLatin1Char('a')), m_signer->y));
        // Upper case and a trailing space in a coordinate are tolerated, and the fingerprint has
        // 16 characters.
        QCOMPARE(configKeyFingerprint(m_signer->x.toUpper() + QStringLiteral(" "), m_signer->y)->size(), 16);
    }

    void acceptsOnlyNewerConfigurations() {
        ScopedFakeClock clock;
        const qint64 now = clock->now().toSecsSinceEpoch();
        const QStringList builtIn{QStringLiteral("https://built.in")};
        // The holder gets the domains to fall back on, the key to verify with, and an address that
        // no configuration may list as an API domain.
        SignedConfig holder(builtIn, m_signer->key(), QStringLiteral("https://pair.test"));
        const auto first = configWith(100, now + 3600, {"https://a.test"});
        QVERIFY(holder.acceptConfig(first, signConfig(first)));
        QCOMPARE(holder.configApiDomains(), QStringList{"https://a.test"});
        QCOMPARE(holder.configRevision(), std::optional<QString>(QStringLiteral("a1.q2.p3")));

        // Newer means a greater issued_at. At 100 against 100 this one is refused, although it is
        // properly signed and expires later.
        auto same = configWith(100, now + 7200, {"https://b.test"});
        QVERIFY(!holder.acceptConfig(same, signConfig(same)));
        auto older = configWith(99, now + 7200, {"https://b.test"});
        QVERIFY(!holder.acceptConfig(older, signConfig(older)));
        // One address without https refuses the whole configuration; the good entry beside it is
        // not adopted alone.
        auto http = configWith(101, now + 7200, {"https://b.test", "http://c.test"});
        QVERIFY(!holder.acceptConfig(http, signConfig(http)));
        // With and without the trailing slash these are the same address, so the list counts as
        // having a duplicate.
        auto twice = configWith(101, now + 7200, {"https://b.test", "https://b.test/"});
        QVERIFY(!holder.acceptConfig(twice, signConfig(twice)));
        auto pairing = configWith(101, now + 7200, {"https://pair.test"});
        QVERIFY(!holder.acceptConfig(pairing, signConfig(pairing)));
        auto unsigned_ = configWith(101, now + 7200, {"https://b.test"});
        // The signature belongs to the first configuration. An issue time of 101 does not help
        // when the signed text is another one.
        QVERIFY(!holder.acceptConfig(unsigned_, signConfig(first)));
        // After six refusals the first configuration must still be in place, untouched by any of
        // them.
        QCOMPARE(holder.configIssuedAt(), std::optional<qint64>(100));

        // Newer but already expired: accepted, and the readers fall back.
        auto expired = configWith(102, now - 1, {"https://c.test"});
        QVERIFY(holder.acceptConfig(expired, signConfig(expired)));
        // The issue time moves on to 102 even though domains and revision are no longer served
        // from this configuration.
        QCOMPARE(holder.configIssuedAt(), std::optional<qint64>(102));
        QCOMPARE(holder.configApiDomains(), builtIn);
        QCOMPARE(holder.configRevision(), std::nullopt);
        QVERIFY(!holder.validTrustedConfig());
    }

    void restoresOnlyVerifiedStoredForm() {
        ScopedFakeClock clock;
        const qint64 now = clock->now().toSecsSinceEpoch();
        SignedConfig holder({"https://built.in"}, m_signer->key(), QStringLiteral("https://pair.test"));
        auto config = configWith(100, now + 3600, {"https://a.test"});
        // Puts a "2.0" into the stored text for the tampering step below to change.
        config["ratio"] = 2.0;
        QVERIFY(holder.acceptConfig(config, signConfig(config)));
        const QString stored = *holder.serializeTrustedConfig();
        QVERIFY(stored.startsWith(QStringLiteral("{\"config\":")));

        SignedConfig restored({"https://built.in"}, m_signer->key(), QStringLiteral("https://pair.test"));
        // Restoring starts from a fresh holder with the same key, which is needed to verify the
        // stored text again.
        restored.restoreTrustedConfig(stored);
        QCOMPARE(restored.configApiDomains(), QStringList{"https://a.test"});

        SignedConfig tampered({"https://built.in"}, m_signer->key(), QStringLiteral("https://pair.test"));
        QString changed = stored;
        // The number stays equal but its canonical text differs, so restoring must refuse it. This
        // also shows that the stored form has to keep 2.0 as 2.0.
        changed.replace(QStringLiteral("2.0"), QStringLiteral("2"));
        tampered.restoreTrustedConfig(changed);
        QCOMPARE(tampered.configIssuedAt(), std::nullopt);
        // This holder already had a valid configuration. A failed restore leaves it with none
        // instead of keeping the earlier one.
        restored.restoreTrustedConfig(QStringLiteral("not json"));
        QCOMPARE(restored.configIssuedAt(), std::nullopt);
    }

    void readersOfTheConfiguration() {
        ScopedFakeClock clock;
        const qint64 now = clock->now().toSecsSinceEpoch();
        SignedConfig holder({"https://built.in"}, m_signer->key(), QStringLiteral("https://pair.test"));
        auto config = configWith(100, now + 3600, {"https://a.test"});
        // Unlike a bad API domain, a bad host here is dropped by itself. The second entry repeats
        // the first in other case, the next two are not usable host names and 5 is not text, which
        // leaves the first and the last in their order.
        config["update_hosts"] = {"cdn.example.test", "Cdn.example.test", "single", "host.123", 5, "a.b.co"};
        // This value is reported as nullopt, not clamped, and does not stop the configuration from
        // being accepted.
        config["playlist_refresh_hours"] = 169;
        // The last entry does not make up for the ftp address in the entry before it, which names
        // the same provider: the reader gives nullopt.
        config["login_servers"] = parse("[{\"provider\":\"other\",\"servers\":[\"http://x.test\"]},"
                                        "{\"provider\":\"kestrivio\",\"servers\":[\"ftp://bad\"]},"
                                        "{\"provider\":\"kestrivio\",\"servers\":[\"http://good.test\"]}]");
        QVERIFY(holder.acceptConfig(config, signConfig(config)));
        QCOMPARE(holder.updateHosts(), (QStringList{"cdn.example.test", "a.b.co"}));
        QCOMPARE(holder.playlistRefreshHours(), std::nullopt);
        QCOMPARE(holder.configLoginServers(), std::nullopt);
        QCOMPARE(holder.configClientDns(), std::nullopt);
    }

    void fetchAdoptsSignedDomains() {
        FakeService service;
        SignedConfig holder({service.origin()}, m_signer->key(), QStringLiteral("https://pair.test"));
        ServiceApiClient client({service.origin()}, createHttpClient(FakeService::trust()));
        // The service's own origin has to be in the list. The client's domains are replaced by
        // these, and the second fetch below must still reach the fake service.
        OrderedJson config = configWith(100, QDateTime::currentSecsSinceEpoch() + 3600,
                                        {service.origin(), QStringLiteral("https://b.test")});
        OrderedJson body = {{"config", config}, {"signature", signConfig(config).toStdString()}};
        service.answer("GET", "/api/v1/config", 200, QByteArray::fromStdString(body.dump()));
        bool fetched = false;
        bool dnsApplied = false;
        ConfigFetchHooks hooks;
        hooks.fetched = [&] { fetched = true; };
        // The coroutine reaches dnsApplied through the lambda object, so hooks must live until the
        // fetch has finished. The hook runs even though this configuration has no DNS entry.
        hooks.applyClientDns = [&](std::optional<OrderedJson>) -> QCoro::Task<> {
            dnsApplied = true;
            co_return;
        };
        QVERIFY(await(fetchSignedConfig(&client, &holder, hooks)));
        QVERIFY(fetched && dnsApplied);
        QCOMPARE(client.domains(), (QStringList{service.origin(), "https://b.test"}));

        // A successful reply with valid JSON but no configuration makes the fetch return false.
        // Empty hooks are allowed.
        service.answer("GET", "/api/v1/config", 200, "{\"nothing\":1}");
        QVERIFY(!await(fetchSignedConfig(&client, &holder, {})));
    }
};

KVIO_TEST_MAIN(TestSignedConfig)
#include "test_signed_config.moc"
