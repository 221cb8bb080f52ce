/*
 * Checks which request targets parseHttpTarget and parseConnectTarget accept and which port they
 * read from them.
 */
#include "net/proxy_request_head.h"
#include "support/test_env.h"

using namespace kvio;

class ProxyRequestHeadTest : public QObject {
    Q_OBJECT

private slots:
    // Found by fuzzing: an absolute URL with port 0 was taken as a target.
    void targets_data() {
        QTest::addColumn<bool>("connect");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("port"); // 0: refused
        QTest::newRow("absolute url") << false << "http://origin.test:8080/live/a?b=1" << 8080;
        QTest::newRow("default port") << false << "http://origin.test/x" << 80;
        // The port is a number in the text but not a usable one, so the whole target must be
        // refused.
        QTest::newRow("port zero") << false << "http://h808ots:0/aUb=!" << 0;
        QTest::newRow("https refused") << false << "https://origin.test/x" << 0;
        QTest::newRow("connect") << true << "origin.test:8443" << 8443;
        QTest::newRow("connect port zero") << true << "origin.test:0" << 0;
    }
    void targets() {
        QFETCH(bool, connect);
        QFETCH(QString, target);
        QFETCH(int, port);
        // The two forms differ: CONNECT names a bare host and port, other requests carry an
        // absolute URL.
        const auto parsed = connect ? parseConnectTarget(target) : parseHttpTarget(target);
        QCOMPARE(parsed ? parsed->port : 0, port);
    }
};

KVIO_TEST_MAIN(ProxyRequestHeadTest)
#include "test_proxy_request_head.moc"
