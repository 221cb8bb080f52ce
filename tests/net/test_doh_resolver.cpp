/*
 * Runs DohResolver against two local HTTPS servers that play Cloudflare and Google, a scripted
 * system resolver and a fake clock. A test scripts replies per host and record type, starts a
 * lookup, moves the clock if a limit matters, and then checks the result, the log entry, the
 * number of requests and whether a provider is resting. A lookup sends an A and an AAAA query, so
 * request counts grow in twos. Where time matters, the test first waits until the requests have
 * reached the server and then advances the clock, since the network runs in real time and the
 * limits do not.
 */
#include "net/doh_resolver.h"
#include "support/dns_wire.h"
#include "support/doh_test_server.h"
#include "support/fake_clock.h"
#include "support/recording_doh_transport.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>

#include <atomic>

using namespace kvio;
using namespace kvio::test;

namespace {
using B = DnsMessageBuilder;

const QString kHost = QStringLiteral("media.example");

// The system resolver stand-in: scripted answers, optionally held until the
// test settles them.
struct FakeSystem {
    // A host without an entry gives an empty list, which stands for a system that answers but
    // knows no address.
    QHash<QString, QList<QHostAddress>> answers;
    bool fail = false;
    // Looked at before fail, so a held call waits for the test even if fail is set.
    bool hold = false;
    int calls = 0;
    // The state of the latest held call; the test settles it by setting a value.
    AsyncStatePtr<QList<QHostAddress>> pending;
};

// The coroutine can be suspended for long, so it takes the host by value. The FakeSystem is held
// by pointer and must outlive the call.
QCoro::Task<QList<QHostAddress>> fakeSystemLookup(FakeSystem* system, QString host) {
    ++system->calls;
    if (system->hold) {
        system->pending = makeAsyncState<QList<QHostAddress>>();
        // A copy of its own keeps this call on its state when a later held call replaces
        // system->pending.
        auto pending = system->pending;
        co_return co_await awaitState(pending);
    }
    if (system->fail) {
        throw std::runtime_error("system resolver broken");
    }
    co_return system->answers.value(host);
}

QStringList texts(const QList<QHostAddress>& addresses) {
    QStringList out;
    for (const auto& a : addresses) {
        out.append(a.toString());
    }
    return out;
}

// Waits for a lookup that should fail and returns its error. If the lookup succeeds, the error
// returned says "none", which matches no expected kind, so the caller's comparison fails. Other
// exceptions pass through.
HostLookupError lookupErrorOf(QCoro::Task<ResolveResult>&& task) {
    try {
        await(std::move(task));
    } catch (const HostLookupError& e) {
        return e;
    }
    return HostLookupError(QString(), QStringLiteral("none"));
}

// Builds the expected provider-to-reason map. A QMap is ordered by key, so the order in which
// providers failed plays no part in comparisons.
QMap<QString, QString> reasons(std::initializer_list<std::pair<QString, QString>> items) {
    QMap<QString, QString> out;
    for (const auto& [k, v] : items) {
        out.insert(k, v);
    }
    return out;
}

ResolverPolicy policyOf(DnsMode mode, bool fallback, QStringList priority = {"cloudflare", "google"}) {
    ResolverPolicy policy;
    policy.mode = mode;
    policy.systemFallback = fallback;
    policy.priority = priority;
    return policy;
}
} // namespace

class DohResolverTest : public QObject {
    Q_OBJECT

    TestCertificates m_certs;
    std::unique_ptr<ScopedFakeClock> m_clock;
    std::unique_ptr<DohTestServer> m_cloudflare;
    std::unique_ptr<DohTestServer> m_google;
    std::shared_ptr<RecordingDohTransport> m_transport;
    FakeSystem m_system;
    std::unique_ptr<DohResolver> m_resolver;

    // The first dereference gets the scoped clock out of the unique_ptr, the second the fake clock
    // out of that.
    FakeClock& clock() { return **m_clock; }

    // Describes both servers under their test names with fixed loopback addresses. The ports are
    // read at the time of the call, so a table made before a server is replaced points to the old
    // port.
    QList<DohProvider> providers(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) const {
        return {
            {"cloudflare", "cloudflare.test", "/dns-query", m_cloudflare->port(), {address}},
            {"google", "google.test", "/dns-query", m_google->port(), {address}},
        };
    }

    // Replaces the resolver, which drops its cache, log and resting providers. The transport and
    // the fake system stay, so their counters go on. An empty table stands for the two default
    // servers.
    void makeResolver(ResolverPolicy policy, QList<DohProvider> table = {}) {
        DohResolverOptions options;
        options.providers = table.isEmpty() ? providers() : table;
        options.trust = {m_certs.ca};
        options.transport = m_transport;
        options.systemLookup = [this](QString host) { return fakeSystemLookup(&m_system, host); };
        m_resolver = std::make_unique<DohResolver>(options, policy);
    }

