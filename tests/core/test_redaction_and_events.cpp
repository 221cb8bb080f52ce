#include "core/detached.h"
#include "core/event_logger.h"
#include "core/origin_text.h"
#include "core/redactor.h"
#include "core/storage_errors.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

using namespace kvio;
using namespace kvio::test;

class RedactionAndEventsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        clearRedactionSecrets();
        resetEventLoggerForTests();
    }

    void patternsMaskCredentials_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::newRow("query values") << "GET /player_api.php?username=bob&Password=s3cr%20t&action=x TOKEN=abc\"z"
                                      << "GET /player_api.php?username=***&Password=***&action=x TOKEN=***\"z";
        QTest::newRow("json values") << "{\"password\":\"hunter2\",\"Username\": \"bob\",\"ok\":1}"
                                     << "{\"password\":\"***\",\"Username\": \"***\",\"ok\":1}";
        QTest::newRow("secret header") << "X-Device-Secret: abcd1234, next"
                                       << "X-Device-Secret: ***, next";
        QTest::newRow("stream path") << "http://h:80/movie/bob/pw/12.mkv failed"
                                     << "http://h:80/movie/***/***/12.mkv failed";
        QTest::newRow("capitalised kind untouched") << "http://h/Live/bob/pw/1.ts"
                                                    << "http://h/Live/bob/pw/1.ts";
        QTest::newRow("bearer header") << "authorization: Bearer eyJ.abc-def, next"
                                       << "authorization: Bearer ***, next";
        QTest::newRow("bearer in JSON") << "{\"Authorization\": \"Bearer eyJ.abc-def\", \"x\": 1}"
                                        << "{\"Authorization\": \"Bearer ***\", \"x\": 1}";
        QTest::newRow("bearer in single quotes") << "{'authorization':'Bearer tok_123'}"
                                                 << "{'authorization':'Bearer ***'}";
        QTest::newRow("user info in address") << "GET http://bob:s3cret@h.test:8080/x"
                                              << "GET http://***:***@h.test:8080/x";
    }
    void patternsMaskCredentials() {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QCOMPARE(redactSecrets(text), masked);
    }

    void knownSecretsLongestFirst() {
        registerKnownSecret(QStringLiteral("abc"));
        registerKnownSecret(QStringLiteral(" abcdef "));
        registerKnownSecret(QStringLiteral("xy"));
        registerKnownSecret(std::nullopt);
        registerKnownSecret(QStringLiteral("p@ss word"));
        QCOMPARE(redactSecrets(QStringLiteral("http://h/u/p%40ss%20word/7")), QStringLiteral("http://h/u/***/7"));
        QCOMPARE(redactSecrets(QStringLiteral("http://h/bob/abcdefgh/1 and xy abc")),
                 QStringLiteral("http://h/bob/***gh/1 and xy ***"));
        clearRedactionSecrets();
        QCOMPARE(redactSecrets(QStringLiteral("abcdef")), QStringLiteral("abcdef"));
    }

    void uncaughtLinesAreMasked() {
        registerKnownSecret(QStringLiteral("pa55word"));
        QString seen;
        setUncaughtFilter([&](const QString& t) { return seen = t; });
        reportUncaught(std::make_exception_ptr(std::runtime_error("open http://h/u/pa55word/1 failed")));
        setUncaughtFilter({});
        QCOMPARE(seen, QStringLiteral("open http://h/u/***/1 failed"));
    }

    // A disk that refused a write is said as what it is, not as a fault of the program.
    void uncaughtLinesNameStorageFailures_data() {
        QTest::addColumn<bool>("storage");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("full disk") << true << QByteArray("Storage: cannot write x.part: No space left on device\n");
        QTest::newRow("other") << false << QByteArray("Uncaught: cannot write x.part: No space left on device\n");
    }
    void uncaughtLinesNameStorageFailures() {
        QFETCH(bool, storage);
        QFETCH(QByteArray, line);
        const QString text = QStringLiteral("cannot write x.part: No space left on device");
        QTemporaryFile capture;
        QVERIFY(capture.open());
        std::fflush(stderr);
        const int saved = ::dup(2);
        ::dup2(capture.handle(), 2);
        reportUncaught(storage ? std::make_exception_ptr(StorageFullError(text))
                               : std::make_exception_ptr(std::runtime_error(text.toStdString())));
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        capture.seek(0);
        QCOMPARE(capture.readAll(), line);
    }

    void attributesAreReduced() {
        EventAttributes attributes{{"attempt", 3},
                                   {"ok", true},
                                   {"ratio", 0.123456},
                                   {"kind", QStringLiteral("timeout")},
                                   {"state", EventEnum{QStringLiteral("tooMany")}},
                                   {"server_url", QStringLiteral("x")},
                                   {"where", QStringLiteral("tv.example.com")},
                                   {"at", QStringLiteral("10.0.0.1")},
                                   {"id", QStringLiteral("0123456789abcdef0123")},
                                   {"Bad", 1},
                                   {"nan", std::nan("")},
                                   {"free", QStringLiteral("Some Text")}};
        const EventData data = sanitizeEventAttributes(attributes);
        EventData expected{{"attempt", 3},      {"ok", true},          {"ratio", 0.123},
                           {"kind", "timeout"}, {"state", "too_many"}, {"rejected", 7}};
        QCOMPARE(data, expected);
        QVERIFY(isSensitiveValue(QStringLiteral("aa-bb-cc-dd-ee-ff")));
        QVERIFY(isSensitiveValue(QStringLiteral("host:8080")));
        QVERIFY(!isSensitiveValue(QStringLiteral("http_503")));
    }

    void rateLimitsAndBuffering() {
        ScopedFakeClock clock;
        for (int i = 0; i < 25; ++i) {
            logEvent(QStringLiteral("player"), QStringLiteral("early_%1").arg(i));
        }
        logEvent(QStringLiteral("nosuch"), QStringLiteral("x"));
        logEvent(QStringLiteral("player"), QStringLiteral("Bad-Name"));
        QList<QPair<QString, EventData>> seen;
        installEventSink([&](const QString& c, const QString& n, const EventData& d) {
            seen.push_back({c + QLatin1Char('.') + n, d});
            if (n == QLatin1String("boom")) {
                throw std::runtime_error("sink failed");
            }
        });
        QCOMPARE(seen.size(), 20); // the buffer keeps 20

        seen.clear();
        clock->advance(Millis(60000));
        for (int i = 0; i < 8; ++i) {
            logEvent(QStringLiteral("ui"), QStringLiteral("tap"));
        }
        logEvent(QStringLiteral("ui"), QStringLiteral("boom"));
        QCOMPARE(seen.size(), 6);
        clock->advance(Millis(60000));
        logEvent(QStringLiteral("ui"), QStringLiteral("tap"));
        QCOMPARE(seen.last().second, (EventData{{"suppressed", 3}}));

        // All events together: 30 per window.
        seen.clear();
        clock->advance(Millis(60000));
        for (int i = 0; i < 40; ++i) {
            logEvent(QStringLiteral("focus"), QStringLiteral("move_%1").arg(i));
        }
        QCOMPARE(seen.size(), 30);
    }

    void originTexts_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("default port and slash") << "HTTP://TV.Example.com:80/"
                                                << "http://tv.example.com"
                                                << "http://tv.example.com";
        QTest::newRow("other port kept") << "https://h.test:8443"
                                         << "https://h.test:8443"
                                         << "https://h.test:8443";
        QTest::newRow("path refused") << "http://h.test/x"
                                      << ""
                                      << "http://h.test/x";
        QTest::newRow("user info refused") << "http://u:p@h.test"
                                           << ""
                                           << "http://h.test";
        QTest::newRow("player api stripped") << "http://h.test:80/player_api.php"
                                             << "http://h.test"
                                             << "http://h.test";
        QTest::newRow("ipv6") << "http://[2001:db8::1]:8080"
                              << "http://[2001:db8::1]:8080"
                              << "http://[2001:db8::1]:8080";
        QTest::newRow("not a url") << "Just Text"
                                   << ""
                                   << "just text";
    }
    void originTexts() {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QFETCH(QString, canonical);
        QCOMPARE(normalizeOrigin(stripPlayerApiPath(input)).value_or(QString()), normalized);
        QCOMPARE(canonicalOriginKey(input), canonical);
    }

    void loginServersAndPaths() {
        QCOMPARE(normalizeLoginServer(QStringLiteral("https://Login.Test:8443/")),
                 std::optional<QString>("https://login.test:8443"));
        QVERIFY(!normalizeLoginServer(QStringLiteral("ftp://login.test")).has_value());
        QVERIFY(!normalizeLoginServer(QStringLiteral("https://login.test/a")).has_value());
        QCOMPARE(pathStartOfUrl(QStringLiteral("http://h:1/live/x")), std::optional<qsizetype>(10));
        QCOMPARE(pathStartOfUrl(QStringLiteral("http://h?q")), std::optional<qsizetype>(8));
        QCOMPARE(pathStartOfUrl(QStringLiteral("http://h")), std::optional<qsizetype>(8));
        QVERIFY(!pathStartOfUrl(QStringLiteral("://h")).has_value());
        QCOMPARE(hostOfUrl(QStringLiteral(" HTTP://Line.Test:8080/x ")), QStringLiteral("line.test"));
        QCOMPARE(hostOfUrl(QStringLiteral("Plain")), QStringLiteral("plain"));
        QCOMPARE(newNonce().size(), 24);
        QVERIFY(newNonce() != newNonce());
    }
};

KVIO_TEST_MAIN(RedactionAndEventsTest)
#include "test_redaction_and_events.moc"
