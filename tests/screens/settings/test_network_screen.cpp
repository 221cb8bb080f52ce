// "Network diagnostics" on a real root with real keys: what the rows say
// after a run of the probes against loopback servers, the reset, and a run
// that ends after the page closed.

#include "screens/settings/network_screen.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "net/dns_settings.h"
#include "net/network_core.h"
#include "net/network_messages.h"
#include "support/fake_clock.h"
#include "support/fake_provider.h"
#include "support/screen_shots.h"
#include "support/scripted_http_server.h"
#include "support/scripted_network_worker.h"
#include "support/scripted_resolver.h"
#include "support/test_env.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/modal_queue.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;
using namespace std::chrono_literals;

namespace {

// Rows are compared with these exact values, so a change of the page's colours has to be repeated
// here.
const QColor kGreen{0x59, 0xD1, 0x8C};
const QColor kRed{0xFF, 0x5D, 0x5D};
const QColor kWhite{0xFF, 0xFF, 0xFF};

// The reply of a working line: JSON with an account that is authorised and active. The HTML reply
// in fallbackAndFailures also has status 200 but ends in red, so the status alone does not make a
// line pass.
QByteArray lineAnswer() {
    return httpResponse(200, "{\"user_info\":{\"auth\":1,\"status\":\"Active\"}}");
}

// Everything the page needs, with one loopback server playing both the service and the line. The
// page gets plain pointers into this struct and a callback that captures it, so the world must
// stay in place and outlive the page. The destructor therefore takes things down in a fixed order
// and does not leave it to the members.
struct NetworkWorld {
    ScriptedWorker* worker = nullptr;
    std::unique_ptr<NetworkCore> core;
    ScriptedResolver resolver;
    DnsSettings dns;
    LineSession line{testLineServices()};
    // Paths starting with /healthz get the service's health reply; any other path is answered as
    // the line.
    ScriptedHttpServer server{[](const ReceivedRequest& r) {
        return ScriptedReply{r.target.startsWith("/healthz") ? httpResponse(200, "ok") : lineAnswer()};
    }};
    // Read through a callback when the page asks, not copied when the services are put together.
    // Without a value there is no service to probe.
    std::optional<QString> apiDomain;
    std::unique_ptr<RootWindow> root;
    QPointer<NetworkScreen> screen;

    NetworkWorld() {
        NetworkCoreOptions options;
        // The factory also keeps the pointer to the worker. Tests use it to speak as the worker
        // and to read which operations it was told; it is not deleted here.
        options.makeWorker = [this] { return worker = new ScriptedWorker; };
        core = std::make_unique<NetworkCore>(options);
        await(core->startNetworkCore(ResolverPolicy::builtInDefault()));
        // Starts from no user choice, so the page says "automatic" unless a test picks a mode
        // afterwards.
        await(dns.setUserDnsChoice(std::nullopt));
        // Listening comes first, because the addresses taken from the server below must lead to an
        // open port.
        server.listen();
        line.serverUrl = server.url(QStringLiteral("/"));
        // The line also knows a second server that is not the loopback one, so naming the server
        // of a stream means finding its place in a list.
        line.serverUrls = {QStringLiteral("http://other.test"), line.serverUrl.value()};
        line.username = QStringLiteral("viewer");
        line.password = QStringLiteral("secret");
        apiDomain = server.url(QStringLiteral("/"));
    }
    ~NetworkWorld() {
        // A run still waiting on a lookup ends first, while the line and the
        // settings it reads are still here.
        resolver.release();
        // Gives the released run time to finish. The page is then destroyed before the core, since
        // it holds a plain pointer to it.
        settle();
        root.reset();
        core.reset();
    }
    NetworkPageServices services() {
        NetworkPageServices s;
        s.core = core.get();
        s.resolver = &resolver;
        s.dns = &dns;
        s.apiDomain = [this] { return apiDomain; };
        return s;
    }
    // Without a line of its own a test gets the world's. The page starts its first run by itself,
    // so replies, resolver answers and DNS choice have to be set before this call.
    void open(QSize size = {1920, 1080}, LineSession* withLine = nullptr) {
        root = std::make_unique<RootWindow>();
        root->navigator.resize(size);
        InputModeTracker::instance().setKeyboardNavigation(true);
        screen = new NetworkScreen(withLine ? withLine : &line, services());
        root->navigator.pushRoute(screen, QStringLiteral("/settings/network"));
        settle();
    }
    void settle() {
        // One handled event can post another, so a single pass is not enough. The number of rounds
        // is fixed: this does not wait for slow work, which the tests poll for instead.
        for (int i = 0; i < 5; ++i) {
            pump();
            flushEvents();
        }
    }
    void waitIdle() {
        // Asking for at least one run matters: a page that has not started yet is not running
        // either, and would pass as finished too early.
        QTRY_VERIFY(screen && screen->runCount() >= 1 && !screen->isRunning());
        settle();
    }
    // Feeds a connection in as a message from the worker, so it takes the core's own path to the
    // page. Only the host and the resolver differ between calls; the outcome is "ok" each time.
    void logConnection(const QString& host, const QString& via) {
        ConnectionLogEntry entry;
        entry.at = QDateTime::currentDateTime();
        entry.kind = QStringLiteral("http");
        entry.host = host;
        entry.port = 80;
        entry.via = via;
        entry.outcome = QStringLiteral("ok");
        worker->say({{"op", "proxy_event"}, {"e", connectionLogEntryToMap(entry)}});
    }
};

} // namespace

class TestNetworkScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { prepareTestEnvironment(); }
    void init() { focusRegistry().resetForTests(); }

    // The page runs once by itself; both servers answer: green rows, the
    // line's resolver chosen when the service is a plain address.
    void firstRunShowsTheOutcomes() {
        NetworkWorld w;
        w.resolver.viaByHost[QStringLiteral("127.0.0.1")] = QStringLiteral("literal");
        w.line.serverUrl = w.server.url(QStringLiteral("/"), QStringLiteral("localhost"));
        w.resolver.viaByHost[QStringLiteral("localhost")] = QStringLiteral("cloudflare");
        w.open();
        QCOMPARE(focusedKey(), QString::fromLatin1(NetworkScreen::kTestKey));
        w.waitIdle();
        // No key was pressed, so this one run is the page's own.
        QCOMPARE(w.screen->runCount(), 1);
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.api")), translate(u"net.outcome.ok"));
        QCOMPARE(w.screen->rowColor(QStringLiteral("net.api")), kGreen);
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.provider")), translate(u"net.outcome.ok"));
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.effective")), QStringLiteral("Cloudflare (DNS over HTTPS)"));
        // The time is measured for real and differs from run to run, so only the unit is checked.
        QVERIFY(w.screen->rowValue(QStringLiteral("net.duration")).endsWith(QStringLiteral(" ms")));
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.selected")),
                 translate(u"net.mode.automatic") + QStringLiteral(" · ") + translate(u"net.source.built_in"));
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.player")), translate(u"net.player_doh"));
        // No connection has been logged yet, and the row for the last stream does not exist until
        // one is.
        QVERIFY(!w.screen->hasRow(QStringLiteral("net.player_last")));
    }

    // Nothing to probe: "Not checked" twice, each with its reason, the
    // service in red and the line in white; rows 2 and 3 stay "–".
    void nothingToProbe() {
        NetworkWorld w;
        // Takes the service address away before the page opens; the empty line session does the
        // same for the other probe.
        w.apiDomain.reset();
        LineSession empty{testLineServices()};
        w.open({1920, 1080}, &empty);
        w.waitIdle();
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.api")),
                 translate(u"net.outcome.skipped") + QStringLiteral(" · ") + translate(u"net.why.no_api"));
        QCOMPARE(w.screen->rowColor(QStringLiteral("net.api")), kRed);
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.provider")),
                 translate(u"net.outcome.skipped") + QStringLiteral(" · ") + translate(u"net.why.no_playlist"));
        QCOMPARE(w.screen->rowColor(QStringLiteral("net.provider")), kWhite);
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.effective")), QStringLiteral("–"));
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.duration")), QStringLiteral("–"));
        // Skipped means skipped entirely: not even a name lookup was made.
        QVERIFY(w.resolver.asked.isEmpty());
    }

    // The resolver reports "system" reached as a fallback, so the effective row names both. The
    // service answers 503, which has its own outcome text. The line answers 200 with an HTML page
    // in place of the account JSON, and is red as well.
    void fallbackAndFailures() {
        NetworkWorld w;
        w.resolver.via = QStringLiteral("system");
        w.resolver.fallback = true;
        // Replaced before the page opens, because the automatic run would otherwise meet the good
        // replies.
        w.server.setHandler([](const ReceivedRequest& r) {
            return ScriptedReply{r.target.startsWith("/healthz") ? httpResponse(503, "down")
                                                                 : httpResponse(200, "<html></html>")};
        });
        w.open();
        w.waitIdle();
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.effective")),
                 translate(u"net.mode.system") + QStringLiteral(" · ") + translate(u"net.via.fallback"));
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.api")), translate(u"net.outcome.serverUnavailable"));
        QCOMPARE(w.screen->rowColor(QStringLiteral("net.api")), kRed);
        QCOMPARE(w.screen->rowColor(QStringLiteral("net.provider")), kRed);
    }

    // The newest proxy connection names its server among the line's.
    void lastStreamServer() {
        NetworkWorld w;
        w.open();
        w.waitIdle();
        w.logConnection(QStringLiteral("127.0.0.1"), QStringLiteral("google"));
        QTRY_VERIFY(w.screen->hasRow(QStringLiteral("net.player_last")));
        // The expected number comes from the same candidate list as the line gives, so the test
        // does not depend on its order. Numbers shown to the user start at 1: a match at index 1
        // would be server 2. If the host came up twice, the later place would count.
        const QStringList candidates = lineOriginCandidates(w.line);
        int position = -1;
        for (int i = 0; i < candidates.size(); ++i) {
            if (QUrl(candidates.at(i)).host() == u"127.0.0.1") {
                position = i + 1;
            }
        }
        // Stops here if the host is not in the list, before a text with server number -1 is
        // compared.
        QVERIFY(position >= 1);
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.player_last")),
                 translate(u"net.server_n", {{QStringLiteral("n"), QString::number(position)}}) +
                     QStringLiteral(" · ") + QStringLiteral("Google (DNS over HTTPS)"));
        // This host belongs to none of the line's servers, so the row changes to the "other
        // server" text. Only the start is compared, since the resolver's name follows it.
        w.logConnection(QStringLiteral("cdn.elsewhere.test"), QStringLiteral("system"));
        QTRY_VERIFY(w.screen->rowValue(QStringLiteral("net.player_last")).startsWith(translate(u"net.server_other")));
    }

    // OK twice quickly starts one run; the button says "Testing…" meanwhile.
    void aDoublePressRunsOnce() {
        NetworkWorld w;
        w.open();
        w.waitIdle();
        const int served = int(w.server.requests().size());
        // From here on lookups get no answer, so the next run stays open for as long as the test
        // looks at it. The world's destructor releases it.
        w.resolver.silent = true;
        click(Qt::Key_Return);
        click(Qt::Key_Return);
        w.settle();
        QVERIFY(w.screen->isRunning());
        // One run from opening the page and one from the two presses; without the guard this would
        // be 3.
        QCOMPARE(w.screen->runCount(), 2);
        auto* button = qobject_cast<FocusButton*>(focusRegistry().findFocusEntry(NetworkScreen::kTestKey));
        QCOMPARE(button->config().label, translate(u"net.testing"));
        QVERIFY(!button->isActionEnabled());
        // The run is still waiting on its lookup, so the server has seen nothing beyond the first
        // run's requests.
        QCOMPARE(int(w.server.requests().size()), served);
    }

    // The reset asks first, clears the user's choice, tells the worker and
    // empties the outcome rows.
    void resetClearsTheChoice() {
        NetworkWorld w;
        // Chosen before the page opens, so that the selected row starts as Google, set by the
        // user.
        await(w.dns.setUserDnsChoice(DnsMode::google));
        w.open();
        w.waitIdle();
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.selected")),
                 QStringLiteral("Google · ") + translate(u"net.source.user"));
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QString::fromLatin1(NetworkScreen::kResetKey));
        click(Qt::Key_Return);
        w.settle();
        QCOMPARE(currentModalId(), QStringLiteral("net_reset"));
        // Cancel holds the focus in a dangerous question: nothing changes.
        QCOMPARE(focusedKey(), QStringLiteral("net_reset_cancel"));
        click(Qt::Key_Return);
        w.settle();
        QCOMPARE(w.dns.userMode(), DnsMode::google);
        // The mode alone could not show that the worker was left in peace; its list of operations
        // does.
        QVERIFY(!w.worker->ops().contains(QStringLiteral("net_changed")));

        // Closing the question gave the focus back to the reset button, so the same key opens it
        // again. This time focus is moved from cancel to OK first.
        click(Qt::Key_Return);
        w.settle();
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("net_reset_ok"));
        click(Qt::Key_Return);
        // The worker hears of the change some time after the press, so this is polled for.
        QTRY_VERIFY(w.worker->ops().contains(QStringLiteral("net_changed")));
        w.settle();
        QCOMPARE(w.dns.userMode(), std::nullopt);
        // The old report was made under the old choice. It is dropped, and the outcome rows fall
        // back to "–".
        QVERIFY(!w.screen->report());
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.api")), QStringLiteral("–"));
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.provider")), QStringLiteral("–"));
        QCOMPARE(w.screen->rowValue(QStringLiteral("net.selected")),
                 translate(u"net.mode.automatic") + QStringLiteral(" · ") + translate(u"net.source.built_in"));
        QCOMPARE(focusedKey(), QString::fromLatin1(NetworkScreen::kResetKey));
        // The reset does not probe again: the only run is still the one from opening the page.
        QCOMPARE(w.screen->runCount(), 1);
    }

    // Back during a run leaves the page; the late result changes nothing.
    void closingDuringARun() {
        NetworkWorld w;
        // Set before opening, so the page's own first run hangs on its lookup and Escape is sure
        // to arrive while it is running.
        w.resolver.silent = true;
        w.open();
        QTRY_VERIFY(w.screen->isRunning());
        click(Qt::Key_Escape);
        w.settle();
        // The page is really gone here, while its run is still waiting. The late result comes only
        // when the world's destructor releases the resolver and settles, with no page left to
        // receive it.
        QTRY_VERIFY(!w.screen);
        QCOMPARE(w.root->navigator.routes().size(), 1);
    }

    void screenshots_data() { addShotRows("network"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // Stored before the page is made, so that all its texts come out in this language.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        NetworkWorld w;
        w.open(size);
        w.waitIdle();
        // Adds the last-stream row, which is missing without a connection, so the picture shows
        // the page at its fullest.
        w.logConnection(QStringLiteral("127.0.0.1"), QStringLiteral("cloudflare"));
        QTRY_VERIFY(w.screen->hasRow(QStringLiteral("net.player_last")));
        w.settle();
        // Both buttons have the size their labels ask at this window's size,
        // though the page made them before it joined the window.
        for (FocusButton* button : w.screen->findChildren<FocusButton*>()) {
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->config().label));
            QCOMPARE(button->height(), button->sizeHint().height());
        }
        QVERIFY(saveShot(w.root->navigator, "screens_settings", language, size, "network"));
        // Other tests share this setting, so it is put back to null.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), QJsonValue()));
    }
};

QTEST_MAIN(TestNetworkScreen)
#include "test_network_screen.moc"
