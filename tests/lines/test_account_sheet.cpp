/*
 * Covers the account details of a line, from single texts up to the sheet on screen. The
 * data-driven tests feed provider-style JSON to the functions for expiry, status, expired lines
 * and sheet rows, without opening a window. The last two tests open the sheet through
 * showAccountSheet: one drives it by keyboard against a fake provider, the other saves pictures of
 * it. The expected texts are English, so init sets that language before each test.
 */
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/account_sheet.h"
#include "lines/account_status.h"
#include "lines/line_services.h"
#include "lines/line_session.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/app_root.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"

#include <QDir>
#include <QJsonDocument>
#include <QLabel>

using namespace kvio;
using namespace kvio::test;

namespace {
// Text that does not parse gives an empty object and no error, so a mistyped literal shows up only
// as missing fields.
QJsonObject info(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// The day depends on the time zone of the machine, so expected dates are computed here and not
// written out.
QString localDate(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().date().toString(QStringLiteral("dd/MM/yyyy"));
}
} // namespace

class AccountSheetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        // The focus registry lives as long as the process; without the reset, entries from an
        // earlier test could still be in it.
        FocusRegistry::instance().resetForTests();
        // The screenshot test stores other languages, so this has to be set again every time.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

    // Only a positive whole number of seconds within the date range gives a date, whether it comes
    // as number or text. Everything else reads as Unlimited, so a strange value never shows a
    // wrong day.
    void expiryTexts_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        const QString unlimited = QStringLiteral("Unlimited");
        QTest::newRow("missing") << QByteArray() << unlimited;
        QTest::newRow("null") << QByteArray("null") << unlimited;
        QTest::newRow("zero") << QByteArray("0") << unlimited;
        QTest::newRow("zero text") << QByteArray("\"0\"") << unlimited;
        // Taken as a time, this would be the day before the epoch; it must not appear as a date.
        QTest::newRow("negative") << QByteArray("-86400") << unlimited;
        QTest::newRow("not a number") << QByteArray("\"soon\"") << unlimited;
        QTest::newRow("fraction") << QByteArray("1800000000.5") << unlimited;
        QTest::newRow("fraction text") << QByteArray("\"1800000000.5\"") << unlimited;
        QTest::newRow("beyond the date range") << QByteArray("8640000000001") << unlimited;
        // Too long for a 64-bit integer, so the conversion itself has to fail cleanly and not wrap
        // round to some other date.
        QTest::newRow("far beyond any integer") << QByteArray("\"99999999999999999999999\"") << unlimited;
        QTest::newRow("huge number") << QByteArray("1e300") << unlimited;
        QTest::newRow("number") << QByteArray("1803772800") << localDate(1803772800);
        QTest::newRow("text") << QByteArray("\"1803772800\"") << localDate(1803772800);
        // Still a date, while 8640000000001 above is not, so the limit lies between the two.
        QTest::newRow("a long way off") << QByteArray("253402300799") << localDate(253402300799);
    }
    void expiryTexts() {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        // For the missing case a 1 is put in just to keep the JSON well formed; the next line then
        // passes Undefined in its place, which is what a record without the field would give.
        const QJsonObject record = info("{\"exp_date\":" + (value.isEmpty() ? QByteArray("1") : value) + "}");
        const QJsonValue v = value.isEmpty() ? QJsonValue(QJsonValue::Undefined) : record.value("exp_date");
        QCOMPARE(formatAccountExpiry(v), expected);
    }

    // Known words match in any case and come out in one spelling: EXPIRED gives Expired and banned
    // gives Banned. An unknown word is shown as it came, and an empty one as Unknown.
    void statusTexts_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QStringLiteral("Unknown");
        QTest::newRow("active") << QStringLiteral("Active") << QStringLiteral("Active");
        QTest::newRow("expired") << QStringLiteral("EXPIRED") << QStringLiteral("Expired");
        QTest::newRow("banned") << QStringLiteral("banned") << QStringLiteral("Banned");
        QTest::newRow("unknown to the table") << QStringLiteral("Trial") << QStringLiteral("Trial");
    }
    void statusTexts() {
        QFETCH(QString, status);
        QFETCH(QString, expected);
        QCOMPARE(accountStatusText(status), expected);
    }

    void expiredLines_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("expired");
        // These rows use the real time, so the dates keep a distance from it: a minute back and an
        // hour ahead leave room for a slow run.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("no record") << QByteArray() << false;
        QTest::newRow("status expired") << QByteArray("{\"status\":\"Expired\"}") << true;
        // A past date is enough on its own, even though the status still says Active.
        QTest::newRow("past date") << QByteArray("{\"status\":\"Active\",\"exp_date\":\"") +
                                          QByteArray::number(now - 60) + "\"}"
                                   << true;
        QTest::newRow("future date") << QByteArray("{\"exp_date\":") + QByteArray::number(now + 3600) + "}" << false;
        // As in the expiry text, zero, negative and unreadable values mean that there is no end
        // date.
        QTest::newRow("zero") << QByteArray("{\"exp_date\":0}") << false;
        QTest::newRow("negative") << QByteArray("{\"exp_date\":-5}") << false;
        QTest::newRow("not a number") << QByteArray("{\"exp_date\":\"never\"}") << false;
    }
    void expiredLines() {
        QFETCH(QByteArray, record);
        QFETCH(bool, expired);
        LineSession session(LineServices{});
        // An absent record is not the same as an empty one, so the field is left unset for the
        // first row.
        if (!record.isEmpty()) {
            session.userInfo = info(record);
        }
        QCOMPARE(isLineExpired(session), expired);
    }

    // The values come in the order username, status, expiry, connections. Missing fields fall
    // back: the username to the session's, the open connections to 0 and the allowed ones to 1. In
    // these rows a status other than active is red, and so is a date in the past.
    void rowsOfTheRecord_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("colours");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString past = localDate(now - 86400);
        QTest::newRow("full record") << QByteArray(
                                            "{\"username\":\"carol\",\"status\":\"ACTIVE\",\"exp_date\":\"1803772800\","
                                            "\"active_cons\":\"1\",\"max_connections\":\"3\"}")
                                     << QStringList{"carol", "Active", localDate(1803772800), "1 / 3"}
                                     << QStringList{"#ffffff", "#59d18c", "#ffffff", "#ffffff"};
        // Each value is coloured for itself: the status stays green beside a red date. The count
        // is a number here and no maximum is given, hence 2 / 1.
        QTest::newRow("expired in the past")
            << QByteArray("{\"status\":\"Active\",\"exp_date\":") + QByteArray::number(now - 86400) +
                   ",\"active_cons\":2}"
            << QStringList{"dave", "Active", past, "2 / 1"} << QStringList{"#ffffff", "#59d18c", "#ff5d5d", "#ffffff"};
        // Even an empty record gives all four rows, with the red status Unknown; the username is
        // the one set on the session.
        QTest::newRow("nothing but an empty record")
            << QByteArray("{}") << QStringList{"dave", "Unknown", "Unlimited", "0 / 1"}
            << QStringList{"#ffffff", "#ff5d5d", "#ffffff", "#ffffff"};
        QTest::newRow("disabled") << QByteArray("{\"status\":\"Disabled\",\"max_connections\":5}")
                                  << QStringList{"dave", "Disabled", "Unlimited", "0 / 5"}
                                  << QStringList{"#ffffff", "#ff5d5d", "#ffffff", "#ffffff"};
    }
    void rowsOfTheRecord() {
        QFETCH(QByteArray, record);
        QFETCH(QStringList, values);
        QFETCH(QStringList, colours);
        LineSession session(LineServices{});
        session.username = QStringLiteral("dave");
        session.userInfo = info(record);
        const auto rows = accountSheetRows(session);
        QVERIFY(rows);
        QCOMPARE(rows->size(), 4);
        QStringList gotValues, gotColours, labels;
        for (const auto& row : *rows) {
            labels << row.label;
            gotValues << row.value;
            gotColours << row.color.name();
        }
        QCOMPARE(labels, (QStringList{"Username", "Status", "Expires", "Connections"}));
        QCOMPARE(gotValues, values);
        QCOMPARE(gotColours, colours);
    }

    // Opens the sheet for a session without a record, then refreshes three times: the first fills
    // the record in, the second fails and must keep it, and the third removes the error again.
    void focusAndRefresh() {
        startFreshLineRun();
        MemorySecureStorage storage;
        setPlatformSecureStorage(&storage);
        FakeProvider provider;
        provider.addAccount(QStringLiteral("erin"), QStringLiteral("pw-e"));
        RootWindow w;
        LineSession session(testLineServices());
        // Restored without an account record.
        session.fillLineSession(provider.origin(0), {provider.origin(0)}, QStringLiteral("erin"),
                                QStringLiteral("pw-e"), QDateTime::currentDateTime(), std::nullopt);
        session.signedIn = true;
        bool closed = false;
        // The values are passed as parameters because a coroutine keeps copies of those. Captures
        // would live in the temporary lambda, which is gone while the coroutine still waits for
        // the sheet.
        startDetached([](QWidget* requester, LineSession* s, bool* done) -> QCoro::Task<> {
            // Returns only once the sheet is closed, so the flag set after it marks the closing.
            co_await showAccountSheet(requester, s);
            *done = true;
        }(w.base, &session, &closed));
        flushEvents();
        QCOMPARE(currentModalId(), std::optional<QString>(QStringLiteral("account_info")));
        auto* sheet = w.navigator.topRoute()->findChild<AccountSheet*>();
        QVERIFY(sheet);
        // Focus starts on the close button and may arrive a little later, hence the wait.
        QTRY_COMPARE(focusedKey(), QStringLiteral("account_close"));
        QVERIFY(sheet->findChild<QLabel*>() && sheet->frame());
        QVERIFY(labelTexts(sheet).contains(QStringLiteral("No account information for this playlist yet.")));
        click(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("account_refresh"));
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("account_close"));
        // Puts focus on the refresh button, where it must stay: each Return below presses it
        // again.
        click(Qt::Key_Left);

        // A refresh fills the record in.
        click(Qt::Key_Return);
        // The answer arrives through the event loop, so both the record and the labels are waited
        // for.
        QTRY_VERIFY(session.userInfo.has_value());
        QTRY_VERIFY(!labelTexts(sheet).contains(QStringLiteral("No account information for this playlist yet.")));
        QVERIFY(!sheet->refreshError());

        // A failed one keeps the record and says so; a later success clears it.
        provider.setServerHandler(0, [](const ProviderRequest&) { return FakeProvider::plain(503); });
        // The provider now answers 503. The error has to appear while the record from the first
        // refresh stays.
        click(Qt::Key_Return);
        QTRY_VERIFY(sheet->refreshError().has_value());
        QVERIFY(session.userInfo.has_value());
        QTRY_VERIFY(labelTexts(sheet).contains(translate(u"account.refresh_failed")));
        // An empty handler hands the server back to the provider's normal answers.
        provider.setServerHandler(0, {});
        click(Qt::Key_Return);
        QTRY_VERIFY(!sheet->refreshError().has_value());

        click(Qt::Key_Escape);
        // Escape ends the coroutine above, which sets the flag; the dialog itself may take a
        // moment longer to go, so the count is waited for separately.
        QTRY_VERIFY(closed);
        QTRY_COMPARE(w.dialogCount(), 0);
        // The storage is a local object, so the global pointer to it is dropped before the
        // function returns.
        setPlatformSecureStorage(nullptr);
    }

    void screenshots_data() { addShotRows("account"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Replaces the English set by init, and has to happen before the sheet is built so that
        // its texts come out in the language of the row.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        AppNavigator navigator;
        navigator.setPalette(kitPalette());
        navigator.setAutoFillBackground(true);
        appNavigatorKey().attach(&navigator);
        auto* base = new QWidget();
        navigator.pushRoute(base, QStringLiteral("/home"));
        QVERIFY(showActive(navigator, size));
        LineSession session(testLineServices());
        session.username = QStringLiteral("carol");
        // The record's username differs from the session's; the sheet rows prefer the one in the
        // record.
        session.userInfo = info("{\"username\":\"carol.martin\",\"status\":\"Active\",\"exp_date\":\"1803772800\","
                                "\"active_cons\":\"1\",\"max_connections\":\"2\"}");
        // Started without waiting, because the task ends only when the sheet closes and the
        // picture has to be taken before that.
        startDetached(showAccountSheet(base, &session));
        flushEvents();
        QTest::qWait(300); // the sheet slides in on real time
        QVERIFY(saveShot(navigator, "lines-gallery", language, size, "account"));
        click(Qt::Key_Escape);
        flushEvents();
        // The navigator is a local object, so the global key lets go of it before it is destroyed.
        appNavigatorKey().attach(nullptr);
    }

private:
    // Collects only labels that would be visible if root were shown, at any depth. A label that is
    // merely hidden must not count, or the check that the empty notice has gone could fail.
    static QStringList labelTexts(QWidget* root) {
        QStringList out;
        for (auto* label : root->findChildren<QLabel*>()) {
            if (label->isVisibleTo(root)) {
                out << label->text();
            }
        }
        return out;
    }
};

KVIO_WIDGET_TEST_MAIN(AccountSheetTest)
#include "test_account_sheet.moc"
