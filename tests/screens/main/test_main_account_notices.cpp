/*
 * Drives MainAccountNotices through its dialogs with key presses: the refused or expired account,
 * and the notices of the service. MainWorld supplies the navigator, a signed-in line and the host
 * that points at both; NoticeWorld supplies a started service session whose fake hub answers with
 * given notices. A test starts checkAccountStatus or showPendingNotices as a task, pumps events
 * until the dialog is up, presses keys and watches the task's done flag. Settings, the focus
 * registry and the secure storage pointer are shared by the whole process, so init and the
 * destructor of MainWorld have to put them back.
 */
#include "main_screen_host.h"

#include "core/key_value_store.h"
#include "core/settings_store.h"
#include "core/system_language.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "lines/playlists_routes.h"
#include "screens/main/main_account_notices.h"
#include "session/service_session.h"
#include "support/fake_clock.h"
#include "support/fake_hub_routes.h"
#include "support/fake_provider.h"
#include "support/memory_secure_storage.h"
#include "support/screen_shots.h"
#include "support/service_session_world.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>

using namespace kvio;
using namespace kvio::test;

namespace {

// Members are built in this order and destroyed in reverse, so host outlives notices, which is
// built from it. A test that needs the service sets host.service after construction and before it
// starts the task.
struct MainWorld {
    MemorySecureStorage storage;
    AppNavigator navigator;
    LineSession line{testLineServices()};
    ScreenHost host;
    MainAccountNotices notices{host};

    explicit MainWorld(QSize size = {1920, 1080}) {
        // Only a pointer is handed over, so the destructor has to clear it before storage goes
        // away.
        setPlatformSecureStorage(&storage);
        prepareMainNavigator(navigator);
        auto* screen = new QWidget();
        // Carries the key that must hold the focus once the playlists have closed;
        // confirmOpensThePlaylists looks for it.
        auto* playlists = new FocusButton(
            {.focusKey = MainAccountNotices::kPlaylistsButtonKey, .label = QStringLiteral("Playlists")}, screen);
        playlists->setGeometry(20, 20, 260, 70);
        auto* tab = new FocusButton({.focusKey = QStringLiteral("tab_0"), .label = QStringLiteral("Home")}, screen);
        tab->setGeometry(300, 20, 200, 70);
        navigator.pushRoute(screen, QStringLiteral("/home"));
        host.nav = &navigator;
        host.screen = screen;
        host.line = &line;
        line.fillLineSession(QStringLiteral("http://line.test:8080"), {QStringLiteral("http://line.test:8080")},
                             QStringLiteral("viewer"), QStringLiteral("pw-v"), QDateTime::currentDateTime(),
                             std::nullopt);
        // Signed in from the start, so a sign-out shows as this flag turning false.
        line.signedIn = true;
        showActive(navigator, size);
        // The focus starts on the Home tab and not on the playlists button, so finding it on that
        // button later proves that the code under test moved it.
        tab->setFocus();
        pump();
    }
    // Open sheets are dismissed and the events pumped while the navigator and the line still
    // exist, because a waiting task may resume at that point. The global navigator key and the
    // storage pointer are cleared afterwards, so neither is left pointing at a destroyed member.
    ~MainWorld() {
        dismissPendingChoiceSheets();
        pump();
        appNavigatorKey().attach(nullptr);
        setPlatformSecureStorage(nullptr);
    }
    QStringList routeNames() const { return routeNamesOf(navigator); }
    QStringList dialogTexts() const { return topDialogTexts(navigator); }
};

// Text that does not parse to a JSON object gives an empty object and no error, so a typing slip
// in a row looks like an account without fields.
QJsonObject record(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// Noon local time keeps the seconds well inside the day, so turning them back into a local date
// gives the same date.
qint64 secondsAt(QDate date) {
    return QDateTime(date, QTime(12, 0)).toSecsSinceEpoch();
}

// Wraps the wait for the end of the start-up in a task, the form that await takes in the
// constructor of NoticeWorld.
QCoro::Task<> finished(ServiceSession& session) {
    co_await awaitState(session.startupFinished());
}

// A service session over the fake service whose hub hands out these notices.
struct NoticeWorld {
    FakeClock clock;
    MemorySecureStorage serviceStorage;
    ServiceSessionWorld world;
    // Declared last and so destroyed first, while the clock, the storage and the routes it was
    // made with still exist.
    std::unique_ptr<ServiceSession> session;

    explicit NoticeWorld(const QByteArray& notices) {
        // The answer has to be in place before the session starts, because the notices are fetched
        // during the start-up. The argument is a JSON array and is wrapped into the object the hub
        // would send.
        world.routes.setAnswer("GET", FakeHubRoutes::kNotices, 200, "{\"notices\":" + notices + "}");
        ServiceSessionEnvironment env = world.environment(&serviceStorage, clock);
        env.installProcessHooks = false;
        env.originGuard = testLineServices().guard;
        session = createServiceSession(std::move(env));
        await(session->startServiceSession());
        // Waits for the start-up to end as well, so a test finds the notices in the session as
        // soon as the constructor returns.
        await(finished(*session));
    }
    // The states posted for a notice, in order.
    QStringList receipts(qint64 id) const {
        QStringList states;
        const QByteArray path = "/api/v1/notices/" + QByteArray::number(id) + "/receipt";
        for (const ReceivedRequest& request : world.routes.callsTo("POST", path)) {
            states << FakeHubRoutes::bodyOf(request).value("state").toString();
        }
        return states;
    }
};

// Both notices ask for an acknowledgement, so a difference between their receipts can only come
// from how each dialog was closed. They are expected on screen in this order, 9 before 10.
const QByteArray kTwoNotices =
    "[{\"id\":9,\"text\":{\"en\":\"Maintenance tonight from 2 to 4.\",\"fr\":\"Maintenance cette nuit de 2 h à 4 h.\"},"
    "\"title\":{\"en\":\"Planned work\",\"fr\":\"Travaux prévus\"},\"severity\":\"maintenance\",\"requires_ack\":true},"
    "{\"id\":10,\"text\":{\"en\":\"New channels are on the way.\"},\"requires_ack\":true}]";

} // namespace

class MainAccountNoticesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    // Runs before each test and each data row. The rows of noticeTexts all use id 1, so what one
    // row stored under kNoticesSeen must not reach the next. The system and UI languages go back
    // to English, which the texts expected by the account tests rely on.
    void init() {
        startFreshLineRun();
        FocusRegistry::instance().resetForTests();
        setSystemLocaleLanguageForTests(QStringLiteral("en"));
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
        await(KeyValueStore().removeStoredValue(hub_keys::kNoticesSeen));
    }
    // The language override is global, so it is lifted after each row as well.
    void cleanup() { setSystemLocaleLanguageForTests(std::nullopt); }

