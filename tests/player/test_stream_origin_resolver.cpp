/*
 * Drives the resolver singleton with a playback line whose servers are listed in order, then
 * checks which server the returned stream address names. A test makes its line active through
 * ScopedActiveLine, passes an address in, and compares the result of a rebase, an awaited resolve
 * or an explicit switch. Switching tests also look at the shared health registry and at events
 * captured by a sink that is installed anew before each test. Tests with an OriginGuard feed name
 * lookups from a fake network table, so a server can be unresolvable or private without real
 * traffic.
 */
#include "core/event_logger.h"
#include "lines/line_session.h"
#include "net/origin_guard.h"
#include "player/session_playback_line.h"
#include "player/stream_origin_resolver.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/fake_playback_line.h"
#include "support/fake_provider.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {
// Copy of one event sink call, kept so a test can inspect it after the resolver has returned.
struct LoggedEvent {
    QString category;
    QString name;
    EventData data;
};
} // namespace

class TestStreamOriginResolver : public QObject {
    Q_OBJECT

    QList<LoggedEvent> m_events;
    StreamOriginResolver& resolver() { return StreamOriginResolver::instance(); }

private slots:
    // Qt Test calls this before each test function and again before each data row, which is why
    // the row-driven switch test can expect exactly one event every time.
    void init() {
        m_events.clear();
        resetEventLoggerForTests();
        installEventSink([this](const QString& c, const QString& n, const EventData& d) {
            m_events.append({c, n, d});
        });
    }

