/*
 * Runs the playlist form's rules in three layers. The first tests call PlaylistFormState and
 * formCheckErrorText directly with made-up values. The next ones drive PlaylistStore through
 * renames and login changes, and look both at what the store answers and at the raw values
 * underneath. The last one shows a real PlaylistFormScreen in a navigator and reads its fields.
 * Before each test and each data row, init() builds an empty memory storage, makes it the platform
 * storage and puts a new store on top; cleanup() takes these down in the opposite direction.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/line_keys.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_form_screen.h"
#include "lines/playlist_store.h"
#include "support/fake_provider.h"
#include "support/memory_secure_storage.h"
#include "support/playlist_world.h"
#include "support/test_env.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/tv_form_field.h"

#include <QLabel>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {
// The default password keeps calls short where only the server and user matter; tests that follow
// a password change pass their own.
PlaylistCredentials line(const QString& server, const QString& user, const QString& password = QStringLiteral("pw")) {
    return PlaylistWorld::line(server, user, password);
}
} // namespace

// Test data cells are held by meta type, so the enum is declared as one for addColumn and QFETCH
// in checkMessages.
Q_DECLARE_METATYPE(CredentialStatus)

class PlaylistFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySecureStorage> storage;
    // Works on *storage, so it must go first: cleanup() resets it before the storage, and the
    // declaration order gives the same when the test object is destroyed.
    std::unique_ptr<PlaylistStore> store;

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        startFreshLineRun();
        // The registry is a single instance shared by the tests, so fields registered by an
        // earlier form must not be found by a later one.
        FocusRegistry::instance().resetForTests();
        // Awaited here, so the language is written before the test body runs.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
        storage = std::make_unique<MemorySecureStorage>();
        // Only a plain pointer is handed over; the unique_ptr keeps the ownership, which is why
        // cleanup() has to clear it again.
        setPlatformSecureStorage(storage.get());
        store = std::make_unique<PlaylistStore>(SecureStore(*storage));
        installLineSessionHooks(*store, testLineServices().guard);
    }
    // The platform pointer is cleared first, then the store goes, and the storage both refer to is
    // freed last.
    void cleanup() {
        setPlatformSecureStorage(nullptr);
        store.reset();
        storage.reset();
    }

    void serversFromTheText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("servers");
        QTest::newRow("comma and blanks") << "tv.example.com:8080 ,  http://two.example.com/player_api.php/"
                                          << QStringList{"http://tv.example.com:8080", "http://two.example.com"};
        // Blanks between commas must not turn into empty server entries.
        QTest::newRow("only separators") << " ,, \t ," << QStringList{};
        // A newline and a blank both separate. b.example.com appears twice in the result because
        // its typed https form and the http form given to the bare name are different servers.
        QTest::newRow("newlines, https kept, order kept")
            << "https://b.example.com\nhttp://a.example.com/ b.example.com"
            << QStringList{"https://b.example.com", "http://a.example.com", "http://b.example.com"};
    }
    void serversFromTheText() {
        QFETCH(QString, text);
        QFETCH(QStringList, servers);
        PlaylistFormState state;
        QCOMPARE(state.parseFormServers(text), servers);
    }

    // For a managed playlist the typed text is ignored and the stored servers come back. Web
    // pairing is enough for that; with the userApp source it takes the kestrivio flag. The state
    // holds its own copy of the playlist, so p is assigned again after each change.
    void managedServersStay() {
        PlaylistFormState state;
        Playlist p;
        p.source = PlaylistSource::webPairing;
        state.editing = p;
        state.storedServers = {QStringLiteral("http://managed.example.com")};
        QVERIFY(state.usesManagedServers());
        QCOMPARE(state.parseFormServers(QStringLiteral("http://typed.example.com")), state.storedServers);
        p.source = PlaylistSource::userApp;
        state.editing = p;
        QVERIFY(!state.usesManagedServers());
        p.kestrivio = true;
        state.editing = p;
        QVERIFY(state.usesManagedServers());
    }

    void preferredOriginKept_data() {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("kept");
        // Only the first server counts, compared without regard to letter case or a closing slash;
        // the extra second server does not matter.
        QTest::newRow("same first server and user")
            << QStringList{"HTTP://TV.example.com:8080/", "http://x.example.com"} << "alice" << true;
        QTest::newRow("another port") << QStringList{"http://tv.example.com:8081"} << "alice" << false;
        QTest::newRow("another user") << QStringList{"http://tv.example.com:8080"} << "bob" << false;
        // With an empty list there is no first server to compare, and the answer must still be a
        // plain no.
        QTest::newRow("no server") << QStringList{} << "alice" << false;
    }
    void preferredOriginKept() {
        QFETCH(QStringList, servers);
        QFETCH(QString, user);
        QFETCH(bool, kept);
        PlaylistFormState state;
        state.storedServers = {QStringLiteral("http://tv.example.com:8080")};
        state.storedUsername = QStringLiteral("alice");
        state.storedPreferredOrigin = QStringLiteral("http://backup.example.com");
        // Only the presence of an origin is compared, not which one it is.
        QCOMPARE(state.keptPreferredOrigin(servers, user).has_value(), kept);
    }

    // A retryMs of -1 stands for a result without a retry time; checkMessages() then leaves
    // retryAfter unset.
    void checkMessages_data() {
        QTest::addColumn<CredentialStatus>("status");
        QTest::addColumn<qint64>("retryMs");
        QTest::addColumn<QString>("message");
        QTest::newRow("expired") << CredentialStatus::expired << qint64(-1) << translate(u"form.err_expired");
        QTest::newRow("invalid") << CredentialStatus::invalid << qint64(-1) << translate(u"form.err_invalid");
        QTest::newRow("suspended") << CredentialStatus::suspended << qint64(-1) << translate(u"login.err_suspended");
        QTest::newRow("storage") << CredentialStatus::storageFailed << qint64(-1) << translate(u"login.err_storage");
        // Without a time from the server the text falls back to 30 seconds.
        QTest::newRow("rate limited without a time")
            << CredentialStatus::rateLimited << qint64(-1)
            << translate(u"login.err_rate_limited", {{QStringLiteral("s"), 30}});
        // 45900 ms must read as 45 seconds: the division cuts the 0.9 off, where rounding would
        // show 46.
        QTest::newRow("rate limited, fraction dropped")
            << CredentialStatus::rateLimited << qint64(45900)
            << translate(u"login.err_rate_limited", {{QStringLiteral("s"), 45}});
        QTest::newRow("unreachable") << CredentialStatus::unreachable << qint64(-1)
                                     << translate(u"form.err_unreachable");
    }
    void checkMessages() {
        QFETCH(CredentialStatus, status);
        QFETCH(qint64, retryMs);
        QFETCH(QString, message);
        LineCheckResult result;
        result.status = status;
        if (retryMs >= 0) {
            result.retryAfter = Millis(retryMs);
        }
        QCOMPARE(formCheckErrorText(result), message);
    }

    // A name that looks like a server address, a blank name and an unknown id are each turned down
    // quietly: no exception, no change signal and the old name kept.
    void renameKeepsAddressLikeNamesOut() {
        const Playlist p = await(
            store->upsertPlaylist(line(QStringLiteral("http://tv.example.com"), "alice"), QStringLiteral("Mine"), {}));
        // Counting the signals shows that a refused rename does not even announce a change, which
        // comparing names alone would miss.
        int changes = 0;
        connect(store.get(), &PlaylistStore::changedSignal, this, [&] { ++changes; });
        await(store->renamePlaylist(p.localId, QStringLiteral("tv.example.com")));
        await(store->renamePlaylist(p.localId, QStringLiteral("   ")));
        await(store->renamePlaylist(QStringLiteral("no-such-id"), QStringLiteral("Other")));
        QCOMPARE(changes, 0);
        QCOMPARE(await(store->findPlaylistByLocalId(p.localId))->name, QStringLiteral("Mine"));
        // The accepted name is trimmed before it is stored, so "  Den " becomes "Den".
        await(store->renamePlaylist(p.localId, QStringLiteral("  Den ")));
        QCOMPARE(changes, 1);
        QCOMPARE(await(store->findPlaylistByLocalId(p.localId))->name, QStringLiteral("Den"));
        // Looks into the raw storage, so a rename kept only in memory would fail here.
        QVERIFY(storage->values.value(QStringLiteral("kvio_playlists_v1")).contains(QStringLiteral("\"Den\"")));
    }

    // First the refused updates, then an accepted one on the active playlist, then one on a
    // playlist that is not active. The order matters, since each part relies on the state the one
    // before left.
    void updateCredentials() {
        const Playlist mine = await(
            store->upsertPlaylist(line(QStringLiteral("http://tv.example.com"), "alice"), QStringLiteral("Mine"), {}));
        const Playlist other = await(store->upsertPlaylist(line(QStringLiteral("http://other.example.com"), "bob"),
                                                           QStringLiteral("Other"), {}));
        const Playlist reseller = await(store->upsertPlaylist(line(QStringLiteral("http://rs.example.com"), "carol"),
                                                              QStringLiteral("Rs"), {.managedByReseller = true}));
        await(store->setActivePlaylist(mine.localId, true));
        using namespace line_keys;
        // Makes sure that the validated mark is there to begin with; otherwise its absence after
        // the update would prove nothing.
        QVERIFY(storage->values.contains(kValidatedKey));

        QCOMPARE(failureOf(store->updatePlaylistCredentials(QStringLiteral("nope"), line("http://a.example.com", "x"))),
                 QStringLiteral("PlaylistException(not_found)"));
        QCOMPARE(failureOf(store->updatePlaylistCredentials(reseller.localId, line("http://a.example.com", "x"))),
                 QStringLiteral("PlaylistException(managed_by_reseller)"));
        // Port 80 is the default for http, so this address with bob is the same line as the one
        // stored for "Other" without a port.
        QCOMPARE(failureOf(store->updatePlaylistCredentials(mine.localId, line("http://other.example.com:80", "bob"))),
                 QStringLiteral("PlaylistException(duplicate)"));
        // The refused update must leave the old login in place.
        QCOMPARE(await(store->readPlaylistCredentials(mine.localId))->username, QStringLiteral("alice"));

        await(store->updatePlaylistCredentials(
            mine.localId, line(QStringLiteral("http://new.example.com:8080"), "alice2", QStringLiteral("pw2"))));
        const auto updated = await(store->findPlaylistByLocalId(mine.localId));
        // The record's host carries no port, although the server address stored for the line keeps
        // its 8080.
        QCOMPARE(updated->host, QStringLiteral("new.example.com"));
        QCOMPARE(updated->username, QStringLiteral("alice2"));
        QCOMPARE(updated->name, QStringLiteral("Mine"));
        QCOMPARE(await(store->readPlaylistCredentials(mine.localId))->password, QStringLiteral("pw2"));
        // The active line's keys follow and the next start checks it again.
        QCOMPARE(storage->values.value(kServerKey), QStringLiteral("http://new.example.com:8080"));
        QCOMPARE(storage->values.value(kUserKey), QStringLiteral("alice2"));
        QCOMPARE(storage->values.value(kPasswordKey), QStringLiteral("pw2"));
        QVERIFY(!storage->values.contains(kValidatedKey));

        // Another playlist's login changes nothing of the active line's keys.
        await(store->updatePlaylistCredentials(
            other.localId, line(QStringLiteral("http://other.example.com"), "bob", QStringLiteral("pw3"))));
        // The update above kept bob's server and user and changed only the password, so a playlist
        // is not counted as a duplicate of itself.
        QCOMPARE(storage->values.value(kPasswordKey), QStringLiteral("pw2"));
    }

    // A reseller's playlist opens with its server, user and password fields locked and only the
    // name open to editing.
    void resellerPlaylistOnlyRenames() {
        AppNavigator navigator;
        appNavigatorKey().attach(&navigator);
        // A plain root route goes in first, so the form is pushed on top of another page.
        navigator.pushRoute(new QWidget(), QStringLiteral("/"));
        const Playlist rs =
            await(store->upsertPlaylist(line(QStringLiteral("http://rs.example.com"), "carol"),
                                        QStringLiteral("From my reseller"), {.managedByReseller = true}));
        // The form gets the store and the line services; the two dependencies in between stay null
        // in this test.
        auto* form = new PlaylistFormScreen({store.get(), nullptr, nullptr, testLineServices(store.get())}, rs);
        navigator.pushRoute(form, QStringLiteral("/playlist_form"));
        QVERIFY(showActive(navigator, QSize(1920, 1080)));
        // The field may be registered and focused only after some turns of the event loop, so this
        // polls, and checks for null before asking for the focus.
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_name")) && formFieldNode(QStringLiteral("fld_name"))->hasFocus());
        QCOMPARE(formFieldNode(QStringLiteral("fld_name"))->text(), QStringLiteral("From my reseller"));
        // Polled as well, because the user name need not be there as soon as the name is.
        QTRY_COMPARE(formFieldNode(QStringLiteral("fld_user"))->text(), QStringLiteral("carol"));
        for (const char* key : {"fld_server", "fld_user", "fld_pass"}) {
            QVERIFY2(!formFieldNode(QString::fromLatin1(key))->isEnabled(), key);
        }
        QVERIFY(formFieldNode(QStringLiteral("fld_name"))->isEnabled());
        // The stored password is never shown.
        QCOMPARE(formFieldNode(QStringLiteral("fld_pass"))->text(), QString());
        bool sawNote = false;
        for (auto* label : form->findChildren<QLabel*>()) {
            sawNote = sawNote || label->text() == translate(u"form.reseller");
        }
        QVERIFY(sawNote);
        // Nothing has been typed yet, so there is nothing to save and the button must not act.
        for (auto* button : form->findChildren<PanelButton*>()) {
            if (button->config().key == QLatin1String("btn_form_save")) {
                QVERIFY(!button->isEnabledForAction());
            }
        }
        // The navigator lives on this function's stack, so the key lets go of it before it is
        // destroyed.
        appNavigatorKey().attach(nullptr);
    }
};

KVIO_WIDGET_TEST_MAIN(PlaylistFormTest)
#include "test_playlist_form.moc"
