/*
 * Tests for the staggered connector and for the overrides that feed it addresses. The timing tests
 * pair a fake clock with a dialer settled by hand, so start times, timeouts and cancellation are
 * checked to the millisecond without network traffic. Later tests use loopback servers, a fake
 * network core and a fake origin guard to follow a request from URL through guard check and name
 * lookup to a socket. The last ones cover which override a client gets; the installed override is
 * process-wide state, so those tests clear it again.
 */
#include "net/http_connector.h"
#include "net/http_overrides.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/media_fixtures.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Text that is not an address, such as "", becomes a null QHostAddress that is neither IPv4 nor
// IPv6. Tests use this to feed entries that must be filtered out.
QList<QHostAddress> addresses(const QStringList& texts) {
    QList<QHostAddress> out;
    for (const auto& text : texts) {
        out.append(QHostAddress(text));
    }
    return out;
}

// A dialer whose attempts the test settles by hand; it never touches the network.
struct ScriptedDialer {
    struct Attempt {
        QString address;
        // Clock reading in milliseconds when the dial began; under a fake clock started by the
        // test it counts from 0.
        qint64 at;
        std::weak_ptr<AsyncState<SocketPtr>> result; // the connector owns the attempt
        bool cancelled = false;
    };
    // Shared with the closure made by dialer(), so the test sees attempts recorded after the
    // closure was handed to the connector.
    std::shared_ptr<QList<Attempt>> attempts = std::make_shared<QList<Attempt>>();

    Dialer dialer() {
        auto list = attempts;
        return [list](const QHostAddress& address, quint16) {
            auto result = makeAsyncState<SocketPtr>();
            // Taken before the append, so it equals the position of the new entry. The cancel
            // closure keeps this index rather than a reference, because a later append may
            // reallocate the list.
            const qsizetype index = list->size();
            // Cancelling only records it: a socket may still arrive late.
            ConnectionTask task{result, [list, index] { (*list)[index].cancelled = true; }};
            // Only a weak reference is stored; the strong one leaves in the returned task. The
            // port is ignored.
            list->append({address.toString(), appClock().elapsedMs(), result});
            return task;
        };
    }
    QStringList order() const {
        QStringList out;
        for (const auto& a : *attempts) {
            out << a.address;
        }
        return out;
    }
    // Fails attempt i by hand. The attempt must still be held by the connector, otherwise lock()
    // yields null and is dereferenced.
    void refuse(int i, const QString& text) {
        (*attempts)[i].result.lock()->setError(std::make_exception_ptr(SocketError(text)));
    }
    // Completes attempt i with a socket that was never really connected. Ownership goes into the
    // SocketPtr; the returned QPointer only watches and turns null once the socket is destroyed.
    // As with refuse(), the attempt must still be held.
    QPointer<QTcpSocket> connect(int i) {
        auto* socket = new QTcpSocket;
        QPointer<QTcpSocket> watch(socket);
        (*attempts)[i].result.lock()->setValue(adoptSocket(socket));
        return watch;
    }
};

QCoro::Task<SocketPtr> asTask(ConnectionTask task) {
    co_return co_await task;
}

// Port 0 lets the system pick a free port, so a failed listen points at the address and not at a
// port clash. The probe closes on return.
bool hasIpv6Loopback() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

