/*
 * Runs a SignInFlow against an in-process playlist world, scripted sign-in routes and two fake
 * provider servers. The checks look at the returned message, the playlist left active in the store
 * and the requests that reached each side. A test first sets servers, canned replies and limits,
 * then calls makeFlow, which hands them to the flow, and then awaits a call or starts it as a task
 * to act while it is still running. The typed user and the service's own "acct" line get different
 * provider answers, so a direct login can be told apart from a check of the service's line. QTest
 * runs all tests on one object, so init rebuilds the fixture and cleanup takes it down, users
 * before what they use.
 */
#include "core/redactor.h"
#include "signin/sign_in_flow.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/fake_signin_routes.h"
#include "support/memory_credential_store.h"
#include "support/playlist_world.h"
#include "support/scripted_http_server.h"
#include "support/test_certificates.h"
#include "support/test_env.h"
#include "core/ui_texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

using Routes = FakeSignInRoutes;
using namespace std::chrono_literals;

// providerAnswer applies a mode's verdict to this name alone. In mode "html" a request for "acct"
// still gets an active account, so a test can refuse the direct login and accept the service's
// line on the same server.
const QString kUser = QStringLiteral("typed-user");
const QString kPassword = QStringLiteral("typed-secret");

// Builds a playlist record in the shape the service lists it. The type decides the credentials:
// "xtream" keeps the whole server list, while "m3u" has a single address made from the first
// server, so the list must not be empty there. The user goes into that address as it is, without
// escaping.
QJsonObject serviceRecord(const QString& id, const QStringList& servers, const QString& user,
                          const QString& type = QStringLiteral("xtream")) {
    QJsonObject credentials{
        {"server_urls", QJsonArray::fromStringList(servers)}, {"username", user}, {"password", "pw"}};
    if (type == QLatin1String("m3u")) {
        credentials = QJsonObject{{"url", servers.first() + "/get.php?username=" + user + "&password=pw"}};
    }
    return QJsonObject{{"id", id}, {"type", type}, {"credentials", credentials}, {"is_active", true}};
}

// Goes through JSON text to get from Qt's type to OrderedJson. QJsonObject keeps its keys sorted,
// so the result has sorted keys rather than the order written in the test.
OrderedJson ordered(const QJsonObject& object) {
    return OrderedJson::parse(compactJson(object).toStdString());
}

// Answers the typed user with the mode's verdict and every other user as an active account.
ScriptedReply providerAnswer(const QString& mode, const ProviderRequest& request) {
    // "html", "rate" and "wrong" return a finished reply here. "active", "expired" and "banned"
    // fall through to an active account, whose status the last two then overwrite, and so does a
    // mode with no branch, which behaves like "active".
    if (request.username == kUser) {
        if (mode == QLatin1String("html")) {
            return FakeProvider::html();
        }
        if (mode == QLatin1String("rate")) {
            // The row "direct rate limit" in outcomes expects this 7 back as its seconds, so the
            // two must change together.
            return FakeProvider::rateLimited(QByteArray("7"));
        }
        if (mode == QLatin1String("wrong")) {
            // The refusal is in the body while the HTTP status is 200, so the flow has to read
            // auth to arrive at login.err_invalid.
            return FakeProvider::json(200, "{\"user_info\":{\"auth\":0}}");
        }
    }
    QJsonObject user = FakeProvider::activeUserInfo(request.username, request.password);
    // insert replaces the status already in the object, so the reply differs from an active
    // account in that one value.
    if (request.username == kUser && mode == QLatin1String("expired")) {
        user.insert("status", "Expired");
    }
    if (request.username == kUser && mode == QLatin1String("banned")) {
        user.insert("status", "Banned");
    }
    return FakeProvider::json(200, compactJson({{"user_info", user}, {"server_info", FakeProvider::serverInfo(80)}}));
}

// A platform that restores from a sign-in and answers what the test set.
class RestoringPlatform final : public RecoveryPlatform {
public:
    bool signInRestoreAvailable() const override { return true; }
    // Keeps the payload for the test and finishes without suspending. The answer is read at the
    // time of the call, so a test can still change it after makeFlow has built the platform.
    QCoro::Task<RecoveryStatus> attemptRestore(RestorePayload payload) override {
        payloads.push_back(std::move(payload));
        RecoveryStatus status;
        status.state = answer;
        co_return status;
    }
    RecoveryState answer = RecoveryState::notFound;
    // One entry for each restore attempt, in call order, so its size also tells how often the flow
    // offered a restore.
    QList<RestorePayload> payloads;
};

} // namespace

class TestSignInFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<PlaylistWorld> m_world;
    // Scripts the sign-in routes on m_world->service, so it has to be released before m_world.
    std::unique_ptr<Routes> m_routes;
    std::unique_ptr<FakeProvider> m_provider;
    std::unique_ptr<ServiceLoginClient> m_login;
    // Gets raw pointers to the store, the sync, the credentials, the login client and the identity
    // manager. It is therefore the first thing cleanup releases.
    std::unique_ptr<SignInFlow> m_flow;
    // Read through a callback when the flow asks for its login servers, not copied by makeFlow. An
    // empty list means there is no direct login to try.
    QStringList m_servers;
    // Counts the sync results the flow has published, which shows how many syncs it went through
    // even when no playlist was opened.
    int m_published = 0;
    // Without a value the flow gets no networkAnswers callback from the test and keeps the default
    // of its deps.
    std::optional<bool> m_networkAnswers;
    LineCheckLimits m_lineCheckLimits;

    MemoryCredentialStore m_vault;
    // Set only by makeFlow with withIdentity. The identity manager shares it, so the test can set
    // the answer and read the payloads while the manager uses the same object.
    std::shared_ptr<RestoringPlatform> m_platform;
    std::unique_ptr<DeviceIdentityManager> m_identity;
    // What the flow's own line is made with.
    LineServices m_lines;

    // Builds the flow from the current fixture. The line services, the check limits and the
    // network answer are copied here, so a test must set them before this call; a later change
    // would not reach the flow. Without withClient the flow has no service login at all, and
    // without withIdentity it gets no identity manager from the test.
    void makeFlow(bool withClient, bool withIdentity = false) {
        SignInFlowDeps deps;
        if (withIdentity) {
            m_platform = std::make_shared<RestoringPlatform>();
            m_identity = std::make_unique<DeviceIdentityManager>(m_world->credentials.get(),
                                                                 SecureStore(m_world->storage), IdentityVault(m_vault),
                                                                 DeviceIdentityManager::Hooks{}, m_platform);
            deps.identity = m_identity.get();
        }
        deps.store = m_world->store.get();
        deps.sync = m_world->sync.get();
        deps.credentials = m_world->credentials.get();
        // A null client is how the flow learns that there is no service to sign in to. The "no
        // client" rows of outcomes then expect no login request.
        deps.serviceLogin = withClient ? m_login.get() : nullptr;
        deps.builtInLoginServers = [this] { return m_servers; };
        deps.publishSyncResult = [this](const PlaylistSyncResult&) { ++m_published; };
        deps.lineServices = m_lines;
        deps.lineCheckLimits = m_lineCheckLimits;
        if (m_networkAnswers) {
            // The answer is copied into the lambda, so the callback does not look at
            // m_networkAnswers again.
            deps.networkAnswers = [answers = *m_networkAnswers](QStringList) -> QCoro::Task<bool> { co_return answers; };
        }
        m_flow = std::make_unique<SignInFlow>(deps);
    }
    // Gives all provider servers the same mode. The mode is captured by value because the handlers
    // run later, when this call has long returned.
    void answerProvider(const QString& mode) {
        for (int i = 0; i < m_provider->serverCount(); ++i) {
            m_provider->setServerHandler(i, [mode](const ProviderRequest& r) { return providerAnswer(mode, r); });
        }
    }
    // Reads the active playlist back from the store rather than asking the flow, so it shows what
    // was really saved. No value means that no playlist is active.
    std::optional<QString> activeUser() {
        const auto active = await(m_world->store->loadActivePlaylist());
        return active ? std::optional(active->username) : std::nullopt;
    }
    // Adds up the requests carrying this user name over all provider servers. Asked for kUser it
    // counts direct logins, asked for "acct" it counts checks of the service's line.
    int providerRequestsOf(const QString& user) const {
        int n = 0;
        for (int i = 0; i < m_provider->serverCount(); ++i) {
            for (const auto& r : m_provider->requests(i)) {
                n += r.username == user ? 1 : 0;
            }
        }
        return n;
    }

