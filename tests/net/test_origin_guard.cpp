/*
 * Checks how an origin guard decides which provider-supplied origins may be contacted, using a
 * table-driven resolver in place of real DNS. A test registers an origin with its declared servers
 * and credentials, asks for a verdict by lookup or by connect address, then looks at the verdict,
 * the stored refusal and the logged events. The resolver can be held at a gate, which lets a test
 * reset or destroy the guard, or start a second check, while a lookup is still pending. Events
 * arrive through a sink that is installed afresh before each test, so event counts refer to a
 * single test or data row.
 */
#include "core/event_logger.h"
#include "net/origin_guard.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Resolves from a table; while a gate is set, lookups wait for it to open.
class GatedCore final : public NetworkCoreApi {
public:
    QHash<QString, QStringList> table;
    // Null means lookups answer at once. Set it before starting a check, because resolveHost tests
    // it a single time, right after noting the host.
    AsyncStatePtr<bool> gate;
    QStringList lookups;

    QCoro::Task<ResolveResult> resolveHost(QString host, bool) override {
        // Noted before the wait, so a test can count lookups that are still held at the gate.
        lookups.append(host);
        if (gate) {
            co_await awaitState(gate);
        }
        // An unknown host throws, while a known host with an empty list returns normally with no
        // addresses. The tests use both ways of getting no answer. The table is read after the
        // gate opens, so it must still exist then.
        if (!table.contains(host)) {
            throw HostLookupError(host, QStringLiteral("no_such_name"));
        }
        ResolveResult result;
        result.host = host;
        // Table order is kept, because the reported reason depends on which classified address
        // comes first.
        for (const QString& text : table.value(host)) {
            result.addresses.append(QHostAddress(text));
        }
        result.via = QStringLiteral("cloudflare");
        co_return result;
    }
    DnsMode currentMode() const override { return DnsMode::automatic; }
};

class FixedLine final : public LineOriginSource {
public:
    QStringList candidates;
    QStringList lineOriginCandidates() override { return candidates; }
    int originIndexOfUrl(const QString& address, const QStringList& origins) const override {
        for (int i = 0; i < origins.size(); ++i) {
            if (address.startsWith(origins[i] + QLatin1Char('/'))) {
                return i;
            }
        }
        return -1;
    }
};

} // namespace

class TestOriginGuard : public QObject {
    Q_OBJECT

    struct Event {
        // Category and event name joined by a slash, as in "playback/origin_refused".
        QString name;
        EventData data;
    };
    QList<Event> m_events;
    std::unique_ptr<ScopedFakeClock> m_clock;

private slots:
    // Qt Test runs this before each test function and each data row, so a refusal logged by one
    // row cannot add to the count checked in the next.
    void init() {
        m_clock = std::make_unique<ScopedFakeClock>();
        resetEventLoggerForTests();
        m_events.clear();
        installEventSink([this](const QString& category, const QString& name, const EventData& data) {
            m_events.append({category + QLatin1Char('/') + name, data});
        });
    }
    void cleanup() {
        resetEventLoggerForTests();
        m_clock.reset();
    }

