/*
 * Covers moving stream addresses between the servers of one line: finding what follows an origin,
 * swapping that origin for another, adopting addresses on foreign hosts, and picking the next
 * server after a failure. The first three work on text alone and are checked by input and result.
 * The last depends on the process-wide OriginHealthRegistry, so its test resets the registry and
 * runs on a fake clock, and the order of its recorded failures matters.
 */
#include "core/origin_text.h"
#include "lines/stream_rebasing.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

using namespace kvio;
using namespace kvio::test;

class StreamRebasingTest : public QObject {
    Q_OBJECT

private slots:
    void originsAndPrefixes_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("rest"); // "<none>" when it does not lie on the origin
        QTest::newRow("plain") << "http://a.test/movie/u/p/1.mkv"
                               << "http://a.test"
                               << "/movie/u/p/1.mkv";
        // Host case, a trailing dot and the explicit default port 80 do not make a different
        // origin, and the rest is returned as written.
        QTest::newRow("case, dot and default port") << "http://A.Test.:80/u/p/1"
                                                    << "HTTP://a.test/"
                                                    << "/u/p/1";
        QTest::newRow("prefix then slash") << "http://a.test/iptv/u/p/1"
                                           << "http://a.test/iptv"
                                           << "/u/p/1";
        // A prefix may end at a query as well as at a slash; the origin's own trailing slash is
        // ignored.
        QTest::newRow("prefix then query") << "http://a.test/iptv?x=1"
                                           << "http://a.test/iptv/"
                                           << "?x=1";
        QTest::newRow("prefix at end") << "http://a.test/iptv"
                                       << "http://a.test/iptv"
                                       << "";
        // "/iptv" is a textual prefix of "/iptv2" but stops in the middle of a segment, so it does
        // not count.
        QTest::newRow("prefix runs on") << "http://a.test/iptv2/u"
                                        << "http://a.test/iptv"
                                        << "<none>";
        // No port means 80 for http, which differs from 8080.
        QTest::newRow("other port") << "http://a.test:8080/u"
                                    << "http://a.test"
                                    << "<none>";
        QTest::newRow("other host") << "http://b.test/u"
                                    << "http://a.test"
                                    << "<none>";
    }
    void originsAndPrefixes() {
        QFETCH(QString, address);
        QFETCH(QString, origin);
        QFETCH(QString, rest);
        // The path start is dereferenced unchecked, so every row needs an address for which
        // pathStartOfUrl finds one.
        const auto got = pathAfterOrigin(address, *pathStartOfUrl(address), origin);
        QCOMPARE(got.value_or(QStringLiteral("<none>")), rest);
    }

    void rebaseAndIndex() {
        const QStringList origins{QStringLiteral("http://x.test"), QStringLiteral("http://a.test/")};
        const QString address = QStringLiteral("http://a.test/live/u/p/5.ts");
        // Index 1 is found although that origin is written with a trailing slash.
        QCOMPARE(originIndexOfUrl(address, origins), 1);
        QCOMPARE(originIndexOfUrl(QStringLiteral("no scheme"), origins), -1);
        // The new origin's trailing slash is dropped, otherwise the result would contain
        // "8443//live".
        QCOMPARE(rebaseStreamUrl(address, origins[1], QStringLiteral("https://b.test:8443/")),
                 QStringLiteral("https://b.test:8443/live/u/p/5.ts"));
        // The address does not lie on origins[0], and that is an error, not a reason to return it
        // unchanged.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, rebaseStreamUrl(address, origins[0], origins[1]));
    }

    void foreignAddressesWithOurCredentials() {
        const QStringList candidates{QStringLiteral("http://line.test/"), QStringLiteral("http://backup.test")};
        // Given in plain form but matched in encoded form: "bob smith" as bob%20smith and "p/w" as
        // p%2Fw.
        const std::optional<QString> user = QStringLiteral("bob smith"), pass = QStringLiteral("p/w");
        // Our user name and password in the path mark the address as ours, so the foreign host
        // gives way to the first candidate.
        QCOMPARE(adoptForeignStreamUrl(QStringLiteral("http://cdn.test/movie/bob%20smith/p%2Fw/9.mp4"), candidates,
                                       user, pass),
                 QStringLiteral("http://line.test/movie/bob%20smith/p%2Fw/9.mp4"));
        // The leading segment such as "movie" is optional.
        QCOMPARE(adoptForeignStreamUrl(QStringLiteral("http://cdn.test/bob%20smith/p%2Fw/9"), candidates, user, pass),
                 QStringLiteral("http://line.test/bob%20smith/p%2Fw/9"));
        // Another user name means another account: the address stays on its own host.
        QCOMPARE(adoptForeignStreamUrl(QStringLiteral("http://cdn.test/movie/ann/p%2Fw/9.mp4"), candidates, user, pass),
                 QStringLiteral("http://cdn.test/movie/ann/p%2Fw/9.mp4"));
        // The leading segment is matched by case, so "Movie" is not recognised and the address is
        // left alone.
        QCOMPARE(
            adoptForeignStreamUrl(QStringLiteral("http://cdn.test/Movie/bob%20smith/p%2Fw/9"), candidates, user, pass),
            QStringLiteral("http://cdn.test/Movie/bob%20smith/p%2Fw/9"));
    }

    void nextOriginSkipsCoolingServers() {
        // Cooling down is a matter of time, so the clock is held under the test's control.
        ScopedFakeClock clock;
        auto& registry = OriginHealthRegistry::instance();
        // The registry is a single shared instance, and failures recorded earlier would change
        // which server is chosen.
        registry.resetForTests();
        const auto key = lineOriginKeyFor(QStringLiteral("http://a.test"), QStringLiteral("u"));
        const QStringList origins{QStringLiteral("http://a.test"), QStringLiteral("http://b.test")};
        const OriginOutcome failure{AttemptKind::transport, QStringLiteral("connect"), std::nullopt};
        // The failure at index 0 moves the line to index 1, and the check below shows that the
        // choice is remembered in the registry too.
        QCOMPARE(switchToNextOrigin(registry, key, origins, origins[0], failure), std::optional<int>(1));
        QCOMPARE(*registry.healthSet(key.lineKey)->selectedOriginId, originId(origins[1]));
        // Two failures in a row put the second server into cooling, which leaves nowhere to go.
        registry.recordOriginOutcome(key, origins[1], failure);
        registry.recordOriginOutcome(key, origins[1], failure); // b cools down
        QCOMPARE(switchToNextOrigin(registry, key, origins, origins[0], failure), std::nullopt);
        // A current server that is not in the list gives no next one either.
        QCOMPARE(switchToNextOrigin(registry, key, origins, QStringLiteral("http://unknown.test"), failure),
                 std::nullopt);
        flushEvents();
    }
};

KVIO_TEST_MAIN(StreamRebasingTest)
#include "test_stream_rebasing.moc"
