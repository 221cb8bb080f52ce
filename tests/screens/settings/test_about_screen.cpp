// The About screen: its row values as tables, the update check against the
// signing fake service of the self-update tests, its compact layout, the
// service's description and the what's new dialog.

#include "screens/settings/about_screen.h"
#include "screens/settings/settings_pages_world.h"
#include "screens/settings/legal_pages.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/settings/about_texts.h"
#include "screens/settings/update_check_texts.h"
#include "service/app_content_store.h"
#include "support/device_screens_world.h"
#include "support/fake_clock.h"
#include "support/fake_support_routes.h"
#include "support/fake_update_service.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "support/update_world.h"
#include "ui_kit/app_root.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_controller.h"
#include "ui_kit/scroll_reveal.h"

#include "ui_kit/kit_painting.h"
#include "ui_kit/styled_text.h"
#include "lines/playlist_store.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

// The About page on its own root and a fake clock. The clock is declared first and so destroyed
// last, which lets the destructor still settle on it after the root is gone.
struct AboutWorld {
    ScopedFakeClock clock;
    std::unique_ptr<RootWindow> root;
    QPointer<AboutScreen> screen;

    ~AboutWorld() {
        // Open sheets are dismissed while the root that shows them still exists.
        dismissPendingChoiceSheets();
        root.reset();
        settle();
    }
    // An empty services argument gives a page without a session or an update manager, which is
    // what the layout and row cases use.
    void open(AboutServices services, QSize size = {1920, 1080}) {
        root = std::make_unique<RootWindow>();
        root->navigator.setPalette(kitPalette());
        root->navigator.resize(size);
        InputModeTracker::instance().setKeyboardNavigation(true);
        screen = new AboutScreen({}, std::move(services));
        root->navigator.pushRoute(screen, QStringLiteral("/about"));
        settle();
    }
    void settle() { settlePagesOn(*clock); }
    // Moves the fake clock on by 300 ms between two settles, so that timed effects of the key
    // within that span run without real waiting. Cases that need to see the state right after a
    // press call click() instead.
    void key(Qt::Key k) {
        click(k);
        settle();
        clock->advance(300ms);
        settle();
    }
    // Empty until a check has put a status into the state.
    QString status() const { return screen->state().updateStatus.value_or(QString()); }
};

// The marker for a missing row keeps that case apart from a row whose value is empty.
QString rowValue(const AboutScreen& screen, const QString& id) {
    for (const AboutRow& row : screen.rows()) {
        if (row.id == id) {
            return row.value;
        }
    }
    return QStringLiteral("<absent>");
}

} // namespace

// The cases share one signer, one focus registry and the stored UI language. The registry is reset
// before each case, and the cases that switch the language set it back to English at their end,
// since later ones rely on it.
class AboutScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSigner> m_signer;

