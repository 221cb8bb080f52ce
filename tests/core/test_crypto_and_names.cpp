/*
 * Checks the cryptographic helpers and the printed names of enums and errors. Digests are held
 * against fixed results, while encoding and encryption are checked by a round trip and by inputs
 * that must be refused. Refusal shows as an empty optional, not as an exception, so the tests look
 * at has_value() or the optional itself.
 */
#include "core/crypto.h"
#include "core/parental_store.h"
#include "core/printable.h"
#include "core/storage_errors.h"
#include "support/test_env.h"

#include <QRegularExpression>
#include <QSet>

using namespace kvio;

class CryptoAndNamesTest : public QObject {
    Q_OBJECT

private slots:
    void digestsMatchKnownVectors() {
        QCOMPARE(sha256Hex("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // RFC 4231, test case 2
        QCOMPARE(QString::fromLatin1(hmacSha256("Jefe", "what do ya want for nothing?").toHex()),
                 QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    }

    void base64UrlRoundTrips_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("padded");
        QTest::addColumn<QString>("bare");
        QTest::newRow("empty") << QByteArray() << QString() << QString();
        // The byte 0xFB splits into the six-bit values 62 and 48, written as - and w. The standard
        // alphabet would have + in the first place. One byte fills two characters, hence two
        // padding signs.
        QTest::newRow("one byte") << QByteArray("\xfb", 1) << QStringLiteral("-w==") << QStringLiteral("-w");
        QTest::newRow("url alphabet") << QByteArray("\xff\xfe\xfd", 3) << QStringLiteral("__79")
                                      << QStringLiteral("__79");
        QTest::newRow("two bytes") << QByteArray("hi") << QStringLiteral("aGk=") << QStringLiteral("aGk");
    }
    void base64UrlRoundTrips() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, padded);
        QFETCH(QString, bare);
        QCOMPARE(base64UrlEncode(bytes, true), padded);
        QCOMPARE(base64UrlEncode(bytes, false), bare);
        // The decoder has to accept both forms, with and without padding.
        QCOMPARE(base64UrlDecode(padded).value(), bytes);
        QCOMPARE(base64UrlDecode(bare).value(), bytes);
    }

    void base64UrlRejectsOtherAlphabets() {
        // The characters + and / belong to the standard Base64 alphabet and are refused, not
        // translated. A space is refused as well, not skipped.
        QVERIFY(!base64UrlDecode(u"ab+/").has_value());
        QVERIFY(!base64UrlDecode(u"a b").has_value());
    }

    void uuidsAreVersionFourAndDistinct() {
        // The third group must start with the version digit 4 and the fourth with 8, 9, a or b,
        // the variant bits.
        static const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString uuid = generateUuid();
            QVERIFY2(form.match(uuid).hasMatch(), qPrintable(uuid));
            seen.insert(uuid);
        }
        // A set drops duplicates, so a size of 200 means that no value came twice.
        QCOMPARE(seen.size(), 200);
    }

    void aesGcmDetectsWrongKeyAndTampering() {
        const QByteArray key = secureRandomBytes(32);
        const QByteArray sealed = aes256GcmSeal(key, "secret text", "aad");
        QCOMPARE(aes256GcmOpen(key, sealed, "aad").value(), QByteArray("secret text"));
        // Key, additional data and sealed bytes all take part in the authentication, so a change
        // in one of them must give no text at all.
        QVERIFY(!aes256GcmOpen(secureRandomBytes(32), sealed, "aad"));
        QVERIFY(!aes256GcmOpen(key, sealed, "other aad"));
        QByteArray tampered = sealed;
        tampered[14] = char(tampered[14] ^ 1);
        QVERIFY(!aes256GcmOpen(key, tampered, "aad"));
        // Ten bytes are fewer than the 11 of the text alone, so the input must be turned down for
        // its length.
        QVERIFY(!aes256GcmOpen(key, sealed.left(10), "aad"));
        // Sealing the same text twice must give different bytes, which takes a new nonce each
        // time. Repeating a nonce under one key breaks GCM.
        QVERIFY(aes256GcmSeal(key, "same", "aad") != aes256GcmSeal(key, "same", "aad"));
    }

    void constantTimeEqualsComparesWholeInputs() {
        QVERIFY(constantTimeEquals("abcd", "abcd"));
        QVERIFY(!constantTimeEquals("abcd", "abce"));
        // Inputs of different length are unequal even when one is the beginning of the other.
        QVERIFY(!constantTimeEquals("abc", "abcd"));
    }

    void printedNames() {
        QCOMPARE(printable(PinCheck::notSet), QStringLiteral("PinCheck.notSet"));
        QCOMPARE(printable(PinCheck::throttled), QStringLiteral("PinCheck.throttled"));
        QCOMPARE(enumName(PinCheck::wrong), QStringLiteral("wrong"));
        QCOMPARE(enumFromName<PinCheck>(QStringLiteral("ok")), std::optional(PinCheck::ok));
        // The lookup is case-sensitive, and an unknown name gives an empty optional, not a default
        // value.
        QVERIFY(!enumFromName<PinCheck>(QStringLiteral("OK")).has_value());
        QCOMPARE(QString::fromUtf8(KeyValueStoreTimeout(QStringLiteral("delete")).what()),
                 QStringLiteral("KeyValueStoreTimeout(delete)"));
    }
};

KVIO_TEST_MAIN(CryptoAndNamesTest)
#include "test_crypto_and_names.moc"
