// The report-a-problem form with real keys, sending to the fake service on
// loopback through the real report client.

#include "screens/settings/report_form_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/playlist_store.h"
#include "net/http_overrides.h"
#include "screens/settings/settings_pages_world.h"
#include "service/service_api_client.h"
#include "session/connection_checker.h"
#include "support/fake_service.h"
#include "support/fake_support_routes.h"
#include "support/memory_secure_storage.h"
#include "support/screen_shots.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/tv_form_field.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QUuid>

using namespace kvio;
using namespace kvio::test;

namespace {

const QByteArray kReports = "/api/v1/support/reports";

OrderedJson bodyOf(const ReceivedRequest& request) {
    return OrderedJson::parse(request.body.toStdString());
}

// Types into whatever widget has the focus, at its cursor. A test must therefore move to the field
// with keys first.
void type(const QString& text) {
    QTest::keyClicks(QApplication::focusWidget(), text);
    settlePages();
}

} // namespace

// Each test gets a new service, client, report client and playlist store from init(). The report
// client keeps a plain pointer to the client, so they are built in that order and taken down in
// reverse. A test's PagesWorld is a local variable and is gone before cleanup() runs, so no page
// is left using them.
class TestReportFormScreen : public QObject {
    Q_OBJECT

    MemorySecureStorage m_storage;
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<ServiceApiClient> m_client;
    std::unique_ptr<SupportReportClient> m_reports;
    std::unique_ptr<PlaylistStore> m_playlists;

    // Opening is started without waiting for its end; the page is then picked up from the top of
    // the navigator. Without a report client of its own a test gets the one from init().
    ReportFormScreen* open(PagesWorld& world, SupportReportClient* reports = nullptr) {
        startDetached(openReportForm(
            world.root.base, {.reports = reports ? reports : m_reports.get(), .playlistStore = m_playlists.get()}));
        settlePages();
        return world.topAs<ReportFormScreen>();
    }
    // Counts what reached the service and not what the form believes, so an empty list proves that
    // nothing was sent.
    QList<ReceivedRequest> sent() const { return m_service->callsTo("POST", kReports); }
    // A missing or hidden label reads as empty, so text that the user cannot see does not pass for
    // a status.
    QString statusText(QWidget* screen) const {
        auto* label = screen->findChild<QLabel*>("rp_status");
        return label && label->isVisible() ? label->text() : QString();
    }
    // Stores a line and makes it the active playlist. A remoteId is what ends up as playlist_id in
    // a report; with nullopt the playlist exists but has no service id.
    void activate(std::optional<QString> remoteId) {
        const Playlist playlist = await(m_playlists->upsertPlaylist(
            {.serverUrls = {"http://line.test:8080"}, .username = "viewer", .password = "pw-1"}, "My line",
            {.remoteId = remoteId}));
        await(m_playlists->setActivePlaylist(playlist.localId));
    }

private slots:
    void init() {
        // The storage has to be in place before the playlist store is made, since the store reads
        // and writes through it.
        setPlatformSecureStorage(&m_storage);
        // These results are not tied to the objects made here, so leftovers from an earlier test
        // are cleared.
        clearLastConnectionCheckResults();
        m_service = std::make_unique<FakeService>();
        m_client = deviceClientFor(*m_service);
        m_reports = std::make_unique<SupportReportClient>(m_client.get());
        m_playlists = std::make_unique<PlaylistStore>();
    }
    // Storage is detached only after the playlist store is gone. Assigning a new object then drops
    // the stored playlists, so the next test starts empty.
    void cleanup() {
        setUiLanguage(QString());
        m_playlists.reset();
        m_reports.reset();
        m_client.reset();
        m_service.reset();
        setPlatformSecureStorage(nullptr);
        m_storage = MemorySecureStorage();
    }

