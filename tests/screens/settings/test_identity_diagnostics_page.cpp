// The identity diagnostics page over a real session's identity manager and
// its secure store, and the rows it makes of snapshot variants.

#include "screens/settings/identity_diagnostics_page.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "identity/device_credentials.h"
#include "identity/recovery_status.h"
#include "support/device_screens_world.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"

#include <QLabel>
#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Finds a row by its translated label, so the lookup works only while the UI language is the one
// the rows were built in. The first row with that label wins.
QString valueOf(const QList<IdentityRowText>& rows, QStringView labelKey) {
    for (const IdentityRowText& row : rows) {
        if (row.label == translate(labelKey)) {
            return row.value;
        }
    }
    // A visible marker instead of an empty string: a row that is missing then cannot pass for a
    // row whose value is empty.
    return QStringLiteral("<absent>");
}

// Keeps the order of the rows, which valueOf ignores, so that a test can check positions as well
// as values.
QStringList labels(const QList<IdentityRowText>& rows) {
    QStringList out;
    for (const IdentityRowText& row : rows) {
        out << row.label;
    }
    return out;
}

} // namespace

// The first three tests call identityRows on hand-filled snapshots and never open the page. The
// others push the page in a window and read the texts of its card.
class IdentityDiagnosticsPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;

    // Each caller shows the window first. Settling after the push lets the page take its place and
    // its focus before the test sends keys. A null manager is accepted, as withoutAManager relies
    // on it.
    IdentityDiagnosticsPage* open(DeviceIdentityManager* manager) {
        auto* page = new IdentityDiagnosticsPage(manager);
        w->push(page);
        w->settle();
        return page;
    }
    // Waits for the store to finish, so that a page opened afterwards loads the new value. Both
    // callers have run start(true) before they use the session's store.
    void write(const QString& key, const QString& value) { await(w->session->secureStore().secureWrite(key, value)); }

