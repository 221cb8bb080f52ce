/*
 * Drives PlaylistsScreenState by calling it directly and checks which questions it asks, what is
 * left in the store and which route the navigator ends on. A case fills a PlaylistsDevice with
 * playlists, scripts its answers, and then has stateOf build the state and wait for its first
 * load. The state puts its questions to ScriptedAnswers, which replies from its fields and records
 * what was asked. Device, answers and state are locals of one test, with the state declared last
 * so that it is destroyed first, while what it points to still exists.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/playlist_form_screen.h"
#include "lines/playlists_screen_state.h"
#include "support/playlists_device.h"

#include <QJsonObject>

using namespace kvio;
using namespace kvio::test;

namespace {
const QString kUser = PlaylistsDevice::kUser;
const QString kPassword = PlaylistsDevice::kPassword;

// Takes its value by copy, so the answer lives in the coroutine's own frame and doesn't depend on
// the caller's variable. Nothing is awaited inside, so a scripted dialog replies without waiting
// for input.
template <typename T> QCoro::Task<T> answered(T value) {
    co_return value;
}

// Answers the state's questions as the test sets them, and notes each one:
// "actions: <title>", "name: <name>" or the title of a confirmation.
struct ScriptedAnswers {
    QString action;
    // No value stands for a dialog left without an answer, which is not the same as a blank name
    // typed and accepted.
    std::optional<QString> name;
    bool confirm = false;
    QStringList asked;
    // The whole requests, kept beside the titles in asked, so that a test can also check the
    // message, the danger flag and the focus key.
    QList<ConfirmActionRequest> confirmations;

    // The callbacks capture this, so the object must stay where it is and outlive the state that
    // holds them. They read the fields when a question comes, not when this is called.
    PlaylistsScreenDialogs dialogs() {
        return {.chooseAction =
                    [this](QList<PlaylistAction>, QString title, QString) {
                        asked << QStringLiteral("actions: ") + title;
                        return answered(action);
                    },
                .askName =
                    [this](QString shown) {
                        asked << QStringLiteral("name: ") + shown;
                        return answered(name);
                    },
                .confirm =
                    [this](ConfirmActionRequest request) {
                        asked << request.title;
                        confirmations << request;
                        return answered(confirm);
                    }};
    }
};

} // namespace

// Test columns travel through Qt's metatype system, which has to know this type before
// renameDecisions_data uses it. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

// The screen's decisions driven through its state alone: no window is shown,
// the dialogs are answered by the test and the app's navigator (never shown)
// records where the state leads.
class PlaylistsScreenStateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlaylistsScreenState> stateOf(PlaylistsDevice& device, bool fromMenu, ScriptedAnswers& answers) {
        auto state =
            std::make_unique<PlaylistsScreenState>(fromMenu, device.screenServices(), nullptr, answers.dialogs());
        // As when the screen first shows: the list read, a synchronisation with the service on.
        state->setUp();
        // Both flags have to clear, otherwise the opening synchronisation could still change the
        // list or add to the remote's log while a test checks them. QVERIFY returns without a
        // value and can't be used in this function, so a time-out is handed on as null and each
        // caller verifies the pointer.
        if (!QTest::qWaitFor([&] { return !state->loading() && !state->syncing(); })) {
            return nullptr;
        }
        return state;
    }

private slots:
    // Runs before every data row. The language is fixed because actionsOffered compares labels
    // with literal English words.
    void init() {
        startFreshLineRun();
        FocusRegistry::instance().resetForTests();
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
    // Runs once the row's own objects are destroyed, so events they left behind are handled here
    // and not during the next row.
    void cleanup() { flushEvents(); }

    // The ids are compared in order. The rows pin two omissions: "use" goes when the active line
    // is opened from the menus, and "login" goes for a reseller's line and for an m3u one.
    void actionsOffered_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<bool>("reseller");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("other, from sign-in")
            << false << false << false << "xtream" << QStringList{"use", "rename", "login", "remove"};
        QTest::newRow("active, from sign-in")
            << true << false << false << "xtream" << QStringList{"use", "rename", "login", "remove"};
        QTest::newRow("active, from the menus")
            << true << true << false << "xtream" << QStringList{"rename", "login", "remove"};
        QTest::newRow("reseller") << false << true << true << "xtream" << QStringList{"use", "rename", "remove"};
        QTest::newRow("m3u") << false << true << false << "m3u" << QStringList{"use", "rename", "remove"};
    }
    void actionsOffered() {
        QFETCH(bool, active);
        QFETCH(bool, fromMenu);
        QFETCH(bool, reseller);
        QFETCH(QString, type);
        QFETCH(QStringList, ids);
        // No device or store is involved: the options follow from the type, the reseller flag and
        // the two arguments.
        Playlist p;
        p.type = type;
        p.managedByReseller = reseller;
        QStringList got;
        for (const auto& option : playlistActionOptions(p, active, fromMenu)) {
            got << option.id;
        }
        QCOMPARE(got, ids);
        // The first label depends on the active flag as well. The active line seen from sign-in
        // starts with "use" and reads "Open", another line reads "Use", and where "use" is left
        // out the list starts with "Rename".
        QCOMPARE(playlistActionOptions(p, active, fromMenu).first().label,
                 ids.first() == "use" ? (active ? QStringLiteral("Open") : QStringLiteral("Use"))
                                      : QStringLiteral("Rename"));
    }

    // What using a line leads to, by the provider's answer and the user's
    // answer to the dialog it brings.
    void useDecisions_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question");
        QTest::addColumn<bool>("activated");
        QTest::newRow("valid") << "valid" << false << QString() << true;
        // The answer is yes here, and for the expired and m3u rows too, yet the line is not
        // activated: agreeing to those dialogs doesn't mean using the line anyway. The answer
        // decides for an unreachable line alone, hence its two rows.
        QTest::newRow("refused") << "invalid" << true << "pl.refused_title" << false;
        QTest::newRow("expired") << "expired" << true << "pl.expired_title" << false;
        QTest::newRow("unreachable, cancelled") << "unreachable" << false << "pl.unreachable_title" << false;
        QTest::newRow("unreachable, used anyway") << "unreachable" << true << "pl.unreachable_title" << true;
        QTest::newRow("m3u") << "m3u" << true << "pl.m3u_title" << false;
    }
    void useDecisions() {
        QFETCH(QString, case_);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        QFETCH(bool, activated);
        PlaylistsDevice d(true);
        // An active line to begin with, so that the rows without activation can prove it is still
        // the active one afterwards.
        const Playlist current = d.add(QStringLiteral("Current"), {d.provider.origin(0)});
        d.activate(current);
        const QString user = QStringLiteral("bob");
        // An invalid login is one the provider has no account for. An expired one has a full
        // account whose status alone is replaced, so the password still matches.
        if (case_ == "expired") {
            QJsonObject info = FakeProvider::activeUserInfo(user, kPassword);
            info["status"] = "Expired";
            d.provider.addAccount(user, kPassword, info);
        } else if (case_ != "invalid") {
            d.provider.addAccount(user, kPassword);
        }
        // The unreachable line has a dead address as its single server, so no other server can
        // answer for it.
        const QStringList servers =
            case_ == "unreachable" ? QStringList{FakeProvider::deadOrigin()} : QStringList{d.provider.origin(1)};
        const Playlist other =
            case_ == "m3u" ? d.addM3u(QStringLiteral("Radio")) : d.add(QStringLiteral("Other"), servers, user);

        ScriptedAnswers answers;
        answers.action = QStringLiteral("use");
        answers.confirm = answer;
        auto state = stateOf(d, false, answers);
        QVERIFY(state);
        // One call covers the whole path: the menu answers "use", the line is judged, and a
        // confirmation may follow before the task ends.
        await(state->showPlaylistActions(other));
        QStringList expected{QStringLiteral("actions: Other")};
        if (case_ == "m3u") {
            expected = QStringList{QStringLiteral("actions: Radio")};
        }
        if (!question.isEmpty()) {
            expected << translate(question);
            QCOMPARE(answers.confirmations.last().restoreFocusKey, std::optional(playlistRowKey(other.localId)));
        }
        QCOMPARE(answers.asked, expected);
        // Whatever the outcome, no line may stay marked as being used after the call has ended.
        QVERIFY(!state->usingId());
        if (activated) {
            QTRY_COMPARE(d.topName(), QStringLiteral("/home"));
            QCOMPARE(d.activeId(), std::optional(other.localId));
            // The service hears of the choice.
            QTRY_VERIFY(!d.world.remote.log().isEmpty());
        } else {
            // Nothing is expected to happen here, so there is no condition to wait for. Handling
            // the queued events first gives a mistaken navigation the chance to show.
            flushEvents();
            QCOMPARE(d.activeId(), std::optional(current.localId));
            QCOMPARE(d.topName(), QStringLiteral("/login"));
        }
    }

    // A lost login: use asks for it in the form, whose cancel changes nothing.
    void usingALineWithoutItsLoginOpensTheForm() {
        PlaylistsDevice d(false);
        // Listed once, its record and secret since gone.
        Playlist lost;
        lost.localId = QStringLiteral("lost-1");
        lost.type = QStringLiteral("xtream");
        lost.username = kUser;
        ScriptedAnswers answers;
        auto state = stateOf(d, false, answers);
        QVERIFY(state);
        bool done = false;
        // The lambda needs a name: its coroutine reads the captures through the lambda object,
        // which must still exist when the coroutine resumes. It is started detached because the
        // call stays suspended until the form closes, and awaiting it here would leave nobody to
        // close the form.
        auto use = [&]() -> QCoro::Task<> {
            co_await state->choosePlaylistAction(lost, QStringLiteral("use"));
            done = true;
        };
        startDetached(use());
        QTRY_COMPARE(d.topName(), QStringLiteral("/playlist_form"));
        QVERIFY(d.navigator.topRoute()->findChild<PlaylistFormScreen*>());
        QVERIFY(!done);
        // Taking the form's route away stands for cancelling: the suspended call resumes with no
        // login entered.
        d.navigator.removeRoute(d.navigator.topRoute(), false);
        QTRY_VERIFY(done);
        QCOMPARE(d.topName(), QStringLiteral("/login"));
        // The action was passed in directly, so not even the actions menu was asked, and no
        // confirmation followed.
        QVERIFY(answers.asked.isEmpty());
    }

    void renameDecisions_data() {
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("patches");
        QTest::newRow("a name, trimmed") << std::optional(QStringLiteral("  Kitchen  ")) << "Kitchen" << 1;
        // Three blanks trim to nothing and count as no new name: the old one stays and no PATCH is
        // sent, just as when the dialog is left.
        QTest::newRow("blank") << std::optional(QStringLiteral("   ")) << "Living room" << 0;
        QTest::newRow("the dialog left") << std::optional<QString>() << "Living room" << 0;
    }
    void renameDecisions() {
        QFETCH(std::optional<QString>, typed);
        QFETCH(QString, stored);
        QFETCH(int, patches);
        PlaylistsDevice d(true);
        const Playlist p = d.add(QStringLiteral("Living room"), {d.provider.origin(0)});
        ScriptedAnswers answers;
        answers.action = QStringLiteral("rename");
        answers.name = typed;
        auto state = stateOf(d, true, answers);
        QVERIFY(state);
        // The listed record, with the service's id the synchronisation gave it.
        QTRY_VERIFY(state->byLocalId(p.localId)->remoteId.has_value());
        await(state->showPlaylistActions(*state->byLocalId(p.localId)));
        // The second entry proves that the name dialog opens with the present name filled in.
        QCOMPARE(answers.asked, (QStringList{QStringLiteral("actions: Living room"), "name: Living room"}));
        // The store and the state's list are checked apart. The store must hold the name as soon
        // as the action ends, while the list may catch up a little later.
        QCOMPARE(await(d.world.store->findPlaylistByLocalId(p.localId))->name, stored);
        QTRY_COMPARE(state->playlists().first().name, stored);
        if (patches > 0) {
            QTRY_COMPARE(d.world.remote.log().filter(QStringLiteral("PATCH")).size(), patches);
        } else {
            QTest::qWait(100); // proving a negative: a PATCH would have gone out by now
            QCOMPARE(d.world.remote.log().filter(QStringLiteral("PATCH")).size(), 0);
        }
    }

    // Removing asks first, in the reseller's words for a reseller's line;
    // the last playlist gone while active leads to sign-in.
    void removeDecisions_data() {
        QTest::addColumn<bool>("reseller");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("onlyOne");
        QTest::addColumn<bool>("toSignIn");
        QTest::newRow("declined") << false << false << true << false;
        QTest::newRow("the last, active") << false << true << true << true;
        // The active line is removed here too, but another playlist remains, so the route stays.
        QTest::newRow("among others") << false << true << false << false;
        QTest::newRow("a reseller's, the last") << true << true << true << true;
    }
    void removeDecisions() {
        QFETCH(bool, reseller);
        QFETCH(bool, confirm);
        QFETCH(bool, onlyOne);
        QFETCH(bool, toSignIn);
        PlaylistsDevice d(false);
        const Playlist p =
            d.add(QStringLiteral("Main"), {d.provider.origin(0)}, kUser, kPassword, {.managedByReseller = reseller});
        if (!onlyOne) {
            d.add(QStringLiteral("Spare"), {d.provider.origin(1)}, QStringLiteral("bob"));
        }
        d.activate(p);
        // A route above sign-in shows whether the state led back to it.
        d.navigator.pushNamed(QStringLiteral("/other"));
        flushEvents();
        ScriptedAnswers answers;
        answers.action = QStringLiteral("remove");
        answers.confirm = confirm;
        auto state = stateOf(d, true, answers);
        QVERIFY(state);
        await(state->showPlaylistActions(p));
        QCOMPARE(answers.confirmations.size(), 1);
        QCOMPARE(answers.confirmations.first().message,
                 translate(reseller ? u"pl.remove_reseller" : u"pl.remove_message",
                           {{QStringLiteral("name"), QStringLiteral("Main")}}));
        QVERIFY(answers.confirmations.first().danger);
        const auto left = await(d.world.store->listPlaylists());
        // Main counts unless its removal was confirmed, and Spare counts when it was added. "Among
        // others" leaves 0 + 1, "declined" leaves 1 + 0.
        QCOMPARE(left.size(), (confirm ? 0 : 1) + (onlyOne ? 0 : 1));
        // Being led to sign-in leaves /login as the one route. Otherwise /other still lies on top
        // of it, which makes two.
        QTRY_COMPARE(d.navigator.routes().size(), toSignIn ? 1 : 2);
        QCOMPARE(d.topName(), toSignIn ? QStringLiteral("/login") : QStringLiteral("/other"));
    }

    // Back with nothing below: Home from the menus with an active line, else sign-in.
    void backLeadsAway_data() {
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<bool>("withActive");
        QTest::addColumn<QString>("route");
        QTest::newRow("menu, active") << true << true << "/home";
        QTest::newRow("menu, none active") << true << false << "/login";
        QTest::newRow("sign-in, active") << false << true << "/login";
    }
    void backLeadsAway() {
        QFETCH(bool, fromMenu);
        QFETCH(bool, withActive);
        QFETCH(QString, route);
        PlaylistsDevice d(false);
        if (withActive) {
            d.activate(d.add(QStringLiteral("Mine"), {d.provider.origin(0)}));
        }
        // Replaces the starting route instead of adding to it, so there is nothing below to go
        // back to and the state has to choose a destination.
        d.navigator.replaceNamed(QStringLiteral("/other"));
        flushEvents();
        ScriptedAnswers answers;
        auto state = stateOf(d, fromMenu, answers);
        QVERIFY(state);
        // Back is pressed twice in a row on purpose: the second press must not open the
        // destination again, which the single route at the end confirms.
        state->handlePlaylistsBack();
        state->handlePlaylistsBack();
        QTRY_COMPARE(d.topName(), route);
        QCOMPARE(d.navigator.routes().size(), 1);
    }
};

KVIO_WIDGET_TEST_MAIN(PlaylistsScreenStateTest)
#include "test_playlists_screen_state.moc"