    // The whole way with keys only: a text that is too short is refused, a corrected one is sent,
    // and the form then turns read-only and closes from the same button.
    void sendsWithRealKeys() {
        serveSupportReports(*m_service, 201, "{\"reference\":\"KV-7Q2\"}");
        PagesWorld world;
        ReportFormScreen* screen = open(world);
        QVERIFY(screen);
        QTRY_COMPARE(focusedKey(), QStringLiteral("rp_cat"));
        QCOMPARE(screen->state()->category, QStringLiteral("playback"));
        QCOMPARE(tileByKey<MenuTile>("rp_cat")->config().value, translate(u"cat.playback"));
        QVERIFY(!QUuid::fromString(screen->state()->requestId).isNull());
        // The id must be a random UUID; it goes out as the Idempotency-Key header and has to
        // differ between reports.
        QCOMPARE(QUuid::fromString(screen->state()->requestId).version(), QUuid::Random);

        // Four characters once trimmed: refused here, nothing sent.
        world.key(Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), screen->descriptionField()->input());
        type("  abcd  ");
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("rp_consent"));
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("rp_send"));
        world.key(Qt::Key_Return);
        QTRY_COMPARE(statusText(screen), translate(u"report.refused"));
        QVERIFY(screen->state()->statusIsError);
        // The refusal shows the same text as a 400 from the service, so only the empty call list
        // tells that the form decided by itself.
        QVERIFY(sent().isEmpty());
        // Kept to compare with the header below: the local refusal must not give the report a new
        // key.
        const QString key = screen->state()->requestId;

        // Five: sent, with the text trimmed and without diagnostics.
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), screen->descriptionField()->input());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        // The two backspaces remove the trailing blanks and leave "  abcd". With "e" added it is "
        // abcde", which trims to "abcde": five characters, just enough.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        type("e");
        // Return in the field moves on to the consent row.
        world.key(Qt::Key_Return);
        QCOMPARE(focusedKey(), QStringLiteral("rp_consent"));
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QTRY_COMPARE(sent().size(), 1);
        // The request reaches the service before the form has handled the answer, so both are
        // waited for.
        QTRY_VERIFY(screen->state()->isSent());
        const OrderedJson body = bodyOf(sent()[0]);
        QVERIFY(body["description"] == "abcde");
        QVERIFY(body["category"] == "playback");
        // Consent was passed over and not switched on, so the flag is false and the diagnostics
        // are left out altogether, not sent empty. No playlist is active, so playlist_id is
        // missing too.
        QVERIFY(body["diagnostics_consent"] == false);
        QVERIFY(!body.contains("diagnostics"));
        QVERIFY(!body.contains("playlist_id"));
        QCOMPARE(sent()[0].headers.valueOr("Idempotency-Key"), key.toUtf8());
        QTRY_COMPARE(statusText(screen), QStringLiteral("Report sent. Reference KV-7Q2"));
        QCOMPARE(screen->state()->reference, std::optional<QString>("KV-7Q2"));

        // Read-only once sent: the rows do nothing, the field is off, the button closes.
        QVERIFY(!screen->descriptionField()->input()->isEnabled());
        QCOMPARE(tileByKey<FocusButton>("rp_send")->config().label, translate(u"common.close"));
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("rp_consent"));
        world.key(Qt::Key_Return);
        QVERIFY(!screen->state()->attachDiagnostics);
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("rp_send"));
        world.key(Qt::Key_Return);
        // Focus returns to the page underneath. The number of requests stays at 1, so the button
        // closed the form and did not send again.
        QTRY_COMPARE(focusedKey(), QStringLiteral("base_btn"));
        QCOMPARE(sent().size(), 1);
    }

    void consentAndPlaylistShapeTheBody_data() {
        QTest::addColumn<bool>("consent");
        QTest::addColumn<QString>("remoteId"); // "": no service id, "-": no playlist
        // The column needs three cases, hence the two special values: "pl-42" gives an active
        // playlist with that id, an empty text one without an id, and "-" none at all.
        QTest::newRow("consent, service id") << true << "pl-42";
        QTest::newRow("consent, no service id") << true << "";
        QTest::newRow("no consent, no playlist") << false << "-";
    }
    // Works on the form's state without opening a page, because only the request body matters
    // here.
    void consentAndPlaylistShapeTheBody() {
        QFETCH(bool, consent);
        QFETCH(QString, remoteId);
        if (remoteId != u"-") {
            activate(remoteId.isEmpty() ? std::nullopt : std::optional(remoteId));
        }
        serveSupportReports(*m_service, 201, "{\"reference\":\"R-1\"}");
        ReportFormState state({.reports = m_reports.get(), .playlistStore = m_playlists.get()});
        state.description = QStringLiteral("No picture on any channel");
        state.attachDiagnostics = consent;
        await(state.submitSupportReport());
        QCOMPARE(sent().size(), 1);
        const OrderedJson body = bodyOf(sent()[0]);
        QVERIFY(body["diagnostics_consent"] == consent);
        // The flag is sent in each case, but the diagnostics block exists only with consent.
        QCOMPARE(body.contains("diagnostics"), consent);
        if (consent) {
            QVERIFY(body["diagnostics"]["app"]["platform"] == "linux");
            // The diagnostics count the stored playlists: one for each row that activated one,
            // even without a service id.
            QVERIFY(body["diagnostics"]["playlists"] == (remoteId == u"-" ? 0 : 1));
        }
        QCOMPARE(body.contains("playlist_id"), !remoteId.isEmpty() && remoteId != u"-");
        if (body.contains("playlist_id")) {
            QVERIFY(body["playlist_id"] == remoteId.toStdString());
        }
    }

    // Each row gives the service's answer and what it must leave behind. The key says whether a
    // retry is the same report: it stays the same after no answer, 404 or 429, and is renewed
    // after a 400.
    void outcomes_data() {
        QTest::addColumn<int>("status"); // 0: no service answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("sentState");
        QTest::addColumn<bool>("keyRenewed");
        QTest::newRow("201 with reference")
            << 201 << QByteArray("{\"reference\":\"R-9\"}") << "Report sent. Reference R-9" << false << true << false;
        // Accepted, but without a reference the form does not count as sent. The text ends in a
        // blank where the reference would stand, it is no error, and a further try uses the same
        // key.
        QTest::newRow("2xx without reference")
            << 201 << QByteArray("{}") << "Report sent. Reference " << false << false << false;
        QTest::newRow("no answer") << 0 << QByteArray() << translate(u"report.offline") << true << false << false;
        QTest::newRow("404") << 404 << QByteArray("{}") << translate(u"report.unavailable") << true << false << false;
        QTest::newRow("429") << 429 << QByteArray("{}") << translate(u"report.too_many") << true << false << false;
        QTest::newRow("400") << 400 << QByteArray("{\"error\":\"bad\"}") << translate(u"report.refused") << true
                             << false << true;
    }
    void outcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // A client for an origin where nobody answers. It stands in for the working one when the
        // status is 0, so the fake service gets no call in that row.
        ServiceApiClient dead({FakeService::deadOrigin()}, createHttpClient(FakeService::trust()));
        SupportReportClient offline(&dead);
        serveSupportReports(*m_service, status, body);
        ReportFormState state({.reports = status == 0 ? &offline : m_reports.get()});
        state.description = QStringLiteral("The guide is empty");
        const QString first = state.requestId;
        await(state.submitSupportReport());
        // QTEST compares with the column of that name in the current row.
        QTEST(*state.status, "text");
        QTEST(state.statusIsError, "error");
        QTEST(state.isSent(), "sentState");
        QFETCH(bool, keyRenewed);
        QCOMPARE(state.requestId != first, keyRenewed);
        // Submitting once more shows what the first outcome means for the next send.
        await(state.submitSupportReport());
        // Nothing was recorded for the dead origin, so only the unchanged key can be checked.
        if (status == 0) {
            QCOMPARE(state.requestId, first);
            return;
        }
        // The fake recorded the key of each send; a sent report sends no more.
        const QList<ReceivedRequest> calls = sent();
        // After the 201 with a reference the second submit sends nothing, which leaves one call.
        // The other answered rows make two, and their headers must differ exactly when the key was
        // renewed.
        QCOMPARE(calls.size(), state.isSent() ? 1 : 2);
        if (calls.size() == 2) {
            QCOMPARE(calls[0].headers.valueOr("Idempotency-Key") != calls[1].headers.valueOr("Idempotency-Key"),
                     keyRenewed);
        }
    }

    // The diagnostics cannot be built (the playlists cannot be read): the
    // form says it was not sent, keeps the text and its key, and the next
    // try goes out once the store answers again.
    void aFailureBuildingTheReportShowsAFailure() {
        // Written through the first store, so the storage really holds a playlist that the new
        // store has to read.
        activate(QStringLiteral("pl-1"));
        // A store that has read nothing yet, so that its next reads fail.
        m_playlists = std::make_unique<PlaylistStore>();
        serveSupportReports(*m_service, 201, "{\"reference\":\"R-2\"}");
        PagesWorld world;
        ReportFormScreen* screen = open(world);
        QVERIFY(screen);
        world.key(Qt::Key_Down);
        type("No sound at all");
        world.key(Qt::Key_Return);
        QCOMPARE(focusedKey(), QStringLiteral("rp_consent"));
        // Consent is needed for this case: it makes the report include diagnostics, and these read
        // the playlists.
        world.key(Qt::Key_Return);
        QVERIFY(screen->state()->attachDiagnostics);
        const QString key = screen->state()->requestId;
        // Reads fail only from here on, after the form has opened and the text is in.
        m_storage.failReads = true;
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QTRY_COMPARE(statusText(screen), translate(u"report.offline"));
        QVERIFY(screen->state()->statusIsError);
        // The text on screen is the same as for a service out of reach, but here no request was
        // even tried.
        QVERIFY(sent().isEmpty());
        QCOMPARE(screen->descriptionField()->input()->text(), QStringLiteral("No sound at all"));
        QCOMPARE(screen->state()->requestId, key);
        m_storage.failReads = false;
        await(screen->state()->submitSupportReport());
        QVERIFY(screen->state()->isSent());
        // The second try carries the key from before the failure, so it counts as the same report.
        QCOMPARE(sent()[0].headers.valueOr("Idempotency-Key"), key.toUtf8());
    }

    // A 201 without a reference is shown as a plain notice in grey and not as an error. The form
    // stays open for another send: the field is enabled and the button still says "send", where a
    // sent report would say "close".
    void sentWithoutReferenceStaysEditableInGrey() {
        serveSupportReports(*m_service, 201, "{}");
        PagesWorld world;
        ReportFormScreen* screen = open(world);
        screen->state()->description = QStringLiteral("Sound but no picture");
        await(screen->state()->submitSupportReport());
        settlePages();
        auto* label = screen->findChild<QLabel*>("rp_status");
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Report sent. Reference "));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0xB3, 0xB9, 0xC4));
        QVERIFY(screen->descriptionField()->input()->isEnabled());
        QCOMPARE(tileByKey<FocusButton>("rp_send")->config().label, translate(u"report.send"));
    }

    // Billing questions are not sent through this form: choosing that category takes away the
    // field and the send button and shows a note. The typed text has to survive until another
    // category is picked.
    void billingAndTheChooser() {
        PagesWorld world;
        ReportFormScreen* screen = open(world);
        QTRY_COMPARE(focusedKey(), QStringLiteral("rp_cat"));
        world.key(Qt::Key_Down);
        type("Kept text");
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("rp_cat"));
        world.key(Qt::Key_Return);
        QTRY_COMPARE(currentModalId(), std::optional<QString>("report_category"));
        // The chooser opens on the current category; playback is entry 5.
        QTRY_COMPARE(focusedKey(), QStringLiteral("rc_5"));
        // Five downs from rc_5 would lead to rc_10, but the list ends at rc_9, billing, and focus
        // stops there.
        for (int i = 0; i < 5; ++i) {
            world.key(Qt::Key_Down);
        }
        QCOMPARE(focusedKey(), QStringLiteral("rc_9"));
        world.key(Qt::Key_Return);
        QTRY_VERIFY(!currentModalId());
        QCOMPARE(screen->state()->category, QStringLiteral("billing"));
        QTRY_COMPARE(focusedKey(), QStringLiteral("rp_cat"));
        QVERIFY(!screen->descriptionField());
        // The button must be gone from the focus registry too, or keys could still reach it.
        QVERIFY(!FocusRegistry::instance().hasFocusKey("rp_send"));
        QVERIFY(screen->findChildren<QLabel*>().size() > 0);
        // The note's label is looked for by its text among the visible ones.
        bool noteShown = false;
        for (QLabel* label : screen->findChildren<QLabel*>()) {
            noteShown |= label->isVisible() && label->text() == translate(u"help.billing_note");
        }
        QVERIFY(noteShown);
        // The category row is the only one left, so down has nowhere to go.
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("rp_cat"));

        // Up stops on the first row; back keeps the category.
        world.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), QStringLiteral("rc_9"));
        // Eleven ups are more than the nine steps from rc_9 to rc_0, so this also shows that the
        // list does not wrap.
        for (int i = 0; i < 11; ++i) {
            world.key(Qt::Key_Up);
        }
        QCOMPARE(focusedKey(), QStringLiteral("rc_0"));
        world.key(Qt::Key_Escape);
        QTRY_VERIFY(!currentModalId());
        QCOMPARE(screen->state()->category, QStringLiteral("billing"));

        // Another category brings the form back with the text kept.
        QTRY_COMPARE(focusedKey(), QStringLiteral("rp_cat"));
        world.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), QStringLiteral("rc_9"));
        // One entry above billing is "other".
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Return);
        QTRY_VERIFY(!currentModalId());
        QCOMPARE(screen->state()->category, QStringLiteral("other"));
        QVERIFY(screen->descriptionField());
        // The old field was destroyed with the switch to billing, so this is a new one filled from
        // the kept text.
        QCOMPARE(screen->descriptionField()->text(), QStringLiteral("Kept text"));
        QCOMPARE(tileByKey<MenuTile>("rp_cat")->config().value, translate(u"cat.other"));
    }

    void screenshots_data() { addShotRows("report_form"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Set before the page is built; cleanup() puts the default back.
        setUiLanguage(language);
        serveSupportReports(*m_service, 201, "{\"reference\":\"KV-7Q2\"}");
        const char* folder = "screens_settings-gallery";
        PagesWorld world(size);
        ReportFormScreen* screen = open(world);
        QTRY_COMPARE(focusedKey(), QStringLiteral("rp_cat"));
        world.key(Qt::Key_Down);
        type("The picture freezes on every channel");
        // Goes on to the consent row and switches it on, so the first picture shows a filled form
        // with diagnostics.
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QVERIFY(saveShot(world.root.navigator, folder, language, size, "report_form"));
        // From consent the ups lead to the field and the category row; the third has no row left
        // above it and only makes sure of the top.
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Return);
        QTRY_COMPARE(focusedKey(), QStringLiteral("rc_5"));
        QTest::qWait(400); // the category sheet slides in on real time
        QVERIFY(saveShot(world.root.navigator, folder, language, size, "report_category"));
        world.key(Qt::Key_Escape);
        QTRY_VERIFY(!currentModalId());
        // Sends through the state, which spares the walk back to the button; the page still shows
        // the result.
        await(screen->state()->submitSupportReport());
        QTest::qWait(400); // the sent notice fades in on real time
        settlePages();
        QVERIFY(saveShot(world.root.navigator, folder, language, size, "report_sent"));
    }
};

KVIO_WIDGET_TEST_MAIN(TestReportFormScreen)
#include "test_report_form_screen.moc"