private slots:
    void initTestCase() {
        m_signer = std::make_unique<TestSigner>();
        installInputModeTracker();
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
    // Runs before each case and each data row, so focus entries of an earlier page cannot answer
    // to the same keys.
    void init() { focusRegistry().resetForTests(); }

    // A code of 0 counts as not known and is left out rather than shown as "(0)". A code without a
    // name stands alone, with no brackets.
    void versionTexts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("name and code") << "1.5.14" << 20 << "1.5.14 (20)";
        QTest::newRow("code 0") << "1.5.14" << 0 << "1.5.14";
        QTest::newRow("no name") << "" << 20 << "20";
        QTest::newRow("neither") << "" << 0 << translate(u"common.unknown");
    }
    void versionTexts() {
        QFETCH(QString, name);
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(versionText(name, code), text);
    }

    // The maker is put in front unless the model already begins with it, ignoring case and outer
    // spaces: " Acme " with "acme Box 4" stays "acme Box 4", not "Acme acme Box 4". A maker
    // without a model says too little and is dropped, leaving the form alone.
    void deviceTexts_data() {
        QTest::addColumn<QString>("maker");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("text");
        const QString form = translate(u"about.form_desktop");
        QTest::newRow("desktop: nothing known") << "" << "" << form;
        QTest::newRow("model starts with the maker") << " Acme " << "acme Box 4" << "acme Box 4 · " + form;
        QTest::newRow("maker and model") << "Acme" << "Box 4" << "Acme Box 4 · " + form;
        QTest::newRow("model alone") << "" << "Box 4" << "Box 4 · " + form;
        QTest::newRow("maker without a model") << "Acme" << "" << form;
    }
    void deviceTexts() {
        QFETCH(QString, maker);
        QFETCH(QString, model);
        QFETCH(QString, text);
        QCOMPARE(deviceText(maker, model), text);
    }

    // The display's size comes first, rounded to whole pixels, so 2879.6 x 1620.4 reads 2880 x
    // 1620. An empty or missing display size falls back to the window. A window with one side at 0
    // is not a size either, so 0 x 720 gives the unknown text.
    void screenSizeTexts_data() {
        QTest::addColumn<std::optional<QSizeF>>("display");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QString>("text");
        QTest::newRow("the display") << std::optional(QSizeF(3840, 2160)) << QSizeF(1280, 720) << "3840 x 2160";
        QTest::newRow("rounded") << std::optional(QSizeF(2879.6, 1620.4)) << QSizeF() << "2880 x 1620";
        QTest::newRow("display 0 x 0: the window") << std::optional(QSizeF(0, 0)) << QSizeF(1280, 720) << "1280 x 720";
        QTest::newRow("no display: the window") << std::optional<QSizeF>() << QSizeF(1600, 900) << "1600 x 900";
        QTest::newRow("nothing") << std::optional<QSizeF>() << QSizeF(0, 720) << translate(u"common.unknown");
    }
    void screenSizeTexts() {
        QFETCH(std::optional<QSizeF>, display);
        QFETCH(QSizeF, window);
        QFETCH(QString, text);
        QCOMPARE(screenSizeText(display, window), text);
    }

    void buildRows() {
        // A full revision of 40 characters is cut to its first 14.
        QCOMPARE(buildIdText(QStringLiteral("0123456789abcdef0123456789abcdef01234567")),
                 QStringLiteral("0123456789abcd"));
        QCOMPARE(buildIdText(QString()), translate(u"common.unknown"));
        // A value that throws while being read becomes the unknown text, so one failing source
        // does not take the other rows down.
        QCOMPARE(safeRowValue([]() -> QString { throw std::runtime_error("no display"); }),
                 translate(u"common.unknown"));
        AboutWorld w;
        w.open({});
        QStringList ids;
        for (const AboutRow& row : w.screen->rows()) {
            ids << row.id;
        }
        // Compares the whole list, so a row added, dropped or moved fails here as well as one
        // renamed.
        QCOMPARE(ids, (QStringList{"product", "version", "build", "channel", "system", "device", "screen", "mac",
                                   "playlist"}));
        QCOMPARE(rowValue(*w.screen, "product"), QStringLiteral("Kestrivio"));
        QCOMPARE(rowValue(*w.screen, "version"), QStringLiteral("1.5.14 (20)"));
        QCOMPARE(rowValue(*w.screen, "build"), buildIdText(QString::fromLatin1(build::sourceRevision())));
        // The checkout's commit, or none where the sources are not a checkout.
        const QString revision = QString::fromLatin1(build::sourceRevision());
        QVERIFY2(revision.isEmpty() || revision.size() == 40, qPrintable(revision));
        QCOMPARE(rowValue(*w.screen, "channel"), QStringLiteral("sideload"));
        QCOMPARE(rowValue(*w.screen, "system"), QStringLiteral("Linux"));
        QCOMPARE(rowValue(*w.screen, "device"), translate(u"about.form_desktop"));
        QVERIFY(rowValue(*w.screen, "screen").contains(QStringLiteral(" x ")));
        // The page was opened with empty services, so the values that would come from a session
        // show their fallback texts.
        QCOMPARE(rowValue(*w.screen, "mac"), translate(u"common.unknown"));
        QCOMPARE(rowValue(*w.screen, "playlist"), translate(u"about.none"));
        QCOMPARE(focusedKey(), QStringLiteral("about_updates"));
    }

    // The update button has the first focus, so OK starts the check at once. With no updateManager
    // given, the check ends in a status text and the focus stays on the button for another try.
    void withoutAManagerTheServiceIsUnreachable() {
        AboutWorld w;
        w.open({});
        w.key(Qt::Key_Return);
        QCOMPARE(w.status(), translate(u"settings.update_unreachable"));
        QCOMPARE(focusedKey(), QStringLiteral("about_updates"));
    }

    void anAvailableUpdateOpensTheDialog() {
        AboutWorld w;
        UpdateWorld updates(*m_signer);
        updates.updates.payload = updatePayload(appClock().now().toSecsSinceEpoch(), QStringLiteral("optional"),
                                                installerRelease());
        UpdateManager* manager = updates.manager.get();
        w.open({.updateManager = [manager] { return manager; }});
        // A bare click() without settling, because the settles in w.key() could let the answer
        // arrive before the checking text is compared.
        click(Qt::Key_Return);
        QCOMPARE(w.status(), translate(u"settings.checking"));
        // The answer comes through the event loop, so the status is polled until it leaves the
        // checking text. The dialog is awaited separately below, as it may open after the status
        // changes.
        QTRY_VERIFY(w.status() != translate(u"settings.checking"));
        w.settle();
        QCOMPARE(w.status(), translate(u"settings.update_available", {{QStringLiteral("v"), QStringLiteral("1.6.0")}}));
        QTRY_COMPARE(currentModalId().value_or(QString()), QStringLiteral("update_21"));
        // The state alone does not prove that the user sees anything, so the label on the page is
        // compared with it too.
        auto* label = w.screen->findChild<QLabel*>(QStringLiteral("about_status"));
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->text(), w.status());

    }

    void repeatsAnswerWait() {
        AboutWorld w;
        UpdateWorld updates(*m_signer);
        updates.updates.payload = updatePayload(appClock().now().toSecsSinceEpoch());
        UpdateManager* manager = updates.manager.get();
        w.open({.updateManager = [manager] { return manager; }});
        // Both checks start before the event loop is turned, so the second finds the first still
        // running.
        auto first = startTask(w.screen->runAboutUpdateCheck());
        // The button stays enabled: a press during the check gets the manager's busy answer.
        auto second = startTask(w.screen->runAboutUpdateCheck());
        // The second task ends first, with the wait text. The first one then replaces that text
        // with its own result, so the order of these waits matters.
        QTRY_VERIFY(second->done);
        QCOMPARE(w.status(), translate(u"settings.update_wait"));
        QTRY_VERIFY(first->done);
        QCOMPARE(w.status(), translate(u"settings.up_to_date"));
        // Within the minute: too soon, the same words, no dialog.
        w.key(Qt::Key_Return);
        QTRY_COMPARE(w.status(), translate(u"settings.update_wait"));
        QCOMPARE(currentModalId(), std::nullopt);
    }

    // At this size the two upper buttons stay side by side, while legal and help stand one below
    // the other. The page must count as compact but not as short for the case to cover this
    // layout.
    void compactLayoutStacksTheLinks() {
        AboutWorld w;
        w.open({}, QSize(800, 560));
        QVERIFY(isCompactLayout(w.screen.data()) && !isShortScreen(w.screen.data()));
        QCOMPARE(focusedKey(), QStringLiteral("about_updates"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("about_whats_new"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("about_legal"));
        w.key(Qt::Key_Right);
        // Right has no neighbour in the stack, so the focus must stay put rather than jump to
        // help. The same holds for Down on the last button.
        QCOMPARE(focusedKey(), QStringLiteral("about_legal"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("about_help"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("about_help"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("about_legal"));
        w.key(Qt::Key_Up);
        // Up from the stack leads to the left button, even though the way down began at the right
        // one.
        QCOMPARE(focusedKey(), QStringLiteral("about_updates"));
    }

    // The buttons form a grid of two by two: updates and what's new above, legal and help below.
    // Down and Up keep the column, and Left at the edge stays where it is.
    void wideLayoutNeighbours() {
        AboutWorld w;
        w.open({});
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("about_updates"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("about_legal"));
        w.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("about_help"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("about_whats_new"));
        w.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("about_help"));
        w.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("about_legal"));
        // OK opens the legal pages; Back returns to the button.
        w.key(Qt::Key_Return);
        // The new route may take some turns of the loop to reach the top, so it is polled for, as
        // is the return to the page after Back.
        QTRY_VERIFY(qobject_cast<LegalList*>(w.root->navigator.topRoute()->content()));
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(w.root->navigator.topRoute()->content(), static_cast<QWidget*>(w.screen.data()));
        QTRY_COMPARE(focusedKey(), QStringLiteral("about_legal"));
        w.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("about_updates"));
        // Up on the buttons brings the details back to their top.
        QScrollArea* details = w.screen->detailsArea();
        QVERIFY(details);
        // Where the details fit the window there is nothing to scroll, and the step is skipped.
        if (details->verticalScrollBar()->maximum() > 0) {
            // Starts from the bottom, so that a value of 0 after the key can come from the key
            // alone.
            scrollControllerOf(details).jumpTo(details->verticalScrollBar()->maximum());
            w.key(Qt::Key_Up);
            QCOMPARE(details->verticalScrollBar()->value(), 0);
        }
        QCOMPARE(focusedKey(), QStringLiteral("about_updates"));
    }

    void whatsNewListsEveryNote() {
        QCOMPARE(releaseNotes(QStringLiteral("en")).size(), 37);
        QCOMPARE(releaseNotes(QStringLiteral("fr")).size(), 37);
        // A language without notes of its own gets the English ones.
        QCOMPARE(releaseNotes(QStringLiteral("de")), releaseNotes(QStringLiteral("en")));
        const QStringList notes = whatsNewNotes(QStringLiteral("en"));
        // The list for the dialog is not the same as releaseNotes(): it has 40 entries against 37,
        // and the delivery consent note closes it. The dialog must show all 40 as well.
        QCOMPARE(notes.size(), 40);
        QCOMPARE(notes.last(), translate(u"about.note_delivery_consent"));
        for (const QString& note : notes) {
            QVERIFY(!note.contains(QStringLiteral("Android")));
        }

        AboutWorld w;
        w.open({});
        // Right moves from the update button to what's new, and OK opens the dialog.
        w.key(Qt::Key_Right);
        w.key(Qt::Key_Return);
        QTRY_COMPARE(currentModalId().value_or(QString()), QStringLiteral("about_whats_new_dialog"));
        w.settle();
        QCOMPARE(focusedKey(), QStringLiteral("about_whats_new_close"));
        QWidget* dialog = w.root->navigator.topRoute()->content();
        const auto noteTexts = dialog->findChildren<StyledText*>(QStringLiteral("about_note"));
        QCOMPARE(noteTexts.size(), 40);
        // One line of a note is 1.35 times its size high.
        const KvTextStyle& noteStyle = noteTexts.first()->style();
        // At a width of 100000 a note fits on one line, so the height asked for is that of a
        // single line. A size of 24 pixels gives 32.4, rounded up to 33.
        QCOMPARE(noteTexts.first()->heightForWidth(100000), int(std::ceil(noteStyle.pixelSize() * 1.35)));
        // The notes are read with Down and Up while Close keeps the focus.
        auto* box = dialog->findChild<QScrollArea*>(QStringLiteral("about_notes"));
        QVERIFY(box);
        QCOMPARE(box->verticalScrollBar()->value(), 0);
        // The list has to be longer than its box, or the Down key below would have nothing to
        // move.
        QVERIFY(box->verticalScrollBar()->maximum() > 0);
        w.key(Qt::Key_Down);
        QVERIFY(box->verticalScrollBar()->value() > 0);
        QCOMPARE(focusedKey(), QStringLiteral("about_whats_new_close"));
        w.key(Qt::Key_Up);
        QCOMPARE(box->verticalScrollBar()->value(), 0);
        // The dialog closes in two ways, by Back and by OK on Close. The OK that reopens it works
        // only if Back gave the focus back to the what's new button.
        w.key(Qt::Key_Escape);
        QTRY_COMPARE(currentModalId(), std::nullopt);
        w.key(Qt::Key_Return);
        QTRY_COMPARE(currentModalId().value_or(QString()), QStringLiteral("about_whats_new_dialog"));
        w.settle();
        w.key(Qt::Key_Return);
        QTRY_COMPARE(currentModalId(), std::nullopt);
        QTRY_COMPARE(focusedKey(), QStringLiteral("about_whats_new"));
    }

    // A value too long for two lines ends with an ellipsis on the second,
    // each line 1.35 times the text's size high.
    void aLongValueEndsWithAnEllipsis() {
        resetForDeviceScreens();
        DeviceScreensWorld d;
        d.start(true);
        QVERIFY(d.show());
        PlaylistStore* store = d.session->playlistStore();
        // Six repeats make 245 characters, enough to run past two lines in the value's column.
        const QString name = QStringLiteral("The family line with every sport channel ").repeated(6).trimmed();
        const Playlist playlist = await(store->upsertPlaylist(
            {.serverUrls = {"http://line.test:8080"}, .username = "viewer", .password = "pw-1"}, name, {}));
        await(store->setActivePlaylist(playlist.localId));
        auto* screen = new AboutScreen({}, {.session = d.session.get()});
        d.push(screen);
        // The page takes the name from the session's active playlist, which can reach its state
        // after the push, so measuring waits for it.
        QVERIFY(d.waitFor([screen, name] { return screen->state().playlistName == name; }));
        d.settle();
        QWidget* row = screen->findChild<QWidget*>(QStringLiteral("about_row_playlist"));
        QVERIFY(row);
        auto* value = row->findChild<StyledText*>(QStringLiteral("about_value"));
        QVERIFY(value);
        // The widget keeps the whole name as its text; the cut affects what is laid out and
        // painted.
        QCOMPARE(value->text(), name);
        // The name needs more than two lines at this width; the value shows two
        // (the kit cuts the second with an ellipsis).
        const int width = value->width();
        // Measured with a limit of 10 lines, the name must exceed 2.5 line heights, which means at
        // least three lines. At 20 pixels a line is 27 high, so the bound is 67.5 and three lines
        // take 81.
        QVERIFY(styledTextHeight(name, value->style(), width, 10) > 2.5 * value->style().pixelSize() * 1.35);
        // The rounding comes after the doubling: 24 pixels give 64.8 and so 65, not twice 33.
        QCOMPARE(value->heightForWidth(width), int(std::ceil(2 * value->style().pixelSize() * 1.35)));
        // The layout must really grant those two lines, or the second would be clipped.
        QVERIFY(value->height() >= value->heightForWidth(width));
    }

    void frenchUiWithAnEnglishDescription() {
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("fr")));
        resetForDeviceScreens();
        // Written again so that French is the stored language when the world starts, whatever the
        // reset did to the settings.
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("fr")));
        DeviceScreensWorld d;
        auto route = serveAppContent(d.world->service);
        // The body has an English description and no French one, so the page has to fall back to
        // English. It is set before the start, so that the first fetch already gets it.
        route->body = R"({"version": 5, "about": {"en": "Television for the whole family."}})";
        d.start(true);
        QVERIFY(d.show());
        auto* screen = new AboutScreen({}, {.session = d.session.get()});
        d.push(screen);
        QVERIFY(d.waitFor([screen] { return screen->descriptionText() == u"Television for the whole family."; }));
        d.settle();
        auto* label = screen->findChild<StyledText*>(QStringLiteral("about_description"));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Television for the whole family."));
        // The product row is a name and stays the same in a French UI.
        QCOMPARE(rowValue(*screen, "product"), QStringLiteral("Kestrivio"));
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }

    void shots_data() { addShotRows("about"); }
    // The language is stored before the page is built, and the inner block closes the world before
    // English is set again. OK without an update manager puts the unreachable status into the
    // first picture. Right and OK then lead to the notes in both the wide and the compact layout.
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(writeSetting(QStringLiteral("ui_language"), language));
        {
            AboutWorld w;
            w.open({}, size);
            w.key(Qt::Key_Return);
            QVERIFY(saveShot(w.root->navigator, "screens-settings", language, size, "about"));
            w.key(Qt::Key_Right);
            w.key(Qt::Key_Return);
            w.settle();
            QVERIFY(saveShot(w.root->navigator, "screens-settings", language, size, "about-whats-new"));
        }
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
};

KVIO_WIDGET_TEST_MAIN(AboutScreenTest)
#include "test_about_screen.moc"
