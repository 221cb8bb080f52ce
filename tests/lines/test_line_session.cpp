/*
 * Tests the life of a signed-in line: restoring it, checking it again, signing in and out, and
 * following changes to its playlist. Each case builds LineSession objects on services that init()
 * ties to an in-memory storage, a PlaylistStore over it and a FakeProvider with two servers. A
 * restore with a recent confirmation answers at once and leaves its check in
 * pendingBackgroundCheck, which waitForBackgroundCheck awaits; an older line is checked before the
 * restore answers. The cases then compare the session's fields, the stored keys and the number of
 * requests. The redactor's secrets and the health of the servers are shared between sessions, so
 * init() must run before each case.
 */
#include "core/key_value_store.h"
#include "core/secure_vault.h"
#include "core/redactor.h"
#include "lines/line_services.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "lines/playlist_store.h"
#include "lines/stream_rebasing.h"
#include "net/origin_guard.h"
#include "support/fake_network_core.h"
#include "support/fake_provider.h"
#include "support/small_disk.h"
#include "support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QJsonDocument>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {
const QString kUser = QStringLiteral("bob");
const QString kPassword = QStringLiteral("pw-one");

// Counted from the real clock, as no fake one is installed here. The cases stay well clear of the
// limits so that the run time of the test does not matter.
QDateTime daysAgo(int days) {
    return QDateTime::currentDateTime().addDays(-days);
}

// Leaves the preferred origin and the M3U address unset; a case that needs one sets it on the
// result.
PlaylistCredentials credentials(const QStringList& servers, const QString& user, const QString& password) {
    PlaylistCredentials c;
    c.serverUrls = servers;
    c.username = user;
    c.password = password;
    return c;
}

// The check has to be pending when this is called. A failed QVERIFY leaves only this helper, not
// the case that called it.
void waitForBackgroundCheck(LineSession& session) {
    QVERIFY(session.pendingBackgroundCheck);
    // The state goes in as a parameter and not as a capture: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda. The copy also keeps
    // the state alive if the session lets go of its own.
    await([](AsyncStatePtr<LineCheckResult> pending) -> QCoro::Task<> {
        co_await awaitState(pending);
    }(session.pendingBackgroundCheck));
}
} // namespace

// Needed for the columns of these types in the data tables.
Q_DECLARE_METATYPE(CredentialStatus)
Q_DECLARE_METATYPE(QList<ScriptedReply>)

class LineSessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySecureStorage> storage;
    // Works on the object in storage, so it must be destroyed before it. The order of the members
    // ensures this, and cleanup() resets it even earlier.
    std::unique_ptr<PlaylistStore> store;
    std::unique_ptr<FakeProvider> provider;
    // Counts the calls of the sync callback that init() puts into the services.
    int syncs = 0;
    // What the lines of a case are made with.
    LineServices lines;

    // The line as a previous run left it: the legacy keys, migrated into a playlist.
    void storeLine(const QStringList& servers, std::optional<QDateTime> validated,
                   const QString& password = kPassword) {
        // The legacy keys hold a single server, so the first one goes through them and the
        // migration makes the playlist.
        FakeProvider::seedLegacyLine(*storage, servers.first(), kUser, password, validated);
        QVERIFY(await(store->migrateLegacyLine()));
        // The full list is added by a second write with the same user and password. It lands in
        // the migrated playlist and does not make another one, which the sign-out case relies on
        // when it counts one playlist.
        if (servers.size() > 1) {
            await(store->upsertPlaylist(credentials(servers, kUser, password), {}, {}));
        }
    }
    // A key that is missing reads as an empty string. To tell the two apart, a case asks
    // storage->values directly.
    QString stored(const QString& key) const { return storage->values.value(key); }

