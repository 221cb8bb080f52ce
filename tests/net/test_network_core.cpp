#include "core/redactor.h"
#include "net/http_doh_transport.h"
#include "net/network_core.h"
#include "net/origin_guard.h"
#include "support/doh_test_server.h"
#include "support/fake_clock.h"
#include "support/fake_network_core.h"
#include "support/scripted_network_worker.h"
#include "support/test_env.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

constexpr int kA = 1;
constexpr int kAaaa = 28;

ResolverPolicy policyOf(DnsMode mode) {
    ResolverPolicy policy;
    policy.mode = mode;
    return policy;
}

QVariantMap resolveEvent(int n) {
    return {{"op", "resolve_event"},
            {"e", QVariantMap{{"at", qint64(1700000000000)},
                              {"host", QStringLiteral("h%1.example").arg(n)},
                              {"via", "cloudflare"},
                              {"outcome", "ok"},
                              {"ms", 3},
                              {"cached", false},
                              {"fallback", true}}}};
}

} // namespace

class TestNetworkCore : public QObject {
    Q_OBJECT

    TestCertificates m_certs;
    std::unique_ptr<DohTestServer> m_cloudflare;

    ResolverFactory loopbackResolvers() {
        const quint16 port = m_cloudflare->port();
        const QSslCertificate ca = m_certs.ca;
        return [port, ca] {
            DohResolverOptions options;
            options.providers = {{"cloudflare", "cloudflare.test", "/dns-query", port, {QHostAddress::LocalHost}}};
            options.trust = {ca};
            options.transport = std::make_shared<HttpDohTransport>();
            options.systemLookup = [](QString) -> QCoro::Task<QList<QHostAddress>> {
                throw SocketError(QStringLiteral("no system lookups in tests"));
                co_return {};
            };
            return std::make_unique<DohResolver>(std::move(options));
        };
    }

    ResolverPolicy cloudflareOnly() {
        ResolverPolicy policy;
        policy.mode = DnsMode::cloudflare;
        policy.priority = {QStringLiteral("cloudflare")};
        policy.systemFallback = false;
        return policy;
    }

    void scriptHost(const QString& host, const QStringList& v4, bool hold = false) {
        m_cloudflare->script(host, kA, {200, DohTestServer::addressAnswer(host, kA, v4, 300), hold});
        m_cloudflare->script(host, kAaaa, {200, DohTestServer::addressAnswer(host, kAaaa, {}, 300), hold});
    }

private slots:
    void initTestCase() { m_certs = testCertificates({"cloudflare.test"}); }
    void init() {
        m_cloudflare = std::make_unique<DohTestServer>(m_certs);
        QVERIFY(m_cloudflare->isListening());
    }
    void cleanup() {
        m_cloudflare->release();
        m_cloudflare.reset();
    }

    void resolvesAcrossTheWorkerThread() {
        scriptHost("slow.example", {"203.0.113.7"}, true);
        scriptHost("fast.example", {"198.51.100.9"});
        scriptHost("empty.example", {});
        NetworkCoreOptions options;
        options.makeResolver = loopbackResolvers();
        NetworkCore core(options);
        auto first = startTask(core.startNetworkCore(cloudflareOnly()));
        auto second = startTask(core.startNetworkCore(policyOf(DnsMode::google)));
        QTRY_VERIFY(first->done && second->done);
        QVERIFY(first->error.isEmpty());
        QVERIFY(!core.isFallbackMode());
        QCOMPARE(core.currentPolicy(), cloudflareOnly());
        QVERIFY(QRegularExpression("^http://kvio:[A-Za-z0-9_-]{24}@127\\.0\\.0\\.1:\\d+$")
                    .match(core.playerProxyUrl().value_or(QString()))
                    .hasMatch());

        // The held answer comes back after the later request's.
        auto slow = startTask(core.resolveHost("slow.example"));
        auto fast = startTask(core.resolveHost("Fast.Example."));
        QTRY_VERIFY(fast->done);
        QVERIFY(!slow->done);
        QVERIFY2(fast->error.isEmpty(), qPrintable(fast->error));
        QCOMPARE(fast->value->host, QStringLiteral("fast.example"));
        QCOMPARE(fast->value->addresses, QList<QHostAddress>{QHostAddress("198.51.100.9")});
        QCOMPARE(fast->value->via, QStringLiteral("cloudflare"));
        m_cloudflare->release();
        QTRY_VERIFY(slow->done);
        QCOMPARE(slow->value->addresses, QList<QHostAddress>{QHostAddress("203.0.113.7")});

        QCOMPARE(failureOf(core.resolveHost("empty.example")),
                 QStringLiteral("Failed host lookup: 'empty.example' (no_address)"));
        QTRY_COMPARE(core.resolutionLog().size(), 3);
        QCOMPARE(core.resolutionLog().last().outcome, QStringLiteral("no_address"));
        QCOMPARE(core.resolutionLog().first().host, QStringLiteral("fast.example"));
    }

