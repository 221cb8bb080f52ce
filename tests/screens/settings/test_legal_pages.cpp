// The legal list, the contact list, the text page and the open-on-phone
// dialog over content variants, with real keys on a real navigator.

#include "screens/settings/legal_pages.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/settings/licences_page.h"
#include "screens/settings/settings_pages_world.h"
#include "support/screen_shots.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/scroll_controller.h"

#include <QLabel>

using namespace kvio;
using namespace kvio::test;

namespace {

// The expected value of both the QR code and the address label. Its query part has to come through
// unchanged.
const QString kPrivacyUrl = QStringLiteral("https://kestrivio.example/privacy?lang=en");

// Decodes as UTF-8, so literals may hold accents. Without a French text the second field stays
// empty, which is the case the fallback test needs.
LocalizedText text(const char* en, std::optional<QString> fr = std::nullopt) {
    return {QString::fromUtf8(en), std::move(fr)};
}

// The two policies cover both ways to open one: privacy has an address and a text, terms has a
// text only. Terms also lacks a French title.
AppContent withPolicies() {
    AppContent content;
    content.version = 3;
    content.policies.insert("privacy", {"privacy", text("Privacy notice", QStringLiteral("Confidentialité")),
                                        kPrivacyUrl, text("The privacy text, also given.")});
    QString terms;
    // Sixty clauses, each followed by a blank line, make the page long enough for two scroll steps
    // of 324 pixels.
    for (int i = 0; i < 60; ++i) {
        terms += QStringLiteral("Clause %1. The service is provided as it is; read every line of it.\n\n").arg(i);
    }
    content.policies.insert("terms", {"terms", text("Terms of service"), std::nullopt, LocalizedText{terms, {}}});
    return content;
}

// One contact for each form of the subtitle: display text with hours, hours with an empty display
// text, and display text without hours. The three kinds also give three different icons.
AppContent withContacts() {
    AppContent content;
    content.version = 3;
    content.contacts = {
        {"whatsapp", text("WhatsApp support"), "https://wa.example/123", "+33 6 00 00 00 00", text("9:00-18:00")},
        {"email", text("E-mail"), "mailto:help@kestrivio.example", "", text("Mon-Fri", QStringLiteral("Lun-Ven"))},
        {"web", text("Help desk"), "https://desk.kestrivio.example/", "desk.kestrivio.example", std::nullopt}};
    return content;
}

} // namespace

class TestLegalPages : public QObject {
    Q_OBJECT

private slots:
    // The UI language outlives a test. It is reset here because cleanup also runs when a check has
    // failed halfway.
    void cleanup() { setUiLanguage(QString()); }