    // An empty dialog column means that no dialog may open. An empty date column means that the
    // message is not compared.
    void refusedOrExpired_data() {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("date");
        // Dates are counted from today, so the rows keep their meaning whenever the test runs.
        const QDate pastDate = QDate::currentDate().addMonths(-2);
        const QByteArray past = QByteArray::number(secondsAt(pastDate));
        const QByteArray future = QByteArray::number(secondsAt(QDate::currentDate().addYears(1)));
        const QString refused = QStringLiteral("account_refused");
        const QString expired = QStringLiteral("account_expired");
        QTest::newRow("no record") << QByteArray() << QString() << QString();
        // Here exp_date is text, while "refused and expired" gives it as a number; both forms
        // occur, just as auth comes as 0 and as "0".
        QTest::newRow("active") << "{\"auth\":1,\"status\":\"Active\",\"exp_date\":\"" + future + "\"}" << QString()
                                << QString();
        QTest::newRow("auth 0 as a number") << QByteArray("{\"auth\":0,\"status\":\"Active\"}") << refused << QString();
        QTest::newRow("auth 0 as text") << QByteArray("{\"auth\":\"0\"}") << refused << QString();
        QTest::newRow("Banned") << QByteArray("{\"auth\":1,\"status\":\"Banned\"}") << refused << QString();
        QTest::newRow("disabled") << QByteArray("{\"auth\":1,\"status\":\"disabled\"}") << refused << QString();
        // Both reasons apply at once, and refused wins.
        QTest::newRow("refused and expired") << "{\"auth\":0,\"status\":\"Expired\",\"exp_date\":" + past + "}"
                                             << refused << QString();
        // Zero and negative values mean no expiry date. Read as seconds, 0 would be 1 January 1970
        // and the account would count as long expired.
        QTest::newRow("exp_date 0") << QByteArray("{\"auth\":1,\"exp_date\":0}") << QString() << QString();
        QTest::newRow("exp_date negative") << QByteArray("{\"auth\":1,\"exp_date\":\"-86400\"}") << QString()
                                           << QString();
        QTest::newRow("exp_date past") << "{\"auth\":1,\"exp_date\":\"" + past + "\"}" << expired
                                       << pastDate.toString(QStringLiteral("yyyy-MM-dd"));
        // The value, just under 10 to the power of 20, does not fit into 64 bits (about 9.2 times
        // 10 to the power of 18) and counts as no date.
        QTest::newRow("exp_date huge") << QByteArray("{\"auth\":1,\"exp_date\":\"99999999999999999999\"}") << QString()
                                       << QString();
        // The status alone makes the account expired, whatever its case: "EXPIRED" here, "expired"
        // below. The date cannot be shown: 100,000,000 days of 86400 seconds are 8640000000000,
        // and this is one second more, so the message says Unknown.
        QTest::newRow("expired, exp_date beyond the date range")
            << QByteArray("{\"status\":\"EXPIRED\",\"exp_date\":8640000000001}") << expired << QStringLiteral("Unknown");
        QTest::newRow("expired, no exp_date") << QByteArray("{\"status\":\"expired\"}") << expired
                                              << QStringLiteral("Unknown");
    }
    // Runs one check on a fresh world and compares the open dialog with the row. Rows with a
    // dialog then also check its texts and what a second check does.
    void refusedOrExpired() {
        QFETCH(QByteArray, info);
        QFETCH(QString, dialog);
        QFETCH(QString, date);
        MainWorld w;
        // For the "no record" row userInfo stays unset, which is not the same as a record without
        // fields.
        if (!info.isEmpty()) {
            w.line.userInfo = record(info);
        }
        auto run = startTask(w.notices.checkAccountStatus());
        pump();
        // No open dialog reads as an empty string and so matches an empty column.
        QCOMPARE(currentModalId().value_or(QString()), dialog);
        // With nothing to show, the check has to be over after one pump and must have released its
        // busy mark, or later checks would be dropped.
        if (dialog.isEmpty()) {
            QVERIFY(run->done);
            QVERIFY(!w.notices.accountDialogBusy());
            return;
        }
        const QStringList texts = w.dialogTexts();
        const bool isRefused = dialog == QStringLiteral("account_refused");
        QVERIFY2(texts.contains(translate(isRefused ? u"account.refused_title" : u"account.expired_title")),
                 qPrintable(texts.join(" | ")));
        QVERIFY(texts.contains(QStringLiteral("Open My playlists")) && texts.contains(QStringLiteral("Sign out")));
        if (!date.isEmpty()) {
            QVERIFY2(texts.contains(translate(u"account.expired_message", {{QStringLiteral("date"), date}})),
                     qPrintable(texts.join(" | ")));
        }
        // A check while the dialog is open is dropped, not queued.
        auto again = startTask(w.notices.checkAccountStatus());
        pump();
        // The second task is over while the first still waits for an answer. The test ends with
        // the dialog open, and the destructor of MainWorld dismisses it.
        QVERIFY(again->done && !run->done);
        QVERIFY(pendingModalIds().isEmpty());
        QVERIFY(w.notices.accountDialogBusy());
    }

