// The help hub over real service sessions (managed and store-only): its
// entries and their ends, the support card as the app content changes, the
// version line, and the sign-in screen's Help on a real navigator.

#include "screens/settings/help_screen.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/settings/about_texts.h"
#include "screens/settings/connection_check_screen.h"
#include "screens/settings/faq_page.h"
#include "screens/settings/identity_diagnostics_page.h"
#include "screens/settings/legal_pages.h"
#include "screens/settings/report_form_screen.h"
#include "screens/settings/settings_screens.h"
#include "service/app_content_store.h"
#include "session/service_session.h"
#include "startup/session_signin_backend.h"
#include "support/device_screens_world.h"
#include "support/fake_support_routes.h"
#include "support/qr_reading.h"
#include "support/screen_shots.h"
#include "support/signin_screen_window.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/layout_scale.h"

#include <QRegularExpression>
#include <QTest>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

// Carries a path and a query on purpose: the QR code must hold the full address, while the card
// shows just the host.
const QString kHelpPage = QStringLiteral("https://help.kestrivio.app/tv?from=app");

} // namespace

// A test first sets what the fake service answers, then calls start() for a managed or a
// store-only session, show() for the window and open() for the hub. That order matters: open()
// reads the session, and the first content fetch belongs to start-up. The world is rebuilt for
// each test, so sessions and pages do not carry over.
class HelpScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;

    // The screen gets plain pointers into the session, so the session must live as long as the
    // screen. The settle gives the page time to take its first focus before a test reads it.
    HelpScreen* open() {
        auto* screen = new HelpScreen({.line = w->session->activeLineSession()}, w->session.get());
        w->push(screen);
        w->settle();
        return screen;
    }
    // Returns once the key's direct effects are done. Results that come from the service or from a
    // loading page arrive later and need a wait of their own.
    void key(Qt::Key k) {
        click(k);
        w->settle();
    }

