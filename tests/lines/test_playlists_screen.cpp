/*
 * Runs the playlists list, its dialogs and its add or edit form from end to end with key presses,
 * on a fake device made of a playlist store, a fake provider that answers logins and a fake remote
 * service. A typical test fills the store, opens the screen, drives it by focus key and then
 * compares the screen, the store, the top route and the calls the service logged. Work behind the
 * screens is asynchronous, so results are polled with the QTRY macros, and a check that nothing
 * happened comes after events have run or time has passed. Settings, focus keys, redaction secrets
 * and input mode are shared by the whole process, which is why they are put back before each row.
 */
#include "core/detached.h"
#include "core/redactor.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "lines/playlist_display.h"
#include "lines/playlist_form_screen.h"
#include "lines/playlist_screen_services.h"
#include "lines/playlists_routes.h"
#include "lines/playlists_screen.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/playlists_device.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/sheet_row.h"
#include "ui_kit/tv_form_field.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

using namespace kvio;
using namespace kvio::test;

namespace {
using Device = PlaylistsDevice;
// The login that add() stores when a test names no user, and one the fake provider accepts without
// addAccount(). Other users, such as bob, have to be added first or they are refused.
const QString kUser = PlaylistsDevice::kUser;
const QString kPassword = PlaylistsDevice::kPassword;

// A confirm dialog gets its default id from its translated title and message, so the id expected
// here has to be built from the same two texts in the same language. Two dialogs that share a
// title still differ by their message.
QString confirmId(const char* title, const char* message) {
    return defaultConfirmId(translate(QString::fromLatin1(title)), translate(QString::fromLatin1(message)));
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot named with _data fills the
// table for the slot without that suffix, which then runs once per row with init() before it and
// cleanup() after it.
class PlaylistsScreenTest : public QObject {
    Q_OBJECT

private slots:
    // Done once for the whole run; init() then only sets the mode on the tracker.
    void initTestCase() { installInputModeTracker(); }
    void init() {
        startFreshLineRun();
        // The secrets are kept for the whole process. One left by an earlier row could make the
        // redaction check in addByHand() pass without the form having registered the password.
        clearRedactionSecrets();
        // The same keys, such as btn_pl_add, come back in nearly every test, so the registry must
        // not still hold widgets of the test before.
        FocusRegistry::instance().resetForTests();
        // Many checks compare English texts literally, and screenshots() writes other languages to
        // the same setting.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
        // The tests move by arrow keys and ask which key has the focus, so they start in keyboard
        // mode.
        InputModeTracker::instance().setKeyboardNavigation(true);
    }
    // Lets events still queued by the test run now, so that they do not land in the next one.
    void cleanup() { flushEvents(); }

    // A name of three characters or fewer is hidden whole, and the empty one gets the same three
    // dots, so the mask does not tell them apart. In the longer rows the first two characters and
    // the last stay: "alice1" has six, so three are hidden and the result is "al•••1".
    void displayRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << QString() << QStringLiteral("•••");
        QTest::newRow("three") << QStringLiteral("bob") << QStringLiteral("•••");
        QTest::newRow("four") << QStringLiteral("anna") << QStringLiteral("an•a");
        QTest::newRow("six") << QStringLiteral("alice1") << QStringLiteral("al•••1");
    }
    // The mask is checked alone and inside the origin line, which must not show the user name in
    // full.
    void displayRules() {
        QFETCH(QString, name);
        QFETCH(QString, masked);
        QCOMPARE(maskUserName(name), masked);
        Playlist p;
        p.host = QStringLiteral("tv.example.com");
        p.username = name;
        QCOMPARE(playlistOriginLine(p), QStringLiteral("IPTV provider · ") + masked);
    }

    // One playlist is changed step by step, so each result depends on the fields set before it.
    // The 4 is the number used for the fallback name when nothing better is known.
    void namesOfPlaylists() {
        Playlist p;
        p.host = QStringLiteral("tv.example.com");
        // A name equal to the host does not count as a name, so the numbered fallback is used.
        p.name = QStringLiteral("tv.example.com");
        QCOMPARE(playlistDisplayName(p, 4), QStringLiteral("Playlist 4"));
        p.providerName = QStringLiteral("Super TV");
        QCOMPARE(playlistDisplayName(p, 4), QStringLiteral("Super TV"));
        // Cleared first, so that the next name can only come from the flag.
        p.providerName.reset();
        p.kestrivio = true;
        QCOMPARE(playlistDisplayName(p, 4), QStringLiteral("Kestrivio"));
        p.username = QStringLiteral("alice1");
        QCOMPARE(playlistOriginLine(p), QStringLiteral("Kestrivio · al•••1"));
        // A name of the user's own wins over the flag, which is still set, and is shown without
        // its outer spaces.
        p.name = QStringLiteral("  Living room ");
        QCOMPARE(playlistDisplayName(p, 4), QStringLiteral("Living room"));
        // The type decides before the flag and the user name: both are still set, yet the line
        // names neither.
        p.type = QStringLiteral("m3u");
        QCOMPARE(playlistOriginLine(p), QStringLiteral("M3U playlist"));
    }

    // The first two rows also carry a successful result, to show that the service being off and a
    // running sync both come before it. In the error column an empty string means no error.
    void statusLine_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QString>("key");
        QTest::newRow("service off") << false << false << QString() << true << "pl.saved_device";
        QTest::newRow("syncing") << true << true << QString() << true << "pl.syncing";
        QTest::newRow("never synced") << true << false << QString() << false << "pl.not_synced";
        QTest::newRow("synced") << true << false << QString() << true << "pl.synced";
        QTest::newRow("suspended device") << true << false << "device_suspended" << true << "pl.paused";
        QTest::newRow("offline") << true << false << "network_unavailable" << true << "pl.offline";
    }
    void statusLine() {
        QFETCH(bool, on);
        QFETCH(bool, syncing);
        QFETCH(QString, error);
        QFETCH(bool, hasResult);
        QFETCH(QString, key);
        // Two levels of "nothing" are kept apart here. No result at all means that no sync has
        // ended yet and gives pl.not_synced, while a result without an error is a success and
        // gives pl.synced.
        std::optional<PlaylistSyncResult> result;
        if (hasResult) {
            result = PlaylistSyncResult(error.isEmpty() ? std::nullopt : std::optional(error));
        }
        QCOMPARE(playlistsStatusText(on, syncing, result), translate(key));
    }

