// The connection check screen over the session's checks, against a fake
// service, a fake provider and a fake image host on loopback.

#include "screens/settings/connection_check_screen.h"

#include "catalog/catalog_repository.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "screens/settings/settings_pages_world.h"
#include "service/service_api_client.h"
#include "session/connection_checker.h"
#include "support/blank_catalog_line.h"
#include "support/fake_network_core.h"
#include "support/fake_provider.h"
#include "support/fake_service.h"
#include "support/fake_support_routes.h"
#include "support/screen_shots.h"
#include "ui_kit/focus_button.h"

using namespace kvio;
using namespace kvio::test;

namespace {

// The name and password are arbitrary, because the handler set in init() looks at the requested
// action alone and answers any login.
const QString kUser = QStringLiteral("line-user");
const QString kPassword = QStringLiteral("pw-7Qx!z");

using OptionalResult = std::optional<ConnectionCheckResult>;

// The expiry is counted from the current time, 30 times 86400 or 2592000 seconds ahead, so the
// account is still active whenever the test runs. A fixed date would make the sign-in answer go
// stale.
QByteArray validLogin() {
    const QByteArray expiry = QByteArray::number(QDateTime::currentSecsSinceEpoch() + 86400 * 30);
    return "{\"user_info\":{\"auth\":1,\"status\":\"Active\",\"exp_date\":\"" + expiry + "\"},\"server_info\":{}}";
}

// Flattens the screen into one string per check, such as "Internet | - | OK", with "-" where the
// row shows no code. The rows follow connectionCheckNames(), so the tests may pick them by index:
// 0 is the internet, 1 the service, and 2 to 4 need a signed-in playlist.
QStringList shownRows(const ConnectionCheckScreen& screen) {
    QStringList rows;
    for (const QString& name : connectionCheckNames()) {
        const CheckRowView view = screen.rowView(name);
        rows << view.title + " | " + view.code.value_or("-") + " | " + view.status;
    }
    return rows;
}

} // namespace

// init() builds the fakes with healthy answers, and a test then changes one of them before open()
// starts the screen. The run goes on in the event loop, so tests wait for state()->running to turn
// false and then read the rows. The results also land in a store outside the screen, read through
// lastConnectionCheckResults(), which lets a test follow a run whose screen is gone.
class TestConnectionCheckScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeService> m_service;
    // Made from the service's address, so it is created after m_service and released before it.
    std::unique_ptr<ServiceApiClient> m_client;
    std::unique_ptr<FakeProvider> m_provider;
    std::unique_ptr<FakeImageServer> m_images;
    std::unique_ptr<LineSession> m_line;
    std::unique_ptr<CatalogRepository> m_catalog;
    FakeNetworkCore m_core;

    // Without a client the list of origins is empty too, which leaves both the internet check and
    // the service check without a target. The fake network core is passed in either case, so name
    // lookups stay under the test's control.
    ConnectionCheckServices services(bool withClient = true) {
        if (!withClient) {
            return {nullptr, {}, &m_core};
        }
        return {m_client.get(), {m_service->origin()}, &m_core};
    }
    // The screen gets raw pointers to the line and the catalog, so both must outlive the run it
    // starts. Without a line both are null, which is the signed-out case.
    ConnectionCheckScreen* open(PagesWorld& world, ConnectionCheckServices s, bool withLine = true) {
        ConnectionCheckScreenArgs args{.lineSession = withLine ? m_line.get() : nullptr,
                                       .catalog = withLine ? m_catalog.get() : nullptr};
        args.services = s;
        // The task is detached because it is not awaited here: the test needs the page while it is
        // still open. The next line relies on the page being on the navigator by the time this
        // call returns.
        startDetached(openConnectionCheck(world.root.base, args));
        return world.topAs<ConnectionCheckScreen>();
    }