    // The sign-out button lies to the left of the confirm button, which has the focus at first. So
    // Left, Return picks it, and Left, Right, Left, Return ends on it again. Escape counts as the
    // same answer.
    void answersOtherThanConfirmSignOut_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("escape") << QList<int>{Qt::Key_Escape};
        QTest::newRow("the sign-out button") << QList<int>{Qt::Key_Left, Qt::Key_Return};
        QTest::newRow("back to sign-out after visiting it") << QList<int>{Qt::Key_Left, Qt::Key_Right, Qt::Key_Left,
                                                                           Qt::Key_Return};
    }
    void answersOtherThanConfirmSignOut() {
        QFETCH(QList<int>, keys);
        MainWorld w;
        w.line.userInfo = record("{\"auth\":0}");
        auto run = startTask(w.notices.checkAccountStatus());
        pump();
        // The keys are counted from the confirm button, so none may be sent before it has the
        // focus.
        QTRY_COMPARE(focusedKey(), QStringLiteral("account_refused_ok"));
        for (int key : keys) {
            click(Qt::Key(key));
        }
        QTRY_VERIFY(run->done);
        QVERIFY(run->error.isEmpty());
        // The sign-in page is the only route left, so Back cannot return to the screen of the
        // account that signed out.
        QCOMPARE(w.routeNames(), QStringList{MainAccountNotices::kSignInRoute});
        QVERIFY(!w.navigator.canPop());
        // A sign-out clears the record and the user name too, not just the flag.
        QVERIFY(!w.line.signedIn && !w.line.userInfo && !w.line.username);
    }

    void confirmOpensThePlaylists() {
        MainWorld w;
        w.line.userInfo = record("{\"auth\":1,\"status\":\"Expired\"}");
        auto run = startTask(w.notices.checkAccountStatus());
        pump();
        // The choice that keeps the line holds the focus: one OK opens the playlists.
        QTRY_COMPARE(focusedKey(), QStringLiteral("account_expired_ok"));
        click(Qt::Key_Return);
        QTRY_COMPARE(w.routeNames(), (QStringList{"/home", playlist_routes::kMenuPlaylists}));
        // The check is still running while the playlists are open, so it stays busy and cannot put
        // a second dialog over them. It ends when that page is popped.
        QVERIFY(!run->done && w.notices.accountDialogBusy());
        w.navigator.pop();
        QTRY_VERIFY(run->done);
        QVERIFY(!w.notices.accountDialogBusy());
        QTRY_COMPARE(focusedKey(), MainAccountNotices::kPlaylistsButtonKey);
        QVERIFY(w.line.signedIn);
    }

    void screenClosedDuringTheDialog() {
        auto w = std::make_unique<MainWorld>();
        w->line.userInfo = record("{\"auth\":0}");
        auto run = startTask(w->notices.checkAccountStatus());
        pump();
        QCOMPARE(currentModalId().value_or(QString()), QStringLiteral("account_refused"));
        // The screen goes: the dialog answers none and nothing signs out.
        w->navigator.pushNamedAndRemoveAll(QStringLiteral("/other"));
        QTRY_VERIFY(run->done);
        // Removing the screen is not an answer. The same record with Escape pressed signs the line
        // out, as answersOtherThanConfirmSignOut shows.
        QVERIFY(w->line.signedIn);
        QCOMPARE(w->routeNames(), QStringList{"/other"});
    }

    // Text, title and button label follow the system language: French for "fr", English for the
    // other languages used here. A missing title is replaced by a default that depends on the
    // severity.
    void noticeTexts_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<QByteArray>("notice");
        QTest::addColumn<QStringList>("expected"); // title, message, confirm label
        const QByteArray both = "{\"id\":1,\"text\":{\"en\":\"Down tonight\",\"fr\":\"Coupure ce soir\"},"
                                "\"title\":{\"en\":\"Heads up\",\"fr\":\"Attention\"}}";
        QTest::newRow("French system") << "fr" << both << QStringList{"Attention", "Coupure ce soir", "OK"};
        QTest::newRow("English system") << "en" << both << QStringList{"Heads up", "Down tonight", "OK"};
        QTest::newRow("another system language") << "de" << both << QStringList{"Heads up", "Down tonight", "OK"};
        // An empty French text counts as missing, just like the title that has no French entry,
        // and both fall back to English.
        QTest::newRow("French missing: English")
            << "fr" << QByteArray("{\"id\":1,\"text\":{\"en\":\"Down\",\"fr\":\"\"},\"title\":{\"en\":\"Note\"}}")
            << QStringList{"Note", "Down", "OK"};
        QTest::newRow("maintenance without titles, French")
            << "fr" << QByteArray("{\"id\":1,\"text\":{\"en\":\"Down\"},\"severity\":\"maintenance\"}")
            << QStringList{"Maintenance", "Down", "OK"};
        QTest::newRow("maintenance without titles, English")
            << "en" << QByteArray("{\"id\":1,\"text\":{\"en\":\"Down\"},\"severity\":\"maintenance\"}")
            << QStringList{"Maintenance", "Down", "OK"};
        // Only the severity "maintenance" has a default title of its own; "warning" gets the
        // general one, as a notice without a severity does.
        QTest::newRow("other severity without titles")
            << "fr" << QByteArray("{\"id\":1,\"text\":{\"en\":\"Hi\"},\"severity\":\"warning\"}")
            << QStringList{"Kestrivio", "Hi", "OK"};
        QTest::newRow("acknowledgement, French")
            << "fr" << QByteArray("{\"id\":1,\"text\":{\"fr\":\"Lu\"},\"requires_ack\":true}")
            << QStringList{"Kestrivio", "Lu", "J'ai compris"};
        QTest::newRow("acknowledgement, English")
            << "en" << QByteArray("{\"id\":1,\"text\":{\"en\":\"Read\"},\"requires_ack\":true}")
            << QStringList{"Kestrivio", "Read", "I understand"};
        // Only the JSON value true asks for an acknowledgement. The text "true" does not, so the
        // button stays OK.
        QTest::newRow("requires_ack not exactly true")
            << "en" << QByteArray("{\"id\":1,\"text\":{\"en\":\"Read\"},\"requires_ack\":\"true\"}")
            << QStringList{"Kestrivio", "Read", "OK"};
    }
    // Sets the UI language to the opposite of what the row expects, French for "en" and "de" and
    // English for "fr", so a dialog that followed it would show the wrong texts.
    void noticeTexts() {
        QFETCH(QString, system);
        QFETCH(QByteArray, notice);
        QFETCH(QStringList, expected);
        setSystemLocaleLanguageForTests(system);
        // The UI language never counts.
        await(SettingsStore::instance().writeSetting(
            QStringLiteral("ui_language"), system == QStringLiteral("fr") ? QStringLiteral("en") : QStringLiteral("fr")));
        MainWorld w;
        NoticeWorld service("[" + notice + "]");
        QCOMPARE(service.session->notices().size(), 1);
        w.host.service = service.session.get();
        auto run = startTask(w.notices.showPendingNotices());
        pump();
        QCOMPARE(currentModalId().value_or(QString()), QStringLiteral("notice_1"));
        // The whole list is compared, so the order title, message, button is checked and no
        // further text may appear.
        QCOMPARE(w.dialogTexts(), expected);
        click(Qt::Key_Return);
        QTRY_VERIFY(run->done);
        QVERIFY(!w.notices.noticeShowing());
    }

    void noticesOneAfterTheOther() {
        MainWorld w;
        NoticeWorld service(kTwoNotices);
        w.host.service = service.session.get();

        // Under another screen nothing shows, and nothing waits on a timer.
        w.navigator.pushNamed(playlist_routes::kMenuPlaylists);
        pump();
        auto covered = startTask(w.notices.showPendingNotices());
        pump();
        // The call ends at once and keeps nothing waiting. The notices stay in the session, and
        // the next call, made with the main screen on top, shows them.
        QVERIFY(covered->done && !currentModalId());
        w.navigator.pop();
        pump();

        auto run = startTask(w.notices.showPendingNotices());
        pump();
        QCOMPARE(currentModalId().value_or(QString()), QStringLiteral("notice_9"));
        QVERIFY(w.notices.noticeShowing());
        auto second = startTask(w.notices.showPendingNotices());
        pump();
        // While a notice is showing, a further call is dropped; the running one goes through the
        // rest of the list by itself.
        QVERIFY(second->done && pendingModalIds().isEmpty());

        // Confirmed: displayed, then acknowledged; the next one follows.
        QTRY_COMPARE(focusedKey(), QStringLiteral("notice_9_ok"));
        click(Qt::Key_Return);
        QTRY_COMPARE(currentModalId().value_or(QString()), QStringLiteral("notice_10"));
        // Both receipts of the first notice have been posted by the time the second dialog is up.
        QCOMPARE(service.receipts(9), (QStringList{"displayed", "acknowledged"}));
        // Closed without confirming: displayed only.
        click(Qt::Key_Escape);
        QTRY_VERIFY(run->done);
        QVERIFY(run->error.isEmpty());
        QCOMPARE(service.receipts(10), QStringList{"displayed"});
        // A notice that was closed without confirming leaves the list too, so it does not come
        // back on the next call.
        QVERIFY(service.session->notices().isEmpty());
        QVERIFY(!w.notices.noticeShowing());
        QVERIFY(!currentModalId());
    }

    void screenshots_data() { addShotRows("account"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        setSystemLocaleLanguageForTests(language);
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        MainWorld w(size);
        // Expired 30 days ago by date alone, without a status.
        w.line.userInfo = record("{\"auth\":1,\"exp_date\":\"" +
                                 QByteArray::number(secondsAt(QDate::currentDate().addDays(-30))) + "\"}");
        auto account = startTask(w.notices.checkAccountStatus());
        pump();
        QTest::qWait(300); // the dialog fades in on real time
        QVERIFY(saveShot(w.navigator, "screens-main-gallery", language, size, "account_expired"));
        // Return confirms and opens the playlists. They have to be popped again, both to end the
        // check and because notices show only when the main screen is on top.
        click(Qt::Key_Return);
        pump();
        w.navigator.pop();
        QTRY_VERIFY(account->done);

        NoticeWorld service(kTwoNotices);
        w.host.service = service.session.get();
        auto notice = startTask(w.notices.showPendingNotices());
        pump();
        QTest::qWait(300); // the dialog fades in on real time
        QVERIFY(saveShot(w.navigator, "screens-main-gallery", language, size, "notice"));
        // Both notices are closed, so the task ends before the world it works on is taken down.
        click(Qt::Key_Escape);
        QTRY_COMPARE(currentModalId().value_or(QString()), QStringLiteral("notice_10"));
        click(Qt::Key_Escape);
        QTRY_VERIFY(notice->done);
    }
};

KVIO_WIDGET_TEST_MAIN(MainAccountNoticesTest)
#include "test_main_account_notices.moc"