    // Covers what the list shows with the service off, then walks the focus down to the last row
    // and back up to the Back button.
    void listShowsStoreOrderBadgesAndFocus() {
        Device d(false);
        const QStringList servers{d.provider.origin(0)};
        const Playlist first = d.add(QStringLiteral("Living room"), servers);
        // Added second and deleted again below, so the remaining ids must close the gap and still
        // keep the order in which they were added.
        const Playlist gone = d.add(QStringLiteral("Old"), servers, QStringLiteral("olduser"));
        // The two options given here are what the "Reseller" and "Phone" badges further down come
        // from.
        const Playlist reseller = d.add(QStringLiteral("From my reseller"), servers, QStringLiteral("rs-user"),
                                        kPassword, {.source = PlaylistSource::webPairing, .managedByReseller = true});
        const Playlist m3u = d.addM3u(QStringLiteral("Radio"));
        await(d.world.store->deletePlaylist(gone.localId, true));
        d.activate(reseller);

        auto* screen = d.open(false);
        QVERIFY(screen);
        QStringList ids;
        for (const auto& p : screen->state()->playlists()) {
            ids << p.localId;
        }
        QCOMPARE(ids, (QStringList{first.localId, reseller.localId, m3u.localId}));
        QCOMPARE(screen->state()->activeId(), std::optional(reseller.localId));
        // Four were added and one deleted, hence 3.
        QCOMPARE(screen->subtitleText(), QStringLiteral("3 on this device · Kept on this device only"));

        // Service off: no sync, phone or device buttons.
        for (const char* key : {"btn_pl_sync", "btn_pl_qr", "btn_pl_device"}) {
            QVERIFY2(!FocusRegistry::instance().hasFocusKey(QString::fromLatin1(key)), key);
        }
        // The buttons that would stand to the right are absent, so the add button must not name
        // any right neighbour.
        for (auto* button : screen->findChildren<PanelButton*>()) {
            if (button->config().key == QLatin1String("btn_pl_add")) {
                QCOMPARE(button->config().right, std::nullopt);
            }
        }
        // The focus starts on the add button, so the first Down enters the list at its first row.
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("pl_") + first.localId);
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("pl_") + reseller.localId);
        click(Qt::Key_Down);
        click(Qt::Key_Down); // the last row has no down neighbour
        QCOMPARE(focusedKey(), QStringLiteral("pl_") + m3u.localId);
        // Three Ups from the third row pass the second and the first and end on the add button.
        click(Qt::Key_Up);
        click(Qt::Key_Up);
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pl_add"));
        click(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pl_back"));

        // Badges in their order.
        QMap<QString, QStringList> badges;
        // The badges are read from a property of the tile, not from its painted look. Keys of rows
        // begin with "pl_" and those of buttons with "btn_pl_", so the prefix leaves the buttons
        // out.
        for (auto* tile : screen->findChildren<FocusTile*>()) {
            if (tile->focusKey().startsWith(QLatin1String("pl_"))) {
                badges[tile->focusKey()] = tile->property("badges").toStringList();
            }
        }
        QCOMPARE(badges.value(QStringLiteral("pl_") + reseller.localId), (QStringList{"Active", "Reseller", "Phone"}));
        QCOMPARE(badges.value(QStringLiteral("pl_") + m3u.localId), (QStringList{"M3U"}));
        QCOMPARE(badges.value(QStringLiteral("pl_") + first.localId), QStringList());
    }

    // Back leads to Home only when the list was opened from the menu and a playlist is active. If
    // either is missing it leads to the sign-in, even when the sign-in was left with an active
    // playlist.
    void emptyListAndBackLeadsAway_data() {
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<bool>("withActive");
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("platformBack");
        QTest::newRow("menu, active") << true << true << "/home" << false;
        QTest::newRow("menu, none active") << true << false << "/login" << false;
        QTest::newRow("sign-in, active") << false << true << "/login" << false;
        QTest::newRow("menu, active, the platform's back") << true << true << "/home" << true;
    }
    void emptyListAndBackLeadsAway() {
        QFETCH(bool, fromMenu);
        QFETCH(bool, withActive);
        QFETCH(QString, route);
        Device d(true);
        if (withActive) {
            d.activate(d.add(QStringLiteral("Mine"), {d.provider.origin(0)}));
        }
        // The only route: nothing lies below it.
        showActive(d.navigator, QSize(1920, 1080));
        d.navigator.replaceNamed(fromMenu ? playlist_routes::kMenuPlaylists : playlist_routes::kSignInPlaylists);
        flushEvents();
        // With a single route there is nothing to pop, so the screen has to choose where back
        // leads by itself.
        QCOMPARE(d.navigator.routes().size(), 1);
        auto* screen = d.screenOnTop();
        QVERIFY(screen);
        // The list is read asynchronously; before that, an empty list would say nothing about the
        // store.
        QTRY_VERIFY(!screen->state()->loading());
        if (!withActive) {
            auto* empty = screen->findChild<QLabel*>(QStringLiteral("pl_empty"));
            QVERIFY(empty && empty->isVisible());
            QCOMPARE(empty->text(), translate(u"pl.empty"));
            // Down from the buttons leads nowhere.
            click(Qt::Key_Down);
            QCOMPARE(focusedKey(), QStringLiteral("btn_pl_add"));
        }
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pl_add"));
        QFETCH(bool, platformBack);
        if (platformBack) {
            // With one route left, the platform's back could also mean leaving the app. A true
            // return without exitRequested shows that the screen has used it up.
            bool exited = false;
            connect(&d.navigator, &AppNavigator::exitRequested, this, [&] { exited = true; });
            QVERIFY(d.navigator.handlePlatformBack());
            QVERIFY(!exited);
        } else {
            click(Qt::Key_Escape);
        }
        QTRY_COMPARE(d.topName(), route);
        // Still one route: the screen was replaced, not covered, so a second back cannot return to
        // it.
        QCOMPARE(d.navigator.routes().size(), 1);
    }

    // The ids are built from translated texts here, before init() runs for the first row, so the
    // language in effect at that moment must be the one the screens will use.
    void useALine_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("activated");
        QTest::newRow("valid") << "valid" << QString() << true;
        QTest::newRow("refused") << "invalid" << confirmId("pl.refused_title", "pl.refused_message") << false;
        QTest::newRow("expired") << "expired" << confirmId("pl.expired_title", "pl.expired_message") << false;
        QTest::newRow("suspended") << "suspended" << confirmId("pl.refused_title", "login.err_suspended") << false;
        QTest::newRow("unreachable, cancelled")
            << "unreachable" << confirmId("pl.unreachable_title", "pl.unreachable_message") << false;
        // The same dead server as in the row above; only the button pressed in the dialog differs.
        QTest::newRow("unreachable, used anyway")
            << "anyway" << confirmId("pl.unreachable_title", "pl.unreachable_message") << true;
        QTest::newRow("m3u") << "m3u" << confirmId("pl.m3u_title", "pl.m3u_message") << false;
    }
    // Uses a playlist that is not the active one. The one active before is there to show that a
    // failed or cancelled check leaves the choice as it was.
    void useALine() {
        QFETCH(QString, case_);
        QFETCH(QString, dialog);
        QFETCH(bool, activated);
        Device d(true);
        const Playlist current = d.add(QStringLiteral("Current"), {d.provider.origin(0)});
        d.activate(current);
        QStringList servers{d.provider.origin(1)};
        QString user = QStringLiteral("bob");
        // Sets up what the provider will say of bob. For "invalid" no account is added at all, so
        // the login is unknown and refused; "Expired" and "Banned" are accounts that exist but may
        // not be used.
        if (case_ == "expired") {
            QJsonObject info = FakeProvider::activeUserInfo(user, kPassword);
            info["status"] = "Expired";
            d.provider.addAccount(user, kPassword, info);
        } else if (case_ == "suspended") {
            QJsonObject info = FakeProvider::activeUserInfo(user, kPassword);
            info["status"] = "Banned";
            d.provider.addAccount(user, kPassword, info);
        } else if (case_ != "invalid") {
            d.provider.addAccount(user, kPassword);
        }
        // The address alone makes these two fail: the account exists, but no provider can be
        // reached to ask for it.
        if (case_ == "unreachable" || case_ == "anyway") {
            servers = {FakeProvider::deadOrigin()};
        }
        const Playlist other =
            case_ == "m3u" ? d.addM3u(QStringLiteral("Radio")) : d.add(QStringLiteral("Other"), servers, user);
        auto* screen = d.open(false);
        QVERIFY(screen);
        QVERIFY(d.choose(other, QStringLiteral("Use")));
        if (!dialog.isEmpty()) {
            QVERIFY(d.waitModal(dialog));
            // The check must be over when its dialog is up, or the row would still count as being
            // in use.
            QVERIFY(!screen->state()->usingId());
            if (case_ == "anyway") {
                // The focus starts on Cancel, so a plain Return in the "unreachable" row cancels.
                // Using the playlist anyway takes a deliberate step to the right.
                QCOMPARE(focusedKey(), dialog + QStringLiteral("_cancel"));
                click(Qt::Key_Right);
                QCOMPARE(focusedKey(), dialog + QStringLiteral("_ok"));
            }
            click(Qt::Key_Return);
        }
        if (activated) {
            // Waits up to 10 seconds instead of the default 5, because the login check and the
            // opening of Home both lie in between.
            QTRY_COMPARE_WITH_TIMEOUT(d.topName(), QStringLiteral("/home"), 10000);
            QCOMPARE(d.navigator.routes().size(), 1);
            QCOMPARE(d.activeId(), std::optional(other.localId));
            // The service hears of the choice.
            QTRY_VERIFY(!d.world.remote.log().isEmpty());
        } else {
            // The dialog must be gone before the focus can return to the row it was opened from.
            QTRY_COMPARE(currentModalId(), std::nullopt);
            QTRY_COMPARE(focusedKey(), QStringLiteral("pl_") + other.localId);
            QCOMPARE(d.activeId(), std::optional(current.localId));
            // The screen was opened with open(false), the way from the sign-in, so that is the
            // route that must still be on top.
            QCOMPARE(d.topName(), playlist_routes::kSignInPlaylists);
        }
    }

    // Leaves the screen while the provider has not answered yet. The late end of the check must
    // neither activate the playlist nor raise a dialog over the sign-in.
    void backDuringTheCheckCancelsIt() {
        Device d(false);
        d.provider.addAccount(QStringLiteral("bob"), kPassword);
        const Playlist slow = d.add(QStringLiteral("Slow"), {d.provider.origin(1)}, QStringLiteral("bob"));
        // Silent replies keep the check waiting for as long as the test needs. There are three, so
        // a further request to the same server would not be answered either.
        d.provider.queueReplies(1, {FakeProvider::silent(), FakeProvider::silent(), FakeProvider::silent()});
        auto* screen = d.open(true);
        QVERIFY(screen);
        QVERIFY(d.choose(slow, QStringLiteral("Use")));
        QTRY_COMPARE(screen->state()->usingId(), std::optional(slow.localId));
        // Becomes null when the screen is destroyed. From then on the plain pointer must not be
        // used, and the checks below go through the device alone.
        QPointer guard(screen);
        click(Qt::Key_Escape);
        QTRY_VERIFY(!guard);
        // Opened from the menu but with nothing active, so back leads to the sign-in, as in
        // emptyListAndBackLeadsAway().
        QCOMPARE(d.topName(), QStringLiteral("/login"));
        // The check's request is given up, and nothing comes of it.
        QTRY_COMPARE(d.provider.openConnections(1), 0);
        // Gives a result that is already queued the chance to arrive before its absence is
        // checked.
        flushEvents();
        QCOMPARE(currentModalId(), std::nullopt);
        QCOMPARE(d.activeId(), std::nullopt);
    }

    // The host of the playlist is not accepted as a name, just as playlistDisplayName() does not
    // show it as one. Typing it keeps the old name and sends nothing to the service.
    void renameAPlaylist_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("patched");
        QTest::newRow("a name") << QStringLiteral("  Kitchen  ") << QStringLiteral("Kitchen") << true;
        QTest::newRow("its own host") << QStringLiteral("127.0.0.1") << QStringLiteral("Living room") << false;
    }
    void renameAPlaylist() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(bool, patched);
        Device d(true);
        const Playlist p = d.add(QStringLiteral("Living room"), {d.provider.origin(0)});
        auto* screen = d.open(true);
        QVERIFY(screen);
        // The service's id comes with the first sync. The PATCH below is addressed by that id, so
        // renaming has to wait for it.
        QTRY_VERIFY(await(d.world.store->findPlaylistByLocalId(p.localId))->remoteId.has_value());
        QVERIFY(d.choose(p, QStringLiteral("Rename")));
        QVERIFY(d.waitModal(QStringLiteral("pl_rename")));
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_rename")) &&
                    formFieldNode(QStringLiteral("fld_rename"))->hasFocus());
        QCOMPARE(formFieldNode(QStringLiteral("fld_rename"))->text(), QStringLiteral("Living room"));
        // The field starts with the current name. Without the selection, the typed text would be
        // added to it instead of replacing it.
        formFieldNode(QStringLiteral("fld_rename"))->selectAll();
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_rename")), typed);
        click(Qt::Key_Return);
        QTRY_COMPARE(currentModalId(), std::nullopt);
        // The store and the list on the screen are updated one after the other, so each is waited
        // for on its own.
        QTRY_COMPARE(await(d.world.store->findPlaylistByLocalId(p.localId))->name, expected);
        QTRY_COMPARE(screen->state()->playlists().first().name, expected);
        if (patched) {
            QTRY_COMPARE(d.world.remote.log().filter(QStringLiteral("PATCH")).size(), 1);
        } else {
            QTest::qWait(100); // proving a negative: a PATCH would have gone out by now
        }
        // Read again after the wait: exactly one PATCH for a new name, so a second one sent by
        // mistake would show as well.
        const auto patches = d.world.remote.log().filter(QStringLiteral("PATCH"));
        QCOMPARE(patches.size(), patched ? 1 : 0);
        if (patched) {
            const QByteArray path =
                "/api/v1/playlists/" + await(d.world.store->findPlaylistByLocalId(p.localId))->remoteId->toUtf8();
            const auto bodies = d.world.remote.bodiesTo("PATCH", path);
            QCOMPARE(bodies.size(), 1);
            QCOMPARE(bodies.first().value("name").toString(), expected);
            // The key lets the service recognise a repeated request as the same change.
            QVERIFY(d.world.remote.callsTo("PATCH", path).first().headers.contains("idempotency-key"));
        }
        QTRY_COMPARE(focusedKey(), QStringLiteral("pl_") + p.localId);
    }

    // The two rows end in different places: without any playlist left there is only the sign-in,
    // while with another one left the list stays open.
    void removePlaylists_data() {
        QTest::addColumn<bool>("onlyOne");
        QTest::addColumn<bool>("serviceOn");
        QTest::newRow("the last, active, service off") << true << false;
        QTest::newRow("active among others, service on") << false << true;
    }
    // Removes the active playlist. The one that remains must not be activated in its place, so
    // nothing is active in either row.
    void removePlaylists() {
        QFETCH(bool, onlyOne);
        QFETCH(bool, serviceOn);
        Device d(serviceOn);
        const Playlist active = d.add(QStringLiteral("Main"), {d.provider.origin(0)});
        std::optional<Playlist> other;
        if (!onlyOne) {
            other = d.add(QStringLiteral("Spare"), {d.provider.origin(1)}, QStringLiteral("bob"));
        }
        d.activate(active);
        auto* screen = d.open(true);
        QVERIFY(screen);
        QVERIFY(d.choose(active, QStringLiteral("Remove")));
        // The message contains the name of the playlist, and the id is made from the finished
        // text, so the same name has to be filled in here.
        const QString id =
            defaultConfirmId(translate(u"pl.remove_title"),
                             translate(u"pl.remove_message", {{QStringLiteral("name"), QStringLiteral("Main")}}));
        QVERIFY(d.waitModal(id));
        // Removing is not the default: the focus starts on Cancel, and it takes Right and then
        // Return to confirm.
        QCOMPARE(focusedKey(), id + QStringLiteral("_cancel"));
        click(Qt::Key_Right);
        click(Qt::Key_Return);
        if (onlyOne) {
            QTRY_COMPARE(d.topName(), QStringLiteral("/login"));
            // The list is not kept below the sign-in, so back cannot lead to it again.
            QCOMPARE(d.navigator.routes().size(), 1);
        } else {
            QTRY_COMPARE(screen->state()->playlists().size(), 1);
            QCOMPARE(screen->state()->activeId(), std::nullopt);
            QCOMPARE(d.topName(), playlist_routes::kMenuPlaylists);
            QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pl_add"));
        }
        QCOMPARE(d.activeId(), std::nullopt);
    }

    // Holds one sync open for the whole test, to look at the screen and its button while it runs.
    void syncButtonStates() {
        Device d(true);
        d.add(QStringLiteral("Main"), {d.provider.origin(0)});
        // Queued before the screen opens, because opening it already starts a sync. That request
        // gets no answer, so the sync cannot end during the test.
        d.world.remote.queueHang("GET", "/api/v1/playlists");
        showActive(d.navigator, QSize(1920, 1080));
        d.navigator.pushNamed(playlist_routes::kMenuPlaylists);
        auto* screen = d.screenOnTop();
        QVERIFY(screen);
        QTRY_VERIFY(screen->state()->syncing());
        QTRY_COMPARE(d.world.remote.callsTo("GET", "/api/v1/playlists").size(), 1);
        QCOMPARE(screen->subtitleText(), QStringLiteral("1 on this device · Syncing…"));
        // Starts with any button; the loop then picks the right one, since the buttons are told
        // apart by the key in their config.
        auto* sync = screen->findChild<PanelButton*>();
        for (auto* button : screen->findChildren<PanelButton*>()) {
            if (button->config().key == QLatin1String("btn_pl_sync")) {
                sync = button;
            }
        }
        // It takes no action now, yet it can still hold the focus, which the Return below depends
        // on.
        QVERIFY(!sync->isEnabledForAction());
        // A result published meanwhile does not hide the running one.
        d.lastSync.setValue(PlaylistSyncResult(QStringLiteral("device_suspended")));
        QCOMPARE(screen->subtitleText(), QStringLiteral("1 on this device · Syncing…"));
        // Pressing it joins nothing new.
        QVERIFY(focusByKey(QStringLiteral("btn_pl_sync")));
        click(Qt::Key_Return);
        flushEvents();
        // Still the one hanging request from the opening; a press that had started another sync
        // would make it two.
        QCOMPARE(d.world.remote.callsTo("GET", "/api/v1/playlists").size(), 1);
    }

    // The counterpart of syncButtonStates(): here the sync at opening succeeds, and the button is
    // free to start the next one.
    void syncButtonAfterASync() {
        Device d(true);
        d.add(QStringLiteral("Main"), {d.provider.origin(0)});
        auto* screen = d.open(true);
        QVERIFY(screen);
        QTRY_COMPARE(screen->subtitleText(), QStringLiteral("1 on this device · Synced with your Kestrivio account"));
        QVERIFY(d.lastSync.value().has_value());
        // Stands in for a later sync that was refused, without having to make the service refuse
        // one.
        d.lastSync.setValue(PlaylistSyncResult(QStringLiteral("device_suspended")));
        QCOMPARE(screen->subtitleText(), QStringLiteral("1 on this device · ") + translate(u"pl.paused"));
        // The button starts another one.
        QVERIFY(focusByKey(QStringLiteral("btn_pl_sync")));
        // The opening has already sent at least one such request, so only the difference made by
        // the press is checked.
        const int before = int(d.world.remote.callsTo("GET", "/api/v1/playlists").size());
        click(Qt::Key_Return);
        QTRY_COMPARE(int(d.world.remote.callsTo("GET", "/api/v1/playlists").size()), before + 1);
        // The request being logged does not mean that its answer was handled. The text can only be
        // right after the sync has ended.
        QTRY_VERIFY(!screen->state()->syncing());
        QTRY_COMPARE(screen->subtitleText(), QStringLiteral("1 on this device · Synced with your Kestrivio account"));
        // The buttons of the service.
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pl_device"));
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pl_qr"));
        click(Qt::Key_Return);
        QTRY_COMPARE(d.topName(), playlist_routes::kPhonePairing);
        click(Qt::Key_Escape);
        QTRY_COMPARE(d.topName(), playlist_routes::kMenuPlaylists);
        // Coming back puts the focus on the button that opened the page, not on the default one.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pl_qr"));
    }

    // The addresses hold placeholders, because the fake servers, and with them their origins,
    // exist only once the test body has made its device.
    void addByHand_data() {
        QTest::addColumn<QString>("servers");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("one server") << "{0}" << kUser << kPassword << QString();
        // The list must go on to its second address when the first does not answer, and that one
        // works although it ends in the path of the API and a slash.
        QTest::newRow("several servers, the first dead")
            << "{dead}, {1}/player_api.php/" << kUser << kPassword << QString();
        // An opening bracket without its closing one is not a valid host, so this ends as
        // unreachable.
        QTest::newRow("a bad address") << "http://[::1" << kUser << kPassword << translate(u"form.err_unreachable");
        // Nothing is left between the separators, which counts as a missing value and not as a
        // wrong address.
        QTest::newRow("only separators") << " , ,, " << kUser << kPassword << translate(u"form.err_missing");
        QTest::newRow("a refused login") << "{0}" << kUser << "wrong" << translate(u"form.err_invalid");
    }
    // Adds a playlist through the form by keys alone, then follows either the way to Home or the
    // way an error leaves the form.
    void addByHand() {
        QFETCH(QString, servers);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, error);
        Device d(false);
        servers.replace("{0}", d.provider.origin(0).mid(7))
            .replace("{1}", d.provider.origin(1))
            .replace("{dead}", FakeProvider::deadOrigin());
        auto* screen = d.open(false);
        QVERIFY(screen);
        // The add button has the focus when the screen opens, so Return presses it.
        click(Qt::Key_Return);
        QTRY_COMPARE(d.topName(), QStringLiteral("/playlist_form"));
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_name")) && formFieldNode(QStringLiteral("fld_name"))->hasFocus());
        // Typed as a remote with a keyboard would: Down between the values,
        // Return on the last field saves.
        QTest::keyClicks(nullptr, QStringLiteral("Hand made"));
        click(Qt::Key_Down);
        QTest::keyClicks(nullptr, servers);
        click(Qt::Key_Down);
        QTest::keyClicks(nullptr, user);
        click(Qt::Key_Down);
        QTest::keyClicks(nullptr, password);
        QCOMPARE(formFieldNode(QStringLiteral("fld_name"))->text(), QStringLiteral("Hand made"));
        QCOMPARE(formFieldNode(QStringLiteral("fld_server"))->text(), servers);
        QCOMPARE(formFieldNode(QStringLiteral("fld_user"))->text(), user);
        QCOMPARE(formFieldNode(QStringLiteral("fld_pass"))->text(), password);
        click(Qt::Key_Return);
        if (error.isEmpty()) {
            // Has a longer limit because the first server of the list may have to fail before the
            // second one is tried.
            QTRY_COMPARE_WITH_TIMEOUT(d.topName(), QStringLiteral("/home"), 15000);
            const auto active = await(d.world.store->loadActivePlaylist());
            QVERIFY(active);
            QCOMPARE(active->name, QStringLiteral("Hand made"));
            QCOMPARE(active->username, kUser);
            // What was typed never reaches a log in clear.
            QVERIFY(!redactSecrets(QStringLiteral("login ") + password).contains(password));
        } else {
            auto* form = d.navigator.topRoute()->findChild<PlaylistFormScreen*>();
            QVERIFY(form);
            QTRY_COMPARE_WITH_TIMEOUT(form->state().errorText, std::optional(error), 15000);
            // The form must accept another try after an error.
            QVERIFY(!form->state().saving);
            auto* label = form->findChild<QLabel*>(QStringLiteral("form_error"));
            QVERIFY(label && label->isVisible());
            QCOMPARE(label->text(), error);
            // After a missing value the focus is on no widget with a focus key. The other errors
            // leave it on Save, from where the same login can be tried again.
            QTRY_COMPARE(focusedKey(),
                         error == translate(u"form.err_missing") ? QString() : QStringLiteral("btn_form_save"));
            QCOMPARE(d.activeId(), std::nullopt);
            // Up from the buttons enters the password and leaves it again;
            // Tab goes round the form and never to the screens below it.
            QVERIFY(focusByKey(QStringLiteral("btn_form_save")));
            click(Qt::Key_Up);
            // The text fields are compared as widgets, because focusedKey() does not name them.
            QCOMPARE(QApplication::focusWidget(), formFieldNode(QStringLiteral("fld_pass")));
            click(Qt::Key_Up);
            QCOMPARE(QApplication::focusWidget(), formFieldNode(QStringLiteral("fld_user")));
            auto* formRoute = d.navigator.topRoute();
            // Twelve presses are more than the four fields, Save and Cancel together take, so the
            // focus has to come round instead of stopping at the end.
            for (int i = 0; i < 12; ++i) {
                click(Qt::Key_Tab);
                QVERIFY(formRoute->isAncestorOf(QApplication::focusWidget()));
            }
            // Cancel returns to the list.
            QVERIFY(focusByKey(QStringLiteral("btn_form_cancel")));
            click(Qt::Key_Return);
            // Nothing is active after the failed save, so there is no Home to go to and the list
            // comes back.
            QTRY_COMPARE(d.topName(), playlist_routes::kSignInPlaylists);
            QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pl_add"));
        }
    }

    // A changed password must reach a session that is already open with this login, while a
    // session of another login keeps its own.
    void changeLoginReachesItsLiveSessionOnly() {
        Device d(false);
        d.provider.addAccount(QStringLiteral("bob"), QStringLiteral("pw-bob"));
        // Both the store and the live session start with a password that differs from the one the
        // provider accepts, so the new value found later can only come from the form.
        const Playlist mine = d.add(QStringLiteral("Mine"), {d.provider.origin(0)}, kUser, QStringLiteral("old-pw"));
        const Playlist theirs =
            d.add(QStringLiteral("Theirs"), {d.provider.origin(1)}, QStringLiteral("bob"), QStringLiteral("pw-bob"));
        d.activate(mine);
        LineSession mineLive(testLineServices(d.world.store.get()));
        LineSession theirsLive(testLineServices(d.world.store.get()));
        // The sessions are filled by hand and marked as signed in, since no real sign-in runs for
        // them here.
        mineLive.fillLineSession(d.provider.origin(0), {d.provider.origin(0)}, kUser, QStringLiteral("old-pw"),
                                 QDateTime::currentDateTime(), std::nullopt);
        mineLive.signedIn = true;
        theirsLive.fillLineSession(d.provider.origin(1), {d.provider.origin(1)}, QStringLiteral("bob"),
                                   QStringLiteral("pw-bob"), QDateTime::currentDateTime(), std::nullopt);
        theirsLive.signedIn = true;

        auto* screen = d.open(false);
        QVERIFY(screen);
        QVERIFY(d.choose(mine, QStringLiteral("Change the login")));
        QTRY_COMPARE(d.topName(), QStringLiteral("/playlist_form"));
        // The form is filled some time after it opens. Once the user is there, the other values
        // can be compared without waiting.
        QTRY_COMPARE(formFieldNode(QStringLiteral("fld_user"))->text(), kUser);
        QCOMPARE(formFieldNode(QStringLiteral("fld_server"))->text(), d.provider.origin(0));
        // The stored password is not put back into the form; only the other values are.
        QCOMPARE(formFieldNode(QStringLiteral("fld_pass"))->text(), QString());
        QCOMPARE(formFieldNode(QStringLiteral("fld_name"))->text(), QStringLiteral("Mine"));
        // The password must be typed again.
        formFieldNode(QStringLiteral("fld_pass"))->setFocus();
        click(Qt::Key_Return);
        auto* form = d.navigator.topRoute()->findChild<PlaylistFormScreen*>();
        QTRY_COMPARE(form->state().errorText, std::optional(translate(u"form.err_missing")));
        auto* error = form->findChild<QLabel*>(QStringLiteral("form_error"));
        QVERIFY(error && error->isVisible());
        // The first key typed clears the error; it spoke of the form as it was sent.
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_pass")), kPassword.left(1));
        QCOMPARE(form->state().errorText, std::nullopt);
        QVERIFY(!error->isVisible());
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_pass")), kPassword.mid(1));
        click(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(d.topName(), QStringLiteral("/home"), 10000);
        const auto stored = await(d.world.store->readPlaylistCredentials(mine.localId));
        QVERIFY(stored);
        // The form, the store and the live session must agree: the new password is the one stored,
        // and below the one the open session uses.
        QCOMPARE(stored->password, kPassword);
        QCOMPARE(d.activeId(), std::optional(mine.localId));
        QCOMPARE(mineLive.password, std::optional(kPassword));
        QCOMPARE(theirsLive.password, std::optional(QStringLiteral("pw-bob")));
        // Still two: the playlist was changed in place, not added again under the new password.
        QCOMPARE(await(d.world.store->listPlaylists()).size(), 2);
        Q_UNUSED(theirs);
    }

    // A playlist can be listed while its login is not in the store. Choosing it has to lead to the
    // form, and saving there must repair this same playlist.
    void aPlaylistWhoseLoginIsGoneAsksForIt() {
        Device d(false);
        const Playlist kept = d.add(QStringLiteral("Kept"), {d.provider.origin(0)});
        d.activate(kept);
        // A copy of a valid record under another id. Credentials are stored per id, and none were
        // ever stored for this one.
        Playlist lost = kept;
        lost.localId = QStringLiteral("lost-1");
        lost.name = QStringLiteral("Lost");
        lost.username = QStringLiteral("carol");
        d.provider.addAccount(QStringLiteral("carol"), QStringLiteral("pw-carol"));
        // The record of a delete cut short by a kill: in the list, its secret gone.
        d.world.storage.values.insert(
            "kvio_playlists_v1", QString::fromUtf8(QJsonDocument(QJsonArray{kept.toJson(), lost.toJson()}).toJson()));
        // A new store on the same storage has to read the changed list; the old one was made
        // before the change.
        d.world.store = std::make_unique<PlaylistStore>(SecureStore(d.world.storage));
        // The new store needs its own hooks, as the earlier ones were installed on the store just
        // replaced.
        installLineSessionHooks(*d.world.store, testLineServices().guard);

        auto* screen = d.open(false);
        QVERIFY(screen);
        // Checked on both, so that the mark follows the missing login and is not set on the whole
        // list.
        QVERIFY(screen->state()->byLocalId(lost.localId)->needsLogin);
        QVERIFY(!screen->state()->byLocalId(kept.localId)->needsLogin);
        QVERIFY(saveShot(d.navigator, "lines-gallery", QStringLiteral("en"), d.navigator.size(), "login_missing"));

        // Use asks for the login instead of doing nothing.
        QVERIFY(d.choose(lost, QStringLiteral("Use")));
        QTRY_COMPARE(d.topName(), QStringLiteral("/playlist_form"));
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_server")));
        formFieldNode(QStringLiteral("fld_server"))->setText(d.provider.origin(0));
        formFieldNode(QStringLiteral("fld_user"))->setText(QStringLiteral("carol"));
        formFieldNode(QStringLiteral("fld_pass"))->setText(QStringLiteral("pw-carol"));
        // Return saves only from the last field, so the focus is put there after the texts were
        // set directly.
        formFieldNode(QStringLiteral("fld_pass"))->setFocus();
        click(Qt::Key_Return);
        // The checked login is stored and opens the playlist, as a change of login does.
        QTRY_COMPARE_WITH_TIMEOUT(d.topName(), QStringLiteral("/home"), 10000);
        QCOMPARE(await(d.world.store->readPlaylistCredentials(lost.localId))->password, QStringLiteral("pw-carol"));
        // The active playlist changes from the kept one to the repaired one, under the id it
        // already had.
        QCOMPARE(d.activeId(), std::optional(lost.localId));
        QVERIFY(!await(d.world.store->findPlaylistByLocalId(lost.localId))->needsLogin);
    }

    // Changes one playlist's login to that of another account. The save is refused, yet the login
    // itself is good, so leaving the form afterwards goes on to Home.
    void editingIntoAnotherLoginIsRefusedButLandsOnHome() {
        Device d(false);
        d.provider.addAccount(QStringLiteral("bob"), QStringLiteral("pw-bob"));
        const Playlist mine = d.add(QStringLiteral("Mine"), {d.provider.origin(0)});
        auto* screen = d.open(false);
        QVERIFY(screen);
        QVERIFY(d.choose(mine, QStringLiteral("Change the login")));
        QTRY_COMPARE(d.topName(), QStringLiteral("/playlist_form"));
        QTRY_COMPARE(formFieldNode(QStringLiteral("fld_user"))->text(), kUser);
        // Only the user needs the selection, since its field is filled; the password field starts
        // empty.
        formFieldNode(QStringLiteral("fld_user"))->selectAll();
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_user")), QStringLiteral("bob"));
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_pass")), QStringLiteral("pw-bob"));
        formFieldNode(QStringLiteral("fld_pass"))->setFocus();
        click(Qt::Key_Return);
        auto* form = d.navigator.topRoute()->findChild<PlaylistFormScreen*>();
        QVERIFY(form);
        QTRY_COMPARE_WITH_TIMEOUT(form->state().errorText, std::optional(translate(u"form.err_duplicate")), 10000);
        // The check stored the new login as a playlist of its own, now active.
        const auto active = await(d.world.store->loadActivePlaylist());
        QVERIFY(active && active->localId != mine.localId);
        QCOMPARE(active->username, QStringLiteral("bob"));
        // The edited playlist keeps its old login, so the refusal has not left it half changed.
        QCOMPARE(await(d.world.store->readPlaylistCredentials(mine.localId))->username, kUser);
        QVERIFY(focusByKey(QStringLiteral("btn_form_cancel")));
        click(Qt::Key_Return);
        // In addByHand() Cancel returns to the list, with nothing active. Here the check has made
        // a playlist active, so it leads to Home instead.
        QTRY_COMPARE(d.topName(), QStringLiteral("/home"));
    }

    // The panel pages scale like the sign-in screen: their texts have the
    // kit's body size and their buttons the kit's button height at the
    // smallest window, a common one and the full 1920 x 1080.
    void panelsScaleWithTheWindow_data() {
        QTest::addColumn<QSize>("size");
        for (QSize size : {QSize(960, 600), QSize(1280, 720), QSize(1920, 1080)}) {
            QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))) << size;
        }
    }
    void panelsScaleWithTheWindow() {
        QFETCH(QSize, size);
        Device d(false);
        auto* screen = d.open(false, size);
        QVERIFY(screen);
        const double body = bodyTextStyle(QSizeF(size)).pixelSize();
        // The button is 76 at scale 1 and shrinks with the window, but not below 44: at a scale of
        // 0.5 it would be 38, so 44 is expected.
        const double buttonHeight = std::max(44.0, 76 * uiScaleOf(QSizeF(size)));
        // Allows a tenth of the expected value either way, which leaves room for rounding to whole
        // pixels.
        auto near = [](double actual, double expected) { return std::abs(actual - expected) <= expected * 0.1; };
        auto* empty = screen->findChild<QLabel*>(QStringLiteral("pl_empty"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY2(near(empty->font().pixelSize(), body), qPrintable(QString::number(empty->font().pixelSize())));
        for (auto* button : screen->findChildren<PanelButton*>()) {
            if (button->isVisible()) {
                // The same tenth, but only downwards: for an expected 44 a button may be as low as
                // 39.6, and a taller one is fine.
                QVERIFY2(button->height() >= buttonHeight * 0.9, qPrintable(button->config().key));
            }
        }
        QVERIFY(saveShot(d.navigator, "lines-gallery", QStringLiteral("en"), size, "playlists-empty"));

        click(Qt::Key_Return);
        QTRY_COMPARE(d.topName(), QStringLiteral("/playlist_form"));
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_pass")));
        auto* form = d.navigator.topRoute()->findChild<PlaylistFormScreen*>();
        QVERIFY(form);
        // Return on each field down to the last one saves the empty form.
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_name"))->hasFocus());
        // Three Returns move from the name to the password, and the fourth saves.
        for (int i = 0; i < 4; ++i) {
            click(Qt::Key_Return);
        }
        // The label is looked up once and then polled, so it must already exist while it is
        // hidden.
        auto* error = form->findChild<QLabel*>(QStringLiteral("form_error"));
        QTRY_VERIFY(error && error->isVisible());
        QCOMPARE(error->text(), translate(u"form.err_missing"));
        QVERIFY2(near(error->font().pixelSize(), body), qPrintable(QString::number(error->font().pixelSize())));
        QTest::qWait(200); // the error fades in on real time
        QVERIFY(saveShot(d.navigator, "lines-gallery", QStringLiteral("en"), size, "form-error"));
    }

    void screenshots_data() { addShotRows("playlists"); }
    // Takes the pictures of the list, the rename dialog and the form for each language and window
    // size. Its playlists are chosen so that the different badges and names appear together.
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Set again after init() has chosen English, and before the device is made, so that
        // everything is built in the language of the row.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        Device d(true);
        const Playlist a = d.add(QStringLiteral("Living room"), {d.provider.origin(0)});
        // Without a name of its own, this one shows a name that playlistDisplayName() has to work
        // out.
        d.add(QString(), {d.provider.origin(1)}, QStringLiteral("bob.smith"), kPassword,
              {.source = PlaylistSource::webPairing, .managedByReseller = true});
        d.add(QStringLiteral("Support line"), {d.provider.origin(1)}, QStringLiteral("carla"), kPassword,
              {.source = PlaylistSource::support, .kestrivioLine = true});
        d.addM3u(QStringLiteral("Radio stations"));
        d.activate(a);
        // Queued before the screen opens, since opening starts the sync that takes this reply. The
        // sync fails, so the picture does not show a synced list.
        d.world.remote.queue("GET", "/api/v1/playlists", 503, "{}");
        auto* screen = d.open(true, size);
        QVERIFY(screen);
        QVERIFY(focusByKey(QStringLiteral("pl_") + a.localId));
        QTest::qWait(300); // the focus look animates in on real time
        QVERIFY(saveShot(d.navigator, "lines-gallery", language, size, "playlists"));

        // The action is chosen by the text on its row, so it has to be translated here; the other
        // tests can use the English words.
        QVERIFY(d.choose(a, translate(u"pl.rename")));
        QVERIFY(d.waitModal(QStringLiteral("pl_rename")));
        QTest::qWait(300); // the dialog fades in on real time
        QVERIFY(saveShot(d.navigator, "lines-gallery", language, size, "rename"));
        // Leaves the dialog without renaming, so the list stays as it was.
        click(Qt::Key_Escape);
        QTRY_COMPARE(currentModalId(), std::nullopt);

        QVERIFY(focusByKey(QStringLiteral("btn_pl_add")));
        click(Qt::Key_Return);
        QTRY_COMPARE(d.topName(), QStringLiteral("/playlist_form"));
        QTRY_VERIFY(formFieldNode(QStringLiteral("fld_name")));
        // The keys are sent straight to each field without moving the focus. The name stays empty
        // and gets the focus last, so the picture shows a focused field next to filled ones.
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_server")), QStringLiteral("tv.example.com:8080"));
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_user")), QStringLiteral("alice"));
        QTest::keyClicks(formFieldNode(QStringLiteral("fld_pass")), QStringLiteral("secret"));
        auto* form = d.navigator.topRoute()->findChild<PlaylistFormScreen*>();
        QVERIFY(form);
        formFieldNode(QStringLiteral("fld_name"))->setFocus();
        QTest::qWait(400); // the focus look animates in on real time
        QVERIFY(saveShot(d.navigator, "lines-gallery", language, size, "form"));
    }
};

// Supplies the main function for this test class. The class is declared in a source file and uses
// Q_OBJECT, so the generated moc code has to be included after it.
KVIO_WIDGET_TEST_MAIN(PlaylistsScreenTest)
#include "test_playlists_screen.moc"