    void withoutPoliciesBothRowsSayNotPublished() {
        PagesWorld world;
        // Started without being awaited, since the test has to go on and press keys while the list
        // is open.
        startDetached(openLegalList(world.root.base, AppContent{}));
        settlePages();
        QTRY_COMPARE(focusedKey(), QStringLiteral("legal_privacy"));
        // Both rows exist even when the content is empty; only the subtitle tells that there is
        // nothing to read.
        for (const char* key : {"legal_privacy", "legal_terms"}) {
            auto* row = tileByKey<MenuTile>(QString::fromLatin1(key));
            QVERIFY(row);
            QCOMPARE(row->config().subtitle, translate(u"legal.no_policy"));
        }
        // With no policy to supply a title, the rows fall back to the app's own translated names.
        QCOMPARE(tileByKey<MenuTile>("legal_privacy")->config().title, translate(u"about.privacy"));
        QCOMPARE(tileByKey<MenuTile>("legal_terms")->config().title, translate(u"about.terms"));
        // A row without a document is focusable and does nothing.
        world.key(Qt::Key_Return);
        QVERIFY(world.topAs<LegalList>());
        // There is nothing above the first row, so Up keeps the focus where it is.
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("legal_privacy"));
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("legal_terms"));
        world.key(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("legal_licences"));
        // Down on the last row and Left in a single column both leave the focus on the licences
        // row.
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("legal_licences"));
        world.key(Qt::Key_Return);
        QTRY_VERIFY(world.topAs<LicencesPage>());
        world.key(Qt::Key_Escape);
        QTRY_VERIFY(world.topAs<LegalList>());
        // Closing the page gives the focus back to the row that opened it, not to the top of the
        // list.
        QTRY_COMPARE(focusedKey(), QStringLiteral("legal_licences"));
        world.key(Qt::Key_Escape);
        // Leaving the list itself returns the focus to the button on the page below.
        QTRY_COMPARE(focusedKey(), QStringLiteral("base_btn"));
    }

    // The address wins over a text: the dialog's QR code reads as the address.
    void policyWithAnAddressShowsItsQrCode() {
        PagesWorld world;
        startDetached(openLegalList(world.root.base, withPolicies()));
        settlePages();
        QTRY_COMPARE(focusedKey(), QStringLiteral("legal_privacy"));
        QCOMPARE(tileByKey<MenuTile>("legal_privacy")->config().title, QStringLiteral("Privacy notice"));
        // A row that has a document carries no subtitle; the line is kept for saying that nothing
        // is published.
        QVERIFY(!tileByKey<MenuTile>("legal_privacy")->config().subtitle);
        world.key(Qt::Key_Return);
        // The dialog's id is made from the policy's key, and its close button adds a suffix to
        // that id.
        QTRY_COMPARE(currentModalId(), std::optional<QString>("policy_privacy"));
        QTRY_COMPARE(focusedKey(), QStringLiteral("policy_privacy_close"));
        QWidget* tile = world.top()->findChild<QWidget*>("qr_tile");
        QVERIFY(tile);
        const QString path = freshFolder("qr") + QStringLiteral("/policy.png");
        // The tile is saved as it was drawn and decoded from the picture, so this checks what a
        // phone camera would read and not just the string handed to the widget.
        QVERIFY(tile->grab().save(path));
        QCOMPARE(decodeQr(path), kPrivacyUrl);
        auto* address = world.top()->findChild<QLabel*>("open_on_phone_address");
        QVERIFY(address);
        QCOMPARE(address->text(), kPrivacyUrl);
        // The address comes from content, so it is drawn as plain text without markup and does not
        // open a browser. It can still be selected for copying.
        QCOMPARE(address->textFormat(), Qt::PlainText);
        QVERIFY(!address->openExternalLinks());
        QVERIFY(address->textInteractionFlags() & Qt::TextSelectableByMouse);
        world.key(Qt::Key_Escape);
        // The dialog has to be gone before the next keys, which are meant for the list below it.
        QTRY_VERIFY(!currentModalId());
        QTRY_COMPARE(focusedKey(), QStringLiteral("legal_privacy"));

        // A text only: the text page, scrolled by 30 % of the screen height.
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Return);
        QTRY_VERIFY(world.topAs<TextPage>());
        QTRY_COMPARE(focusedKey(), QStringLiteral("text-page"));
        auto* page = world.topAs<TextPage>();
        ScrollController* scroll = page->scrollController();
        // Without room to scroll the offset would stay at zero and the steps below would have
        // nothing to measure.
        QVERIFY(scroll->maxScrollExtent() > 0);
        world.key(Qt::Key_Down);
        // 0.3 of 1080 is 324. One pixel of difference is allowed, and the retry gives the
        // scrolling time to arrive.
        QTRY_VERIFY(std::abs(scroll->offset() - 0.3 * 1080) <= 1);
        world.key(Qt::Key_PageDown);
        // Page Down moves by the same 324 pixels as Down, which brings the offset to 648. The
        // licence text view uses a longer step for this key.
        QTRY_VERIFY(std::abs(scroll->offset() - 0.6 * 1080) <= 1);
        world.key(Qt::Key_Escape);
        QTRY_VERIFY(world.topAs<LegalList>());
        QTRY_COMPARE(focusedKey(), QStringLiteral("legal_terms"));
    }

    void frenchTitlesFallBackToEnglish() {
        // Set before the list is opened, because the titles are picked for the current language
        // when the rows are built.
        setUiLanguage("fr");
        PagesWorld world;
        startDetached(openLegalList(world.root.base, withPolicies()));
        settlePages();
        QTRY_VERIFY(tileByKey<MenuTile>("legal_terms"));
        QCOMPARE(tileByKey<MenuTile>("legal_privacy")->config().title, QStringLiteral("Confidentialité"));
        QCOMPARE(tileByKey<MenuTile>("legal_terms")->config().title, QStringLiteral("Terms of service"));
    }

    void contactRowsAndTheirDialog() {
        PagesWorld world;
        startDetached(openContactList(world.root.base, withContacts()));
        settlePages();
        QTRY_COMPARE(focusedKey(), QStringLiteral("ct_0"));
        // Display text first, then the opening hours, joined by a middle dot.
        QCOMPARE(tileByKey<MenuTile>("ct_0")->config().subtitle, QStringLiteral("+33 6 00 00 00 00 · 9:00-18:00"));
        QCOMPARE(tileByKey<MenuTile>("ct_0")->config().icon, KitIcon::chat);
        // An empty display text still leads the hours.
        QCOMPARE(tileByKey<MenuTile>("ct_1")->config().subtitle, QStringLiteral(" · Mon-Fri"));
        QCOMPARE(tileByKey<MenuTile>("ct_1")->config().icon, KitIcon::mail);
        // No hours at all, so the separator is left out too. Compare the contact before it, whose
        // empty display text keeps the separator.
        QCOMPARE(tileByKey<MenuTile>("ct_2")->config().subtitle, QStringLiteral("desk.kestrivio.example"));
        QCOMPARE(tileByKey<MenuTile>("ct_2")->config().icon, KitIcon::link);
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("ct_0"));
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Down);
        // Two presses reach the third and last row. This third one has nowhere to go and must not
        // wrap round to the top.
        world.key(Qt::Key_Down);
        world.key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("ct_2"));
        // Back from ct_2 to ct_0, so that the focus check at the end can tell that the dialog
        // returned it to its own row.
        world.key(Qt::Key_Up);
        world.key(Qt::Key_Up);

        // Two quick selections of one contact give one dialog.
        QPointer<MenuTile> first = tileByKey<MenuTile>("ct_0");
        QVERIFY(first);
        // Called directly and back to back, with no round of the event loop between them. The
        // second press therefore arrives before the first has had time to settle.
        first->pressSelect();
        first->pressSelect();
        settlePages();
        QCOMPARE(currentModalId(), std::optional<QString>("contact_0"));
        // The second request must not be waiting in the queue either, or another dialog would
        // appear once the first is closed.
        QVERIFY(pendingModalIds().isEmpty());
        QCOMPARE(world.root.dialogCount(), 1);
        QWidget* tile = world.top()->findChild<QWidget*>("qr_tile");
        const QString path = freshFolder("qr") + QStringLiteral("/contact.png");
        QVERIFY(tile && tile->grab().save(path));
        QCOMPARE(decodeQr(path), QStringLiteral("https://wa.example/123"));
        // Return closes the dialog here, where the policy test used Escape; both give the focus
        // back to the row.
        world.key(Qt::Key_Return);
        QTRY_VERIFY(!currentModalId());
        QTRY_COMPARE(focusedKey(), QStringLiteral("ct_0"));
    }

    void noContacts() {
        PagesWorld world;
        startDetached(openContactList(world.root.base, AppContent{}));
        settlePages();
        auto* none = world.top()->findChild<QLabel*>("no_contacts");
        QVERIFY(none);
        QCOMPARE(none->text(), translate(u"help.no_contacts"));
        // The message replaces the rows, so no contact row may have registered a focus key.
        QVERIFY(!FocusRegistry::instance().hasFocusKey("ct_0"));
        // Escape has to work even though the list holds no contact row to focus.
        world.key(Qt::Key_Escape);
        QTRY_COMPARE(focusedKey(), QStringLiteral("base_btn"));
    }

    // A dialog asked for by a page that has gone shows nothing.
    void openOnPhoneAfterThePageClosed() {
        PagesWorld world;
        // Never assigned, so it is null, just as a guarded pointer becomes when its page is
        // deleted.
        QPointer<QWidget> closed;
        // Awaited directly, unlike the lists above: with no page to show on, the call has to
        // finish without any key press.
        await(showOpenOnPhone(closed, "contact_9", "Gone", "https://gone.example/"));
        QVERIFY(!currentModalId());
    }

    void screenshots_data() { addShotRows("legal"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        setUiLanguage(language);
        const char* folder = "screens_settings-gallery";
        {
            // Each world lives in its own block, so the first navigator and its focus keys are
            // gone before the contact list is opened.
            PagesWorld world(size);
            startDetached(openLegalList(world.root.base, withPolicies()));
            settlePages();
            QTRY_COMPARE(focusedKey(), QStringLiteral("legal_privacy"));
            QVERIFY(saveShot(world.root.navigator, folder, language, size, "legal"));
            world.key(Qt::Key_Return);
            QTRY_COMPARE(focusedKey(), QStringLiteral("policy_privacy_close"));
            // The dialog's card has faded in.
            QTest::qWait(400);
            QVERIFY(saveShot(world.root.navigator, folder, language, size, "open_on_phone"));
            // Decodes the code from the whole window and not from the tile alone, so it has to
            // stay readable at each size that is shot.
            const QString path = freshFolder("qr") + QStringLiteral("/shot.png");
            QVERIFY(world.root.navigator.grab().save(path));
            QCOMPARE(decodeQr(path), kPrivacyUrl);
            world.key(Qt::Key_Escape);
            world.key(Qt::Key_Down);
            // Down has moved from privacy to terms, the policy without an address, so Return opens
            // the text page and not another dialog.
            world.key(Qt::Key_Return);
            QTRY_COMPARE(focusedKey(), QStringLiteral("text-page"));
            QVERIFY(saveShot(world.root.navigator, folder, language, size, "text_page"));
        }
        {
            PagesWorld world(size);
            startDetached(openContactList(world.root.base, withContacts()));
            settlePages();
            QTRY_COMPARE(focusedKey(), QStringLiteral("ct_0"));
            QVERIFY(saveShot(world.root.navigator, folder, language, size, "contacts"));
        }
    }
};

KVIO_WIDGET_TEST_MAIN(TestLegalPages)
#include "test_legal_pages.moc"