    // Scripts a reply for both record types. An empty address list still gives a valid answer
    // without addresses, so the query neither fails nor hangs.
    void scriptAddresses(DohTestServer& server, const QString& host, const QStringList& v4, const QStringList& v6,
                         quint32 ttl = 300) {
        server.script(host, B::kA, {200, DohTestServer::addressAnswer(host, B::kA, v4, ttl)});
        server.script(host, B::kAaaa, {200, DohTestServer::addressAnswer(host, B::kAaaa, v6, ttl)});
    }

    // Sends the same bytes for both queries. A reply built around an A question therefore does not
    // match the AAAA query, and tests that need a proper AAAA reply script it separately
    // afterwards.
    void scriptBoth(DohTestServer& server, const QString& host, const DohReply& reply) {
        server.script(host, B::kA, reply);
        server.script(host, B::kAaaa, reply);
    }

    // Looks up localhost with the real system resolver and notes which thread the coroutine
    // resumes on. Whether the lookup succeeds does not matter, so errors are swallowed. The thread
    // is stored before done is set, so a test that sees done can read it.
    static QCoro::Task<> lookUpLocalhost(std::atomic<QThread*>* resumedOn, std::atomic<bool>* done) {
        try {
            co_await defaultSystemLookup()(QStringLiteral("localhost"));
        } catch (...) {
        }
        *resumedOn = QThread::currentThread();
        *done = true;
    }

private slots:
    // The certificates are made once and cover the two server names, so a provider under another
    // name fails the TLS check.
    void initTestCase() { m_certs = testCertificates({"cloudflare.test", "google.test"}); }

    void init() {
        // The fake clock is set up before the servers and the resolver, and cleanup removes it
        // after them, so they do not outlive it.
        m_clock = std::make_unique<ScopedFakeClock>();
        m_cloudflare = std::make_unique<DohTestServer>(m_certs);
        m_google = std::make_unique<DohTestServer>(m_certs);
        QVERIFY(m_cloudflare->isListening() && m_google->isListening());
        m_transport = std::make_shared<RecordingDohTransport>();
        m_system = FakeSystem{};
        // Tests that need another policy or provider table call makeResolver again.
        makeResolver(ResolverPolicy::builtInDefault());
    }

    void cleanup() {
        // Held replies are let go first, so no request is still waiting when the resolver and the
        // servers are taken down.
        m_cloudflare->release();
        m_google->release();
        m_resolver.reset();
        // Close the kept-alive connections first: the servers wait for them when they stop.
        m_transport.reset();
        // Lets the event loop process the closing of the connections before the servers are
        // destroyed.
        flushEvents();
        m_cloudflare.reset();
        m_google.reset();
        flushEvents();
        m_clock.reset();
    }

    // The network worker resolves on its own thread: the system's answer must
    // resume the lookup there, not on the application's thread.
    void systemLookupAnswersOnTheAskingThread() {
        QThread worker;
        worker.start();
        QObject anchor;
        anchor.moveToThread(&worker);
        std::atomic<QThread*> resumedOn{nullptr};
        std::atomic<bool> done{false};
        // The anchor lives in the worker thread, so the call is queued there and the coroutine
        // starts on that thread.
        QMetaObject::invokeMethod(&anchor, [&resumedOn, &done] { lookUpLocalhost(&resumedOn, &done); });
        // This waits in real time, because the real system resolver is used here and the fake
        // clock has no hold over it.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
        QCOMPARE(resumedOn.load(), &worker);
        worker.quit();
        worker.wait();
    }