private slots:
    // The order matters: the store is built on the storage, and the hooks and services take the
    // store.
    void init() {
        startFreshLineRun();
        // Secrets known to the redactor outlive a session. Left over from an earlier case, they
        // would mask text that a later case expects to read in full.
        clearRedactionSecrets();
        storage = std::make_unique<MemorySecureStorage>();
        setPlatformSecureStorage(storage.get());
        store = std::make_unique<PlaylistStore>(SecureStore(*storage));
        // Has to be done again for each new store, as the previous one is gone by now.
        installLineSessionHooks(*store, testLineServices().guard);
        syncs = 0;
        lines = testLineServices(store.get(), [this] { ++syncs; });
        provider = std::make_unique<FakeProvider>(2);
        provider->addAccount(kUser, kPassword);
    }
    // The services go first because they may still point at the store, or at a store or guard that
    // was local to the case. The platform pointer is cleared last, so that nothing global refers
    // to the storage when the next init() replaces it.
    void cleanup() {
        lines = testLineServices();
        provider.reset();
        store.reset();
        setPlatformSecureStorage(nullptr);
    }

    // Six days are recent enough for a restore without a request. The provider is asked
    // afterwards, and the check needs just one of the two servers.
    void recentLineRestoresAtOnceAndChecksBehind() {
        storeLine(provider->origins(), daysAgo(6));
        // The expiry of "1" lies in 1970 and serves as a marker. The restore must show the stored
        // account as it is without judging it, and the background check must replace it.
        storage->values.insert("iptv_user_info", "{\"status\":\"Active\",\"exp_date\":\"1\"}");
        LineSession session(lines);
        QVERIFY(await(session.restoreLineSession()));
        QCOMPARE(provider->totalRequests(), 0);
        QVERIFY(session.signedIn);
        QCOMPARE(session.serverUrl, std::optional<QString>(provider->origin(0)));
        QCOMPARE(session.serverUrls, provider->origins());
        QCOMPARE(session.userInfo->value("exp_date").toString(), QStringLiteral("1"));
        // Restoring alone is enough to have the password masked; no request has been made yet.
        QVERIFY(!redactSecrets("retrying with pw-one now").contains(kPassword));
        waitForBackgroundCheck(session);
        QCOMPARE(provider->totalRequests(), 1);
        // The answer refreshes the account, not the last confirmation.
        QVERIFY(session.userInfo->value("exp_date").toString() != QLatin1String("1"));
        QVERIFY(session.lastValidated->daysTo(QDateTime::currentDateTime()) >= 6);
    }

    // Eight days are too old, against the six of the case above. A date that cannot be read counts
    // as no confirmation, so a damaged entry leads to a check and not to a line that is trusted
    // for good.
    void olderLineIsCheckedBeforeTheRestoreAnswers_data() {
        QTest::addColumn<QString>("validated");
        QTest::newRow("eight days") << daysAgo(8).toString(Qt::ISODateWithMs);
        QTest::newRow("unreadable") << QStringLiteral("last tuesday");
    }
    void olderLineIsCheckedBeforeTheRestoreAnswers() {
        QFETCH(QString, validated);
        // Stored without a date first, since the helper takes a real date and could not write the
        // unreadable one.
        storeLine(provider->origins(), std::nullopt);
        storage->values.insert("iptv_last_validated", validated);
        LineSession session(lines);
        QVERIFY(await(session.restoreLineSession()));
        // The request is already counted when the restore returns, and no background check is left
        // over: the two ways exclude each other.
        QCOMPARE(provider->totalRequests(), 1);
        QVERIFY(session.lastValidated);
        QVERIFY(session.lastValidated->secsTo(QDateTime::currentDateTime()) < 60);
        // Equality holds because the date is written with milliseconds. Whole seconds would lose
        // part of the value that the session keeps.
        QCOMPARE(QDateTime::fromString(stored("iptv_last_validated"), Qt::ISODateWithMs), *session.lastValidated);
        QCOMPARE(QJsonDocument::fromJson(stored("iptv_user_info").toUtf8()).object().value("status").toString(),
                 QStringLiteral("Active"));
        QVERIFY(!session.pendingBackgroundCheck);
    }

    // Only a clear refusal by the provider drops a stored line. Without a network, or behind a
    // Wi-Fi login page, the user stays signed in, but the line gains no confirmation and is
    // therefore checked again next time.
    void restoreVerdicts_data() {
        QTest::addColumn<int>("server"); // -1: a dead one
        QTest::addColumn<QByteArray>("loginBody");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<bool>("validated");
        QTest::newRow("offline keeps the line") << -1 << QByteArray() << true << false;
        QTest::newRow("portal page keeps the line") << 0 << QByteArray("<html>wifi login</html>") << true << false;
        QTest::newRow("refused line") << 0 << QByteArray("{\"user_info\":{\"auth\":0}}") << false << false;
        QTest::newRow("expired line") << 0 << QByteArray("{\"user_info\":{\"auth\":1,\"status\":\"Expired\"}}") << false
                                      << false;
    }
    void restoreVerdicts() {
        QFETCH(int, server);
        QFETCH(QByteArray, loginBody);
        QFETCH(bool, restored);
        QFETCH(bool, validated);
        // Left alone for the offline row, whose server is dead and does not ask the provider.
        if (!loginBody.isEmpty()) {
            provider->setLoginBody(loginBody);
        }
        // Stored with a single server, so that no second one can turn the expected verdict around.
        // Thirty days make sure that the check runs before the restore answers.
        storeLine({server < 0 ? FakeProvider::deadOrigin() : provider->origin(server)}, daysAgo(30));
        LineSession session(lines);
        QCOMPARE(await(session.restoreLineSession()), restored);
        QCOMPARE(session.signedIn, restored);
        QCOMPARE(session.lastValidated.has_value(), validated);
    }

    // Covers a storage with nothing in it and one whose server is blank. Both are refused before
    // any request is sent.
    void incompleteStoredLine() {
        LineSession session(lines);
        QVERIFY(!await(session.restoreLineSession()));
        storage->values.insert("iptv_server_url", "  ");
        storage->values.insert("iptv_username", kUser);
        storage->values.insert("iptv_password", kPassword);
        QVERIFY(!await(session.restoreLineSession()));
        QCOMPARE(provider->totalRequests(), 0);
    }

    void signOutClearsTheLineButNotThePlaylists() {
        storeLine(provider->origins(), daysAgo(1));
        // Written by hand because nothing else in this case sets it. Without it, the test for its
        // removal below would pass for no reason.
        storage->values.insert("kvio_active_after_recovery_v1", "1");
        LineSession session(lines);
        QVERIFY(await(session.restoreLineSession()));
        // This secret does not belong to the line. Signing out forgets it as well, so the redactor
        // is emptied as a whole and not just of the line's own values.
        registerKnownSecret(QStringLiteral("visible-secret"));
        await(session.signOutLine());
        QVERIFY(!session.signedIn);
        QVERIFY(!session.serverUrl && !session.username && !session.password && !session.userInfo);
        QVERIFY(session.serverUrls.isEmpty());
        for (const char* key : {"iptv_server_url", "iptv_username", "iptv_password", "iptv_last_validated",
                                "iptv_user_info", "kvio_active_playlist_v1", "kvio_active_after_recovery_v1"}) {
            QVERIFY2(!storage->values.contains(key), key);
        }
        QCOMPARE(redactSecrets("visible-secret"), QStringLiteral("visible-secret"));
        // The playlist survives, with both servers in it. What is gone is the choice of the active
        // one, which is why the new session below finds nothing to restore.
        QCOMPARE(await(store->listPlaylists()).size(), 1);
        // A second sign-out finds an empty session and empty keys and has to pass without harm.
        await(session.signOutLine());
        LineSession next(lines);
        QVERIFY(!await(next.restoreLineSession()));
    }

    // Both sessions hold the same servers, user and password, so the second joins the check the
    // first has started. One request serves both, and each applies the result to its own account.
    void sessionsOfOneLineShareTheirBackgroundCheck() {
        storeLine(provider->origins(), daysAgo(2));
        LineSession first(lines);
        LineSession second(lines);
        QVERIFY(await(first.restoreLineSession()));
        QVERIFY(await(second.restoreLineSession()));
        waitForBackgroundCheck(first);
        waitForBackgroundCheck(second);
        QCOMPARE(provider->totalRequests(), 1);
        QVERIFY(second.userInfo);
    }

    // Whatever path fills a session (a restore, a sign-in, the line the main
    // screen hands to the player), its secrets reach the redactor then.
    void aFilledSessionRegistersItsSecrets() {
        const QString text = QStringLiteral("refused Zx9secretQ for viewer-77");
        // Shows first that the text is not masked beforehand, so the masking below can only come
        // from filling the session.
        QCOMPARE(redactSecrets(text), text);
        LineSession session(lines);
        session.fillLineSession("http://a.test", {}, "viewer-77", "Zx9secretQ", std::nullopt, std::nullopt);
        const QString masked = redactSecrets(text);
        QVERIFY2(!masked.contains("Zx9secretQ") && !masked.contains("viewer-77"), qPrintable(masked));
        // The rest of the message has to stay readable, or a log would be of no use.
        QVERIFY(masked.startsWith("refused "));
    }

    // Server and user are the same and only the password differs. Were running checks shared by
    // server and user alone, the session with the new password would be handed the refusal of the
    // old one.
    void aNewPasswordNeverReceivesTheOldVerdict() {
        provider->addAccount(kUser, QStringLiteral("pw-two"));
        LineSession stale(lines);
        LineSession fresh(lines);
        // Nothing is in storage here: a filled session restores from what it holds. The
        // confirmation dated now sends the check to the background.
        stale.fillLineSession(provider->origin(0), {}, kUser, QStringLiteral("pw-old"), QDateTime::currentDateTime(),
                              std::nullopt);
        fresh.fillLineSession(provider->origin(0), {}, kUser, QStringLiteral("pw-two"), QDateTime::currentDateTime(),
                              std::nullopt);
        int staleChanges = 0;
        int freshChanges = 0;
        stale.onStatusChanged = [&] { ++staleChanges; };
        fresh.onStatusChanged = [&] { ++freshChanges; };
        QVERIFY(await(stale.restoreLineSession()));
        QVERIFY(await(fresh.restoreLineSession()));
        waitForBackgroundCheck(stale);
        waitForBackgroundCheck(fresh);
        // Two requests prove that the checks were not shared.
        QCOMPARE(provider->totalRequests(), 2);
        QCOMPARE(stale.userInfo->value("auth").toInt(), 0);
        // The callback reports bad news only. The stale session hears of its refusal once, while
        // the fresh one has its account updated silently.
        QCOMPARE(staleChanges, 1);
        QCOMPARE(fresh.userInfo->value("auth").toInt(), 1);
        QCOMPARE(freshChanges, 0);
    }

    // The verdict arrives after the session has moved to another user. It would turn auth from 1
    // to 0, so an unchanged 1 shows that it was dropped.
    void aVerdictForALineTheUserLeftChangesNothing() {
        provider->setLoginBody("{\"user_info\":{\"auth\":0}}");
        LineSession session(lines);
        session.fillLineSession(provider->origin(0), {}, kUser, kPassword, QDateTime::currentDateTime(), std::nullopt);
        session.userInfo = QJsonObject{{"auth", 1}};
        bool told = false;
        session.onStatusChanged = [&] { told = true; };
        QVERIFY(await(session.restoreLineSession()));
        // Changed after the check was started with the old name and before its result is applied,
        // which is the gap this case is about.
        session.username = QStringLiteral("someone-else");
        waitForBackgroundCheck(session);
        QCOMPARE(session.userInfo->value("auth").toInt(), 1);
        QVERIFY(!told);
    }

    // A refusal changes the account and tells the screen; a good answer changes it silently;
    // anything that says nothing about the account leaves it alone. The cancelled flag outranks
    // the status, so even an invalid verdict is ignored with it.
    void backgroundVerdictsChangeTheAccount_data() {
        QTest::addColumn<CredentialStatus>("status");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("replyStatus"); // empty: no user_info in the reply
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QString>("accountStatus");
        QTest::addColumn<bool>("told");
        // Without a reply, the verdict is written into the account already held, in one field:
        // auth becomes 0 for invalid, while the status becomes Expired or Banned for the other
        // two. With a reply, its account replaces the old one.
        QTest::newRow("invalid keeps the rest") << CredentialStatus::invalid << false << ""
                                                << "0"
                                                << "Active" << true;
        QTest::newRow("expired takes the reply") << CredentialStatus::expired << false << "Expired"
                                                 << "1"
                                                 << "Expired" << true;
        QTest::newRow("expired without reply") << CredentialStatus::expired << false << ""
                                               << "1"
                                               << "Expired" << true;
        QTest::newRow("suspended without reply") << CredentialStatus::suspended << false << ""
                                                 << "1"
                                                 << "Banned" << true;
        QTest::newRow("cancelled refusal") << CredentialStatus::invalid << true << ""
                                           << "1"
                                           << "Active" << false;
        QTest::newRow("unreachable") << CredentialStatus::unreachable << false << ""
                                     << "1"
                                     << "Active" << false;
        QTest::newRow("rate limited") << CredentialStatus::rateLimited << false << ""
                                      << "1"
                                      << "Active" << false;
        QTest::newRow("valid refreshes") << CredentialStatus::valid << false << "Fresh"
                                         << "1"
                                         << "Fresh" << false;
    }
    void backgroundVerdictsChangeTheAccount() {
        QFETCH(CredentialStatus, status);
        QFETCH(bool, cancelled);
        QFETCH(QString, replyStatus);
        QFETCH(QString, auth);
        QFETCH(QString, accountStatus);
        QFETCH(bool, told);
        LineSession session(lines);
        session.fillLineSession("http://a.test", {}, kUser, kPassword, std::nullopt, std::nullopt);
        session.userInfo = QJsonObject{{"auth", "1"}, {"status", "Active"}, {"max_connections", "2"}};
        session.serverInfo = QJsonObject{{"timezone", "UTC"}};
        bool wasTold = false;
        session.onStatusChanged = [&] {
            wasTold = true;
            // An exception from the screen must not leave applyBackgroundCheck. If it did, the
            // rows that expect the call would fail here.
            throw std::runtime_error("screen gone");
        };
        LineCheckResult result;
        result.status = status;
        result.cancelled = cancelled;
        if (!replyStatus.isEmpty()) {
            // The last member is the server information, left out on purpose for the check of the
            // time zone below.
            result.reply = LoginReply{{}, QJsonObject{{"auth", "1"}, {"status", replyStatus}}, std::nullopt};
        }
        // The user and password are those the check was made with, so that the session can compare
        // them with what it holds now.
        session.applyBackgroundCheck(result, kUser, kPassword);
        // Compared as text, because auth may be held as a number or as a string and both have to
        // match the table.
        QCOMPARE(session.userInfo->value("auth").toVariant().toString(), auth);
        QCOMPARE(session.userInfo->value("status").toString(), accountStatus);
        QCOMPARE(wasTold, told);
        // Server information without a new one stays.
        QCOMPARE(session.serverInfo->value("timezone").toString(), QStringLiteral("UTC"));
        if (replyStatus.isEmpty()) {
            QCOMPARE(session.userInfo->value("max_connections").toString(), QStringLiteral("2"));
        }
    }

    // Follows a sign-in to its end: the line is checked, stored, made active and announced, and
    // the answering server is remembered.
    void validLoginIsStoredAndBecomesTheActiveLine() {
        LineSession session(lines);
        int changed = 0;
        session.onCredentialsChanged = [&] { ++changed; };
        const QString dead = FakeProvider::deadOrigin();
        LineCheckOptions options;
        // The tag becomes the name of the stored playlist, with its first letter in upper case.
        options.ownerTag = QStringLiteral("kestrivio");
        const LineCheckResult result = await(session.validateLineCredentials(
            {dead + "/", provider->origin(0) + "/player_api.php", dead}, kUser, kPassword, options));
        QCOMPARE(result.status, CredentialStatus::valid);
        // The dead server is given twice, once with a slash. Cut down to origins the two are
        // equal, so three addresses make two servers.
        QCOMPARE(result.originCount, 2);
        QVERIFY(session.signedIn);
        // The order typed by the user is kept, although it was the second server that answered.
        // Which one is in use is recorded apart from the list.
        QCOMPARE(session.serverUrls, QStringList({dead, provider->origin(0)}));
        QCOMPARE(changed, 1);
        QCOMPARE(syncs, 1);
        const auto active = await(store->loadActivePlaylist());
        QVERIFY(active);
        QCOMPARE(active->name, QStringLiteral("Kestrivio"));
        QCOMPARE(stored("iptv_password"), kPassword);
        QVERIFY(!stored("iptv_last_validated").isEmpty());
        QVERIFY(stored("iptv_user_info").contains("Active"));
        // The server that answered is the line's selected one.
        const LineOriginKey key = lineOriginKeyFor(dead, kUser);
        QCOMPARE(OriginHealthRegistry::instance().healthSet(key.lineKey)->selectedOriginId,
                 std::optional<QString>(originId(provider->origin(0))));
        QCOMPARE(currentLineOrigin(session), std::optional<QString>(provider->origin(0)));
        // Storing the same line again is no change of credentials.
        await(session.validateLineCredentials({dead, provider->origin(0)}, kUser, kPassword));
        QCOMPARE(changed, 1);
    }

    // The provider accepts the login, but these services have no store. A line that cannot be kept
    // is not signed in at all, so the user is not left with one that is gone after the next start.
    void validLoginThatCannotBeStored() {
        lines = testLineServices();
        LineSession session(lines);
        const LineCheckResult result = await(session.validateLineCredentials({provider->origin(0)}, kUser, kPassword));
        QCOMPARE(result.status, CredentialStatus::storageFailed);
        QVERIFY(!session.signedIn);
        QVERIFY(!session.serverUrl);
        // What a desktop user can do about it: space and the folder's rights, not a restart.
        const QStringList texts = translationsOf(storageFailedTextKey(result));
        QCOMPARE(texts.size(), 2);
        QVERIFY(texts.at(0).contains(QStringLiteral("free space")) && !texts.at(0).contains(QStringLiteral("restart")));
        QVERIFY(texts.at(1).contains(QStringLiteral("espace")) && !texts.at(1).contains(QStringLiteral("redémarr")));
    }

    // A sign-in on a full disk says that space is missing, not to restart the device.
    void validLoginOnAFullDiskSaysSo() {
        const QString dir = freshFolder(QStringLiteral("full-sign-in"));
        // Mounting needs rights that not each machine grants, so the case is skipped there and not
        // failed.
        if (!mountUnwritable(dir, false)) {
            QSKIP("cannot mount a small tmpfs here");
        }
        // Declared before the vault and the store, and so run after both are destroyed. The folder
        // is no longer in use when it is unmounted.
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {dir}); });
        SecureVault vault(dir, false);
        PlaylistStore full{SecureStore(vault)};
        lines = testLineServices(&full);
        LineSession session(lines);
        const LineCheckResult result = await(session.validateLineCredentials({provider->origin(0)}, kUser, kPassword));
        QCOMPARE(result.status, CredentialStatus::storageFailed);
        QCOMPARE(storageFailedTextKey(result), QStringLiteral("storage.full"));
        QVERIFY(!session.signedIn);
        // Marking the result anew replaces the cause found before, and the text falls back to the
        // general one.
        QCOMPARE(storageFailedTextKey(markStorageFailed(result)), QStringLiteral("login.err_storage"));
    }

    // An update of a playlist has to reach the open sessions of that line, and no others.
    void changedCredentialsReachOnlyThatLinesSessions() {
        PlaylistStore::UpsertOptions known;
        // The remote id is what ties the second write to this playlist. Its servers and password
        // differ by then, so they could not.
        known.remoteId = QStringLiteral("r1");
        const Playlist line = await(store->upsertPlaylist(
            credentials({"http://a.test", "http://a2.test"}, kUser, kPassword), QStringLiteral("Home"), known));
        await(store->setActivePlaylist(line.localId));
        LineSession onLine(lines);
        LineSession otherHost(lines);
        LineSession signedOut(lines);
        // This session knows only the second server of the line. It still belongs to it, as the
        // match is made against the whole list and not just the first address.
        onLine.fillLineSession("http://a2.test", {"http://a2.test"}, kUser, kPassword, std::nullopt, std::nullopt);
        // Same user and password on a foreign host, so the credentials alone must not make a
        // match.
        otherHost.fillLineSession("http://b.test", {"http://b.test"}, kUser, kPassword, std::nullopt, std::nullopt);
        int onLineTold = 0;
        int otherTold = 0;
        onLine.onCredentialsChanged = [&] { ++onLineTold; };
        otherHost.onCredentialsChanged = [&] { ++otherTold; };
        {
            // Destroyed before the update, which then must not reach for it. Sessions have to
            // leave the list of live ones when they end.
            LineSession gone(lines);
            gone.fillLineSession("http://a.test", {}, kUser, kPassword, std::nullopt, std::nullopt);
        }
        // The service moves the line to a new first server and a new password.
        await(store->upsertPlaylist(credentials({"http://new.test/", "http://a.test"}, kUser, "pw-new"), {}, known));
        QCOMPARE(onLine.serverUrl, std::optional<QString>("http://new.test"));
        // The whole list is taken over, with the slash removed from the new first server. The old
        // second server is gone, though it was the one this session was using.
        QCOMPARE(onLine.serverUrls, QStringList({"http://new.test", "http://a.test"}));
        QCOMPARE(onLine.password, std::optional<QString>("pw-new"));
        QCOMPARE(onLineTold, 1);
        QCOMPARE(otherHost.password, std::optional<QString>(kPassword));
        QCOMPARE(otherTold, 0);
        QVERIFY(!signedOut.serverUrl);
        // The new password has to be known to the redactor from the moment it reaches a session.
        QVERIFY(!redactSecrets("token pw-new").contains("pw-new"));
    }

    // With no old credentials to compare, a session is matched by the server and user of the new
    // ones. The password is left out of the match, since it is the very thing that changes.
    void newCredentialsWithoutOldOnesMatchByTheNewLine() {
        LineSession session(lines);
        session.fillLineSession("http://a.test", {}, kUser, kPassword, std::nullopt, std::nullopt);
        PlaylistCredentials fresh = credentials({"http://a.test/player_api.php"}, kUser, "pw-3");
        // Goes to the front of the candidates but does not replace serverUrl, which stays a
        // declared server.
        fresh.preferredOrigin = QStringLiteral("http://alt.a.test");
        await(applyCredentialsToLiveSessions(lines.guard, std::nullopt, fresh));
        QCOMPARE(session.password, std::optional<QString>("pw-3"));
        QCOMPARE(session.serverUrl, std::optional<QString>("http://a.test"));
        QCOMPARE(lineOriginCandidates(session), QStringList({"http://alt.a.test", "http://a.test"}));
        // An M3U playlist names no server and no user, so there is nothing to match and the
        // session keeps its password.
        PlaylistCredentials m3u;
        m3u.m3uUrl = QStringLiteral("http://a.test/list.m3u");
        await(applyCredentialsToLiveSessions(lines.guard, std::nullopt, m3u));
        QCOMPARE(session.password, std::optional<QString>("pw-3"));
    }

    // No row expects a failure: a server that sends any of these replies was reached, even when
    // the account in it is of no use. The old account then stays in place.
    void accountRefresh_data() {
        QTest::addColumn<QList<ScriptedReply>>("replies");
        QTest::addColumn<bool>("refreshed");
        QTest::addColumn<int>("failures");
        QTest::newRow("fresh account") << QList<ScriptedReply>{} << true << 0;
        QTest::newRow("portal page") << QList<ScriptedReply>{FakeProvider::html()} << false << 0;
        QTest::newRow("not json") << QList<ScriptedReply>{FakeProvider::plain(200, "OK")} << false << 0;
        QTest::newRow("user_info not a map")
            << QList<ScriptedReply>{FakeProvider::json(200, "{\"user_info\":[1]}")} << false << 0;
        QTest::newRow("server error") << QList<ScriptedReply>{FakeProvider::plain(500)} << false << 0;
    }
    void accountRefresh() {
        QFETCH(QList<ScriptedReply>, replies);
        QFETCH(bool, refreshed);
        QFETCH(int, failures);
        // The first row queues nothing, so the provider answers from its account.
        provider->queueReplies(0, replies);
        LineSession session(lines);
        session.fillLineSession(provider->origin(0), {}, kUser, kPassword, std::nullopt, std::nullopt);
        session.userInfo = QJsonObject{{"status", "Old"}};
        QCOMPARE(await(session.refreshAccountInfo()), refreshed);
        QCOMPARE(session.userInfo->value("status").toString(),
                 refreshed ? QStringLiteral("Active") : QStringLiteral("Old"));
        if (refreshed) {
            QVERIFY(stored("iptv_user_info").contains("Active"));
            QVERIFY(stored("iptv_server_info").contains("timezone"));
        }
        const LineOriginKey key = lineOriginKeyFor(provider->origin(0), kUser);
        const auto* set = OriginHealthRegistry::instance().healthSet(key.lineKey);
        // No record at all is as good as zero failures, so a line without a health set passes as
        // well.
        QCOMPARE(set ? set->records.value(originId(provider->origin(0))).failures : 0, failures);
    }

    // The counterpart to the table above: here the connection itself fails, and that is held
    // against the server.
    void accountRefreshOfADeadServerCountsAgainstIt() {
        const QString dead = FakeProvider::deadOrigin();
        LineSession session(lines);
        session.fillLineSession(dead, {}, kUser, kPassword, std::nullopt, std::nullopt);
        QVERIFY(!await(session.refreshAccountInfo()));
        const LineOriginKey key = lineOriginKeyFor(dead, kUser);
        QCOMPARE(OriginHealthRegistry::instance().healthSet(key.lineKey)->records.value(originId(dead)).failures, 1);
        // A session without a line has nobody to ask and simply reports that nothing was
        // refreshed.
        LineSession empty(lines);
        QVERIFY(!await(empty.refreshAccountInfo()));
    }

    // The stored account lies under one key for all lines. It must not be shown for another line,
    // even when that line's own server cannot be reached to supply a better one.
    void anotherLinesAccountIsNeverShown() {
        // Old enough to be checked during the restore, which is what writes the account that could
        // leak into the second line.
        storeLine({provider->origin(0)}, daysAgo(30));
        LineSession first(lines);
        QVERIFY(await(first.restoreLineSession()));
        QVERIFY(storage->values.contains("iptv_user_info"));
        // Its server is dead, so the session can show only what was stored, and none of that is
        // carol's.
        const Playlist other = await(
            store->upsertPlaylist(credentials({FakeProvider::deadOrigin()}, "carol", "pw"), QStringLiteral("B"), {}));
        await(store->setActivePlaylist(other.localId));
        LineSession second(lines);
        QVERIFY(await(second.restoreLineSession()));
        QCOMPARE(second.username, std::optional<QString>("carol"));
        QVERIFY(!second.userInfo);
        QVERIFY(!second.serverInfo);
        // The same holds for a session that held the first line: restored
        // offline, it has no confirmation and checks again.
        first.lastValidated.reset();
        // The active playlist wins over the line this session held before, and the account of the
        // old line goes with it.
        QVERIFY(await(first.restoreLineSession()));
        QCOMPARE(first.username, std::optional<QString>("carol"));
        QVERIFY(!first.userInfo);
        QVERIFY(!first.serverInfo);
    }

    // The legacy keys know the dead server alone. That the second server is asked shows that the
    // list came from the playlist.
    void restoreUsesThePlaylistsServers() {
        const QString dead = FakeProvider::deadOrigin();
        storeLine({dead, provider->origin(1)}, daysAgo(10));
        LineSession session(lines);
        QVERIFY(await(session.restoreLineSession()));
        QCOMPARE(session.serverUrls, QStringList({dead, provider->origin(1)}));
        QVERIFY(session.lastValidated);
        QCOMPARE(provider->requestCount(1), 1);
        const auto migrated = await(store->listPlaylists());
        // Adding the second server does not change where the playlist came from.
        QCOMPARE(migrated.first().source, PlaylistSource::migration);
    }

    // Both keys name the same line and have to agree, or data kept under one would not be found
    // under the other.
    void scopeKeyMatchesTheLineKey() {
        LineSession session(lines);
        // An empty session still has a key: the digest of the separator with nothing on either
        // side.
        QCOMPARE(session.lineScopeKey(), hexDigest16(QStringLiteral("|")));
        session.fillLineSession("http://Host.test:8080", {}, kUser, kPassword, std::nullopt, std::nullopt);
        QCOMPARE(session.lineScopeKey(), lineOriginKeyOf(session)->lineKey);
        QCOMPARE(session.lineScopeKey().size(), 16);
    }

    // A foreign address is moved only if its path carries this line's user and password. The path
    // is kept and the origin becomes the line's first server, so elsewhere.test turns into
    // a.test:8080.
    void foreignStreamAddressesMoveOntoTheLine() {
        LineSession session(lines);
        session.fillLineSession("http://a.test:8080", {"http://a.test:8080", "http://b.test"}, kUser, kPassword,
                                std::nullopt, std::nullopt);
        QCOMPARE(adoptForeignStreamUrl("http://elsewhere.test/movie/bob/pw-one/7.mkv", session),
                 QStringLiteral("http://a.test:8080/movie/bob/pw-one/7.mkv"));
        // The password matches but the user does not, so the address belongs to another account
        // and stays as it is.
        QCOMPARE(adoptForeignStreamUrl("http://elsewhere.test/movie/ann/pw-one/7.mkv", session),
                 QStringLiteral("http://elsewhere.test/movie/ann/pw-one/7.mkv"));
        // b.test is one of the line's own servers. It is left alone although it is not the first.
        QCOMPARE(adoptForeignStreamUrl("http://b.test/live/bob/pw-one/7.ts", session),
                 QStringLiteral("http://b.test/live/bob/pw-one/7.ts"));
    }

    // Follows a preferred origin whose name leads to a private address, before and after the guard
    // has refused it.
    void guardedPreferredOriginOfAStream() {
        FakeNetworkCore core;
        core.table.insert(QStringLiteral("cdn.test"), {QHostAddress(QStringLiteral("192.168.1.9"))});
        OriginGuard guard(&core);
        // Built here so that the session uses this guard. Both the guard and its network core
        // outlive the session, which is declared after them.
        lines = {&guard, store.get(), {}};
        LineSession session(lines);
        session.fillLineSession("http://a.test", {"http://a.test"}, kUser, kPassword, std::nullopt,
                                QStringLiteral("http://cdn.test"));
        SessionOriginSource source(session);
        // Nothing has been looked up yet, so the preferred origin is still offered, in front of
        // the declared server.
        QCOMPARE(source.lineOriginCandidates(), QStringList({"http://cdn.test", "http://a.test"}));
        // The guard asks for a check of the preferred origin only; the declared server in the next
        // comparison needs none. The origin decides this, as the password in these addresses is
        // not the session's.
        QCOMPARE(guard.guardedOriginForStream("http://cdn.test/live/bob/pw/1.ts", source),
                 std::optional<QString>("http://cdn.test"));
        QCOMPARE(guard.guardedOriginForStream("http://a.test/live/bob/pw/1.ts", source), std::nullopt);
        // Once refused for these credentials, the preferred origin is left out.
        QVERIFY(!await(guard.isOriginAllowed("http://cdn.test", "login")));
        QCOMPARE(lineOriginCandidates(session), QStringList({"http://a.test"}));
        QCOMPARE(currentLineOrigin(session), std::optional<QString>("http://a.test"));
    }
};

KVIO_TEST_MAIN(LineSessionTest)
#include "test_line_session.moc"