private slots:
    void init() {
        startFreshLineRun();
        // The last results outlive a screen and a test. Cleared here, an empty value later on
        // proves that no run has completed in the current test.
        clearLastConnectionCheckResults();
        m_service = std::make_unique<FakeService>();
        m_client = deviceClientFor(*m_service);
        m_service->answer("GET", "/api/v1/config", 200, "{}");
        m_provider = std::make_unique<FakeProvider>();
        m_images = std::make_unique<FakeImageServer>();
        // The fakes listen on loopback, so this is the one name the lookups need.
        // internetFailingSkipsTheLineChecks empties the table to make the same lookup fail.
        m_core.table.insert(QStringLiteral("127.0.0.1"), {QHostAddress(QHostAddress::LocalHost)});
        // The category request gets two entries, which the catalog check reports as
        // "2_categories". Any other action gets the login answer, so the sign-in passes as well.
        m_provider->setServerHandler(0, [](const ProviderRequest& request) {
            return request.action == QStringLiteral("get_vod_categories")
                       ? FakeProvider::json(200, "[{\"category_id\":\"1\"},{\"category_id\":\"2\"}]")
                       : FakeProvider::json(200, validLogin());
        });
        m_line = std::make_unique<LineSession>(testLineServices());
        m_line->serverUrl = m_provider->origin(0);
        m_line->username = kUser;
        m_line->password = kPassword;
        m_catalog = std::make_unique<CatalogRepository>(std::make_shared<BlankCatalogLine>(), CatalogRepositoryLinks{});
        // Gives the covers check a picture address to try, one that leads to the fake image host.
        m_catalog->setBulkList(catalog_actions::kVodStreams, rowsOf("stream_icon", {CatalogValue(m_images->url())}));
    }
    void cleanup() {
        // screenshots() changes the language, and this runs after each data row, so the choice
        // does not leak into the next test.
        setUiLanguage(QString());
        // The catalog is disposed before it is destroyed. The users then go before what they talk
        // to: the line before the provider, the client before the service.
        m_catalog->dispose();
        m_catalog.reset();
        m_line.reset();
        m_provider.reset();
        m_images.reset();
        m_client.reset();
        m_service.reset();
        m_core.table.clear();
    }

    // The "code" column holds "-" for a row that must show no code, since the test compares
    // view.code.value_or("-").
    void rowTexts_data() {
        QTest::addColumn<OptionalResult>("result");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QColor>("color");
        const QColor grey(0x7D, 0x84, 0x91), green(0x59, 0xD1, 0x8C), red(0xFF, 0x5D, 0x5D), amber(0xF5, 0xA6, 0x23);
        // The name and the last number are the same in all rows and take no part in the
        // comparison; status and code are what varies.
        auto r = [](CheckStatus status, std::optional<QString> code) {
            return OptionalResult(ConnectionCheckResult{"catalog", status, code, 12});
        };
        // With no result yet, the running flag decides the text: "Checking…" during a run, an
        // empty status before the first one.
        QTest::newRow("waiting") << OptionalResult() << true << "Checking…"
                                 << "-" << grey;
        QTest::newRow("never run") << OptionalResult() << false << ""
                                   << "-" << grey;
        // A passed check may still carry a code, here a count of categories. The row drops it,
        // while runsAtOnceAndShowsEachResult shows that the state keeps it.
        QTest::newRow("ok hides its code") << r(CheckStatus::ok, "2_categories") << false << "OK"
                                           << "-" << green;
        QTest::newRow("fail with a known code") << r(CheckStatus::fail, "dns") << false << "Problem"
                                                << "The name does not resolve" << red;
        // The running flag is true here on purpose: a result that is already in wins over
        // "Checking…", so rows fill in one by one during a run.
        QTest::newRow("fail with a status") << r(CheckStatus::fail, "http_503") << true << "Problem"
                                            << "The server answered with error 503" << red;
        QTest::newRow("non_json") << r(CheckStatus::fail, "non_json") << false << "Problem"
                                  << "The answer could not be read" << red;
        QTest::newRow("timeout") << r(CheckStatus::timeout, std::nullopt) << false << "No answer"
                                 << "-" << amber;
        QTest::newRow("skipped") << r(CheckStatus::skipped, "playlist_failed") << false << "Not checked"
                                 << "Skipped: the playlist sign-in failed" << grey;
        // A code with no text of its own is shown raw inside a general sentence, so the user can
        // still read it out to support.
        QTest::newRow("a code without its own text") << r(CheckStatus::fail, "wrong_channel") << false << "Problem"
                                                     << "Unexpected problem (wrong_channel)" << red;
    }

    // Every code a check can give has its own text in English and French:
    // a code added to the checker without one fails here.
    void everyCodeHasItsText_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("key");
        // The rows come from the checker's own list, so a new code is tested without touching this
        // file.
        for (const QString& code : connectionCheckCodes()) {
            QTest::newRow(qPrintable(code)) << code << QStringLiteral("check.code.") + code;
        }
        // Codes that end in a number share one text per family, with the number as a parameter:
        // "http_404" uses the http_status text and is filled with "404", its last three
        // characters.
        QTest::newRow("http_404") << "http_404" << "check.code.http_status";
        QTest::newRow("refused_401") << "refused_401" << "check.code.refused_status";
    }
    void everyCodeHasItsText() {
        QFETCH(QString, code);
        QFETCH(QString, key);
        const QStringList texts = translationsOf(key);
        QCOMPARE(texts.size(), 2);
        QVERIFY(!texts.at(0).isEmpty() && !texts.at(1).isEmpty());
        // Shown as that text, never as the raw code or the catch-all.
        QCOMPARE(checkCodeText(code), translate(key, {{QStringLiteral("status"), code.right(3)}}));
    }
    void rowTexts() {
        QFETCH(OptionalResult, result);
        QFETCH(bool, running);
        const CheckRowView view = describeCheckRow("catalog", result, running);
        QCOMPARE(view.title, QStringLiteral("Playlist catalog"));
        // QTEST compares with the data column of the given name, so these three columns need no
        // QFETCH.
        QTEST(view.status, "status");
        QTEST(view.code.value_or("-"), "code");
        QTEST(view.color, "color");
    }

    void runsAtOnceAndShowsEachResult() {
        PagesWorld world;
        ConnectionCheckScreen* screen = open(world, services());
        QVERIFY(screen);
        // The first frame: every row checking (the fake resolver may already
        // have answered the internet check), the button disabled.
        QVERIFY(screen->state()->running);
        for (const QString& name : connectionCheckNames().mid(1)) {
            QCOMPARE(screen->rowView(name).status, translate(u"check.running"));
        }
        QVERIFY(!screen->runButton()->isActionEnabled());
        // QTRY_VERIFY runs the event loop while it waits. The fakes live in this process, so a
        // blocking wait would keep them from answering.
        QTRY_VERIFY(!screen->state()->running);
        QCOMPARE(shownRows(*screen),
                 (QStringList{"Internet | - | OK", "Kestrivio service | - | OK", "Playlist sign-in | - | OK",
                              "Playlist catalog | - | OK", "Covers and pictures | - | OK"}));
        QCOMPARE(screen->state()->results.value("catalog").code, std::optional<QString>("2_categories"));
        QVERIFY(lastConnectionCheckResults());
        QCOMPARE(screen->runButton()->config().label, translate(u"check.again"));
        QVERIFY(screen->runButton()->isActionEnabled());
        QTRY_COMPARE(focusedKey(), QStringLiteral("check_run"));
        // The run button keeps the focus when there is nothing above it to move to.
        world.key(Qt::Key_Up);
        QCOMPARE(focusedKey(), QStringLiteral("check_run"));

        // Run again: the service now fails with a status, said with its number.
        clearLastConnectionCheckResults();
        m_service->answer("GET", "/api/v1/config", 503, "{}");
        click(Qt::Key_Return);
        // The run must first be seen to start. Waiting for the end alone would pass at once on the
        // finished first run, and the old rows would be compared.
        QTRY_VERIFY(screen->state()->running);
        QTRY_VERIFY(!screen->state()->running);
        QCOMPARE(shownRows(*screen).at(1), QStringLiteral("Kestrivio service | The server answered with error 503 | Problem"));
        // The stored results were cleared before the second run, so a value here can only come
        // from it.
        QVERIFY(lastConnectionCheckResults());
        world.key(Qt::Key_Escape);
        QTRY_COMPARE(focusedKey(), QStringLiteral("base_btn"));
    }

    void withoutDomainAndLine() {
        PagesWorld world;
        // No client, no origins, no line and no catalog: each check is skipped, with a reason that
        // names what it lacks.
        ConnectionCheckScreen* screen = open(world, services(false), false);
        QTRY_VERIFY(!screen->state()->running);
        QCOMPARE(shownRows(*screen), (QStringList{"Internet | No server address | Not checked",
                                                  "Kestrivio service | Not part of this build | Not checked",
                                                  "Playlist sign-in | No playlist signed in | Not checked",
                                                  "Playlist catalog | No playlist signed in | Not checked",
                                                  "Covers and pictures | No playlist signed in | Not checked"}));
    }

    void internetFailingSkipsTheLineChecks() {
        m_core.table.clear();
        PagesWorld world;
        ConnectionCheckScreen* screen = open(world, services());
        QTRY_VERIFY(!screen->state()->running);
        const QStringList rows = shownRows(*screen);
        QCOMPARE(rows.at(0), QStringLiteral("Internet | The name does not resolve | Problem"));
        // Rows 2 to 4 are the playlist, catalog and covers checks. Row 1, the service, is not
        // compared here.
        for (int i = 2; i < 5; ++i) {
            QVERIFY2(rows.at(i).endsWith(QStringLiteral("| Skipped: no internet connection | Not checked")), qPrintable(rows.at(i)));
        }
        // Shows that the checks were really skipped: not one request reached the provider,
        // whatever the rows say.
        QCOMPARE(m_provider->requestCount(0), 0);
    }

    // Leaving while the checks run: nothing breaks, and the run still
    // replaces the last results when it completes.
    void leavingDuringARun() {
        // The delay holds the sign-in back, so the run is still going when Escape is pressed and
        // the last results are still empty after the screen is left.
        m_provider->setServerDelay(0, std::chrono::milliseconds(300));
        PagesWorld world;
        ConnectionCheckScreen* screen = open(world, services());
        QVERIFY(screen && screen->state()->running);
        world.key(Qt::Key_Escape);
        QTRY_COMPARE(focusedKey(), QStringLiteral("base_btn"));
        QVERIFY(!lastConnectionCheckResults());
        // From here the test no longer touches the screen pointer, since the page has been left.
        // The stored results are the one sign that the run went on to its end.
        QTRY_VERIFY_WITH_TIMEOUT(lastConnectionCheckResults().has_value(), 10000);
        QCOMPARE(lastConnectionCheckResults()->size(), 5);
    }

    void screenshots_data() { addShotRows("connection_check"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        setUiLanguage(language);
        // A failing service puts a Problem row with its longer text into the finished picture,
        // beside rows that passed.
        m_service->answer("GET", "/api/v1/config", 503, "{}");
        PagesWorld world(size);
        ConnectionCheckScreen* screen = open(world, services());
        // Taken straight after opening and before any wait for the end, so the picture shows the
        // rows while they are being checked.
        QVERIFY(saveShot(world.root.navigator, "screens_settings-gallery", language, size, "connection_check_running"));
        QTRY_VERIFY(!screen->state()->running);
        settlePages();
        QVERIFY(saveShot(world.root.navigator, "screens_settings-gallery", language, size, "connection_check"));
    }
};

KVIO_WIDGET_TEST_MAIN(TestConnectionCheckScreen)
#include "test_connection_check_screen.moc"
