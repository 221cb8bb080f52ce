/*
 * Drives activation codes through a real ActivationCodeService against a fake HTTP service with
 * scripted answers. An activation strips and checks the code, offers it to a restore function,
 * stores a pending request, posts it and then polls its status until a final answer or the end of
 * its tries. startProgram builds client, credentials and activation over m_storage, so calling it
 * again acts as a restart that finds the stored request. Scripted answers must be queued before
 * activate is called, and the fake wait returns at once after noting its length in m_waits.
 */
#include "core/redactor.h"
#include "core/settings_store.h"
#include "core/system_language.h"
#include "core/ui_texts.h"
#include "signin/activation_code_service.h"
#include "identity/device_credentials.h"
#include "net/http_overrides.h"
#include "support/fake_clock.h"
#include "support/fake_signin_routes.h"
#include "support/memory_secure_storage.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

using Routes = FakeSignInRoutes;

// The final answer for scripted status polls; its playlist lets a test check that the poll's body
// reaches the result.
const QByteArray kActivated = "{\"state\":\"activated\",\"playlist\":{\"id\":\"srv-7\",\"type\":\"xtream\"}}";

// Yields an empty object when nothing is stored or the text is not a JSON object, so a lookup in
// it gives an empty value and the comparison fails without a crash.
QJsonObject pendingRecord(const MemorySecureStorage& storage) {
    return QJsonDocument::fromJson(storage.values.value(activation_keys::kPending).toUtf8()).object();
}

} // namespace

// Qt Test carries table columns in QVariant, so both enums need a metatype before addColumn and
// QFETCH can use them.
Q_DECLARE_METATYPE(kvio::ActivationState)
Q_DECLARE_METATYPE(kvio::RecoveryState)

class TestActivationCodes : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<Routes> m_routes;
    // Kept across startProgram calls within a test; it is what a restarted program remembers.
    std::shared_ptr<MemorySecureStorage> m_storage;
    std::unique_ptr<ServiceApiClient> m_client;
    std::unique_ptr<DeviceCredentials> m_credentials;
    std::unique_ptr<ActivationCodeService> m_activation;
    // Milliseconds of each wait the activation asked for, in order. A restart does not clear it.
    QList<qint64> m_waits;
    int m_restoreAttempts = 0;
    // What the restore function answers. Empty, as init leaves it, lets the activation go on to
    // the service.
    std::optional<RecoveryStatus> m_restoreAnswer;

    // A (re)start of the program over the same storage.
    void startProgram() {
        // The old activation and credentials are destroyed before the client is replaced, because
        // they hold raw pointers down that chain. The fake service, the storage and the counters
        // are left alone, so calls and restore attempts add up over a restart.
        m_activation.reset();
        m_credentials.reset();
        m_client = deviceClientFor(*m_service);
        m_credentials =
            std::make_unique<DeviceCredentials>(m_client.get(), buildDeviceFacts(), SecureStore(*m_storage));
        m_activation = std::make_unique<ActivationCodeService>(
            m_credentials.get(), SecureStore(*m_storage),
            [this](RestorePayload payload) -> QCoro::Task<std::optional<RecoveryStatus>> {
                ++m_restoreAttempts;
                Q_ASSERT(std::holds_alternative<CodeRestorePayload>(payload));
                // A copy: co_return of a member lvalue moves it out.
                co_return std::optional<RecoveryStatus>(m_restoreAnswer);
            },
            [this](Millis wait) -> QCoro::Task<> {
                m_waits.push_back(wait.count());
                co_return;
            });
    }
    ActivationResult activate(const QString& code) { return await(m_activation->activate(code)); }
    QList<QJsonObject> posts() const { return m_routes->bodiesTo(Routes::kActivate); }