// Qt Test runs each private slot as a test of its own, except that interleaving_data() supplies
// the rows for interleaving().
class TestHttpConnector : public QObject {
    Q_OBJECT

private slots:
    void interleaving_data() {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("example") << QStringList{"10.1.1.1", "10.1.1.2", "2001:db8::1"}
                                 << QStringList{"10.1.1.1", "2001:db8::1", "10.1.1.2"};
        // IPv4 leads even when the input starts with IPv6; once it runs out, the remaining IPv6
        // addresses follow in their given order.
        QTest::newRow("v6 first") << QStringList{"2001:db8::1", "2001:db8::2", "10.1.1.1"}
                                  << QStringList{"10.1.1.1", "2001:db8::1", "2001:db8::2"};
        // Order within a family is kept as given, not sorted.
        QTest::newRow("v4 only") << QStringList{"10.1.1.2", "10.1.1.1"} << QStringList{"10.1.1.2", "10.1.1.1"};
        QTest::newRow("other family dropped") << QStringList{"", "10.1.1.1"} << QStringList{"10.1.1.1"};
    }
    void interleaving() {
        QFETCH(QStringList, given);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const auto& a : interleaveAddresses(addresses(given))) {
            got << a.toString();
        }
        QCOMPARE(got, expected);
    }

    void dialsInInterleavedOrderEvery300ms() {
        // The fake clock has to exist before the connector starts, since both the stagger timers
        // and the recorded start times are measured against it.
        ScopedFakeClock clock;
        ScriptedDialer dialer;
        // The task is passed as a parameter, not captured: a coroutine copies its parameters into
        // its frame, while captures would die with this temporary closure at the end of the
        // statement.
        auto out = startTask([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(connectStaggered(addresses({"10.1.1.1", "10.1.1.2", "2001:db8::1"}), 443, dialer.dialer())));
        QCOMPARE(dialer.order(), QStringList{"10.1.1.1"});
        // 299 ms must start nothing and one more must start the second dial, which pins the delay
        // to exactly 300 ms.
        clock->advance(Millis(299));
        QCOMPARE(dialer.attempts->size(), 1);
        clock->advance(Millis(1));
        QCOMPARE(dialer.order(), (QStringList{"10.1.1.1", "2001:db8::1"}));
        QCOMPARE(dialer.attempts->at(1).at, 300);
        clock->advance(Millis(300));
        QCOMPARE(dialer.order(), (QStringList{"10.1.1.1", "2001:db8::1", "10.1.1.2"}));
        // The second connects: the others are cancelled, the first is not asked again.
        auto socket = dialer.connect(1);
        flushEvents();
        QVERIFY(out->done);
        QVERIFY(out->error.isEmpty());
        QVERIFY(dialer.attempts->at(0).cancelled);
        QVERIFY(dialer.attempts->at(2).cancelled);
        QVERIFY(!dialer.attempts->at(1).cancelled);
    }

    void immediateRefusalStartsNextAtOnce() {
        ScopedFakeClock clock;
        ScriptedDialer dialer;
        auto out = startTask([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(connectStaggered(addresses({"10.1.1.1", "10.1.1.2"}), 80, dialer.dialer())));
        // The clock is never advanced here, so the second attempt's start time of 0 shows that a
        // failure skips the 300 ms wait.
        dialer.refuse(0, "refused one");
        flushEvents();
        QCOMPARE(dialer.attempts->size(), 2);
        QCOMPARE(dialer.attempts->at(1).at, 0);
        dialer.refuse(1, "refused two");
        flushEvents();
        QVERIFY(out->done);
        // All failed: the last failure is reported.
        QCOMPARE(out->error, QStringLiteral("refused two"));
    }

    void attemptGivesUpAfterSixSeconds() {
        ScopedFakeClock clock;
        ScriptedDialer dialer;
        auto out = startTask([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(connectStaggered(addresses({"10.1.1.1"}), 80, dialer.dialer())));
        // 5999 + 1 ms brackets the limit. With a single address there is nothing to fall back to,
        // so the attempt's timeout becomes the overall result.
        clock->advance(Millis(5999));
        QVERIFY(!out->done);
        clock->advance(Millis(1));
        QVERIFY(out->done);
        QCOMPARE(out->at, 6000);
        QVERIFY(out->error.contains("timed out"));
        QVERIFY(dialer.attempts->at(0).cancelled);
    }

    void cancelStopsEveryAttempt() {
        ScopedFakeClock clock;
        ScriptedDialer dialer;
        // Kept as a plain task instead of being started in a coroutine, because the test needs the
        // handle to call cancel().
        ConnectionTask task = connectStaggered(addresses({"10.1.1.1", "2001:db8::1", "10.1.1.2"}), 80, dialer.dialer());
        clock->advance(Millis(300));
        QCOMPARE(dialer.attempts->size(), 2);
        task.cancel();
        QVERIFY(dialer.attempts->at(0).cancelled);
        QVERIFY(dialer.attempts->at(1).cancelled);
        // The third dial would be due at 600 ms; this moves the clock to 1300 ms, well past it.
        clock->advance(Millis(1000));
        QCOMPARE(dialer.attempts->size(), 2); // no third attempt after cancel
        // Nothing keeps an attempt open that could still hand over a socket.
        QVERIFY(dialer.attempts->at(0).result.expired());
        QVERIFY(dialer.attempts->at(1).result.expired());
        // Awaiting a cancelled task ends with an error instead of hanging.
        QVERIFY(failureOf(asTask(task)).contains("cancelled"));
    }

    void lateSocketIsDestroyed() {
        ScopedFakeClock clock;
        ScriptedDialer dialer;
        auto out = startTask([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(connectStaggered(addresses({"10.1.1.1", "10.1.1.2"}), 80, dialer.dialer())));
        clock->advance(Millis(300));
        // Both arrive in the same turn: the first to be seen wins.
        auto winner = dialer.connect(1);
        auto late = dialer.connect(0);
        // Both results are set before events run, so the connector meets two finished attempts at
        // once. It must hand over one socket and destroy the other, which the null QPointer
        // proves.
        flushEvents();
        QVERIFY(out->done);
        QCOMPARE(out->value->get(), winner.data());
        QVERIFY(late.isNull());
    }

    void emptyListFails() {
        // Both entries are null addresses and get dropped, so this fails with the fixed text just
        // as an empty list would. No scripted dialer is needed since nothing is dialed.
        QCOMPARE(failureOf([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
                     co_return co_await t;
                 }(connectStaggered(addresses({"", ""}), 80))),
                 kNoAddressText);
    }

    // Real sockets: 127.0.0.2 refuses when only 127.0.0.1 listens.
    void realLoopbackRefusedThenConnected() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        SocketPtr socket = await([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(connectStaggered(addresses({"127.0.0.2", "127.0.0.1"}), server.serverPort())));
        QCOMPARE(socket->peerAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }

    void realLoopbackAllRefused() {
        const quint16 port = refusedLoopbackPort();
        const QString error = failureOf([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(connectStaggered(addresses({"127.0.0.2", "127.0.0.3"}), port)));
        // When all attempts fail the last failure is reported, so the text must name the second
        // address.
        QVERIFY2(error.contains("127.0.0.3"), qPrintable(error));
    }

    void realIpv6Loopback() {
        if (!hasIpv6Loopback()) {
            QSKIP("this machine has no IPv6 loopback");
        }
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHostIPv6, 0));
        SocketPtr socket = await([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(connectStaggered(addresses({"::1"}), server.serverPort())));
        // Only ::1: another test may listen on 127.0.0.1 with the same port number.
        QCOMPARE(socket->peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
    }

    // Through the app's override: names come from the network core.
    void requestResolvedByNetworkCore() {
        ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply{httpResponse(200, "core")}; });
        QVERIFY(server.listen());
        FakeNetworkCore core;
        core.table.insert("media.test", addresses({"127.0.0.1"}));
        HttpClient client = createHttpClient(std::nullopt, std::make_shared<NetworkHttpOverrides>(&core, nullptr));
        QVERIFY(client.hasConnectionFactory());
        const HttpResponse response = await(client.get(QUrl(server.url("/x", "media.test"))));
        QCOMPARE(response.body, QByteArray("core"));
        QCOMPARE(core.lookups, QStringList{"media.test"});
        // The Host header keeps the name and port from the URL, although the socket was dialed to
        // the looked-up 127.0.0.1.
        QCOMPARE(server.requests().at(0).headers.valueOr("Host"),
                 QByteArray("media.test:") + QByteArray::number(server.port()));
    }

    void lookupErrorPassesUnchanged() {
        FakeNetworkCore core;
        // The overrides object is a temporary that is gone after this statement, so the factory
        // has to work without it. The core is passed by pointer and must outlive the client.
        HttpClient client(
            HttpClientOptions{.connectionFactory = NetworkHttpOverrides(&core, nullptr).connectionFactory({})});
        try {
            await(client.get(QUrl("http://missing.test/")));
            QFAIL("no error");
        } catch (const HostLookupError& e) {
            // The lookup failure must reach the caller with its own type and kind, not wrapped in
            // a general connection error.
            QCOMPARE(e.kind(), QStringLiteral("no_such_name"));
            QVERIFY(e.message().toLower().contains("host lookup"));
        }
    }

    void systemModeConnectsByNameUnlessGuarded() {
        ScriptedHttpServer server([](const ReceivedRequest&) { return ScriptedReply{httpResponse(200, "ok")}; });
        QVERIFY(server.listen());
        FakeNetworkCore core;
        core.mode = DnsMode::system;
        FakeOriginGuard guard;
        NetworkHttpOverrides overrides(&core, &guard);
        HttpClient client(HttpClientOptions{.connectionFactory = overrides.connectionFactory({})});
        // A literal is connected by the platform without asking the core.
        QCOMPARE(await(client.get(QUrl(server.url("/")))).status, 200);
        QVERIFY(core.lookups.isEmpty());

        // A guarded name is resolved by the core (and checked) even in system mode.
        guard.guardedHosts.insert("guarded.test");
        guard.allowLoopback = true;
        core.table.insert("guarded.test", addresses({"127.0.0.1"}));
        QCOMPARE(await(client.get(QUrl(server.url("/", "guarded.test")))).status, 200);
        QCOMPARE(core.lookups, QStringList{"guarded.test"});
    }

    void guardedPrivateOriginRefusedThenRefusedWithoutLookup() {
        FakeNetworkCore core;
        core.table.insert("cam.test", addresses({"192.168.1.10"}));
        FakeOriginGuard guard;
        guard.guardedHosts.insert("cam.test");
        auto factory = NetworkHttpOverrides(&core, &guard).connectionFactory({});
        // Makes a fresh connection task per call, without a proxy, so the same origin can be tried
        // twice against one guard.
        auto connect = [&] {
            return [](ConnectionTask t) -> QCoro::Task<SocketPtr> {
                co_return co_await t;
            }(factory(QUrl("http://cam.test:8080/live"), std::nullopt, std::nullopt));
        };
        QCOMPARE(failureOf(connect()), kOriginRefusedText);
        QCOMPARE(core.lookups.size(), 1);
        QVERIFY(guard.refused.contains("http://cam.test:8080"));
        QCOMPARE(failureOf(connect()), kOriginRefusedText);
        QCOMPARE(core.lookups.size(), 1);
    }

    void httpsThroughProxyDialsProxyWithoutTls() {
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
        FakeNetworkCore core;
        core.table.insert("proxy.test", addresses({"127.0.0.1"}));
        auto factory = NetworkHttpOverrides(&core, nullptr).connectionFactory({});
        SocketPtr socket = await([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
            co_return co_await t;
        }(factory(QUrl("https://origin.test/a"), QStringLiteral("proxy.test"), proxy.serverPort())));
        // Only the proxy's name is looked up; origin.test is left for the proxy to resolve.
        QCOMPARE(core.lookups, QStringList{"proxy.test"});
        QCOMPARE(socket->peerPort(), proxy.serverPort());
        auto* ssl = qobject_cast<QSslSocket*>(socket.get());
        // The socket may be a plain one or an SSL one that has not started encryption. The CONNECT
        // request to the proxy has to go out in the clear before TLS with the origin can begin.
        QVERIFY(!ssl || !ssl->isEncrypted());
        // The event loop may already have accepted the connection while the task was awaited; the
        // wait can then time out, and the pending queue is what shows it.
        QVERIFY(proxy.waitForNewConnection(1000) || proxy.hasPendingConnections());
    }

    void guardedOriginThroughProxyIsChecked() {
        FakeNetworkCore core;
        FakeOriginGuard guard;
        guard.guardedHosts.insert("cam.test");
        // A verdict of unresolved must count as a refusal, just like a forbidden address.
        guard.checkAnswer = OriginVerdict::unresolved;
        auto factory = NetworkHttpOverrides(&core, &guard).connectionFactory({});
        QCOMPARE(failureOf([](ConnectionTask t) -> QCoro::Task<SocketPtr> {
                     co_return co_await t;
                 }(factory(QUrl("https://cam.test/x"), QStringLiteral("127.0.0.1"), 9))),
                 kOriginRefusedText);
        // The check names the origin, not the proxy, with port 443 filled in from the https
        // scheme.
        QCOMPARE(guard.checks, QStringList{"https://cam.test:443 connect"});
        QVERIFY(core.lookups.isEmpty());
    }

    void overridesChooseTheFactory() {
        FakeNetworkCore core;
        installHttpOverrides(nullptr);
        QVERIFY(!createHttpClient().hasConnectionFactory());
        installHttpOverrides(std::make_shared<NetworkHttpOverrides>(&core, nullptr));
        QVERIFY(createHttpClient().hasConnectionFactory());
        // An override passed explicitly wins over the installed one and leaves it in place, as the
        // next check confirms.
        QVERIFY(!createHttpClient(std::nullopt, neutralHttpOverrides()).hasConnectionFactory());
        QVERIFY(createHttpClient().hasConnectionFactory());
        // The installed override points at the local core, so it must be removed before core goes
        // out of scope.
        installHttpOverrides(nullptr);
    }

    // A client keeps the override it was made with; code that runs on the
    // thread while a coroutine waits gets the process's own.
    void aClientsOverrideDoesNotFollowTheThread() {
        FakeNetworkCore core;
        installHttpOverrides(std::make_shared<NetworkHttpOverrides>(&core, nullptr));
        bool othersGetTheProcessOverride = false;
        // This coroutine lambda may capture by reference because the closure is a named local that
        // outlives the await below.
        auto waiting = [&]() -> QCoro::Task<bool> {
            HttpClient neutral = createHttpClient(std::nullopt, neutralHttpOverrides());
            // The zero timer fires once the coroutine is suspended on its 10 ms timer, while the
            // neutral client is still alive. A client created at that moment must get the
            // installed override.
            QTimer::singleShot(0, [&] { othersGetTheProcessOverride = createHttpClient().hasConnectionFactory(); });
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(10);
            co_await qCoro(timer).waitForTimeout();
            co_return !neutral.hasConnectionFactory();
        };
        QVERIFY(await(waiting()));
        QVERIFY(othersGetTheProcessOverride);
        installHttpOverrides(nullptr);
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it;
// otherwise the meta-object code is missing at link time.
KVIO_TEST_MAIN(TestHttpConnector)
#include "test_http_connector.moc"
