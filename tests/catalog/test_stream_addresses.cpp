/*
 * Checks the text of the addresses built from a server address, a user name, a password and a
 * stream id for live, movie, series and timeshift playback. The tests compare complete addresses,
 * so a change in segment order, percent-encoding or extension handling makes them fail.
 */
#include "catalog/stream_addresses.h"
#include "support/test_env.h"

using namespace kvio;

class StreamAddressesTest : public QObject {
    Q_OBJECT

    const XtreamEndpoint line{QStringLiteral("http://tv.example.test:8080"), QStringLiteral("jo hn"),
                              QStringLiteral("p/a#ss:1")};

private slots:
    void credentialsStaySinglePathSegments() {
        QCOMPARE(liveStreamUrl(line, QStringLiteral("42")),
                 QStringLiteral("http://tv.example.test:8080/jo%20hn/p%2Fa%23ss%3A1/42"));
        // The accented letter is encoded as its two UTF-8 bytes, C3 A9, while the characters ' ( )
        // * stay as they are.
        const XtreamEndpoint accented{QStringLiteral("http://h"), QStringLiteral("zoé"), QStringLiteral("it's(1)*")};
        QCOMPARE(liveStreamUrl(accented, QStringLiteral("7")), QStringLiteral("http://h/zo%C3%A9/it's(1)*/7"));
    }

    void extensions_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("given");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "mkv" << true << "http://h/movie/u/p/9.mkv";
        // One leading dot is dropped before the separator is added, so .mkv and mkv both end in
        // 9.mkv. An empty or absent extension leaves no trailing dot.
        QTest::newRow("leading dot") << ".mkv" << true << "http://h/movie/u/p/9.mkv";
        QTest::newRow("empty") << "" << true << "http://h/movie/u/p/9";
        QTest::newRow("none") << "" << false << "http://h/movie/u/p/9";
        QTest::newRow("slash encoded") << "m/kv" << true << "http://h/movie/u/p/9.m%2Fkv";
    }
    void extensions() {
        QFETCH(QString, extension);
        QFETCH(bool, given);
        QFETCH(QString, address);
        const XtreamEndpoint e{QStringLiteral("http://h"), QStringLiteral("u"), QStringLiteral("p")};
        QCOMPARE(movieStreamUrl(e, QStringLiteral("9"), given ? std::optional(extension) : std::nullopt), address);
    }

    void idsCannotChangeTheAddressShape() {
        const XtreamEndpoint e{QStringLiteral("http://h"), QStringLiteral("u"), QStringLiteral("p")};
        QCOMPARE(seriesStreamUrl(e, QStringLiteral("../x?y#z"), QStringLiteral("mp4")),
                 QStringLiteral("http://h/series/u/p/..%2Fx%3Fy%23z.mp4"));
        // A %2F already present in a live id is expected to stay as it is, not to become %252F.
        QCOMPARE(liveStreamUrl(e, QStringLiteral("a%2Fb")), QStringLiteral("http://h/u/p/a%2Fb"));
    }

    void timeshiftAddress() {
        const XtreamEndpoint e{QStringLiteral("http://h"), QStringLiteral("u"), QStringLiteral("p")};
        const QDateTime start(QDate(2025, 1, 9), QTime(7, 5, 33), Qt::UTC);
        // Seconds are dropped, so 07:05:33 becomes 07-05, and 45 comes before the start in the
        // path.
        QCOMPARE(buildTimeshiftUrl(e, QStringLiteral("12"), start, 45),
                 QStringLiteral("http://h/timeshift/u/p/45/2025-01-09:07-05/12.ts"));
    }
};

KVIO_TEST_MAIN(StreamAddressesTest)
#include "test_stream_addresses.moc"