private slots:
    void init() {
        m_service = std::make_unique<FakeService>();
        m_routes = std::make_unique<Routes>(*m_service);
        m_storage = std::make_shared<MemorySecureStorage>();
        m_waits.clear();
        m_restoreAttempts = 0;
        m_restoreAnswer.reset();
        startProgram();
    }
    void cleanup() {
        // Runs from user to used: activation, credentials, client, then the routes before the
        // service they were built on. The language override and the redaction list belong to the
        // process and would otherwise leak into the next test.
        m_activation.reset();
        m_credentials.reset();
        m_client.reset();
        m_routes.reset();
        m_service.reset();
        setSystemLocaleLanguageForTests(std::nullopt);
        clearRedactionSecrets();
    }

    void whiteSpaceIsRemovedEverywhere() {
        m_routes->codes.insert("ABC-123", QJsonObject{{"id", "srv-7"}});
        // Spaces, the tab and the line break go from the inside as well as from the ends, giving
        // ABC-123, the code the fake service knows.
        const ActivationResult result = activate(QStringLiteral("  AB C-1\t23 \n"));
        QCOMPARE(result.state, ActivationState::activated);
        QVERIFY(result.playlist);
        QCOMPARE(QString::fromStdString((*result.playlist)["id"].get<std::string>()), QStringLiteral("srv-7"));
        const QJsonObject body = posts().first();
        QCOMPARE(body.value("code").toString(), QStringLiteral("ABC-123"));
        QCOMPARE(result.requestId, std::optional<QString>(body.value("request_id").toString()));
        // The idempotency key is the request id with "act-" before it, so a repeated request can
        // be matched from either the header or the body.
        QCOMPARE(m_routes->callsTo(Routes::kActivate).first().headers.value("Idempotency-Key"),
                 std::optional<QByteArray>(("act-" + body.value("request_id").toString()).toUtf8()));
        QCOMPARE(m_restoreAttempts, 1);
        // The stored request is dropped once a final answer arrived; left behind, it would be
        // taken up again by the next activation of that code.
        QVERIFY(!m_storage->values.contains(activation_keys::kPending));
        // Activating a code also registers it as a secret, so text redacted later no longer shows
        // it.
        QVERIFY(!redactSecrets(QStringLiteral("code ABC-123 typed")).contains(QLatin1String("ABC-123")));
    }

    // These rows lie just outside the accepted form: three characters are too few, 65 too many,
    // and the underscore and the dot are not allowed. White space alone is empty after stripping.
    void malformedCodesSendNothing_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("three characters") << "A1B";
        QTest::newRow("underscore") << "ABCD_123";
        QTest::newRow("only white space") << "  \t ";
        QTest::newRow("65 characters") << QString(65, 'A');
        QTest::newRow("other punctuation") << "ABCD.123";
    }
    void malformedCodesSendNothing() {
        QFETCH(QString, code);
        QCOMPARE(activate(code).state, ActivationState::invalidCode);
        // The refusal comes before any side effect: no request, no restore attempt, and nothing
        // written to the storage.
        QVERIFY(m_service->calls().isEmpty());
        QCOMPARE(m_restoreAttempts, 0);
        QVERIFY(m_storage->values.isEmpty());
    }

    void acceptedRequestIsPolledUntilActivated() {
        // The answer to the post is lost, so the program cannot tell whether the service took the
        // request. It must ask for the status of the same id and not post a second time.
        m_routes->queueDrop(Routes::kActivate);
        for (int i = 0; i < 3; ++i) {
            m_routes->queue(Routes::kRequestStatus, 202, "{\"state\":\"processing\"}");
        }
        m_routes->queue(Routes::kRequestStatus, 200, kActivated);
        const ActivationResult result = activate(QStringLiteral("CODE-0001"));
        QCOMPARE(result.state, ActivationState::activated);
        QVERIFY(result.playlist);
        QCOMPARE(posts().size(), 1);
        const QString id = posts().first().value("request_id").toString();
        QCOMPARE(m_routes->idsOf(Routes::kRequestStatus), QStringList({id, id, id, id}));
        // Four polls have three waits between them: none before the first and none after the final
        // answer. Each is 2000 ms, as these answers name no wait.
        QCOMPARE(m_waits, QList<qint64>({2000, 2000, 2000}));
        QVERIFY(!m_storage->values.contains(activation_keys::kPending));
    }

    // A service that does not know the request gets it once more with an identical body and key. A
    // second 404 ends the attempt, giving two posts and two polls in place of an endless loop, and
    // the stored request is removed.
    void unknownRequestIsSentAgainOnce() {
        m_routes->queue(Routes::kActivate, 202, "{}");
        m_routes->queue(Routes::kActivate, 202, "{}");
        m_routes->queue(Routes::kRequestStatus, 404, "{\"state\":\"unknown_request\"}");
        m_routes->queue(Routes::kRequestStatus, 404, "{\"state\":\"unknown_request\"}");
        const ActivationResult result = activate(QStringLiteral("CODE-0002"));
        QCOMPARE(result.state, ActivationState::temporarilyUnavailable);
        QCOMPARE(posts().size(), 2);
        QCOMPARE(posts().at(0), posts().at(1));
        const auto calls = m_routes->callsTo(Routes::kActivate);
        QCOMPARE(calls.at(0).headers.value("Idempotency-Key"), calls.at(1).headers.value("Idempotency-Key"));
        QCOMPARE(m_routes->callsTo(Routes::kRequestStatus).size(), 2);
        QVERIFY(!m_storage->values.contains(activation_keys::kPending));
    }

    // The wait named by the service is held between 1 and 5 seconds: 0.4 and -4 become 1000 ms, 3
    // stays 3000 ms and 30 becomes 5000 ms. An absent value, or a number given as text, falls back
    // to 2000 ms.
    void waitsBetweenStatusPolls_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("wait");
        QTest::newRow("fraction below one") << QByteArray("{\"retry_after\":0.4}") << qint64(1000);
        QTest::newRow("three") << QByteArray("{\"retry_after\":3}") << qint64(3000);
        QTest::newRow("above five") << QByteArray("{\"retry_after\":30}") << qint64(5000);
        QTest::newRow("negative") << QByteArray("{\"retry_after\":-4}") << qint64(1000);
        QTest::newRow("absent") << QByteArray("{}") << qint64(2000);
        QTest::newRow("not a number") << QByteArray("{\"retry_after\":\"9\"}") << qint64(2000);
    }
    void waitsBetweenStatusPolls() {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, wait);
        m_routes->queue(Routes::kActivate, 202, "{}");
        m_routes->queue(Routes::kRequestStatus, 202, answer);
        m_routes->queue(Routes::kRequestStatus, 200, kActivated);
        QCOMPARE(activate(QStringLiteral("CODE-0003")).state, ActivationState::activated);
        QCOMPARE(m_waits, QList<qint64>({wait}));
    }

    void definiteAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ActivationState>("state");
        QTest::addColumn<bool>("playlist");
        // The playlist is taken over by state and not by mere presence: the conflict row sends one
        // and must still end without it.
        QTest::newRow("conflict keeps no playlist")
            << 409 << QByteArray("{\"state\":\"conflict\",\"playlist\":{\"id\":\"x\"}}") << ActivationState::conflict
            << false;
        QTest::newRow("used elsewhere") << 409 << QByteArray("{\"state\":\"used_by_other_device\"}")
                                        << ActivationState::usedByOtherDevice << false;
        QTest::newRow("welcome back") << 200 << QByteArray("{\"state\":\"login_success\",\"playlist\":{\"id\":\"x\"}}")
                                      << ActivationState::loginSuccess << true;
        // A state of the wrong type must count as a temporary failure and not break the parsing.
        QTest::newRow("state not a text")
            << 200 << QByteArray("{\"state\":7,\"playlist\":[]}") << ActivationState::temporarilyUnavailable << false;
        QTest::newRow("too many") << 429 << QByteArray("{\"state\":\"too_many_attempts\"}")
                                  << ActivationState::tooManyAttempts << false;
    }
    void definiteAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(ActivationState, state);
        QFETCH(bool, playlist);
        m_routes->queue(Routes::kActivate, status, body);
        const ActivationResult result = activate(QStringLiteral("CODE-0004"));
        QCOMPARE(result.state, state);
        QCOMPARE(bool(result.playlist), playlist);
        // A definite answer to the post ends the activation at once, so no status is asked for and
        // no pending request stays.
        QVERIFY(m_routes->callsTo(Routes::kRequestStatus).isEmpty());
        QVERIFY(!m_storage->values.contains(activation_keys::kPending));
    }

    void restartSendsTheSameRequestAgain() {
        for (int i = 0; i < 5; ++i) {
            // One lost post and then four lost polls use up the tries, which gives
            // networkUnavailable. The outcome is unknown, so the pending request has to stay
            // stored.
            m_routes->queueDrop(i == 0 ? Routes::kActivate : Routes::kRequestStatus);
        }
        QCOMPARE(activate(QStringLiteral("CODE-0005")).state, ActivationState::networkUnavailable);
        const QJsonObject pending = pendingRecord(*m_storage);
        QCOMPARE(pending.value("key").toString(), "act-" + pending.value("request_id").toString());
        // The record names the code by its hash, enough to recognise the same code after a restart
        // without keeping it readable.
        QCOMPARE(pending.value("code_hash").toString(), activationCodeHash(QStringLiteral("CODE-0005")));
        QVERIFY(!m_storage->values.value(activation_keys::kPending).contains(QLatin1String("CODE-0005")));
        QCOMPARE(m_restoreAttempts, 1);

        // The new objects share nothing with the old ones but the storage, so the repeated id and
        // key below can come only from the stored record. With them the service can treat both
        // posts as one request.
        startProgram();
        m_routes->codes.insert("CODE-0005", QJsonObject{{"id", "srv-5"}});
        QCOMPARE(activate(QStringLiteral("CODE-0005")).state, ActivationState::activated);
        const auto calls = m_routes->callsTo(Routes::kActivate);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(posts().at(1).value("request_id").toString(), pending.value("request_id").toString());
        QCOMPARE(calls.at(1).headers.value("Idempotency-Key"), std::optional(pending.value("key").toString().toUtf8()));
        // The code already being redeemed is not offered to a restore again.
        QCOMPARE(m_restoreAttempts, 1);
    }

    // Four "still processing" answers end in pending and leave the record stored. CODE-0007 has
    // another hash than that record, so it must get a fresh request id; reusing the old one would
    // tie two codes to one request.
    void anotherCodeReplacesThePendingRequest() {
        m_routes->queueDrop(Routes::kActivate);
        m_routes->queue(Routes::kRequestStatus, 202, "{}");
        m_routes->queue(Routes::kRequestStatus, 202, "{}");
        m_routes->queue(Routes::kRequestStatus, 202, "{}");
        m_routes->queue(Routes::kRequestStatus, 202, "{}");
        QCOMPARE(activate(QStringLiteral("CODE-0006")).state, ActivationState::pending);
        const QString first = pendingRecord(*m_storage).value("request_id").toString();
        m_routes->codes.insert("CODE-0007", QJsonObject{{"id", "srv-7"}});
        QCOMPARE(activate(QStringLiteral("CODE-0007")).state, ActivationState::activated);
        QVERIFY(posts().at(1).value("request_id").toString() != first);
    }

    // Each row is unusable in its own way: unreadable, an id that would alter the status path, or
    // a key that does not belong to its id.
    void unusableStoredRequestIsReplaced_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "{broken";
        QTest::newRow("id unfit for a path")
            << QString("{\"request_id\":\"../x\",\"key\":\"act-../x\",\"code_hash\":\"%1\"}");
        QTest::newRow("key of another id")
            << QString("{\"request_id\":\"r1\",\"key\":\"act-r2\",\"code_hash\":\"%1\"}");
    }
    void unusableStoredRequestIsReplaced() {
        QFETCH(QString, stored);
        // The matching hash is filled in, so the two readable rows are turned down for their id or
        // key and not because they belong to another code.
        m_storage->values.insert(activation_keys::kPending,
                                 stored.arg(activationCodeHash(QStringLiteral("CODE-0008"))));
        m_routes->codes.insert("CODE-0008", QJsonObject{{"id", "srv-8"}});
        QCOMPARE(activate(QStringLiteral("CODE-0008")).state, ActivationState::activated);
        const QString sent = posts().first().value("request_id").toString();
        // A UUID without braces has 36 characters, while the stored ids are far shorter, so the
        // length shows that a new id was made.
        QCOMPARE(sent.size(), 36);
        QCOMPARE(m_routes->idsOf(Routes::kRequestStatus), QStringList());
    }

    // The last column counts posts: after notFound or recovered the code is still sent to the
    // service, while a refused restore holds it back and reports restoring.
    void restoreWaitingForConsent_data() {
        QTest::addColumn<RecoveryState>("finalState");
        QTest::addColumn<ActivationState>("result");
        QTest::addColumn<int>("posts");
        QTest::newRow("no earlier device") << RecoveryState::notFound << ActivationState::activated << 1;
        QTest::newRow("recovered") << RecoveryState::recovered << ActivationState::activated << 1;
        QTest::newRow("still refused") << RecoveryState::tooManyAttempts << ActivationState::restoring << 0;
    }
    void restoreWaitingForConsent() {
        QFETCH(RecoveryState, finalState);
        QFETCH(ActivationState, result);
        QFETCH(int, posts);
        m_routes->codes.insert("CODE-0009", QJsonObject{{"id", "srv-9"}});
        RecoveryStatus waiting;
        waiting.state = RecoveryState::waitingConsent;
        // The activation suspends on this shared state, and the test completes it later in the
        // place of the user's consent.
        waiting.wait = makeAsyncState<RecoveryStatus>();
        m_restoreAnswer = waiting;
        int told = 0;
        auto outcome = startTask(m_activation->activate(QStringLiteral("CODE-0009"), [&told] { ++told; }));
        // The callback says that the wait has begun. After the remaining events have run, the task
        // must still be open and the service untouched, or the code would be spent before the
        // restore is decided.
        QTRY_COMPARE(told, 1);
        flushEvents();
        QVERIFY(!outcome->done);
        QVERIFY(m_service->calls().isEmpty());
        RecoveryStatus final;
        final.state = finalState;
        waiting.wait->setValue(final);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->value->state, result);
        // The fetched column named posts hides the member function here, hence the explicit this.
        QCOMPARE(int(this->posts().size()), posts);
    }

    void registrationFailures_data() {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<ActivationState>("state");
        QTest::newRow("service refuses") << true << ActivationState::temporarilyUnavailable;
        QTest::newRow("service unreachable") << false << ActivationState::networkUnavailable;
    }
    void registrationFailures() {
        QFETCH(bool, reachable);
        QFETCH(ActivationState, state);
        // Uses a client and credentials of its own so that the address can be a dead one.
        // Activation needs a registered device first, so either failure must stop it before the
        // code is posted, and the two causes must give different states.
        ServiceApiClient client({reachable ? m_service->origin() : FakeService::deadOrigin()},
                                createHttpClient(FakeService::trust()));
        DeviceCredentials unregistered(&client, buildDeviceFacts(), SecureStore(*m_storage));
        ActivationCodeService activation(&unregistered, SecureStore(*m_storage), {},
                                         [](Millis) -> QCoro::Task<> { co_return; });
        QCOMPARE(await(activation.activate(QStringLiteral("CODE-0010"))).state, state);
        QVERIFY(posts().isEmpty());
    }

    void textsFollowTheSystemLanguage() {
        // The interface is set to English while the system speaks French: translate follows the
        // setting, but activation messages follow the system. German has no messages of its own
        // here and falls back to English.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
        setSystemLocaleLanguageForTests(QStringLiteral("fr_FR"));
        QCOMPARE(translate(u"login.sign_in"), QStringLiteral("Sign in"));
        QCOMPARE(activationMessage(ActivationState::expired), QStringLiteral("Ce code d'activation a expiré."));
        QVERIFY(activationMessage(ActivationState::usedByOtherDevice).contains(QStringLiteral("c’était")));
        setSystemLocaleLanguageForTests(QStringLiteral("de"));
        QCOMPARE(activationMessage(ActivationState::expired), QStringLiteral("This activation code has expired."));
        QVERIFY(activationMessage(ActivationState::restoring).contains(QStringLiteral("this TV’s")));
        // "iw" is the old language code for Hebrew and must come out as today's "he".
        setSystemLocaleLanguageForTests(QStringLiteral("iw_IL"));
        QCOMPARE(systemLocaleLanguage(), QStringLiteral("he"));
    }
};

KVIO_TEST_MAIN(TestActivationCodes)
#include "test_activation_codes.moc"