    // The provider connections made on the worker thread are closed and
    // deleted there, and a shut-down ends a lookup the provider holds.
    void workerConnectionsEndOnTheirOwnThread() {
        static QStringList warnings;
        static QMutex warningsLock;
        warnings.clear();
        const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            QMutexLocker lock(&warningsLock);
            warnings.append(text);
        });
        scriptHost("kept.example", {"198.51.100.1"});
        scriptHost("held.example", {"198.51.100.2"}, true);
        {
            NetworkCoreOptions options;
            options.makeResolver = loopbackResolvers();
            NetworkCore core(options);
            await(core.startNetworkCore(cloudflareOnly()));
            QVERIFY(!core.isFallbackMode());
            QCOMPARE(await(core.resolveHost("kept.example")).via, QStringLiteral("cloudflare"));
            core.notifyNetworkChanged();
            QCOMPARE(await(core.resolveHost("kept.example", true)).via, QStringLiteral("cloudflare"));
            auto held = startTask(core.resolveHost("held.example"));
            QTRY_COMPARE(m_cloudflare->requestCount(), 6);
            QElapsedTimer since;
            since.start();
            core.shutDown();
            QVERIFY(since.elapsed() < 2000);
            QTRY_VERIFY(held->done);
            QCOMPARE(held->error, QStringLiteral("Failed host lookup: 'held.example' (resolver_unavailable)"));
            QCOMPARE(failureOf(core.resolveHost("kept.example")),
                     QStringLiteral("Failed host lookup: 'kept.example' (resolver_unavailable)"));
        }
        qInstallMessageHandler(previous);
        QMutexLocker lock(&warningsLock);
        QVERIFY2(warnings.filter(QStringLiteral("thread")).isEmpty(), qPrintable(warnings.join('\n')));
    }

    void repliesTimeOutAfterThirtySeconds() {
        ScopedFakeClock clock;
        ScriptedWorker* worker = nullptr;
        NetworkCoreOptions options;
        options.makeResolver = loopbackResolvers();
        options.makeWorker = [&worker] { return worker = new ScriptedWorker; };
        NetworkCore core(options);
        core.setGuardHosts({QStringLiteral("tv.example:80")});
        auto started = startTask(core.startNetworkCore(cloudflareOnly()));
        QTRY_VERIFY(started->done);
        QTRY_COMPARE(worker->ops(), (QStringList{"guard", "policy"}));
        QCOMPARE(worker->received()[0].value("hosts").toStringList(), QStringList{"tv.example:80"});

        auto late = startTask(core.resolveHost("late.example"));
        auto answered = startTask(core.resolveHost("answered.example"));
        QTRY_COMPARE(worker->ops().size(), 4);
        const int lateId = worker->received()[2].value("id").toInt();
        const int answeredId = worker->received()[3].value("id").toInt();
        QVERIFY(lateId != answeredId);
        QCOMPARE(worker->received()[3].value("fresh"), QVariant(false));
        worker->say({{"op", "reply"},
                     {"id", answeredId},
                     {"ok", QVariantMap{{"host", "answered.example"},
                                        {"addresses", QStringList{"5.6.7.8", "2606:4700::1"}},
                                        {"via", "google"},
                                        {"us", qint64(1500)},
                                        {"cached", 1},
                                        {"fallback", true}}}});
        QTRY_VERIFY(answered->done);
        QCOMPARE(answered->value->addresses.size(), 2);
        QCOMPARE(answered->value->elapsed, std::chrono::microseconds(1500));
        QVERIFY(!answered->value->cached); // only exactly true counts
        QVERIFY(answered->value->fallback);

        clock->advance(Millis(29999));
        QVERIFY(!late->done);
        clock->advance(Millis(1));
        QVERIFY(late->done);
        QCOMPARE(late->error, QStringLiteral("Failed host lookup: 'late.example' (resolver_unavailable)"));
        // A reply after the limit finds nothing waiting.
        worker->say({{"op", "reply"}, {"id", lateId}, {"ok", QVariantMap{{"host", "late.example"}}}});
        flushEvents();

        auto bad = startTask(core.resolveHost("bad.example"));
        QTRY_COMPARE(worker->ops().size(), 5);
        worker->say({{"op", "reply"},
                     {"id", worker->received()[4].value("id")},
                     {"ok", QVariantMap{{"host", "bad.example"}, {"addresses", QStringList{"not-an-ip"}}}}});
        QTRY_VERIFY(bad->done);
        QVERIFY(bad->error.contains("not-an-ip"));

        auto failed = startTask(core.resolveHost("gone.example"));
        QTRY_COMPARE(worker->ops().size(), 6);
        worker->say({{"op", "reply"},
                     {"id", worker->received()[5].value("id")},
                     {"err", QVariantMap{{"kind", "no_such_name"},
                                         {"host", "gone.example"},
                                         {"resolver", "cloudflare"},
                                         {"reasons", QVariantMap{{"google", "timeout"}}}}}});
        QTRY_VERIFY(failed->done);
        QCOMPARE(failed->error, QStringLiteral("Failed host lookup: 'gone.example' (no_such_name)"));
    }

    void policyGuardAndNetworkMessages() {
        ScriptedWorker* worker = nullptr;
        NetworkCoreOptions options;
        options.makeResolver = loopbackResolvers();
        options.makeWorker = [&worker] {
            worker = new ScriptedWorker;
            worker->proxy = QStringLiteral("http://kvio:secret@127.0.0.1:4567");
            return worker;
        };
        NetworkCore core(options);
        QVERIFY(!core.playerProxyUrl());
        auto started = startTask(core.startNetworkCore(policyOf(DnsMode::system)));
        QTRY_VERIFY(started->done);
        QTRY_COMPARE(worker->ops(), QStringList{"policy"});
        QCOMPARE(worker->received()[0].value("p").toMap(),
                 (QVariantMap{{"mode", "system"},
                              {"priority", QStringList{"cloudflare", "google"}},
                              {"system_fallback", true}}));
        // System mode without guarded origins: the player connects on its own.
        QCOMPARE(core.playerProxyUrl(), std::nullopt);

        core.updatePolicy(policyOf(DnsMode::system));
        core.updatePolicy(policyOf(DnsMode::google));
        FakeNetworkCore lookups;
        OriginGuard guard(&lookups);
        guard.setGuardHostsListener([&] { core.pushGuardHosts(guard); });
        guard.registerGuardedOrigin(QStringLiteral("https://cdn.example"), {}, std::nullopt, std::nullopt);
        core.notifyNetworkChanged();
        QTRY_COMPARE(worker->ops(), (QStringList{"policy", "policy", "guard", "net_changed"}));
        QCOMPARE(worker->received()[2].value("hosts").toStringList(), QStringList{"cdn.example:443"});
        core.updatePolicy(policyOf(DnsMode::system));
        QCOMPARE(core.playerProxyUrl(), QStringLiteral("http://kvio:secret@127.0.0.1:4567"));
    }

    void logsKeepTheNewest64() {
        ScriptedWorker* worker = nullptr;
        NetworkCoreOptions options;
        options.makeResolver = loopbackResolvers();
        options.makeWorker = [&worker] { return worker = new ScriptedWorker; };
        NetworkCore core(options);
        QList<ConnectionLogEntry> published;
        connect(&core, &NetworkCore::connectionLogged, this,
                [&](const ConnectionLogEntry& entry) { published.append(entry); });
        auto started = startTask(core.startNetworkCore(cloudflareOnly()));
        QTRY_VERIFY(started->done);
        for (int i = 0; i < 65; ++i) {
            worker->say(resolveEvent(i));
            worker->say({{"op", "proxy_event"},
                         {"e", QVariantMap{{"at", qint64(1700000000000 + i)},
                                           {"kind", "connect"},
                                           {"host", "cdn.example"},
                                           {"port", 443},
                                           {"via", "cloudflare"},
                                           {"outcome", "ok"},
                                           {"ms", i},
                                           {"family", "v4"}}}});
        }
        worker->say({{"op", "proxy_event"}, {"e", QVariantMap{{"at", "not a number"}}}});
        worker->say({{"op", "unknown"}});
        QTRY_COMPARE(published.size(), 65);
        flushEvents();
        QCOMPARE(core.resolutionLog().size(), 64);
        QCOMPARE(core.resolutionLog().first().host, QStringLiteral("h1.example"));
        QVERIFY(core.resolutionLog().first().fallback);
        QCOMPARE(core.recentConnections().size(), 64);
        QCOMPARE(core.recentConnections().first().ms, 1);
        QCOMPARE(core.recentConnections().last().family, QStringLiteral("v4"));
        QCOMPARE(core.recentConnections().last().at.toMSecsSinceEpoch(), qint64(1700000000064));
    }

    void silentWorkerFallsBackAfterFiveSeconds() {
        scriptHost("local.example", {"192.0.2.44"});
        ScopedFakeClock clock;
        NetworkCoreOptions options;
        options.makeResolver = loopbackResolvers();
        options.makeWorker = [] {
            auto* worker = new ScriptedWorker;
            worker->sendReady = false;
            return worker;
        };
        NetworkCore core(options);
        auto started = startTask(core.startNetworkCore(cloudflareOnly()));
        auto waiting = startTask(core.resolveHost("local.example"));
        flushEvents();
        clock->advance(Millis(4999));
        QVERIFY(!started->done);
        clock->advance(Millis(1));
        QVERIFY(started->done);
        QVERIFY(started->error.isEmpty());
        QVERIFY(core.isFallbackMode());
        // The in-process proxy listens; its password is masked from then on.
        const std::optional<QString> proxy = core.playerProxyUrl();
        QVERIFY(proxy && proxy->startsWith("http://kvio:"));
        const QString password = QUrl(*proxy).password();
        QCOMPARE(password.size(), 24);
        QVERIFY(!redactSecrets("proxy " + *proxy).contains(password));
        QTRY_VERIFY(waiting->done);
        QVERIFY2(waiting->error.isEmpty(), qPrintable(waiting->error));
        QCOMPARE(waiting->value->addresses, QList<QHostAddress>{QHostAddress("192.0.2.44")});
        QCOMPARE(core.resolutionLog().size(), 1);
    }

    void beforeStartTheSystemResolverAnswers() {
        NetworkCoreOptions options;
        options.makeResolver = loopbackResolvers();
        options.systemLookup = [](QString host) -> QCoro::Task<QList<QHostAddress>> {
            if (host == QLatin1String("missing.example")) {
                throw HostLookupError(host, QStringLiteral("no_such_name"), QStringLiteral("system"));
            }
            co_return QList<QHostAddress>{QHostAddress::LocalHost};
        };
        NetworkCore core(options);
        const ResolveResult result = await(core.resolveHost("box.example"));
        QCOMPARE(result.via, QStringLiteral("system"));
        QCOMPARE(result.host, QStringLiteral("box.example"));
        QCOMPARE(result.addresses, QList<QHostAddress>{QHostAddress::LocalHost});
        QVERIFY(!result.cached && !result.fallback);
        QCOMPARE(failureOf(core.lookupAddresses("missing.example")),
                 QStringLiteral("Failed host lookup: 'missing.example' (no_such_name)"));
    }

    void logEntriesSurviveTheirMapForm() {
        ResolveLogEntry entry{QDateTime::fromMSecsSinceEpoch(1700000000123),
                              "a.example",
                              "-",
                              "bad_name",
                              7,
                              true,
                              false,
                              {{"cloudflare", "timeout"}}};
        const QVariantMap map = resolveLogEntryToMap(entry);
        const auto back = resolveLogEntryFromMap(map);
        QVERIFY(back);
        QCOMPARE(back->reasons, entry.reasons);
        QCOMPARE(back->at, entry.at);
        QVERIFY(back->cached);
        QVERIFY(
            !resolveLogEntryToMap(ResolveLogEntry{entry.at, "b", "-", "ok", 0, false, false, {}}).contains("reasons"));
        QVERIFY(!resolveLogEntryFromMap({{"at", "x"}, {"host", "h"}, {"via", "-"}, {"outcome", "ok"}, {"ms", 1}}));

        const ConnectionLogEntry connection{entry.at, "http", "-", 0, "-", "bad_request", 2, std::nullopt};
        const QVariantMap cmap = connectionLogEntryToMap(connection);
        QVERIFY(cmap.contains("family") && cmap.value("family").isNull());
        QCOMPARE(connectionLogEntryFromMap(cmap)->family, std::nullopt);

        QCOMPARE(policyFromMap({{"mode", "odd"}, {"system_fallback", 0}}).mode, DnsMode::automatic);
        QVERIFY(policyFromMap({{"system_fallback", 0}}).systemFallback);
        QVERIFY(!policyFromMap({{"system_fallback", false}}).systemFallback);
        QVERIFY(policyFromMap({}).priority.isEmpty());
        const ResolverPolicy google = policyOf(DnsMode::google);
        QCOMPARE(policyFromMap(policyToMap(google)), google);
    }
};

KVIO_TEST_MAIN(TestNetworkCore)
#include "test_network_core.moc"
