/*
 * Checks how an update reply is verified and turned into a decision. Most tests build a payload,
 * change one thing in it, sign it with a key made for the run and compare the outcome's result and
 * reason. Signer and fake clock are created once in initTestCase and shared, so the helpers and
 * data functions that use them work only after it has run. Other tests call the parser, the host
 * rule, the architecture names or the query builder directly, without a signature.
 */
#include "update/update_checker.h"
#include "update/update_decision.h"
#include "support/fake_clock.h"
#include "support/fake_update_service.h"
#include "support/test_env.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

// Lets QVariant hold the JSON type, which addColumn and QFETCH need. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(OrderedJson)

namespace {

// The ids the verifier is told to expect. The "device" and "check" rows put other ones in the
// payload to provoke a mismatch.
const QString kDevice = QStringLiteral("dev-1");
const QString kCheck = QStringLiteral("check-1");

} // namespace

class TestUpdateDecision : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSigner> m_signer;
    // Held by pointer so that the clock starts in initTestCase and not when the test object is
    // constructed.
    std::unique_ptr<ScopedFakeClock> m_clock;

    // The first dereference gives the ScopedFakeClock, whose own arrow leads to the clock behind
    // it. The result is in whole seconds since the epoch, the unit in which the rows write
    // expires_at.
    qint64 now() { return (*m_clock)->now().toSecsSinceEpoch(); }

    // Builds a checker from its parts. The configured hosts are handed over as a function, which
    // keeps its own copy of the list because it is called after this method has returned. An empty
    // key is allowed and makes verification end with "no_key".
    UpdateChecker checker(std::optional<ConfigPublicKey> key, QStringList configured = {}) {
        UpdateChecker::Parts parts;
        parts.key = std::move(key);
        parts.builtInHosts = builtInUpdateHosts();
        parts.configuredHosts = [configured] { return configured; };
        return UpdateChecker(std::move(parts));
    }
    // Signs the payload and verifies it in one go with the matching key, so a refusal comes from
    // the payload or from alg and not from the key.
    UpdateCheckOutcome verify(const OrderedJson& payload, const char* alg = "ES256-DER") {
        return checker(m_signer->key()).verifyUpdateReply(signedReply(*m_signer, payload, alg), kCheck, kDevice);
    }