    void classifiesAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        const QList<QPair<const char*, const char*>> rows = {
            {"0.0.0.0", "unspecified"},
            {"0.1.2.3", "reserved"},
            {"127.0.0.1", "loopback"},
            {"10.1.2.3", "private"},
            {"172.16.0.1", "private"},
            {"172.31.255.255", "private"},
            {"172.32.0.1", ""},
            {"192.168.1.1", "private"},
            {"100.64.0.1", "cgnat"},
            {"100.127.255.255", "cgnat"},
            {"100.128.0.1", ""},
            {"169.254.1.1", "link_local"},
            {"224.0.0.1", "multicast"},
            {"239.255.255.255", "multicast"},
            {"240.0.0.1", "reserved"},
            {"255.255.255.255", "reserved"},
            {"192.0.0.8", "reserved"},
            {"192.0.2.1", "reserved"},
            {"192.0.3.1", ""},
            {"192.88.99.1", "reserved"},
            {"198.18.0.1", "reserved"},
            {"198.19.255.1", "reserved"},
            {"198.20.0.1", ""},
            {"198.51.100.7", "reserved"},
            {"203.0.113.5", "reserved"},
            {"5.6.7.8", ""},
            {"::ffff:192.168.1.1", "private"},
            {"::ffff:5.6.7.8", ""},
            {"::", "unspecified"},
            {"::1", "loopback"},
            {"::2", "reserved"},
            {"64:ff9b::a00:1", "private"},
            {"64:ff9b::506:708", ""},
            {"64:ff9b:1::506:708", "reserved"},
            {"ff02::1", "multicast"},
            {"fe80::1", "link_local"},
            {"febf::1", "link_local"},
            {"fec0::1", "private"},
            {"fd00::1", "private"},
            {"fc00::1", "private"},
            {"1000::1", "reserved"},
            {"4000::1", "reserved"},
            {"2002:c0a8:0101::", "private"},
            {"2002:0506:0708::", ""},
            {"2001:db8::1", "reserved"},
            {"2001::1", "reserved"},
            {"2001:1ff::1", "reserved"},
            {"2001:200::1", ""},
            {"3fff::1", "reserved"},
            {"3fff:1000::1", ""},
            {"2606:4700::1", ""},
        };
        for (const auto& [address, expected] : rows) {
            QTest::newRow(address) << QString::fromLatin1(address) << QString::fromLatin1(expected);
        }
    }
    void classifiesAddresses() {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const QHostAddress parsed(address);
        // Catches a mistyped row, since QHostAddress turns text it cannot parse into a null
        // address.
        QVERIFY(!parsed.isNull());
        QCOMPARE(classifyAddress(parsed).value_or(QString()), expected);
    }

    void ownerTagIsDigestOfOwnerNulExtra() {
        QCOMPARE(ownerTagOf(QStringLiteral("user"), QStringLiteral("pass")).size(), 16);
        // Missing credentials and empty ones share a tag, so they count as the same owner.
        QCOMPARE(ownerTagOf(std::nullopt, std::nullopt), ownerTagOf(QString(), QString()));
        // The NUL separator keeps "ab"+"c" apart from "a"+"bc".
        QVERIFY(ownerTagOf(QStringLiteral("ab"), QStringLiteral("c")) !=
                ownerTagOf(QStringLiteral("a"), QStringLiteral("bc")));
        // Pins the exact output, so a change of digest, separator or length fails here even if the
        // relations above still hold.
        QCOMPARE(ownerTagOf(QStringLiteral("u"), QStringLiteral("p")), QStringLiteral("2223b0ff14e8b366"));
    }

    void declaredServersAreNeverGuarded() {
        GatedCore core;
        OriginGuard guard(&core);
        int pushes = 0;
        guard.setGuardHostsListener([&] { ++pushes; });
        QCOMPARE(guard.registerGuardedOrigin(QStringLiteral("http://Line.Example:8080/"),
                                             {QStringLiteral("http://line.example:8080/player_api.php")},
                                             QStringLiteral("u"), QStringLiteral("p")),
                 std::nullopt);
        // Nothing was added to the host list, so the listener stays silent.
        QCOMPARE(pushes, 0);
        const auto key = guard.registerGuardedOrigin(QStringLiteral("http://other.example/"),
                                                     {QStringLiteral("http://line.example:8080")}, QStringLiteral("u"),
                                                     QStringLiteral("p"));
        QVERIFY(key.has_value());
        QCOMPARE(pushes, 1);
        // Port 80 is the http default, so writing it out, or changing the case of the host, still
        // finds the origin registered without it.
        QVERIFY(guard.isGuardedOrigin(QStringLiteral("http://OTHER.example:80")));
        QCOMPARE(guard.guardHostList(), QSet<QString>{QStringLiteral("other.example:80")});
        // The origin later declared by the provider stops being guarded.
        QCOMPARE(guard.registerGuardedOrigin(QStringLiteral("http://other.example"),
                                             {QStringLiteral("http://other.example/")}, QStringLiteral("u"),
                                             QStringLiteral("p")),
                 std::nullopt);
        // Dropping a guarded host is a change to the list too, so the listener runs a second time.
        QCOMPARE(pushes, 2);
        QVERIFY(guard.guardHostList().isEmpty());
        // A missing origin and text that is not an origin both end in an empty result rather than
        // an exception.
        QCOMPARE(guard.registerGuardedOrigin(std::nullopt, {}, std::nullopt, std::nullopt), std::nullopt);
        QCOMPARE(guard.registerGuardedOrigin(QStringLiteral("not an origin"), {}, std::nullopt, std::nullopt),
                 std::nullopt);
    }

    // Entries are host:port without a scheme. The trailing dot of "secure.example." goes, 443 or
    // 80 is filled in from the scheme, and an IPv6 host is lower-cased and loses its brackets, so
    // in "2001:db8::1:8443" the last group is the port.
    void guardHostListWritesDefaultPorts() {
        GatedCore core;
        OriginGuard guard(&core);
        guard.registerGuardedOrigin(QStringLiteral("https://secure.example."), {}, std::nullopt, std::nullopt);
        guard.registerGuardedOrigin(QStringLiteral("http://[2001:DB8::1]:8443"), {}, std::nullopt, std::nullopt);
        guard.registerGuardedOrigin(QStringLiteral("http://plain.example"), {}, std::nullopt, std::nullopt);
        QCOMPARE(guard.guardHostList(),
                 (QSet<QString>{QStringLiteral("secure.example:443"), QStringLiteral("2001:db8::1:8443"),
                                QStringLiteral("plain.example:80")}));
        QVERIFY(guard.isGuardedUrl(QUrl(QStringLiteral("https://secure.example/live/1.ts"))));
        QVERIFY(guard.isGuardedUrl(QUrl(QStringLiteral("http://[2001:db8::1]:8443/x"))));
        // Plain http means port 80 here, while this host is guarded on 443.
        QVERIFY(!guard.isGuardedUrl(QUrl(QStringLiteral("http://secure.example/live/1.ts"))));
        QVERIFY(!guard.isGuardedUrl(QUrl(QStringLiteral("ftp://plain.example/"))));
    }

    void firstClassifiedAddressDecides_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<OriginVerdict>("verdict");
        QTest::addColumn<QString>("reason");
        QTest::newRow("reserved second") << QStringList{"5.6.7.8", "203.0.113.5"} << OriginVerdict::refused
                                         << "reserved";
        // Both addresses would be refused, but the first one supplies the reason, so it is
        // "reserved" and not "private".
        QTest::newRow("reserved first") << QStringList{"203.0.113.5", "10.0.0.1"} << OriginVerdict::refused
                                        << "reserved";
        QTest::newRow("public") << QStringList{"5.6.7.8"} << OriginVerdict::allowed << "";
        // The host is in the table with an empty list, so the lookup succeeds and still yields no
        // verdict on the origin.
        QTest::newRow("no address") << QStringList{} << OriginVerdict::unresolved << "";
    }
    void firstClassifiedAddressDecides() {
        QFETCH(QStringList, addresses);
        QFETCH(OriginVerdict, verdict);
        QFETCH(QString, reason);
        GatedCore core;
        core.table.insert(QStringLiteral("tv.example"), addresses);
        OriginGuard guard(&core);
        guard.registerGuardedOrigin(QStringLiteral("http://tv.example"), {}, QStringLiteral("u"), QStringLiteral("p"));
        QCOMPARE(
            await(guard.checkOrigin(QStringLiteral("http://tv.example/player_api.php"), QStringLiteral("login"), 2)),
            verdict);
        // Unresolved does not count as refused, so a later check is free to try again.
        QCOMPARE(guard.isOriginRefused(QStringLiteral("http://tv.example")), verdict == OriginVerdict::refused);
        if (verdict == OriginVerdict::refused) {
            QCOMPARE(m_events.size(), 1);
            QCOMPARE(m_events[0].name, QStringLiteral("playback/origin_refused"));
            // The index and stage are the arguments given to checkOrigin. The stage comes last,
            // and connectVerdictRecordsForCurrentOwner reads it by that position.
            QCOMPARE(m_events[0].data, (EventData{{"index", 2}, {"reason", reason}, {"stage", "login"}}));
            QCOMPARE(guard.refusalForOwner(*guard.guardedEntryOf(QStringLiteral("http://tv.example"))), reason);
        } else {
            QVERIFY(m_events.isEmpty());
        }
    }

    // The resolver's table is empty, so a lookup would throw and could not give these verdicts. An
    // origin that was never registered is allowed outright, and a literal address is classified
    // straight from the host text.
    void unguardedAndLiteralOriginsNeedNoLookup() {
        GatedCore core;
        OriginGuard guard(&core);
        QCOMPARE(await(guard.checkOrigin(QStringLiteral("http://free.example"), QStringLiteral("stream"))),
                 OriginVerdict::allowed);
        guard.registerGuardedOrigin(QStringLiteral("http://192.168.1.20:8000"), {}, std::nullopt, std::nullopt);
        guard.registerGuardedOrigin(QStringLiteral("http://[fd00::1]"), {}, std::nullopt, std::nullopt);
        QCOMPARE(await(guard.checkOrigin(QStringLiteral("http://192.168.1.20:8000"), QStringLiteral("stream"))),
                 OriginVerdict::refused);
        QCOMPARE(await(guard.checkOrigin(QStringLiteral("http://[fd00::1]"), QStringLiteral("stream"))),
                 OriginVerdict::refused);
        QVERIFY(core.lookups.isEmpty());
    }

    // The host is missing from the table, so resolveHost throws, and checkOrigin turns that into a
    // verdict instead of passing it on. Two checks cause two lookups because a failure is not
    // remembered.
    void lookupFailureIsUnresolvedAndNotRecorded() {
        GatedCore core;
        OriginGuard guard(&core);
        guard.registerGuardedOrigin(QStringLiteral("http://gone.example"), {}, std::nullopt, std::nullopt);
        QCOMPARE(await(guard.checkOrigin(QStringLiteral("http://gone.example"), QStringLiteral("account"))),
                 OriginVerdict::unresolved);
        QCOMPARE(await(guard.checkOrigin(QStringLiteral("http://gone.example"), QStringLiteral("account"))),
                 OriginVerdict::unresolved);
        QCOMPARE(core.lookups.size(), 2);
        QVERIFY(!guard.isOriginRefused(QStringLiteral("http://gone.example")));
        QVERIFY(m_events.isEmpty());
    }

    void refusalsFollowTheCredentialsAndResets() {
        GatedCore core;
        core.table.insert(QStringLiteral("tv.example"), {QStringLiteral("10.0.0.5")});
        OriginGuard guard(&core);
        const QString origin = QStringLiteral("http://tv.example");
        guard.registerGuardedOrigin(origin, {}, QStringLiteral("alice"), QStringLiteral("one"));
        QCOMPARE(await(guard.checkOrigin(origin, QStringLiteral("login"))), OriginVerdict::refused);
        // Answered from the stored refusal: the lookup and event counts below both stay at 1.
        QCOMPARE(await(guard.checkOrigin(origin, QStringLiteral("login"))), OriginVerdict::refused);
        QCOMPARE(core.lookups.size(), 1);
        QCOMPARE(m_events.size(), 1);

        // Refusals are kept per owner. Registering with other credentials makes bob the current
        // owner, who has no refusal; alice's is kept and applies again once she is registered
        // anew.
        guard.registerGuardedOrigin(origin, {}, QStringLiteral("bob"), QStringLiteral("two"));
        QVERIFY(!guard.isOriginRefused(origin));
        guard.registerGuardedOrigin(origin, {}, QStringLiteral("alice"), QStringLiteral("one"));
        QVERIFY(guard.isOriginRefused(origin));

        // The trailing slash still names the same origin. The reset makes the next check look the
        // host up again, so it sees the new table entry and raises the lookup count to 2.
        guard.resetOriginVerdict(origin + QStringLiteral("/"));
        QVERIFY(!guard.isOriginRefused(origin));
        core.table.insert(QStringLiteral("tv.example"), {QStringLiteral("5.6.7.8")});
        QCOMPARE(await(guard.checkOrigin(origin, QStringLiteral("login"))), OriginVerdict::allowed);
        QCOMPARE(core.lookups.size(), 2);
    }

    void concurrentChecksShareOneLookup() {
        GatedCore core;
        core.table.insert(QStringLiteral("tv.example"), {QStringLiteral("192.168.0.9")});
        // Must be in place before the tasks start, or the first check could finish before the
        // second begins and there would be no lookup to share.
        core.gate = makeAsyncState<bool>();
        OriginGuard guard(&core);
        const QString origin = QStringLiteral("http://tv.example");
        guard.registerGuardedOrigin(origin, {}, QStringLiteral("u"), std::nullopt);
        auto first = startTask(guard.checkOrigin(origin, QStringLiteral("stream")));
        auto second = startTask(guard.checkOrigin(origin + QStringLiteral("/"), QStringLiteral("stream")));
        flushEvents();
        // Both checks are pending, yet the resolver was asked once. The second spelling, with its
        // slash, joined the first lookup.
        QCOMPARE(core.lookups.size(), 1);
        core.gate->setValue(true);
        flushEvents();
        QVERIFY(first->done && second->done);
        QCOMPARE(*first->value, OriginVerdict::refused);
        QCOMPARE(*second->value, OriginVerdict::refused);
        // Two callers receive the refusal, but it is recorded and logged once.
        QCOMPARE(m_events.size(), 1);
    }

    void resetDuringCheckRecordsNothing() {
        GatedCore core;
        core.table.insert(QStringLiteral("tv.example"), {QStringLiteral("127.0.0.1")});
        core.gate = makeAsyncState<bool>();
        OriginGuard guard(&core);
        const QString origin = QStringLiteral("http://tv.example");
        guard.registerGuardedOrigin(origin, {}, QStringLiteral("u"), std::nullopt);
        auto running = startTask(guard.checkOrigin(origin, QStringLiteral("stream")));
        flushEvents();
        // The reset has to fall between the start of the lookup and the opening of the gate. The
        // waiting caller still gets its verdict from the late answer, but that answer belongs to
        // the state before the reset and so leaves neither a stored refusal nor an event.
        guard.resetOriginVerdict(origin);
        core.gate->setValue(true);
        flushEvents();
        QVERIFY(running->done);
        QCOMPARE(*running->value, OriginVerdict::refused);
        QVERIFY(!guard.isOriginRefused(origin));
        QVERIFY(m_events.isEmpty());
    }

    void guardDestroyedDuringCheckRecordsNothing() {
        GatedCore core;
        core.table.insert(QStringLiteral("tv.example"), {QStringLiteral("192.168.0.9")});
        core.gate = makeAsyncState<bool>();
        auto guard = std::make_unique<OriginGuard>(&core);
        const QString origin = QStringLiteral("http://tv.example");
        guard->registerGuardedOrigin(origin, {}, QStringLiteral("u"), std::nullopt);
        auto running = startTask(guard->checkOrigin(origin, QStringLiteral("stream")));
        flushEvents();
        // Only the guard goes away. The core must outlive it, because the suspended resolveHost
        // still reads its table once the gate opens.
        guard.reset();
        core.gate->setValue(true);
        flushEvents();
        QVERIFY(running->done);
        // The late answer still refuses, but no refusal is logged for a guard that is gone.
        QCOMPARE(*running->value, OriginVerdict::refused);
        QVERIFY(m_events.isEmpty());
    }

    // This check is given the addresses directly and returns without awaiting anything. A refusal
    // is stored just as with checkOrigin, so isOriginRefused sees it, and the explicit :443
    // matches the origin registered without a port.
    void connectVerdictRecordsForCurrentOwner() {
        GatedCore core;
        OriginGuard guard(&core);
        guard.registerGuardedOrigin(QStringLiteral("https://cdn.example"), {}, QStringLiteral("u"), std::nullopt);
        QCOMPARE(guard.verdictForConnect(QStringLiteral("https://cdn.example:443"), {QHostAddress("1.1.1.1")}),
                 OriginVerdict::allowed);
        // A private address passes here because this origin was never registered; the guard does
        // not judge hosts it was not given.
        QCOMPARE(guard.verdictForConnect(QStringLiteral("https://free.example:443"), {QHostAddress("10.0.0.1")}),
                 OriginVerdict::allowed);
        QCOMPARE(guard.verdictForConnect(QStringLiteral("https://cdn.example:443"), {QHostAddress("169.254.0.1")}),
                 OriginVerdict::refused);
        QVERIFY(guard.isOriginRefused(QStringLiteral("https://cdn.example")));
        QCOMPARE(m_events.size(), 1);
        QCOMPARE(m_events[0].data.last().second.toString(), QStringLiteral("connect"));
    }

    void streamsFindTheirGuardedOrigin() {
        GatedCore core;
        OriginGuard guard(&core);
        guard.registerGuardedOrigin(QStringLiteral("http://pref.example"), {QStringLiteral("http://declared.example")},
                                    std::nullopt, std::nullopt);
        guard.registerGuardedOrigin(QStringLiteral("http://own.example:8000"), {}, std::nullopt, std::nullopt);
        FixedLine line;
        // The four streams below cover the combinations: pref.example is a candidate and guarded,
        // declared.example is a candidate but not guarded, own.example is guarded without being a
        // candidate, and elsewhere.example is neither. Being guarded is what decides the result,
        // and the origin comes back without the stream path.
        line.candidates = {QStringLiteral("http://pref.example"), QStringLiteral("http://declared.example")};
        QCOMPARE(guard.guardedOriginForStream(QStringLiteral("http://pref.example/live/u/p/1.ts"), line),
                 QStringLiteral("http://pref.example"));
        QCOMPARE(guard.guardedOriginForStream(QStringLiteral("http://declared.example/live/u/p/1.ts"), line),
                 std::nullopt);
        QCOMPARE(guard.guardedOriginForStream(QStringLiteral("http://own.example:8000/movie/1.mkv"), line),
                 QStringLiteral("http://own.example:8000"));
        QCOMPARE(guard.guardedOriginForStream(QStringLiteral("http://elsewhere.example/1.ts"), line), std::nullopt);
    }
};

KVIO_TEST_MAIN(TestOriginGuard)
#include "test_origin_guard.moc"