private slots:
    // The world comes first because the routes, the login client and the line services are made
    // from its parts. The plain values are reset as well, since the previous test or data row ran
    // on this same object and may have changed them.
    void init() {
        startFreshLineRun();
        m_world = std::make_unique<PlaylistWorld>();
        m_routes = std::make_unique<Routes>(m_world->service);
        m_provider = std::make_unique<FakeProvider>(2);
        m_login = std::make_unique<ServiceLoginClient>(m_world->credentials.get());
        m_lines = testLineServices(m_world->store.get());
        m_servers.clear();
        m_published = 0;
        m_networkAnswers.reset();
        m_lineCheckLimits = {};
    }
    // Releases users before what they use: the flow first, then the identity manager and the line
    // services, and the world last. Reversing this would leave the flow with pointers to destroyed
    // objects.
    void cleanup() {
        m_flow.reset();
        m_identity.reset();
        m_lines = {};
        m_login.reset();
        m_provider.reset();
        m_routes.reset();
        m_world.reset();
        // The registered secrets do not belong to the fixture and would outlast it. Clearing them
        // means the redaction check in outcomes passes only if that row's own sign-in registered
        // the password.
        clearRedactionSecrets();
    }

    // Neither the login servers nor the service answer: only a network that
    // does not answer either is "no internet"; otherwise the sign-in server is
    // down, and My playlists is the way in.
    void serviceDownWhileTheNetworkAnswers_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("key");
        QTest::newRow("network answers") << true << "login.err_server_unreachable";
        QTest::newRow("network silent") << false << "login.err_no_network";
    }
    void serviceDownWhileTheNetworkAnswers() {
        QFETCH(bool, answers);
        QFETCH(QString, key);
        // The one login server has nothing listening and the login route drops its request, so
        // both ways in fail in both rows. The network answer is then the only thing that can
        // decide the message.
        m_servers = {FakeProvider::deadOrigin()};
        m_routes->queueDrop(Routes::kLogin);
        m_networkAnswers = answers;
        makeFlow(true);
        const SignInMessage message = await(m_flow->signIn(kUser, kPassword, CancelToken(), {}));
        QCOMPARE(message.key.value_or(QString()), key);
    }

    // A login server whose certificate is refused is named as such, not as
    // a server out of reach, whatever the network says.
    void aRefusedCertificateIsNamed() {
        // The handler is needed to build the server but never runs. The client refuses the
        // self-signed certificate during the TLS handshake, before it sends any HTTP request, and
        // the request count of 0 below confirms it.
        ScriptedHttpServer secure([](const ReceivedRequest&) { return ScriptedReply{.bytes = {}, .close = true}; });
        secure.enableTls(selfSignedCertificates().server, selfSignedCertificates().serverKey);
        QVERIFY(secure.listen());
        m_servers = {secure.url(QString())};
        m_routes->queueDrop(Routes::kLogin);
        // With a network that answers, a server that is merely out of reach would give
        // login.err_server_unreachable, as the test above shows. The certificate message has to
        // win over that one.
        m_networkAnswers = true;
        // The refusal is what is checked, not how fast a loaded machine gets to it.
        m_lineCheckLimits = LineCheckLimits{60s, 60s, 120s};
        makeFlow(true);
        const SignInMessage message = await(m_flow->signIn(kUser, kPassword, CancelToken(), {}));
        QCOMPARE(message.key.value_or(QString()), QStringLiteral("login.err_certificate"));
        QCOMPARE(secure.requests().size(), 0);
        // The comparison above looks at the key alone and would pass with a text missing. This
        // also requires its two translations.
        QVERIFY(translationsOf(u"login.err_certificate").size() == 2);
    }

    void outcomes_data() {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<bool>("client");
        // -1 queues nothing, so the login route answers from its account table; 0 drops the
        // connection; a positive number is sent as the HTTP status together with serviceBody.
        QTest::addColumn<int>("serviceStatus");
        QTest::addColumn<QByteArray>("serviceBody");
        QTest::addColumn<QByteArray>("retryAfterHeader");
        QTest::addColumn<bool>("storing");
        QTest::addColumn<QString>("key");
        // The "s" argument of the message, the seconds to wait before another try. It is empty in
        // the rows whose message carries no wait.
        QTest::addColumn<QString>("seconds");
        // How many login requests the service must have received. A 0 next to a client shows that
        // the direct login's answer was final and the service was not asked.
        QTest::addColumn<int>("logins");
        QTest::addColumn<QString>("active");

        const QByteArray none;
        // servers: none, dead (nothing listens), or the provider answering the typed user as the mode says.
        QTest::newRow("no servers and no client")
            << "none" << false << -1 << none << none << true << "login.err_no_servers"
            << "" << 0 << "";
        // The active user is "acct" and not the typed name, because the line that opens is the one
        // in the service's record.
        QTest::newRow("no servers but a client") << "none" << true << -1 << none << none << true << ""
                                                 << "" << 1 << "acct";
        QTest::newRow("direct login valid") << "active" << true << -1 << none << none << true << ""
                                            << "" << 0 << kUser;
        // A clear refusal from a login server ends the sign-in: the service is not asked for a
        // second opinion, and the message carries a wait of 30 seconds.
        QTest::newRow("direct invalid") << "wrong" << true << -1 << none << none << true << "login.err_invalid"
                                        << "30" << 0 << "";
        QTest::newRow("direct expired") << "expired" << true << -1 << none << none << true << "login.err_expired"
                                        << "30" << 0 << "";
        QTest::newRow("direct suspended") << "banned" << true << -1 << none << none << true << "login.err_suspended"
                                          << "30" << 0 << "";
        QTest::newRow("direct rate limit") << "rate" << true << -1 << none << none << true << "login.err_rate_limited"
                                           << "7" << 0 << "";
        // The provider accepts the account, but the line services are made without a store. A line
        // that cannot be saved must end as an error and not as a success.
        QTest::newRow("direct line not stored")
            << "active" << true << -1 << none << none << false << "login.err_storage"
            << "30" << 0 << "";
        QTest::newRow("nothing reachable, no connection")
            << "dead" << true << 0 << none << none << true << "login.err_no_network"
            << "" << 1 << "";
        // Here the servers did answer, though with nothing usable, so the message blames the
        // server. In the row above nothing answered at all and the same dropped service login
        // gives "no network".
        QTest::newRow("servers answered oddly, service unreachable")
            << "html" << true << 0 << none << none << true << "login.err_server_temporary"
            << "" << 1 << "";
        QTest::newRow("nothing reachable, no client")
            << "dead" << false << -1 << none << none << true << "login.err_no_network"
            << "" << 0 << "";
        QTest::newRow("service says invalid")
            << "dead" << true << 200 << QByteArray("{\"account\":\"invalid\"}") << none << true << "login.err_invalid"
            << "" << 1 << "";
        QTest::newRow("service says expired")
            << "dead" << true << 200 << QByteArray("{\"account\":\"expired\"}") << none << true << "login.err_expired"
            << "" << 1 << "";
        QTest::newRow("service unavailable") << "dead" << true << 200 << QByteArray("{\"account\":\"unavailable\"}")
                                             << none << true << "login.err_server_temporary"
                                             << "" << 1 << "";
        QTest::newRow("service 429 with header")
            << "dead" << true << 429 << QByteArray("{}") << QByteArray("12") << true << "login.err_rate_limited"
            << "12" << 1 << "";
        // The wait is kept between 5 and 900 seconds: a retry_after of 2 becomes 5 here, and 5000
        // becomes 900 in the next row. Both replies have status 503, so a rate limit in the body
        // counts even without a 200.
        QTest::newRow("service rate limit below bounds")
            << "dead" << true << 503 << QByteArray("{\"account\":\"rate_limited\",\"retry_after\":2}") << none << true
            << "login.err_rate_limited"
            << "5" << 1 << "";
        QTest::newRow("service rate limit above bounds")
            << "dead" << true << 503 << QByteArray("{\"account\":\"rate_limited\",\"retry_after\":5000}") << none
            << true << "login.err_rate_limited"
            << "900" << 1 << "";
        // A valid account without a playlist leaves nothing to open, so it must not count as a
        // success.
        QTest::newRow("valid without a playlist") << "dead" << true << 200 << QByteArray("{\"account\":\"valid\"}")
                                                  << none << true << "login.err_server_temporary"
                                                  << "" << 1 << "";
        // The body says valid but the status is 500, and the status wins.
        QTest::newRow("service error status") << "dead" << true << 500 << QByteArray("{\"account\":\"valid\"}") << none
                                              << true << "login.err_server_temporary"
                                              << "" << 1 << "";
    }
    void outcomes() {
        QFETCH(QString, servers);
        QFETCH(bool, client);
        QFETCH(int, serviceStatus);
        QFETCH(QByteArray, serviceBody);
        QFETCH(QByteArray, retryAfterHeader);
        QFETCH(bool, storing);
        QFETCH(QString, key);
        QFETCH(QString, seconds);
        QFETCH(int, logins);
        QFETCH(QString, active);

        // "dead" and "none" are special; any other value is a provider mode. Just the first of the
        // two provider servers becomes a login server then.
        if (servers == QLatin1String("dead")) {
            m_servers = {FakeProvider::deadOrigin()};
        } else if (servers != QLatin1String("none")) {
            m_servers = {m_provider->origin(0)};
            answerProvider(servers);
        } else {
            // Without login servers the provider still has to answer, because the service's record
            // for "acct" points to its first server.
            answerProvider(QStringLiteral("active"));
        }
        // Has to come before makeFlow, which copies m_lines into the flow.
        if (!storing) {
            m_lines = testLineServices();
        }
        // The account is registered in all rows, even where the service is to refuse. A queued
        // reply or drop is used ahead of this table, so the record matters only when nothing was
        // queued.
        m_routes->accounts.insert(kUser, {kPassword, serviceRecord(QStringLiteral("srv-1"), {m_provider->origin(0)},
                                                                   QStringLiteral("acct"))});
        if (serviceStatus == 0) {
            m_routes->queueDrop(Routes::kLogin);
        } else if (serviceStatus > 0) {
            HttpHeaders headers;
            if (!retryAfterHeader.isEmpty()) {
                headers.set("Retry-After", retryAfterHeader);
            }
            m_routes->queue(Routes::kLogin, serviceStatus, serviceBody, headers);
        }
        makeFlow(client);
        QList<SignInStage> stages;
        const SignInMessage message = await(
            m_flow->signIn(kUser, kPassword, CancelToken(), [&stages](SignInStage stage) { stages.push_back(stage); }));

        QCOMPARE(message.key.value_or(QString()), key);
        // Ties the two parts of the message together: a success carries no key, and a failure in
        // this table carries one.
        QCOMPARE(message.ok, key.isEmpty());
        QCOMPARE(message.args.value(QStringLiteral("s")), seconds);
        QCOMPARE(int(m_routes->callsTo(Routes::kLogin).size()), logins);
        QCOMPARE(activeUser().value_or(QString()), active);
        // With neither servers nor a client the flow must give up before sending anything, to the
        // service or to the provider.
        if (servers == QLatin1String("none") && !client) {
            QVERIFY(m_world->service.calls().isEmpty());
            QCOMPARE(m_provider->totalRequests(), 0);
        }
        if (servers == QLatin1String("none")) {
            QCOMPARE(providerRequestsOf(kUser), 0);
        }
        // The device stage is reported whenever there are login servers, even dead ones. The
        // service stage goes with a login request having been sent.
        QCOMPARE(stages.contains(SignInStage::device), servers != QLatin1String("none"));
        QCOMPARE(stages.contains(SignInStage::service), logins > 0);
        if (logins > 0) {
            const QJsonObject body = m_routes->bodiesTo(Routes::kLogin).first();
            QCOMPARE(body.value("username").toString(), kUser);
            QCOMPARE(body.value("password").toString(), kPassword);
        }
        // Registered before any request carried them.
        QVERIFY(!redactSecrets("u=" + kUser + " p=" + kPassword).contains(kPassword));
    }

    void serviceLineOnTheLoginServers_data() {
        QTest::addColumn<bool>("sameOrder");
        QTest::newRow("same order: no second check") << true;
        QTest::newRow("other order: checked") << false;
    }
    void serviceLineOnTheLoginServers() {
        QFETCH(bool, sameOrder);
        answerProvider(QStringLiteral("html")); // the direct login reaches no usable answer
        m_servers = m_provider->origins();
        QStringList recordServers = m_servers;
        if (!sameOrder) {
            // With two servers A and B the record lists B, A. Since the order no longer matches
            // the login servers, the flow checks the line, and the provider sees requests for
            // "acct".
            std::reverse(recordServers.begin(), recordServers.end());
        }
        m_routes->accounts.insert(
            kUser, {kPassword, serviceRecord(QStringLiteral("srv-2"), recordServers, QStringLiteral("acct"))});
        makeFlow(true);
        const SignInMessage message = await(m_flow->signIn(kUser, kPassword, CancelToken()));
        QCOMPARE(message, SignInMessage::success());
        QCOMPARE(activeUser(), std::optional<QString>(QStringLiteral("acct")));
        QCOMPARE(providerRequestsOf(QStringLiteral("acct")) > 0, !sameOrder);
        // The sync must know the opened line by the service's id, not just by its user name.
        QCOMPARE(m_world->sync->serviceActiveId(), std::optional<QString>(QStringLiteral("srv-2")));
    }

    // Cancelling ends the service login's request itself: the service sees
    // its connection close instead of waiting out the client's limit.
    void cancelDuringTheServiceLoginIsSilent() {
        // Without login servers the flow goes straight to the service login, which is the request
        // this test wants to interrupt.
        m_servers = {};
        answerProvider(QStringLiteral("active"));
        // The request arrives but gets no reply, so cancelling is the one thing that can end it
        // here.
        m_routes->queueHang(Routes::kLogin);
        makeFlow(true);
        CancelToken cancel;
        auto outcome = startTask(m_flow->signIn(kUser, kPassword, cancel));
        QTRY_COMPARE(m_routes->callsTo(Routes::kLogin).size(), 1);
        // Taken once the login request has arrived. Other connections to the service may be open
        // too, so the check below asks for exactly one fewer instead of zero.
        const int open = m_world->service.openConnectionCount();
        QVERIFY(open >= 1);
        cancel.cancel();
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->value, std::optional(SignInMessage::silent()));
        QTRY_COMPARE(m_world->service.openConnectionCount(), open - 1);
        QCOMPARE(activeUser(), std::nullopt);
        QCOMPARE(m_provider->totalRequests(), 0);
    }

    void pairedPlaylists_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<bool>("opened");
        QTest::newRow("xtream line") << "xtream" << true << true;
        QTest::newRow("m3u playlist") << "m3u" << true << false;
        QTest::newRow("no playlist id") << "xtream" << false << false;
    }
    void pairedPlaylists() {
        QFETCH(QString, type);
        QFETCH(bool, withId);
        QFETCH(bool, opened);
        answerProvider(QStringLiteral("active"));
        // This is the list the flow's sync fetches; openPairedPlaylist itself gets no more than
        // the id.
        m_world->remote.playlists.append(serviceRecord("srv-4", {m_provider->origin(0)}, "acct", type));
        makeFlow(true);
        const bool result = await(m_flow->openPairedPlaylist(
            withId ? std::optional<QString>(QStringLiteral("srv-4")) : std::nullopt, CancelToken()));
        QCOMPARE(result, opened);
        // The sync result is published in all three rows, even when no playlist is opened from it.
        QCOMPARE(m_published, 1);
        QCOMPARE(bool(activeUser()), opened);
        QCOMPARE(m_flow->lastRestoreState(), std::nullopt);
    }

    void activatedPlaylists_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("opened");
        QTest::newRow("usable line") << "active" << true;
        QTest::newRow("provider unreachable still opens") << "html" << true;
        QTest::newRow("refused line") << "wrong" << false;
    }
    void activatedPlaylists() {
        QFETCH(QString, account);
        QFETCH(bool, opened);
        // The record below uses kUser, so the mode's verdict applies to the activated line itself.
        // A refusal keeps it from opening, while an answer that cannot be used does not.
        answerProvider(account);
        makeFlow(false);
        const bool result = await(m_flow->openActivatedPlaylist(
            ordered(serviceRecord("srv-5", {m_provider->origin(0)}, kUser)), CancelToken()));
        QCOMPARE(result, opened);
        QCOMPARE(activeUser(), opened ? std::optional(kUser) : std::nullopt);
        QVERIFY(!await(m_flow->openActivatedPlaylist(std::nullopt, CancelToken())));
    }

    // The flow goes while its playlist sync is out: the sync's answer still
    // comes, and nothing of the gone flow runs after it.
    void flowGoneDuringThePairedSync() {
        ScopedFakeClock clock;
        m_world->remote.playlists.append(serviceRecord("srv-4", {m_provider->origin(0)}, "acct", "xtream"));
        // The reply waits 300 ms on the fake clock, so the request stays out until the test
        // advances the time. That leaves a sure moment to destroy the flow in between.
        m_world->remote.queue("GET", "/api/v1/playlists", 503, "{}", std::chrono::milliseconds(300));
        makeFlow(true);
        auto opened = startTask(m_flow->openPairedPlaylist(QStringLiteral("srv-4"), CancelToken()));
        QTRY_COMPARE(m_world->remote.callsTo("GET", "/api/v1/playlists").size(), 1);
        m_flow.reset();
        clock->advance(Millis(300));
        QTRY_VERIFY(opened->done);
        // The caller's task still finishes, with false, so whoever awaits it is not left hanging
        // after the flow is gone.
        QCOMPARE(opened->value, std::optional(false));
        QCOMPARE(m_published, 0);
    }

    void signInHoldsThePlaylistSyncAndOffersARestore() {
        // The provider's answer waits on this clock, so the sign-in is still
        // running for as long as the test looks.
        ScopedFakeClock clock;
        answerProvider(QStringLiteral("active"));
        m_provider->setServerDelay(0, std::chrono::milliseconds(300));
        m_servers = {m_provider->origin(0)};
        makeFlow(true, true);
        auto signIn = startTask(m_flow->signIn(kUser, kPassword, CancelToken()));
        QTRY_COMPARE(m_provider->requestCount(0), 1);
        // Started while the sign-in waits for the provider. After the events are flushed the
        // service must have seen no list request; the sync gets through once the sign-in is done.
        auto sync = startTask(m_world->sync->syncPlaylistsOnce());
        flushEvents();
        QVERIFY(!signIn->done);
        QCOMPARE(m_world->remote.callsTo("GET", "/api/v1/playlists").size(), 0);
        clock->advance(Millis(300));
        QTRY_VERIFY(signIn->done);
        QCOMPARE(signIn->value, std::optional(SignInMessage::success()));
        QTRY_VERIFY(sync->done);
        QVERIFY(!m_world->remote.callsTo("GET", "/api/v1/playlists").isEmpty());
        // The accepted line is offered to the platform once, with the server and the name that
        // worked. The platform's default answer, notFound, does not change the success.
        QCOMPARE(m_platform->payloads.size(), 1);
        const auto* payload = std::get_if<PlaylistRestorePayload>(&m_platform->payloads.first());
        QVERIFY(payload);
        QCOMPARE(payload->server, m_provider->origin(0));
        QCOMPARE(payload->username, kUser);
    }

    void recoveredQrDeliverySyncsAgainBeforeOpening() {
        answerProvider(QStringLiteral("active"));
        m_world->remote.playlists.append(serviceRecord("srv-6", {m_provider->origin(0)}, "acct"));
        makeFlow(true, true);
        // Possible only after makeFlow, which creates the platform.
        m_platform->answer = RecoveryState::recovered;
        QVERIFY(await(m_flow->openPairedPlaylist(QStringLiteral("srv-6"), CancelToken())));
        QCOMPARE(m_flow->lastRestoreState(), std::optional(RecoveryState::recovered));
        // One result comes from the sync before the restore and one from the sync after it.
        // pairedPlaylists, which has no identity manager, gets 1.
        QCOMPARE(m_published, 2);
        QCOMPARE(activeUser(), std::optional<QString>(QStringLiteral("acct")));
    }
};

// The .moc include below is needed because a Q_OBJECT class is declared in a .cpp; without it the
// class's meta-object code is missing at link time.
KVIO_TEST_MAIN(TestSignInFlow)
#include "test_sign_in_flow.moc"