    void addressesMoveOntoTheCurrentServer_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("second server while the first is preferred") << "http://b.test:8080/live/user/pass/7.ts"
                                                                    << "http://a.test/live/user/pass/7.ts";
        // The host is not in the server list, so only the user/pass part of the path ties this
        // address to the line.
        QTest::newRow("foreign host with this line's credentials") << "http://old.example/live/user/pass/7.ts"
                                                                   << "http://a.test/live/user/pass/7.ts";
        // Neither host nor credentials match, so the address must come back untouched; moving it
        // would send another account's path to this line's server.
        QTest::newRow("foreign host with other credentials stays") << "http://old.example/live/someone/else/7.ts"
                                                                   << "http://old.example/live/someone/else/7.ts";
        QTest::newRow("already on the preferred server") << "http://a.test/live/user/pass/7.ts"
                                                         << "http://a.test/live/user/pass/7.ts";
    }
    void addressesMoveOntoTheCurrentServer() {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        auto line = std::make_shared<FakePlaybackLine>(QStringList{"http://a.test", "http://b.test:8080"});
        ScopedActiveLine active(line);
        // No guard is given to ScopedActiveLine, so the awaited resolve must agree with the plain
        // rebase.
        QCOMPARE(resolver().rebaseOntoPreferredOrigin(address), expected);
        QCOMPARE(await(resolver().resolveStreamUrl(address)), expected);
    }

    void aLineSessionsServersAreUsedAndSwitched() {
        startFreshLineRun();
        ScopedFakeClock clock;
        // Held as a raw pointer because the test deletes the session itself while the
        // SessionPlaybackLine wrapping it is still active.
        auto* session = new LineSession(testLineServices());
        const QStringList servers = {"http://a.test", "http://b.test:8080"};
        session->fillLineSession(servers.first(), servers, "user", "pass", QDateTime::currentDateTime(), std::nullopt);
        session->signedIn = true;
        ScopedActiveLine active(std::make_shared<SessionPlaybackLine>(session));
        const QString onA = QStringLiteral("http://a.test/live/user/pass/7.ts");
        const QString onB = QStringLiteral("http://b.test:8080/live/user/pass/7.ts");
        QCOMPARE(resolver().countStreamOrigins(onA), 2);
        QCOMPARE(resolver().switchStreamOrigin(onA, QStringLiteral("timeout")), std::optional<QString>(onB));
        // The switch outlives its call: the same onA address that the caller still holds now
        // resolves to the second server.
        QCOMPARE(await(resolver().resolveStreamUrl(onA)), onB);
        // Once the session is gone, addresses are opened as they are.
        delete session;
        // The earlier switch would still turn onA into onB if the line were consulted, so getting
        // onA back shows that the deleted session is no longer used.
        QCOMPARE(await(resolver().resolveStreamUrl(onA)), onA);
    }

    void withoutALineAddressesStay() {
        StreamOriginResolver::instance().setActiveLineSource({});
        const QString address = QStringLiteral("http://b.test/live/user/pass/7.ts");
        QCOMPARE(await(resolver().resolveStreamUrl(address)), address);
        // With no line the address itself counts as one origin, so the result is 1 and not 0.
        QCOMPARE(resolver().countStreamOrigins(address), 1);
        QCOMPARE(resolver().switchStreamOrigin(address, QStringLiteral("timeout")), std::nullopt);
    }

    void singleServerHasNoSwitch() {
        auto line = std::make_shared<FakePlaybackLine>(QStringList{"http://a.test"});
        ScopedActiveLine active(line);
        const QString address = QStringLiteral("http://a.test/live/user/pass/7.ts");
        QCOMPARE(resolver().countStreamOrigins(address), 1);
        // Having nowhere to go is reported as nullopt, not as the same address again, so a caller
        // can tell it apart from a successful switch.
        QCOMPARE(resolver().switchStreamOrigin(address, QStringLiteral("timeout")), std::nullopt);
    }

    void switchRecordsTheFailureKind_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("timeout") << "timeout";
        QTest::newRow("stall") << "stall";
        QTest::newRow("network") << "network";
    }
    void switchRecordsTheFailureKind() {
        QFETCH(QString, kind);
        ScopedFakeClock clock;
        auto line = std::make_shared<FakePlaybackLine>(QStringList{"http://a.test", "http://b.test:8080"});
        ScopedActiveLine active(line);
        const QString address = QStringLiteral("http://a.test/live/user/pass/7.ts");
        QCOMPARE(resolver().countStreamOrigins(address), 2);
        const auto switched = resolver().switchStreamOrigin(address, kind);
        QCOMPARE(switched, std::optional<QString>(QStringLiteral("http://b.test:8080/live/user/pass/7.ts")));
        // Health is looked up by line key first and by origin id inside the set. The pointer is
        // checked before use because a line may have no set.
        const OriginHealthSet* set = OriginHealthRegistry::instance().healthSet(line->key().lineKey);
        QVERIFY(set);
        // Each of the three rows expects exactly 1, although the registry is shared by the whole
        // process, so failures from one row must not carry over into the next.
        QCOMPARE(set->records.value(originId(QStringLiteral("http://a.test"))).failures, 1);
        QCOMPARE(set->selectedOriginId, std::optional<QString>(originId(QStringLiteral("http://b.test:8080"))));
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(m_events[0].name, QStringLiteral("origin_switch"));
        QVERIFY(m_events[0].data.contains({QStringLiteral("kind"), kind}));
        // Indexes are zero-based positions in the line's server list: a.test is 0 and b.test:8080
        // is 1.
        QVERIFY(m_events[0].data.contains({QStringLiteral("from_index"), 0}));
        QVERIFY(m_events[0].data.contains({QStringLiteral("to_index"), 1}));
        // The next resolve lands on the server the switch selected.
        QCOMPARE(await(resolver().resolveStreamUrl(address)), QStringLiteral("http://b.test:8080/live/user/pass/7.ts"));
    }

    void unresolvableGuardedServerSwitchesToTheNext() {
        ScopedFakeClock clock;
        FakeNetworkCore core;
        // Only a.test is in the lookup table, so guarded.test cannot be resolved and the resolver
        // has to move on by itself.
        core.table.insert(QStringLiteral("a.test"), {QHostAddress(QStringLiteral("203.0.113.5"))});
        OriginGuard guard(&core);
        QVERIFY(guard.registerGuardedOrigin(QStringLiteral("http://guarded.test:8080"), {"http://a.test"},
                                            QStringLiteral("user"), QStringLiteral("pass")));
        auto line = std::make_shared<FakePlaybackLine>(QStringList{"http://guarded.test:8080", "http://a.test"});
        // Locals are destroyed in reverse order, so the active line goes first, then the guard,
        // then the network core the guard points to. Keep the declarations in this order.
        ScopedActiveLine active(line, &guard);
        const QString resolved =
            await(resolver().resolveStreamUrl(QStringLiteral("http://guarded.test:8080/live/user/pass/7.ts")));
        QCOMPARE(resolved, QStringLiteral("http://a.test/live/user/pass/7.ts"));
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(m_events[0].name, QStringLiteral("origin_switch"));
        // No caller passed a kind here; the resolver itself reports the failed lookup as
        // "network".
        QVERIFY(m_events[0].data.contains({QStringLiteral("kind"), QStringLiteral("network")}));
    }

    void guardedServerOnAPrivateAddressIsLeft() {
        ScopedFakeClock clock;
        FakeNetworkCore core;
        // Here the lookup succeeds but yields a private address, which must rule the server out
        // just as a failed lookup does. The fallback a.test has no table entry and is still
        // accepted, since it was never registered as guarded.
        core.table.insert(QStringLiteral("guarded.test"), {QHostAddress(QStringLiteral("192.168.1.20"))});
        OriginGuard guard(&core);
        guard.registerGuardedOrigin(QStringLiteral("http://guarded.test"), {"http://a.test"}, QStringLiteral("user"),
                                    QStringLiteral("pass"));
        auto line = std::make_shared<FakePlaybackLine>(QStringList{"http://guarded.test", "http://a.test"});
        ScopedActiveLine active(line, &guard);
        QCOMPARE(await(resolver().resolveStreamUrl(QStringLiteral("http://guarded.test/live/user/pass/7.ts"))),
                 QStringLiteral("http://a.test/live/user/pass/7.ts"));
    }

    void everyServerRefusedGivesAnEmptyAddress() {
        ScopedFakeClock clock;
        FakeNetworkCore core;
        core.table.insert(QStringLiteral("g1.test"), {QHostAddress(QStringLiteral("10.0.0.1"))});
        core.table.insert(QStringLiteral("g2.test"), {QHostAddress(QStringLiteral("192.168.1.1"))});
        OriginGuard guard(&core);
        for (const char* origin : {"http://g1.test", "http://g2.test"}) {
            guard.registerGuardedOrigin(QString::fromLatin1(origin), {"http://declared.test"}, QStringLiteral("user"),
                                        QStringLiteral("pass"));
        }
        // Confirms that the second server is refused by verdict, so the empty result below does
        // not come from a missing table entry.
        QCOMPARE(await(guard.checkOrigin(QStringLiteral("http://g2.test"), QStringLiteral("stream"), 1)),
                 OriginVerdict::refused);
        auto line = std::make_shared<FakePlaybackLine>(QStringList{"http://g1.test", "http://g2.test"});
        ScopedActiveLine active(line, &guard);
        // When no server is left the result is an empty string, unlike an address that belongs to
        // no line, which is returned unchanged. Callers must check for it before opening the
        // stream.
        QCOMPARE(await(resolver().resolveStreamUrl(QStringLiteral("http://g1.test/live/user/pass/7.ts"))), QString());
    }

    void replayAddressOnAnUnguardedServerStays() {
        auto line = std::make_shared<FakePlaybackLine>(QStringList{"http://a.test", "http://b.test:8080"});
        FakeNetworkCore core;
        OriginGuard guard(&core);
        ScopedActiveLine active(line, &guard);
        // Names the second server on purpose: a live address there would be moved to a.test,
        // whereas a replay address has to stay where it is.
        const QString address = QStringLiteral("http://b.test:8080/timeshift/user/pass/60/2026-03-14:12-00/7.ts");
        QCOMPARE(await(resolver().resolveReplayStreamUrl(address)), address);
    }
};

// The Q_OBJECT class is defined in a .cpp, so its generated moc code has to be included here,
// after the class definition.
KVIO_TEST_MAIN(TestStreamOriginResolver)
#include "test_stream_origin_resolver.moc"