private slots:
    void initTestCase() {
        m_signer = std::make_unique<TestSigner>();
        m_clock = std::make_unique<ScopedFakeClock>();
    }

    // Each row but the last two kinds of exception (the untouched base and the double fault)
    // differs from the good payload in one point, so the reason names the check that caught it. An
    // empty reason means the reply is accepted.
    void envelopeAndChecksInOrder_data() {
        QTest::addColumn<OrderedJson>("payload");
        QTest::addColumn<QString>("alg");
        QTest::addColumn<QString>("reason");
        const OrderedJson base = updatePayload(now());
        auto with = [&base](const char* key, OrderedJson value) {
            OrderedJson copy = base;
            copy[key] = std::move(value);
            return copy;
        };
        QTest::newRow("good") << base << "ES256-DER" << "";
        QTest::newRow("alg without -DER") << base << "ES256" << "unsigned";
        QTest::newRow("type") << with("type", "update_offer") << "ES256-DER" << "wrong_type";
        QTest::newRow("v 2") << with("v", 2) << "ES256-DER" << "wrong_type";
        // The version is compared by value: 1.0 passes as 1, while 2 is refused as a wrong type.
        QTest::newRow("v 1.0 equals 1") << with("v", 1.0) << "ES256-DER" << "";
        QTest::newRow("build") << with("current_code", 19) << "ES256-DER" << "wrong_build";
        QTest::newRow("platform") << with("platform", "windows") << "ES256-DER" << "wrong_target";
        QTest::newRow("package") << with("package_id", "com.other") << "ES256-DER" << "wrong_target";
        QTest::newRow("channel") << with("channel", "msstore") << "ES256-DER" << "wrong_target";
        // Expiry has a tolerance: 299 s past the time still passes and 301 s does not, so the
        // limit lies between the two.
        QTest::newRow("expires 299 s ago") << with("expires_at", now() - 299) << "ES256-DER" << "";
        QTest::newRow("expires 301 s ago") << with("expires_at", now() - 301) << "ES256-DER" << "expired";
        QTest::newRow("expires as a real") << with("expires_at", 1.7e9) << "ES256-DER" << "expired";
        // The helper can only set a key, so this row erases it in a lambda called on the spot. A
        // missing time counts as expired, not as unlimited.
        QTest::newRow("expires missing") << [&] {
            OrderedJson copy = base;
            copy.erase("expires_at");
            return copy;
        }() << "ES256-DER" << "expired";
        QTest::newRow("device") << with("device_id", "dev-2") << "ES256-DER" << "wrong_device";
        QTest::newRow("check") << with("check_id", "check-0") << "ES256-DER" << "wrong_check";
        // The first failing check wins: a wrong type and build report the type.
        OrderedJson both = with("type", "x");
        both["current_code"] = 1;
        QTest::newRow("first wins") << both << "ES256-DER" << "wrong_type";
    }
    // An accepted base payload ends as upToDate because it offers no release. A refused one must
    // come with an empty decision, so that nothing from an unverified payload can be acted on.
    void envelopeAndChecksInOrder() {
        QFETCH(OrderedJson, payload);
        QFETCH(QString, alg);
        QFETCH(QString, reason);
        // The temporary byte array lives until the end of the whole statement, so the pointer
        // stays valid throughout verify.
        const UpdateCheckOutcome outcome = verify(payload, alg.toLatin1().constData());
        if (reason.isEmpty()) {
            QCOMPARE(outcome.result, CheckResult::upToDate);
            QCOMPARE(outcome.reason, std::nullopt);
            QVERIFY(outcome.payload.has_value());
        } else {
            QCOMPARE(outcome.result, CheckResult::unverified);
            QCOMPARE(outcome.reason, reason);
            QVERIFY(outcome.decision.isNone());
        }
    }

    // Starts from a reply that is accepted as available, then alters copies of it, so each failure
    // below is due to that one alteration.
    void signatureCoversTheDecodedPayload() {
        const OrderedJson payload = updatePayload(now(), QStringLiteral("optional"), installerRelease());
        OrderedJson reply = signedReply(*m_signer, payload);
        const UpdateChecker withKey = checker(m_signer->key());
        QCOMPARE(withKey.verifyUpdateReply(reply, kCheck, kDevice).result, CheckResult::available);

        // One byte of the signature flipped.
        OrderedJson flipped = reply;
        std::string signature = flipped["signed"]["signature"].get<std::string>();
        // Picks a letter that differs from the one already there: an 'A' becomes 'B', anything
        // else becomes 'A'. The text therefore changes whatever signature was made.
        signature[10] = signature[10] == 'A' ? 'B' : 'A';
        flipped["signed"]["signature"] = signature;
        QCOMPARE(withKey.verifyUpdateReply(flipped, kCheck, kDevice).reason, QStringLiteral("bad_signature"));
        // A number's kind is part of what was signed: 21 and 21.0 differ.
        OrderedJson kind = reply;
        kind["signed"]["payload"]["release"]["version_code"] = 21.0;
        QCOMPARE(withKey.verifyUpdateReply(kind, kCheck, kDevice).reason, QStringLiteral("bad_signature"));
        // Key order and spacing on the wire do not matter.
        const OrderedJson reparsed = OrderedJson::parse(reply.dump(2));
        QCOMPARE(withKey.verifyUpdateReply(reparsed, kCheck, kDevice).result, CheckResult::available);

        // The reply is the good one in the first two calls: without a key, or without a device id
        // to compare with, it is still refused. A missing id is a mismatch and not a wildcard. The
        // third call passes a bare payload without the "signed" part.
        QCOMPARE(checker(std::nullopt).verifyUpdateReply(reply, kCheck, kDevice).reason, QStringLiteral("no_key"));
        QCOMPARE(withKey.verifyUpdateReply(reply, kCheck, std::nullopt).reason, QStringLiteral("wrong_device"));
        QCOMPARE(withKey.verifyUpdateReply(OrderedJson{{"payload", payload}}, kCheck, kDevice).reason,
                 QStringLiteral("unsigned"));
    }

    // Rows pair a decision with a release that has one defect. The replies are properly signed, so
    // what is tested is the judgement made after verification.
    void blockedReasons_data() {
        QTest::addColumn<QString>("decision");
        QTest::addColumn<OrderedJson>("release");
        QTest::addColumn<QString>("reason");
        const OrderedJson good = installerRelease();
        auto with = [&good](const char* key, OrderedJson value) {
            OrderedJson copy = good;
            // Null means "take the key out", which is how the rows for a missing destination and a
            // missing version code are made. The payload then lacks the key instead of holding a
            // JSON null.
            if (value.is_null()) {
                copy.erase(key);
            } else {
                copy[key] = std::move(value);
            }
            return copy;
        };
        QTest::newRow("accepted") << "optional" << good << "";
        QTest::newRow("no release") << "required" << OrderedJson() << "no_release";
        QTest::newRow("release not an object") << "required" << OrderedJson::array() << "no_release";
        QTest::newRow("unknown method") << "optional" << with("method", "sideload_magic") << "unknown_method";
        QTest::newRow("app store elsewhere") << "required" << with("method", "app_store") << "wrong_platform";
        QTest::newRow("apk") << "optional" << with("method", "apk_download") << "wrong_platform";
        QTest::newRow("http") << "optional" << with("destination_url", "http://dl.kestrivio.app/a.deb") << "not_https";
        QTest::newRow("no destination") << "optional" << with("destination_url", nullptr) << "not_https";
        QTest::newRow("untrusted") << "optional" << with("destination_url", "https://evil.example/a.deb")
                                   << "untrusted_host";
        // A SHA-256 digest takes 64 hex digits, so one digit fewer counts as having no digest.
        QTest::newRow("63 hex digits") << "optional" << with("sha256", std::string(63, 'a')) << "no_digest";
        // The running build is 20 and an offer must be above it: 20 is refused here, while the
        // installer release is accepted. With no version code at all, as in the next row, the
        // comparison does not block the offer.
        QTest::newRow("not newer") << "optional" << with("version_code", 20) << "not_newer";
        QTest::newRow("no version code") << "optional" << with("version_code", nullptr) << "";
        // A store page may come without a digest, which an installer download may not.
        OrderedJson store = with("method", "store_listing");
        store.erase("sha256");
        QTest::newRow("store page without digest") << "optional" << store << "";
    }
    // A blocked outcome keeps its reason but loses the offer: decision and method fall back to
    // none and the destination is empty, so a caller that ignores the result still has nothing to
    // open.
    void blockedReasons() {
        QFETCH(QString, decision);
        QFETCH(OrderedJson, release);
        QFETCH(QString, reason);
        const UpdateCheckOutcome outcome = verify(updatePayload(now(), decision, release));
        if (reason.isEmpty()) {
            QCOMPARE(outcome.result, CheckResult::available);
            QCOMPARE(outcome.decision.decision, decision);
            QVERIFY(outcome.decision.destination.has_value());
        } else {
            QCOMPARE(outcome.result, CheckResult::blocked);
            QCOMPARE(outcome.reason, reason);
            QCOMPARE(outcome.decision.decision, QStringLiteral("none"));
            QCOMPARE(outcome.decision.method, UpdateMethod::none);
            QCOMPARE(outcome.decision.destination, std::nullopt);
        }
    }

    // Calls the parser directly to see how it converts values. The digest comes out in lower case,
    // 21.9 is cut to 21 and not rounded to 22, a null note reads as an empty string and the number
    // 5 as the text "5".
    void readsTheReleaseFields() {
        OrderedJson release = installerRelease();
        release["sha256"] = std::string(64, 'A');
        release["version_code"] = 21.9;
        release["notes"] = {{"en", "x"}, {"de", nullptr}, {"n", 5}};
        const UpdateDecision read = parseUpdateDecision(updatePayload(now(), "optional", release), {"kestrivio.app"}, 20);
        QCOMPARE(read.sha256, QString(64, QLatin1Char('a')));
        QCOMPARE(read.versionCode, 21);
        QCOMPARE(read.notes.value("de"), QString());
        QCOMPARE(read.notes.value("n"), QStringLiteral("5"));
        QCOMPARE(read.snoozeHours, 2);

        // Decision "none" without a release: up to date, no reason.
        const UpdateCheckOutcome none = buildCheckOutcome(updatePayload(now()), "s", {}, 20);
        QCOMPARE(none.result, CheckResult::upToDate);
        QCOMPARE(none.reason, std::nullopt);

        // A field of the wrong JSON kind is a format error and throws, unlike a well-formed but
        // unacceptable release, which is reported as blocked. The text "1024" is not converted to
        // a number.
        OrderedJson wrongKind = installerRelease();
        wrongKind["size_bytes"] = "1024";
        QVERIFY_THROWS_EXCEPTION(UpdateDecisionFormatError,
                                 parseUpdateDecision(updatePayload(now(), "optional", wrongKind), {}, 20));
        OrderedJson payload = updatePayload(now());
        payload["decision"] = 3;
        QVERIFY_THROWS_EXCEPTION(UpdateDecisionFormatError, parseUpdateDecision(payload, {}, 20));
    }

    // Whole numbers from 1 to 720 (30 days) are kept. Outside that range, or as a real or a text,
    // the value is dropped and not clamped or rounded: 721 gives none, not 720.
    void snoozeHours_data() {
        QTest::addColumn<OrderedJson>("hours");
        QTest::addColumn<int>("expected"); // 0: none
        QTest::newRow("0") << OrderedJson(0) << 0;
        QTest::newRow("1") << OrderedJson(1) << 1;
        QTest::newRow("720") << OrderedJson(720) << 720;
        QTest::newRow("721") << OrderedJson(721) << 0;
        QTest::newRow("real") << OrderedJson(2.5) << 0;
        QTest::newRow("text") << OrderedJson("2") << 0;
    }
    void snoozeHours() {
        QFETCH(OrderedJson, hours);
        QFETCH(int, expected);
        OrderedJson release = installerRelease();
        release["snooze_hours"] = hours;
        // The parse itself must succeed in each row: a bad snooze value costs only the snooze, not
        // the update.
        const UpdateDecision read = parseUpdateDecision(updatePayload(now(), "optional", release), {"kestrivio.app"}, 20);
        // Turns the 0 of the table into an empty optional.
        QCOMPARE(read.snoozeHours, expected ? std::optional<int>(expected) : std::nullopt);
    }

    // A host matches a listed name if it is equal to it or ends with a dot and that name.
    // "dl.kestrivio.app" passes, while the glued name has the same ending but no dot before it.
    void trustedHosts_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("listed") << "https://kestrivio.app/a" << true;
        QTest::newRow("sub-domain") << "https://dl.kestrivio.app/a" << true;
        // QUrl lower-cases the host while parsing, so the comparison sees "dl.kestrivio.app".
        QTest::newRow("upper-case url host") << "https://DL.Kestrivio.APP/a" << true;
        QTest::newRow("glued name") << "https://evilkestrivio.app/a" << false;
        QTest::newRow("suffix only") << "https://kestrivio.app.evil.example/a" << false;
        QTest::newRow("ipv4") << "https://127.0.0.1/a" << false;
        QTest::newRow("ipv6") << "https://[::1]/a" << false;
        QTest::newRow("empty host") << "https:///a" << false;
        QTest::newRow("configured") << "https://cdn.example.org/a" << true;
    }
    void trustedHosts() {
        QFETCH(QString, url);
        QFETCH(bool, trusted);
        QStringList hosts = builtInUpdateHosts() + QStringList{"example.org"};
        QCOMPARE(isTrustedUpdateHost(QUrl(url), hosts), trusted);
        // A numeric address is refused even when the list contains exactly that address.
        QVERIFY(!isTrustedUpdateHost(QUrl("https://127.0.0.1/a"), {"127.0.0.1"}));
        // Listed names are compared as they stand: an upper-case one matches nothing.
        QVERIFY(!isTrustedUpdateHost(QUrl("https://dl.kestrivio.app/a"), {"Kestrivio.app"}));
    }

    // A stored decision is checked again from its payload and signature. No check id or device id
    // is passed, so the old check id does no harm, but the signature, the expiry and the host
    // still count. The last argument carries hosts accepted besides the built-in ones, without
    // which this destination is blocked.
    void storedDecisionTrustsItsHost() {
        OrderedJson release = installerRelease(QStringLiteral("https://files.example.com/k.deb"));
        OrderedJson payload = updatePayload(now(), "required", release);
        payload["check_id"] = "old";
        const QString signature = m_signer->signJson(payload);
        const UpdateChecker c = checker(m_signer->key());
        QCOMPARE(c.verifyStoredDecision(payload, signature, {}).reason, QStringLiteral("untrusted_host"));
        const UpdateCheckOutcome restored = c.verifyStoredDecision(payload, signature, {"files.example.com"});
        QCOMPARE(restored.result, CheckResult::available);
        QVERIFY(restored.decision.isRequired());
        payload["expires_at"] = now() - 301;
        // The changed payload is signed anew, otherwise the signature would fail first. No extra
        // host is passed either, yet the reason is "expired": the time is judged before the
        // destination.
        QCOMPARE(c.verifyStoredDecision(payload, m_signer->signJson(payload), {}).reason, QStringLiteral("expired"));
    }

    // Names are trimmed and lower-cased first, then synonyms are merged. A blank name becomes
    // "universal" and an unknown one is sent on in its tidied form, so " RISCV64" gives "riscv64".
    void normalizesArchitecture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sent");
        QTest::newRow("amd64") << "AMD64 " << "x64";
        QTest::newRow("x86_64") << "x86_64" << "x64";
        QTest::newRow("arm64-v8a") << "ARM64-V8A" << "arm64";
        QTest::newRow("aarch64") << "aarch64" << "arm64";
        QTest::newRow("x86") << "x86" << "x86";
        QTest::newRow("empty") << "  " << "universal";
        QTest::newRow("other") << " RISCV64" << "riscv64";
    }
    void normalizesArchitecture() {
        QFETCH(QString, name);
        QFETCH(QString, sent);
        QCOMPARE(normalizeArchitecture(name), sent);
    }

    // Compares the whole path as text, so the order of the parameters is fixed too. The processor
    // passes through the architecture names (amd64 becomes x64), and the check id is
    // percent-encoded: its "&" would otherwise start a new parameter. No key is needed to build
    // the path.
    void queryInOrder() {
        UpdateChecker::Parts parts;
        parts.identity.processor = QStringLiteral("amd64");
        const UpdateChecker c(std::move(parts));
        QCOMPARE(c.checkPath(QStringLiteral("a b&c")),
                 QStringLiteral("/v1/updates/check?platform=linux&form_factor=desktop&device_class=desktop&channel="
                                "sideload&package_id=com.kestri.player&version_code=20&architecture=x64&check_id=a%20b%26c"));
    }
};

// The test class is defined in a .cpp file, so its moc output has to be included after it.
KVIO_TEST_MAIN(TestUpdateDecision)
#include "test_update_decision.moc"