    void literalsNeedNoQuery_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("addresses");
        // Case and a trailing dot are ignored, and localhost gives both loopback addresses, IPv4
        // first.
        QTest::newRow("localhost in capitals with a dot") << "LOCALHOST." << QStringList{"127.0.0.1", "::1"};
        QTest::newRow("sub.localhost") << "tv.localhost" << QStringList{"127.0.0.1", "::1"};
        QTest::newRow("bracketed ipv6") << "[::1]" << QStringList{"::1"};
        // Blanks around the address are dropped.
        QTest::newRow("ipv4") << " 192.0.2.7 " << QStringList{"192.0.2.7"};
    }
    void literalsNeedNoQuery() {
        QFETCH(QString, host);
        QFETCH(QStringList, addresses);
        const ResolveResult result = await(m_resolver->resolve(host));
        QCOMPARE(texts(result.addresses), addresses);
        QCOMPARE(result.via, QStringLiteral("literal"));
        QVERIFY(!result.cached && !result.fallback);
        QCOMPARE(m_transport->sent.size(), 0);
        // Literals leave no trace in the log either, unlike answers from the cache, which are
        // logged.
        QCOMPARE(m_resolver->log().size(), 0);
    }

    void badNamesFailWithoutRequest_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("64-character label") << QString(64, 'a') + ".example";
        QTest::newRow("empty label") << "a..example";
        QTest::newRow("bad character") << "bad!name.example";
    }
    // A bad name is the caller's mistake, so it must not cost a request, start the system lookup
    // or put a provider to rest.
    void badNamesFailWithoutRequest() {
        QFETCH(QString, host);
        const HostLookupError error = lookupErrorOf(m_resolver->resolve(host));
        QCOMPARE(error.kind(), QStringLiteral("bad_name"));
        // The error names the first provider of the policy although it was not asked.
        QCOMPARE(error.resolver().value_or("none"), QStringLiteral("cloudflare"));
        QVERIFY(error.reasons().isEmpty());
        QCOMPARE(m_transport->sent.size(), 0);
        QCOMPARE(m_system.calls, 0);
        QCOMPARE(m_resolver->log().last().outcome, QStringLiteral("bad_name"));
        QVERIFY(!m_resolver->isResting("cloudflare"));
    }

    void answersOverHttpsOnLoopback_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("ipv4 loopback") << "127.0.0.1";
        QTest::newRow("ipv6 loopback") << "::1";
    }
    void answersOverHttpsOnLoopback() {
        QFETCH(QString, address);
        if (address == "::1") {
            if (!hasIpv6Loopback()) {
                QSKIP("this machine has no IPv6 loopback");
            }
            // Replaces the IPv4 server. The new one has another port, so the resolver has to be
            // made after this.
            m_cloudflare = std::make_unique<DohTestServer>(m_certs, address);
            QVERIFY(m_cloudflare->isListening());
        }
        makeResolver(policyOf(DnsMode::cloudflare, false), providers(QHostAddress(address)));
        scriptAddresses(*m_cloudflare, kHost, {"192.0.2.10", "192.0.2.11"}, {"2001:db8::10"});
        QSignalSpy logged(m_resolver.get(), &DohResolver::logEntryAdded);

        const ResolveResult result = await(m_resolver->resolve(QStringLiteral("Media.Example.")));
        QCOMPARE(result.host, kHost);
        // All IPv4 addresses come before the IPv6 ones, and each group keeps the order of its
        // answer.
        QCOMPARE(texts(result.addresses), (QStringList{"192.0.2.10", "192.0.2.11", "2001:db8::10"}));
        QCOMPARE(result.via, QStringLiteral("cloudflare"));
        QVERIFY(!result.cached && !result.fallback);

        const auto seen = m_cloudflare->requests();
        QCOMPARE(seen.size(), 2);
        for (const auto& request : seen) {
            QCOMPARE(request.path, QStringLiteral("/dns-query"));
            QCOMPARE(request.accept, QStringLiteral("application/dns-message"));
            QCOMPARE(request.name, kHost);
            const auto type = request.type == B::kA ? DnsRecordType::a : DnsRecordType::aaaa;
            // The bytes that arrive are those of buildDnsQuery for the lower-case name without its
            // dot, whatever spelling the caller used.
            QCOMPARE(request.query, buildDnsQuery(kHost, type));
        }
        QVERIFY(m_transport->sent.first().target.startsWith("/dns-query?dns="));
        // The query travels as base64url in the address, where the padding signs are left out.
        QVERIFY(!m_transport->sent.first().target.endsWith('='));
        // One entry for the whole lookup, not one for each of its two queries.
        QCOMPARE(logged.size(), 1);
        const auto entry = m_resolver->log().last();
        QCOMPARE(entry.host, kHost);
        QCOMPARE(entry.via, QStringLiteral("cloudflare"));
        QCOMPARE(entry.outcome, QStringLiteral("ok"));
    }

    // A lifetime below 10 s is raised to 10, one above 3600 s is cut to 3600, and values between
    // are used as given.
    void positiveLifetimeIsClamped_data() {
        QTest::addColumn<quint32>("ttl");
        QTest::addColumn<int>("lifetime");
        QTest::newRow("5 s lasts 10 s") << 5u << 10;
        QTest::newRow("120 s as given") << 120u << 120;
        QTest::newRow("a day lasts an hour") << 86400u << 3600;
    }
    void positiveLifetimeIsClamped() {
        QFETCH(quint32, ttl);
        QFETCH(int, lifetime);
        scriptAddresses(*m_cloudflare, kHost, {"192.0.2.1"}, {}, ttl);
        await(m_resolver->resolve(kHost));
        // One millisecond before the end, for example 9999 ms for a lifetime of 10 s, the answer
        // must still come from the cache.
        clock().advance(Millis(lifetime * 1000 - 1));
        const ResolveResult cached = await(m_resolver->resolve(kHost));
        QVERIFY(cached.cached);
        QCOMPARE(cached.via, QStringLiteral("cloudflare"));
        QCOMPARE(m_cloudflare->requestCount(), 2);
        QVERIFY(m_resolver->log().last().cached);
        // At exactly the full lifetime the entry is out of date, and the next lookup sends two new
        // queries.
        clock().advance(Millis(1));
        QVERIFY(!await(m_resolver->resolve(kHost)).cached);
        QCOMPARE(m_cloudflare->requestCount(), 4);
    }

    void negativeAnswersAreCached_data() {
        QTest::addColumn<QByteArray>("aAnswer");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("lifetime");
        QTest::newRow("nxdomain without soa: 60 s") << B(3).question(kHost, B::kA).build() << "no_such_name" << 60;
        // The parser reports min(900, 1) = 1 second, which the resolver raises to 5.
        QTest::newRow("nxdomain, soa minimum 1 s: 5 s")
            << B(3).question(kHost, B::kA).soa("example", 900, 1).build() << "no_such_name" << 5;
        QTest::newRow("no address, soa 120 s")
            << B().question(kHost, B::kA).soa("example", 120, 600).build() << "no_address" << 120;
        // 86400 seconds are cut to 300, far below the hour allowed for addresses.
        QTest::newRow("no address, soa a day: 300 s")
            << B().question(kHost, B::kA).soa("example", 86400, 86400).build() << "no_address" << 300;
    }
    void negativeAnswersAreCached() {
        QFETCH(QByteArray, aAnswer);
        QFETCH(QString, kind);
        QFETCH(int, lifetime);
        m_cloudflare->script(kHost, B::kA, {200, aAnswer});
        // The AAAA reply is a plain "no address" with a long SOA lifetime. It must neither turn
        // the first rows' no_such_name into no_address nor stretch their lifetime; without an SOA
        // in the A reply the entry still ends after 60 s.
        m_cloudflare->script(kHost, B::kAaaa, {200, B().question(kHost, B::kAaaa).soa("example", 3600, 3600).build()});
        const HostLookupError first = lookupErrorOf(m_resolver->resolve(kHost));
        QCOMPARE(first.kind(), kind);
        QCOMPARE(first.resolver().value_or("none"), QStringLiteral("cloudflare"));
        QVERIFY(first.reasons().isEmpty());
        QCOMPARE(m_system.calls, 0); // a definite answer ends the lookup
        QVERIFY(!m_resolver->isResting("cloudflare"));

        clock().advance(Millis(lifetime * 1000 - 1));
        const HostLookupError cached = lookupErrorOf(m_resolver->resolve(kHost));
        QCOMPARE(cached.kind(), kind);
        QCOMPARE(m_cloudflare->requestCount(), 2);
        QVERIFY(m_resolver->log().last().cached);
        QCOMPARE(m_resolver->log().last().outcome, kind);
        clock().advance(Millis(1));
        // The error does not matter here; the call is made to show that two new queries go out.
        lookupErrorOf(m_resolver->resolve(kHost));
        QCOMPARE(m_cloudflare->requestCount(), 4);
    }

    void aaaaTimeoutStillAnswers() {
        m_cloudflare->script(kHost, B::kA, {200, DohTestServer::addressAnswer(kHost, B::kA, {"192.0.2.1"}, 300)});
        // The last field makes the server hold the reply back until it is released, so this query
        // can end by its time limit alone.
        m_cloudflare->script(kHost, B::kAaaa, {200, {}, true});
        auto out = startTask(m_resolver->resolve(kHost));
        QTRY_COMPARE(m_cloudflare->requestCount(), 2);
        // The A answer is in; the lookup still waits for the AAAA one.
        QTRY_COMPARE(m_transport->answered, 1);
        flushEvents();
        QVERIFY(!out->done);
        // The limit for a query is 4 s: at 3999 ms the lookup still waits, and one more
        // millisecond ends it with the A addresses it already has.
        clock().advance(Millis(3999));
        QVERIFY(!out->done);
        clock().advance(Millis(1));
        QTRY_VERIFY(out->done);
        QCOMPARE(out->error, QString());
        QCOMPARE(texts(out->value->addresses), QStringList{"192.0.2.1"});
        // One query out of two timing out does not count as a failure of the provider.
        QVERIFY(!m_resolver->isResting("cloudflare"));
    }

    // Queries that timed out give their connections back at once: when the
    // provider answers again, the next lookup is not queued behind them.
    void stalledProviderRecoversAtOnce() {
        // With a single provider and no system fallback, the two stalled lookups end by timeout
        // and nothing else can answer for them.
        makeResolver(policyOf(DnsMode::cloudflare, false, {"cloudflare"}));
        scriptBoth(*m_cloudflare, "stall-a.example", {200, {}, true});
        scriptBoth(*m_cloudflare, "stall-b.example", {200, {}, true});
        auto a = startTask(m_resolver->resolve("stall-a.example"));
        auto b = startTask(m_resolver->resolve("stall-b.example"));
        // Four held queries: every connection the provider's client may open.
        QTRY_COMPARE(m_cloudflare->requestCount(), 4);
        clock().advance(Millis(4000));
        QTRY_VERIFY(a->done && b->done);
        QCOMPARE(m_resolver->log().last().reasons.value("cloudflare"), QStringLiteral("timeout"));

        scriptAddresses(*m_cloudflare, kHost, {"192.0.2.9"}, {});
        auto next = startTask(m_resolver->resolve(kHost));
        // The fake clock stands still from here and the held replies stay held, so a lookup queued
        // behind them could not finish and this wait would fail.
        QTRY_VERIFY(next->done);
        QVERIFY2(next->error.isEmpty(), qPrintable(next->error));
        QCOMPARE(texts(next->value->addresses), QStringList{"192.0.2.9"});
    }

    // Each way a provider can fail, in a mode without any fallback.
    void providerFailures_data() {
        // Each row names a fault, which the test sets up in the server, the provider table or the
        // transport, and the reason expected in the log.
        QTest::addColumn<QString>("script"); // how the server or the road to it misbehaves
        QTest::addColumn<QString>("reason");
        QTest::newRow("answer to another question") << "other"
                                                    << "bad_answer";
        QTest::newRow("short message") << "short"
                                       << "bad_answer";
        QTest::newRow("body over 65535 bytes") << "huge"
                                               << "bad_answer";
        QTest::newRow("servfail") << "servfail"
                                  << "servfail";
        QTest::newRow("refused rcode") << "refused"
                                       << "refused";
        QTest::newRow("http status") << "http"
                                     << "http_503";
        QTest::newRow("no answer within 4 s") << "slow"
                                              << "timeout";
        QTest::newRow("certificate for another name") << "tls"
                                                      << "tls";
        QTest::newRow("closed port") << "closed"
                                     << "connect";
        QTest::newRow("unexpected transport error") << "unexpected"
                                                    << "connect";
    }
    void providerFailures() {
        QFETCH(QString, script);
        QFETCH(QString, reason);
        QList<DohProvider> table = providers();
        if (script == "other") {
            scriptBoth(*m_cloudflare, kHost, {200, B().question("other.example", B::kA).build()});
        } else if (script == "short") {
            // Five bytes, less than a DNS header.
            scriptBoth(*m_cloudflare, kHost, {200, QByteArray::fromHex("0000818000")});
        } else if (script == "huge") {
            // The message itself is valid; the 65536 zero bytes behind it push the body over the
            // limit, so its size has to be the reason for refusal.
            scriptBoth(*m_cloudflare, kHost,
                       {200, DohTestServer::addressAnswer(kHost, B::kA, {"192.0.2.1"}, 60) + QByteArray(65536, 0)});
        } else if (script == "servfail") {
            scriptBoth(*m_cloudflare, kHost, {200, B(2).question(kHost, B::kA).build()});
        } else if (script == "refused") {
            scriptBoth(*m_cloudflare, kHost, {200, B(5).question(kHost, B::kA).build()});
        } else if (script == "http") {
            scriptBoth(*m_cloudflare, kHost, {503, "busy"});
        } else if (script == "slow") {
            scriptBoth(*m_cloudflare, kHost, {200, {}, true});
        } else if (script == "tls") {
            // The connection reaches the server, but its certificate does not cover this name.
            table[0].host = "elsewhere.test";
        } else if (script == "closed") {
            // The probe finds a free port and gives it up at the end of this block, so nothing
            // listens there when the resolver connects.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            table[0].port = probe.serverPort();
        } else if (script == "unexpected") {
            // An exception type the transport is not expected to throw. It has to be treated as a
            // failed connection and not escape from the lookup.
            m_transport->beforeSend = [](const DohRequest&) { throw std::logic_error("transport bug"); };
        }
        if (script == "other" || script == "servfail" || script == "refused") {
            // Answers keyed by question: the AAAA query needs its own echo.
            if (script != "other") {
                const int rcode = script == "servfail" ? 2 : 5;
                // Overrides the reply from scriptBoth, which repeats the A question. With its own
                // question echoed, the AAAA reply fails by its rcode as well and not as a bad
                // answer.
                m_cloudflare->script(kHost, B::kAaaa, {200, B(rcode).question(kHost, B::kAaaa).build()});
            }
        }
        // Made after the table is changed, since the resolver gets the table when it is created.
        // Fallback is allowed here, yet the system must stay unasked, because the mode names one
        // provider.
        makeResolver(policyOf(DnsMode::cloudflare, true), table);

        auto out = startTask(m_resolver->resolve(kHost));
        if (script == "slow") {
            QTRY_COMPARE(m_cloudflare->requestCount(), 2);
            // Both requests are at the server by now, so advancing by the limit expires them both.
            clock().advance(DohResolver::kQueryLimit);
        }
        QTRY_VERIFY(out->done);
        // The caller gets one general error for all these faults; the particular reason is found
        // in the log.
        QCOMPARE(out->error, QStringLiteral("Failed host lookup: 'media.example' (resolver_unavailable)"));
        QVERIFY(m_resolver->isResting("cloudflare"));
        QCOMPARE(m_system.calls, 0);
        QCOMPARE(m_resolver->log().last().reasons, reasons({{"cloudflare", reason}}));
        QCOMPARE(m_resolver->log().last().via, QStringLiteral("cloudflare"));
    }

    void failedProviderRestsAndTheNextAnswers() {
        makeResolver(policyOf(DnsMode::automatic, false));
        scriptBoth(*m_cloudflare, kHost, {500, {}});
        scriptAddresses(*m_google, kHost, {"192.0.2.20"}, {});
        const ResolveResult result = await(m_resolver->resolve(kHost));
        QCOMPARE(result.via, QStringLiteral("google"));
        // An answer counts as a fallback when it does not come from the first provider in the
        // priority list.
        QVERIFY(result.fallback);
        QCOMPARE(m_resolver->log().last().reasons, reasons({{"cloudflare", "http_500"}}));
        QVERIFY(m_resolver->log().last().fallback);
        QVERIFY(m_resolver->isResting("cloudflare"));

        // While Cloudflare rests, Google is asked first and still counts as a fallback.
        const QString other = QStringLiteral("other.example");
        scriptAddresses(*m_google, other, {"192.0.2.21"}, {});
        const ResolveResult second = await(m_resolver->resolve(other));
        QCOMPARE(second.via, QStringLiteral("google"));
        QVERIFY(second.fallback);
        // Still the two requests of the first lookup: a resting provider is passed over without
        // being contacted.
        QCOMPARE(m_cloudflare->requestCount(), 2);

        // The rest is over at exactly its full length, and the next lookup goes to Cloudflare
        // first again.
        clock().advance(DohResolver::kProviderRest);
        QVERIFY(!m_resolver->isResting("cloudflare"));
        scriptAddresses(*m_cloudflare, "third.example", {"192.0.2.22"}, {});
        QCOMPARE(await(m_resolver->resolve("third.example")).via, QStringLiteral("cloudflare"));
        QCOMPARE(m_cloudflare->requestCount(), 4);
    }

    void singleProviderIsAskedWhileResting() {
        makeResolver(policyOf(DnsMode::google, true));
        scriptBoth(*m_google, kHost, {502, {}});
        lookupErrorOf(m_resolver->resolve(kHost));
        QVERIFY(m_resolver->isResting("google"));
        scriptAddresses(*m_google, kHost, {"192.0.2.30"}, {});
        // Passing over a resting provider makes sense when another can take its place. Here it is
        // the single choice, so it is asked in spite of its rest, and the answer is no fallback.
        const ResolveResult result = await(m_resolver->resolve(kHost));
        QCOMPARE(result.via, QStringLiteral("google"));
        QVERIFY(!result.fallback);
        QCOMPARE(m_system.calls, 0);
    }

    void unexpectedErrorFallsThroughToTheNextProvider() {
        // Throws for Cloudflare alone, so the Google request goes through the same transport
        // undisturbed.
        m_transport->beforeSend = [](const DohRequest& request) {
            if (request.provider.name == "cloudflare") {
                throw std::logic_error("transport bug");
            }
        };
        scriptAddresses(*m_google, kHost, {"192.0.2.40"}, {});
        const ResolveResult result = await(m_resolver->resolve(kHost));
        QCOMPARE(result.via, QStringLiteral("google"));
        QCOMPARE(m_resolver->log().last().reasons, reasons({{"cloudflare", "connect"}}));
        QVERIFY(m_resolver->isResting("cloudflare"));
        QVERIFY(!m_resolver->isResting("google"));
    }

    void everyProviderFailedGoesToTheSystem_data() {
        QTest::addColumn<QString>("system"); // "ok", "empty", "fail"
        QTest::addColumn<QString>("outcome");
        QTest::newRow("system answers") << "ok"
                                        << "ok";
        // The system did answer, so the result is no_address and not a resolver failure.
        QTest::newRow("system has no address") << "empty"
                                               << "no_address";
        QTest::newRow("system fails") << "fail"
                                      << "resolver_unavailable";
    }
    void everyProviderFailedGoesToTheSystem() {
        QFETCH(QString, system);
        QFETCH(QString, outcome);
        scriptBoth(*m_cloudflare, kHost, {200, B(2).question(kHost, B::kA).build()});
        scriptBoth(*m_google, kHost, {404, {}});
        if (system == "ok") {
            m_system.answers.insert(kHost, {QHostAddress("192.0.2.50"), QHostAddress("2001:db8::50")});
        }
        m_system.fail = system == "fail";
        // The A answer (servfail) is the reason, not the AAAA one (its question does not match).
        auto expected = reasons({{"cloudflare", "servfail"}, {"google", "http_404"}});
        auto out = startTask(m_resolver->resolve(kHost));
        QTRY_VERIFY(out->done);
        QCOMPARE(m_system.calls, 1);
        const ResolveLogEntry entry = m_resolver->log().last();
        QCOMPARE(entry.via, QStringLiteral("system"));
        QCOMPARE(entry.outcome, outcome);
        if (system == "ok") {
            QCOMPARE(out->value->via, QStringLiteral("system"));
            QVERIFY(out->value->fallback);
            QCOMPARE(texts(out->value->addresses), (QStringList{"192.0.2.50", "2001:db8::50"}));
            QCOMPARE(entry.reasons, expected);
            // System answers are never cached.
            await(m_resolver->resolve(kHost));
            QCOMPARE(m_system.calls, 2);
            return;
        }
        if (system == "fail") {
            // The system appears among the reasons when its lookup throws, not when it returns an
            // empty list.
            expected.insert("system", "failed");
        }
        QCOMPARE(entry.reasons, expected);
        QVERIFY(out->error.contains(outcome));
    }

    void restingProvidersSendTheLookupToTheSystem() {
        scriptBoth(*m_cloudflare, kHost, {500, {}});
        scriptBoth(*m_google, kHost, {500, {}});
        m_system.answers.insert(kHost, {QHostAddress("192.0.2.60")});
        await(m_resolver->resolve(kHost));
        // Two queries to each provider. Both failed and now rest.
        QCOMPARE(m_cloudflare->requestCount() + m_google->requestCount(), 4);
        const ResolveResult second = await(m_resolver->resolve(kHost));
        QCOMPARE(second.via, QStringLiteral("system"));
        QCOMPARE(m_cloudflare->requestCount() + m_google->requestCount(), 4);
        // Providers skipped because they rest are listed as "cooldown", not with the http_500 that
        // put them to rest.
        QCOMPARE(m_resolver->log().last().reasons, reasons({{"cloudflare", "cooldown"}, {"google", "cooldown"}}));
    }

    void systemJoinsTheRaceAfterTwoSeconds() {
        scriptBoth(*m_cloudflare, kHost, {200, {}, true});
        m_system.answers.insert(kHost, {QHostAddress("192.0.2.70")});
        auto out = startTask(m_resolver->resolve(kHost));
        // The requests are out and held, so from here the lookup depends on the clock alone.
        QTRY_COMPARE(m_cloudflare->requestCount(), 2);
        // The system joins 2 s after the start: no call at 1999 ms, one call a millisecond later.
        clock().advance(Millis(1999));
        QCOMPARE(m_system.calls, 0);
        clock().advance(Millis(1));
        QTRY_VERIFY(out->done);
        QCOMPARE(m_system.calls, 1);
        QCOMPARE(out->value->via, QStringLiteral("system"));
        QVERIFY(out->value->fallback);
        // Finished at 2000 ms of fake time, so the system's answer is taken at once and not after
        // Cloudflare's 4 s limit.
        QCOMPARE(out->at, 2000);
        QCOMPARE(out->value->elapsed, std::chrono::microseconds(2000000));
        QCOMPARE(m_resolver->log().last().ms, 2000);
        QCOMPARE(m_resolver->log().last().fallback, true);
    }

    void resolverGoneWhileALookupRuns() {
        scriptBoth(*m_cloudflare, kHost, {200, {}, true});
        auto out = startTask(m_resolver->resolve(kHost));
        QTRY_COMPARE(m_cloudflare->requestCount(), 2);
        // Destroys the resolver while its queries are on their way. The running lookup must not
        // depend on it any more and still has to finish.
        m_resolver.reset();
        // Passes the moment at which the system would join; the later step passes the query limit,
        // so both timers fire after the resolver is gone.
        clock().advance(Millis(2000));
        m_cloudflare->release();
        clock().advance(DohResolver::kQueryLimit);
        // The waiting caller gets an ordinary lookup error and is not left hanging.
        QTRY_VERIFY(out->done);
        QVERIFY(out->error.contains("resolver_unavailable"));
    }

    void definiteProviderAnswerEndsTheRace() {
        // The reply is held so that the system lookup can start before the provider answers.
        scriptBoth(*m_cloudflare, kHost, {200, B(3).question(kHost, B::kA).build(), true});
        m_cloudflare->script(kHost, B::kAaaa, {200, B(3).question(kHost, B::kAaaa).build(), true});
        m_system.hold = true;
        auto out = startTask(m_resolver->resolve(kHost));
        QTRY_COMPARE(m_cloudflare->requestCount(), 2);
        // Starts the system lookup, which stays open because of hold.
        clock().advance(Millis(2000));
        QCOMPARE(m_system.calls, 1);
        m_cloudflare->release();
        QTRY_VERIFY(out->done);
        // "No such name" is a definite answer, so the lookup ends without waiting for the system.
        QVERIFY(out->error.contains("no_such_name"));
        // The system's answer comes after the lookup has ended. It must do no harm, and flushing
        // the events lets the suspended coroutine finish inside this test.
        m_system.pending->setValue(QList<QHostAddress>{QHostAddress("192.0.2.71")});
        flushEvents();
    }

    void providerFailureAfterTheTimerTakesTheSystemOutcome() {
        // Cloudflare's failure is held until the system has joined; Google's comes as soon as it
        // is asked.
        scriptBoth(*m_cloudflare, kHost, {500, {}, true});
        scriptBoth(*m_google, kHost, {500, {}});
        m_system.hold = true;
        auto out = startTask(m_resolver->resolve(kHost));
        QTRY_COMPARE(m_cloudflare->requestCount(), 2);
        clock().advance(Millis(2000));
        m_cloudflare->release();
        QTRY_COMPARE(m_google->requestCount(), 2);
        // Both failures are in once each provider is put to rest.
        QTRY_VERIFY(m_resolver->isResting("cloudflare") && m_resolver->isResting("google"));
        // Both providers have failed, but the system lookup is still open, so the caller has to
        // wait for it.
        QVERIFY(!out->done);
        QCOMPARE(m_system.calls, 1); // the race's lookup is shared with the fallback
        // An empty list from the system decides the outcome as no_address.
        m_system.pending->setValue(QList<QHostAddress>{});
        QTRY_VERIFY(out->done);
        QVERIFY(out->error.contains("no_address"));
        QCOMPARE(m_resolver->log().last().reasons, reasons({{"cloudflare", "http_500"}, {"google", "http_500"}}));
    }

    void systemModeAndItsLimit() {
        makeResolver(policyOf(DnsMode::system, true));
        m_system.answers.insert(kHost, {QHostAddress("192.0.2.80")});
        const ResolveResult result = await(m_resolver->resolve(kHost));
        QCOMPARE(result.via, QStringLiteral("system"));
        // In system mode the system is the first choice, so its answer is not a fallback.
        QVERIFY(!result.fallback);
        QCOMPARE(m_transport->sent.size(), 0);

        m_system.hold = true;
        auto out = startTask(m_resolver->resolve(kHost));
        // The system lookup has a limit of 10 s, longer than the 4 s of a provider query: still
        // waiting at 9999 ms, given up at 10000.
        clock().advance(Millis(9999));
        QVERIFY(!out->done);
        clock().advance(Millis(1));
        QTRY_VERIFY(out->done);
        QVERIFY(out->error.contains("resolver_unavailable"));
        QCOMPARE(m_resolver->log().last().reasons, reasons({{"system", "failed"}}));
        // Settles the held call after the limit, so its coroutine does not stay suspended beyond
        // the test.
        m_system.pending->setValue(QList<QHostAddress>{});
        flushEvents();
    }

    void concurrentCallersShareOneLookup() {
        scriptAddresses(*m_cloudflare, kHost, {"192.0.2.90"}, {});
        auto first = startTask(m_resolver->resolve(kHost));
        auto second = startTask(m_resolver->resolve("MEDIA.example"));
        auto fresh = startTask(m_resolver->resolve(kHost, true));
        QTRY_VERIFY(first->done && second->done && fresh->done);
        // The first two callers differ in spelling alone and share one pair of queries; the fresh
        // lookup sends a pair of its own, which makes four.
        QCOMPARE(m_cloudflare->requestCount(), 4);
        QCOMPARE(texts(second->value->addresses), QStringList{"192.0.2.90"});
        // Sharing a running lookup is not the same as an answer from the cache.
        QVERIFY(!second->value->cached);
        // A fresh lookup bypasses the cache but fills it.
        await(m_resolver->resolve(kHost, true));
        QCOMPARE(m_cloudflare->requestCount(), 6);
        QVERIFY(await(m_resolver->resolve(kHost)).cached);
    }

    void networkChangeKeepsRunningLookupsOutOfTheCache() {
        scriptAddresses(*m_cloudflare, kHost, {"192.0.2.100"}, {});
        // Replaces the A reply by a held one, so the network change falls in the middle of the
        // lookup.
        m_cloudflare->script(kHost, B::kA,
                             {200, DohTestServer::addressAnswer(kHost, B::kA, {"192.0.2.100"}, 300), true});
        auto out = startTask(m_resolver->resolve(kHost));
        QTRY_COMPARE(m_cloudflare->requestCount(), 2);
        m_resolver->onNetworkChanged();
        QCOMPARE(m_transport->closeCalls, 1);
        m_cloudflare->release();
        QTRY_VERIFY(out->done);
        // The change does not abort the lookup: its caller still gets the provider's answer.
        QCOMPARE(out->value->via, QStringLiteral("cloudflare"));
        // The answer may belong to the old network, so it was not kept and the same name is
        // queried again.
        QVERIFY(!await(m_resolver->resolve(kHost)).cached);
        QCOMPARE(m_cloudflare->requestCount(), 4);
    }

    void policyChangeClearsOnlyWhenDifferent() {
        scriptAddresses(*m_cloudflare, kHost, {"192.0.2.110"}, {});
        await(m_resolver->resolve(kHost));
        // Equal to the policy in force, so the generation stays at 0 and the cached answer remains
        // usable.
        m_resolver->setPolicy(ResolverPolicy::builtInDefault());
        QCOMPARE(m_resolver->generation(), 0);
        QVERIFY(await(m_resolver->resolve(kHost)).cached);
        // The same providers in another order are a different policy. The generation goes up, and
        // the next lookup asks Google and does not use the cached answer from Cloudflare.
        m_resolver->setPolicy(policyOf(DnsMode::automatic, true, {"google", "cloudflare"}));
        QCOMPARE(m_resolver->generation(), 1);
        scriptAddresses(*m_google, kHost, {"192.0.2.111"}, {});
        const ResolveResult result = await(m_resolver->resolve(kHost));
        QCOMPARE(result.via, QStringLiteral("google"));
        // Google now stands first in the list, so its answer is no longer a fallback.
        QVERIFY(!result.fallback);
    }

    void logKeepsTheNewest64() {
        scriptAddresses(*m_cloudflare, kHost, {"192.0.2.120"}, {});
        await(m_resolver->resolve(kHost));
        // With the lookup before the loop there are 71 entries, so the 7 oldest drop out.
        for (int i = 0; i < 70; ++i) {
            await(m_resolver->resolve(kHost));
        }
        QCOMPARE(m_resolver->log().size(), 64);
        // The one uncached lookup was the oldest entry; a cached one in first place shows that
        // entries are dropped from the front.
        QVERIFY(m_resolver->log().first().cached);
    }

    void failurePrintsProviderAndReason() {
        QCOMPARE(QString::fromUtf8(DohFailure("google", "http_502").what()),
                 QStringLiteral("DNS resolver google unavailable (http_502)"));
    }
};

KVIO_TEST_MAIN(DohResolverTest)
#include "test_doh_resolver.moc"