private slots:
    void initTestCase() {
        installInputModeTracker();
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
    void init() {
        // Shared state is reset before the new world is built, so the world starts from the clean
        // state and not the other way round.
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
    }
    void cleanup() { w.reset(); }

    void entries() {
        QStringList keys;
        for (const HelpEntry& entry : helpEntries(true)) {
            keys << entry.key;
        }
        QCOMPARE(keys, (QStringList{"help_check", "help_report", "help_faq", "help_contact", "help_identity"}));
        // Without a managed identity the last entry is dropped and the rest keep their order,
        // which puts the contact entry at the end.
        QCOMPARE(helpEntries(false).size(), 4);
        QCOMPARE(helpEntries(false).last().title, translate(u"help.contact"));
    }

    void versionLine() {
        const QString line = helpVersionLine();
        // The revision differs from build to build, so it is run through the same formatting
        // function as the page; the other parts are compared as fixed text.
        QCOMPARE(line, QStringLiteral("Kestrivio 1.5.14 (20) · %1 · sideload · Linux")
                           .arg(buildIdText(QString::fromLatin1(build::sourceRevision()))));
        QCOMPARE(buildSummaryText().split(QStringLiteral(" · ")).size(), 3);
    }

    void managedSessionHasFiveRows() {
        w->start(true);
        QVERIFY(w->show());
        HelpScreen* screen = open();
        QCOMPARE(screen->entryKeys().size(), 5);
        QCOMPARE(focusedKey(), QStringLiteral("help_check"));
        key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("help_check"));
        key(Qt::Key_Left);
        QCOMPARE(focusedKey(), QStringLiteral("help_check"));
        // Five rows need four moves; the two extra keys show that the list stops at its end and
        // does not wrap.
        for (int i = 0; i < 6; ++i) {
            key(Qt::Key_Down);
        }
        QCOMPARE(focusedKey(), QStringLiteral("help_identity"));
        key(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("help_identity"));
        // The device's MAC in full, and the version line under the entries.
        QVERIFY(w->session->identity() && w->session->identity()->virtualMac);
        // The MAC is optional on an identity that may itself be missing, so both are checked
        // before they are dereferenced here.
        QCOMPARE(screen->macText(), *w->session->identity()->virtualMac);
        QCOMPARE(screen->versionText(), helpVersionLine());

        // The identity entry opens its page over the session's manager; Back returns.
        key(Qt::Key_Return);
        QTRY_VERIFY(w->topAs<IdentityDiagnosticsPage>());
        // The page opens in a loading state and fills in later, so the snapshot is read after
        // loading has ended.
        QVERIFY(w->waitFor([this] { return !w->topAs<IdentityDiagnosticsPage>()->state().loading; }));
        QVERIFY(w->topAs<IdentityDiagnosticsPage>()->state().snapshot.has_value());
        key(Qt::Key_Escape);
        // Compares the widget itself: Back returns to the same hub and does not build a new one.
        QTRY_COMPARE(w->top(), static_cast<QWidget*>(screen));
    }

    // Each entry opens its page (OK), and Back brings the focus to it again.
    void eachEntryOpensItsPage() {
        w->start(true);
        QVERIFY(w->show());
        HelpScreen* screen = open();
        // In the same order as entryKeys(), because the loop matches the two lists by index. The
        // size check below keeps that index in range and fails when an entry is added without its
        // page.
        const QList<std::function<bool()>> opened{
            [this] { return w->topAs<ConnectionCheckScreen>() != nullptr; },
            [this] { return w->topAs<ReportFormScreen>() != nullptr; },
            [this] { return w->topAs<FaqPage>() != nullptr; },
            [this] { return w->topAs<ContactList>() != nullptr; },
            [this] { return w->topAs<IdentityDiagnosticsPage>() != nullptr; },
        };
        const QStringList keys = screen->entryKeys();
        QCOMPARE(keys.size(), opened.size());
        for (int i = 0; i < keys.size(); ++i) {
            QVERIFY(focusByKey(keys[i]));
            w->settle();
            key(Qt::Key_Return);
            QTRY_VERIFY2(opened[i](), qPrintable(keys[i]));
            QVERIFY(w->top() != static_cast<QWidget*>(screen));
            key(Qt::Key_Escape);
            // The next round focuses a key of the hub, so the hub must be on top again first.
            QTRY_COMPARE(w->top(), static_cast<QWidget*>(screen));
        }
    }

    void storeOnlySessionHasFourRows() {
        w->start(false);
        QVERIFY(w->show());
        HelpScreen* screen = open();
        QCOMPARE(screen->entryKeys(), (QStringList{"help_check", "help_report", "help_faq", "help_contact"}));
        for (int i = 0; i < 5; ++i) {
            key(Qt::Key_Down);
        }
        QCOMPARE(focusedKey(), QStringLiteral("help_contact"));
        // A store-only session has no device identity, so the card says "unknown" where the
        // managed session shows its MAC.
        QCOMPARE(screen->macText(), translate(u"common.unknown"));
        // No code is drawn without a help page address; aHelpPageArrivesWhileTheScreenIsOpen
        // covers the case where one comes in.
        QVERIFY(screen->qrImage().isNull());
    }

    void smallWindows_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("compact: one scrolling list") << QSize(800, 560);
        QTest::newRow("short: entries beside the card, scrolling") << QSize(900, 460);
    }
    void smallWindows() {
        QFETCH(QSize, size);
        w->start(true);
        QVERIFY(w->show(size));
        HelpScreen* screen = open();
        // Guards the data rows: a size that gave the normal layout would make the scrolling part
        // prove nothing.
        QVERIFY(isCompactLayout(screen) || isShortScreen(screen));
        QCOMPARE(focusedKey(), QStringLiteral("help_check"));
        for (int i = 0; i < 5; ++i) {
            key(Qt::Key_Down);
        }
        QCOMPARE(focusedKey(), QStringLiteral("help_identity"));
        // The focused row was scrolled into the window.
        auto* row = qobject_cast<QWidget*>(focusRegistry().findFocusEntry(QStringLiteral("help_identity")));
        QVERIFY(row);
        (*w->clock)->advance(500ms);
        w->settle();
        // The row's rectangle in window coordinates, which already include the scroll offset. The
        // whole row must lie inside the window, not just a part of it; the clock was moved on
        // first so that the scroll is at rest.
        const QRect shown(row->mapTo(w->window.get(), QPoint(0, 0)), row->size());
        QVERIFY(w->window->rect().contains(shown));
        QVERIFY(saveShot(*w->window, "screens-settings", QStringLiteral("en"), size, "help-small"));
    }

    void aHelpPageArrivesWhileTheScreenIsOpen() {
        auto route = serveAppContent(w->world->service);
        // Start-up has to fail to get content, so that the hub is opened with none and the address
        // can arrive later.
        route->status = 503;
        w->start(true);
        QVERIFY(w->show());
        // The start-up's fetch failed: the next refresh is due after the retry spacing.
        (*w->clock)->advance(AppContentStore::kRetrySpacing);
        route->status = 200;
        // Version 2 has a help page and no questions, which the FAQ part at the end relies on.
        route->body = QStringLiteral(R"({"version": 2, "help_page_url": "%1"})").arg(kHelpPage).toUtf8();
        HelpScreen* screen = open();
        // The content comes over the fake network after the hub is built, so the code is awaited.
        // Its arrival is also the sign that the other card texts may be read.
        QVERIFY(w->waitFor([screen] { return !screen->qrImage().isNull(); }));
        w->settle();
        // Decodes the drawn picture, so the test fails on a code that a phone could not read as
        // well as on a wrong address.
        QCOMPARE(decodeQrImage(screen->qrImage()), kHelpPage);
        QCOMPARE(screen->hostText(), QStringLiteral("help.kestrivio.app"));
        QCOMPARE(screen->builtContent().version, 2);
        // The arriving content changes the card while the user may be on an entry; the focus must
        // stay there.
        QCOMPARE(focusedKey(), QStringLiteral("help_check"));
        // The FAQ gets the content the screen was built with (version 2 without questions).
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        key(Qt::Key_Return);
        QTRY_VERIFY(w->topAs<FaqPage>());
        // The service's empty list is taken as it is and not replaced by the eight built-in
        // questions. The subtitle agrees: it is the help title and not the offline one.
        QCOMPARE(w->topAs<FaqPage>()->entryCount(), 0);
        QCOMPARE(w->topAs<FaqPage>()->subtitleText(), translate(u"help.title"));
    }

    void theSignInScreenOpensIt() {
        w->start(false);
        ServiceSession* session = w->session.get();
        SignInScreenWindow ui;
        // The backend keeps working on the world's session, so this window has to be closed before
        // cleanup() destroys the world.
        QVERIFY(ui.open([session] { return std::make_shared<SessionSignInBackend>(*session); }));
        // The sign-in screen lives in its own navigator, which must know the help route before its
        // button is pressed.
        installHelpRoute(*ui.navigator, [session]() -> ServiceSession& { return *session; });
        // The screen appears first and runs its check after that. Waiting for both keeps a late
        // change of the screen from taking the focus away from the Help button.
        QTRY_VERIFY(ui.screen() && ui.screen()->state()->checkDone());
        QTRY_VERIFY(focusByKey(QStringLiteral("btn_help")));
        w->settle();
        key(Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<HelpScreen*>(ui.navigator->topRoute()->content()));
        // The name shows that the hub was reached through the installed route.
        QCOMPARE(ui.navigator->topRoute()->name(), QStringLiteral("/help"));
        QTRY_COMPARE(focusedKey(), QStringLiteral("help_check"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(ui.screen());
        // Closed by hand while the session still exists, since the session goes away in cleanup().
        ui.close();
    }

    void shots_data() { addShotRows("help"); }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(writeSetting(QStringLiteral("ui_language"), language));
        // Set before start(), unlike in the arrival test, so the very first fetch already brings
        // the help page.
        auto route = serveAppContent(w->world->service);
        route->body = QStringLiteral(R"({"version": 2, "help_page_url": "%1"})").arg(kHelpPage).toUtf8();
        w->start(true);
        QVERIFY(w->show(size));
        HelpScreen* screen = open();
        // Without this wait the picture could be taken before the QR code is drawn.
        QVERIFY(w->waitFor([screen] { return !screen->qrImage().isNull(); }));
        w->settle();
        QVERIFY(saveShot(*w->window, "screens-settings", language, size, "help"));
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
};

KVIO_WIDGET_TEST_MAIN(HelpScreenTest)
#include "test_help_screen.moc"