private slots:
    void initTestCase() { installInputModeTracker(); }
    // Qt Test runs this before each test function and each data row. The reset comes first, so the
    // world is built on the cleared state.
    void init() {
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
    }
    // Runs after a failed test too, so no world is still alive when the next init resets the state
    // beneath it.
    void cleanup() { w.reset(); }

    void vaultedProof() {
        IdentitySnapshot s;
        s.savedInVault = true;
        s.secretOnDevice = true;
        s.macPrefix = QStringLiteral("1A:2B:3C");
        const QList<IdentityRowText> rows = identityRows(s);
        QCOMPARE(rows.first().value, translate(u"idiag.state_automatic_windows"));
        QVERIFY(rows.first().emphasised);
        QCOMPARE(valueOf(rows, u"idiag.store_windows"), translate(u"idiag.store_found"));
        QCOMPARE(valueOf(rows, u"idiag.secret_vault"), translate(u"idiag.yes"));
        QCOMPARE(valueOf(rows, u"idiag.secret_device"), translate(u"idiag.yes"));
        // Never set in the snapshot: the default has to read as a plain no, and the row still has
        // to be there.
        QCOMPARE(valueOf(rows, u"idiag.secret_server"), translate(u"idiag.no"));
        QCOMPARE(valueOf(rows, u"idiag.mac8"), QStringLiteral("1A:2B:3C…"));
        QCOMPARE(valueOf(rows, u"idiag.last"), translate(u"idiag.never"));
        // Neither a recovery in progress nor a wait: their rows stay out.
        QCOMPARE(rows.size(), 8);
    }

    // Both rows expect the same result: while nothing is in the vault, neither a picture time nor
    // a failure reason changes the state text. The time travels as a string of milliseconds.
    void notVaulted_data() {
        QTest::addColumn<std::optional<QString>>("pictureAt");
        QTest::addColumn<std::optional<QString>>("failure");
        QTest::newRow("no picture time") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("a picture time and a reason")
            << std::optional(QString::number(QDateTime(QDate(2026, 2, 3), QTime(9, 5)).toMSecsSinceEpoch()))
            << std::optional(QStringLiteral("denied"));
    }
    void notVaulted() {
        QFETCH(std::optional<QString>, pictureAt);
        QFETCH(std::optional<QString>, failure);
        IdentitySnapshot s;
        s.pictureSavedAt = pictureAt;
        s.pictureFailure = failure;
        const QList<IdentityRowText> rows = identityRows(s);
        QCOMPARE(rows.first().value, translate(u"idiag.state_not_saved_yet"));
        // Guards the row that has no picture time: the marker must not reach the text the user
        // reads.
        QVERIFY(!rows.first().value.contains(QStringLiteral("@no-date@")));
        QCOMPARE(valueOf(rows, u"idiag.store_windows"), translate(u"idiag.store_never"));
        // An unset prefix becomes a lone dash, without the ellipsis that follows a real prefix.
        QCOMPARE(valueOf(rows, u"idiag.mac8"), QStringLiteral("-"));
    }

    void shortMacInProgressAndWaiting() {
        IdentitySnapshot s;
        // Shorter than the usual eight characters: what is there is shown whole and still gets its
        // ellipsis.
        s.macPrefix = QStringLiteral("AB:C");
        s.reclaimPending = true;
        // The seconds are there to be dropped: 12:34:56 has to come out as 12:34, cut off and not
        // rounded up to 12:35.
        s.waitingUntil = QDateTime(QDate(2026, 3, 14), QTime(12, 34, 56));
        s.lastAttemptKind = QStringLiteral("reclaim");
        // Built from local time and printed as local time, so the expected text does not depend on
        // the time zone of the machine.
        s.lastAttemptAt = QDateTime(QDate(2026, 3, 1), QTime(7, 8, 9)).toMSecsSinceEpoch();
        const QList<IdentityRowText> rows = identityRows(s);
        QCOMPARE(valueOf(rows, u"idiag.mac8"), QStringLiteral("AB:C…"));
        QCOMPARE(valueOf(rows, u"idiag.reclaim_pending"), translate(u"idiag.yes"));
        QCOMPARE(valueOf(rows, u"idiag.waiting"), QStringLiteral("2026-03-14 12:34"));
        // Kind, result and time in that order. No result was set, so a dash holds its place and
        // the time stays third.
        QCOMPARE(valueOf(rows, u"idiag.last"), QStringLiteral("reclaim · - · 2026-03-01 07:08"));
        // In the table's order: the two extra rows stand before the last attempt.
        QCOMPARE(labels(rows).mid(7), (QStringList{translate(u"idiag.reclaim_pending"), translate(u"idiag.waiting"),
                                                   translate(u"idiag.last")}));
        // Without a time the formatter returns an empty string, not a date made from zero.
        QCOMPARE(formatMinuteTimestamp(std::optional<qint64>()), QString());
    }

    void pageOverTheRealManager() {
        w->start(true);
        QVERIFY(w->session->identityManager());
        // Both levels are checked before the next line dereferences them; a failed QVERIFY leaves
        // the test function here.
        QVERIFY(w->session->identity() && w->session->identity()->virtualMac);
        const QString mac = *w->session->identity()->virtualMac;
        // Both values go into the store before the page is opened, because its first load is what
        // has to pick them up.
        write(identity_keys::kReclaimVaulted, QStringLiteral("1"));
        write(reclaim_keys::kLastAttempt, QStringLiteral(R"({"kind":"reclaim","result":"restored","at":%1})")
                                      .arg(QDateTime(QDate(2026, 3, 2), QTime(8, 30)).toMSecsSinceEpoch()));
        QVERIFY(w->show());
        auto* page = open(w->session->identityManager());
        // The snapshot arrives asynchronously, so the card is read only once loading has ended.
        QVERIFY(w->waitFor([page] { return !page->state().loading; }));
        const QStringList texts = page->cardTexts();
        QVERIFY(texts.contains(translate(u"idiag.state_automatic_windows")));
        QVERIFY(texts.contains(translate(u"idiag.store_found")));
        // Eight characters are three pairs and two colons, as in 1A:2B:3C, which is half of a MAC
        // address.
        QVERIFY(texts.contains(mac.left(8) + QStringLiteral("…")));
        QVERIFY(texts.contains(QStringLiteral("reclaim · restored · 2026-03-02 08:30")));
        // No full MAC and no secret anywhere on the page.
        for (auto* label : page->findChildren<QLabel*>()) {
            QVERIFY(!label->text().contains(mac));
        }
        QCOMPARE(focusedKey(), QStringLiteral("idiag_refresh"));

        // A refresh keeps the rows until the new snapshot is there, then focuses its button.
        await(w->session->secureStore().secureDelete(identity_keys::kReclaimVaulted));
        // Held only after the delete has finished. The refresh then stops halfway, which makes the
        // loading state and the old rows visible together.
        w->storage->holdAnswers();
        click(Qt::Key_Return);
        // Shows that the key press reached the refresh button and that a read is now pending.
        QVERIFY(w->storage->someoneWaits());
        QVERIFY(page->state().loading);
        // The flag has already gone from the store, so this text can only come from the previous
        // snapshot.
        QVERIFY(page->cardTexts().contains(translate(u"idiag.state_automatic_windows")));
        w->storage->releaseAnswers();
        QVERIFY(w->waitFor([page] { return !page->state().loading; }));
        w->settle();
        // The same page now follows the deleted flag, which proves that the refresh read the store
        // again.
        QVERIFY(page->cardTexts().contains(translate(u"idiag.state_not_saved_yet")));
        QCOMPARE(focusedKey(), QStringLiteral("idiag_refresh"));
        // The button's only neighbour is itself.
        click(Qt::Key_Right);
        w->settle();
        QCOMPARE(focusedKey(), QStringLiteral("idiag_refresh"));
    }

    // The session is never started and the manager is null. Loading still has to end, with one
    // single text on the card.
    void withoutAManager() {
        QVERIFY(w->show());
        auto* page = open(nullptr);
        QVERIFY(w->waitFor([page] { return !page->state().loading; }));
        QCOMPARE(page->cardTexts(), QStringList{translate(u"common.unknown")});
        // A refresh without a manager has to finish as well and must not add a second text.
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([page] { return !page->state().loading; }));
        QCOMPARE(page->cardTexts(), QStringList{translate(u"common.unknown")});
    }

    void shots_data() { addShotRows("identity"); }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Stored before the session starts and the page is built, so that the texts come out in
        // the language of the data row.
        await(writeSetting(QStringLiteral("ui_language"), language));
        w->start(true);
        write(identity_keys::kReclaimVaulted, QStringLiteral("1"));
        QVERIFY(w->show(size));
        auto* page = open(w->session->identityManager());
        QVERIFY(w->waitFor([page] { return !page->state().loading; }));
        w->settle();
        QVERIFY(saveShot(*w->window, "screens-settings", language, size, "identity"));
        // Written back so that the language of this row does not stay in the settings.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
};

KVIO_WIDGET_TEST_MAIN(IdentityDiagnosticsPageTest)
#include "test_identity_diagnostics_page.moc"
