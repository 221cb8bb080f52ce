/*
 * Runs the phone pairing screen inside a whole device world with fake services and drives it with
 * key presses. openScreen() pushes the screen as a route and keeps what the route closes with; the
 * tests then script the service's answers, move the time with settle() and check the screen's
 * phase, the focused button, the shown text and the route result. Polls, expiry and delayed
 * answers depend on that time, so the order of queueing an answer and settling decides what the
 * screen sees.
 */
#include "core/settings_store.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/playlist_store.h"
#include "signin/phone_pairing_screen.h"
#include "support/device_screens_world.h"
#include "support/fake_provider.h"
#include "support/fake_playlist_service.h"
#include "support/fake_service.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace kvio;
using namespace kvio::test;
using Phase = PhonePairingState::Phase;

namespace {

// The text zbarimg reads from the QR code in a picture, or "" when it finds none.
QString decodeQr(const QString& path) {
    // --raw leaves out the code type that zbarimg otherwise prints before the text, and trimmed()
    // removes the line end. waitForFinished() also returns false when the program cannot start, so
    // that case gives "" as well.
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000)) {
        return {};
    }
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// A pairing session's answer, for an answer the test holds back.
QByteArray lateTicket() {
    // The expiry in 2099 keeps the ticket valid for any test run, and the id of its own,
    // pair-late, lets a test recognise this session among the cancelled ones.
    // creationFailures_data() reuses the body with a field removed.
    QJsonObject body{{"pairing_id", "pair-late"},
                     {"qr_url", kTestPairingOrigin + QStringLiteral("/pair/") + QString(24, QLatin1Char('l'))},
                     {"short_code", "L1"},
                     {"expires_at", "2099-01-01T00:00:00Z"}};
    return compactJson(body);
}

// A label that is missing and one that is hidden both count as no text, so an empty result means
// the user sees no outcome.
QString outcomeText(QWidget* root) {
    auto* label = root->findChild<QLabel*>(QStringLiteral("pair_outcome"));
    return label && label->isVisible() ? label->text() : QString();
}

} // namespace

class PhonePairingScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;
    // What the screen's route closed with, once it closed.
    std::shared_ptr<std::optional<QVariant>> closedWith;

    // Returns null when the window does not show or when the ticket does not come, so callers
    // check the result before using it. Tests that expect another phase than waiting pass false
    // for waitForTicket, as the wait would otherwise fail.
    PhonePairingScreen* openScreen(PairingMode mode, QSize size = QSize(1920, 1080), bool waitForTicket = true) {
        if (!w->show(size)) {
            return nullptr;
        }
        RouteView* route = w->navigator->pushRoute(new PhonePairingScreen(w->backend(), mode));
        closedWith = std::make_shared<std::optional<QVariant>>();
        // The route and the result holder are passed as arguments and not captured: a coroutine
        // keeps copies of its arguments, while the lambda with its captures is gone after this
        // statement. Sharing the holder keeps it valid even after closedWith is reset.
        startDetached([](RouteView* r, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<> {
            *out = co_await r->result();
        }(route, closedWith));
        pump();
        auto* screen = w->topAs<PhonePairingScreen>();
        if (screen && waitForTicket &&
            !w->waitFor([screen] { return screen->state()->phase() == Phase::waiting; })) {
            return nullptr;
        }
        return screen;
    }
    // The next poll, at the ticket's interval.
    void nextPoll() { w->settle(Millis(3000)); }
    // The outer optional stays empty while the route is open, so a route that closes with an empty
    // QVariant still counts as closed.
    bool closed() const { return closedWith && closedWith->has_value(); }
    // Gives nullopt while the route is open. An invalid QVariant reads as false, so false covers
    // both a plain close and an explicit false.
    std::optional<bool> routeResult() const {
        return closed() ? std::optional((*closedWith)->toBool()) : std::nullopt;
    }

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
        closedWith.reset();
    }
    void cleanup() { w.reset(); }

    // Reads the code back from the widget as drawn, so size, contrast and margin have to be good
    // enough for a scanner, not just the text handed to it. It is skipped where zbarimg is
    // missing.
    void theQrCodeReadsAsTheTicketsAddress() {
        if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
            QSKIP("zbarimg is not installed");
        }
        w->start();
        PhonePairingScreen* screen = openScreen(PairingMode::addPlaylist);
        QVERIFY(screen);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pair_cancel"));
        auto* qr = screen->findChild<QWidget*>(QStringLiteral("pair_qr"));
        QVERIFY(qr);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("qr.png"));
        QVERIFY(qr->grab().save(path));
        QCOMPARE(decodeQr(path), screen->state()->ticket()->qrUrl);
        auto* code = screen->findChild<QLabel*>(QStringLiteral("pair_code"));
        QVERIFY(code && code->text() == screen->state()->ticket()->shortCode);
        // The countdown reads m:ss and moves with the clock.
        auto* expires = screen->findChild<QLabel*>(QStringLiteral("pair_expires"));
        // A fresh ticket shows 10:00 or, once some time has passed, 9:59 and below.
        QVERIFY(expires && expires->text().contains(QRegularExpression(QStringLiteral("\\b(9|10):\\d\\d\\b"))));
        const QString before = expires->text();
        w->settle(Millis(1000));
        // The label is looked up again, so the check also holds if the screen has replaced it
        // since.
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("pair_expires"))->text() != before);
    }

    void aDeliveredPlaylistIsUsed_data() {
        QTest::addColumn<bool>("xtream");
        QTest::newRow("xtream goes home") << true;
        QTest::newRow("m3u closes with true") << false;
    }
    // The first poll finds the session still open. The record is then added before the session is
    // completed, so that it is there when the screen comes to fetch srv-sent. An xtream record
    // becomes the active playlist and leads to the home screen as the only route; an m3u one only
    // closes the screen with true, and no home is built.
    void aDeliveredPlaylistIsUsed() {
        QFETCH(bool, xtream);
        w->start();
        PhonePairingScreen* screen = openScreen(PairingMode::addPlaylist);
        QVERIFY(screen);
        nextPoll();
        QCOMPARE(screen->state()->phase(), Phase::waiting);
        w->world->playlists.addRecord(
            QStringLiteral("srv-sent"),
            xtream ? FakePlaylistService::xtreamCredentials(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("sent"))
                   : QJsonObject{{"url", "http://127.0.0.1:9/list.m3u"}},
            QStringLiteral("Sent"));
        w->routes->completeSession(screen->state()->ticket()->pairingId, QStringLiteral("srv-sent"));
        nextPoll();
        QVERIFY(w->waitFor([screen] { return screen->state()->phase() == Phase::received; }));
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pair_done"));
        click(Qt::Key_Return);
        if (xtream) {
            QVERIFY(w->waitFor([this] { return w->homeBuilds == 1; }));
            QCOMPARE(w->navigator->routes().size(), 1);
            const auto active = await(w->session->playlistStore()->loadActivePlaylist());
            QVERIFY(active && active->remoteId == QStringLiteral("srv-sent"));
        } else {
            QVERIFY(w->waitFor([this] { return closed(); }));
            QCOMPARE(routeResult(), std::optional(true));
            QCOMPARE(w->homeBuilds, 0);
        }
    }

    // Here a completed session carries no playlist id, because the identity itself has changed.
    // The screen may show received only after it has loaded the profile again, so the new MAC must
    // already be in the session's identity when that phase is seen.
    void recoverFetchesTheProfileBeforeReceived() {
        w->start();
        PhonePairingScreen* screen = openScreen(PairingMode::recover);
        QVERIFY(screen);
        QCOMPARE(w->routes->bodiesTo(FakeSignInRoutes::kCreate).last().value("purpose").toString(),
                 QStringLiteral("recover"));
        // The phone moves another identity onto this device: the service now answers a new MAC.
        const QString device = w->session->apiClient()->credentials()->deviceId;
        w->world->registry.devices[device].mac = QStringLiteral("02:00:00:00:00:7E");
        // Both counts are taken just before completion, so requests made earlier do not matter.
        // The profile must be fetched exactly once more, the playlists at least once more.
        const int profiles = int(w->world->registry.callsTo("GET", "/api/v1/me").size());
        const int syncs = int(w->world->playlists.callsTo("GET", "/api/v1/playlists").size());
        w->routes->completeSession(screen->state()->ticket()->pairingId, std::nullopt);
        nextPoll();
        QVERIFY(w->waitFor([screen] { return screen->state()->phase() == Phase::received; }));
        QCOMPARE(w->world->registry.callsTo("GET", "/api/v1/me").size(), profiles + 1);
        QVERIFY(w->world->playlists.callsTo("GET", "/api/v1/playlists").size() > syncs);
        QCOMPARE(w->session->identity()->virtualMac, std::optional(QStringLiteral("02:00:00:00:00:7E")));
        QVERIFY(outcomeText(w->window.get()).isEmpty());
        // Without a delivered playlist, Continue closes with true.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pair_done"));
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([this] { return closed(); }));
        QCOMPARE(routeResult(), std::optional(true));
    }

    // Counted from the first settle, 4 seconds are left. The next poll goes out within 3 seconds
    // and is answered 5 seconds later, so the answer comes after the end. At second 5 the phase is
    // expired, and by second 9 the late answer has arrived and must change nothing.
    void anExpiryDuringAPollDropsItsAnswer() {
        w->start();
        PhonePairingScreen* screen = openScreen(PairingMode::addPlaylist);
        QVERIFY(screen);
        const QString id = screen->state()->ticket()->pairingId;
        const Millis left = screen->state()->timeLeft();
        // Until shortly before the end the phone has not finished.
        w->settle(left - Millis(4000));
        QCOMPARE(screen->state()->phase(), Phase::waiting);
        const int polls = int(w->routes->callsTo(FakeSignInRoutes::kPoll).size());
        // The next poll's answer, completed, comes only after the ticket ran out.
        w->routes->completeSession(id, std::nullopt);
        w->routes->queue(FakeSignInRoutes::kPoll, 200, R"({"status":"completed"})", {}, Millis(5000));
        w->settle(Millis(3000));
        QVERIFY(w->waitFor([&] { return w->routes->callsTo(FakeSignInRoutes::kPoll).size() == polls + 1; }));
        w->settle(Millis(2000));
        QCOMPARE(screen->state()->phase(), Phase::expired);
        w->settle(Millis(4000));
        flushEvents();
        pump();
        QCOMPARE(screen->state()->phase(), Phase::expired);
        // Still the one poll from before the end: an expired session asks no more.
        QCOMPARE(w->routes->callsTo(FakeSignInRoutes::kPoll).size(), polls + 1);
        QCOMPARE(outcomeText(w->window.get()), translate(u"pair.expired"));
        // Retry makes a new session; an expired one is not cancelled.
        QVERIFY(focusByKey(QStringLiteral("btn_pair_retry")));
        pump();
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([screen] { return screen->state()->phase() == Phase::waiting; }));
        QVERIFY(screen->state()->ticket()->pairingId != id);
        QCOMPARE(w->routes->callsTo(FakeSignInRoutes::kCancel).size(), 0);
    }

    // The create answers after 500 ms, and Escape closes the screen before that. The service then
    // holds a session nobody will use, so its cancel has to follow once the id is known, even
    // though the screen is gone.
    void closingWhileCreatingCancelsTheSession() {
        w->start();
        w->routes->queue(FakeSignInRoutes::kCreate, 201,
                         lateTicket(),
                         {}, Millis(500));
        PhonePairingScreen* screen = openScreen(PairingMode::addPlaylist, QSize(1920, 1080), false);
        QVERIFY(screen);
        QCOMPARE(screen->state()->phase(), Phase::starting);
        // While the create is running, the focused button is btn_pair_back; with a ticket on show
        // it is btn_pair_cancel.
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pair_back"));
        click(Qt::Key_Escape);
        QVERIFY(w->waitFor([this] { return closed(); }));
        QCOMPARE(routeResult(), std::optional(false));
        // The session arrives after the screen closed.
        w->settle(Millis(600));
        QVERIFY(w->waitFor([this] { return w->routes->idsOf(FakeSignInRoutes::kCancel) == QStringList{"pair-late"}; }));
    }

    // A refusal shows the service's code inside the message. A 201 without expires_at has no code
    // to show and gets the general text. Qt Test runs this function before init() of each row, so
    // the expected texts are translated ahead of that reset.
    void creationFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << 403 << QByteArray(R"({"error":"pairing_disabled"})")
                                 << translate(u"pair.start_failed", {{QStringLiteral("code"), QStringLiteral("pairing_disabled")}});
        QJsonObject malformed = QJsonDocument::fromJson(lateTicket()).object();
        malformed.remove("expires_at");
        QTest::newRow("malformed") << 201 << compactJson(malformed) << translate(u"pair.failed");
    }
    void creationFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        w->start();
        w->routes->queue(FakeSignInRoutes::kCreate, status, body);
        PhonePairingScreen* screen = openScreen(PairingMode::addPlaylist, QSize(1920, 1080), false);
        QVERIFY(screen);
        QVERIFY(w->waitFor([screen] { return screen->state()->phase() == Phase::failed; }));
        QCOMPARE(outcomeText(w->window.get()), text);
        QTRY_COMPARE(focusedKey(), QStringLiteral("btn_pair_retry"));
        // Focus starts on retry, so Return alone would begin a new create; one step to the right
        // reaches close.
        click(Qt::Key_Right);
        QCOMPARE(focusedKey(), QStringLiteral("btn_pair_close"));
        click(Qt::Key_Return);
        QVERIFY(w->waitFor([this] { return closed(); }));
        QCOMPARE(routeResult(), std::optional(false));
    }

    void withoutThePairingServiceItFailsAtOnce() {
        // No ticket can come here, so waitForTicket is off. The outcome is the general failure
        // text, the same as for a malformed answer.
        w->start(false);
        PhonePairingScreen* screen = openScreen(PairingMode::addPlaylist, QSize(1920, 1080), false);
        QVERIFY(screen);
        QVERIFY(w->waitFor([screen] { return screen->state()->phase() == Phase::failed; }));
        QCOMPARE(outcomeText(w->window.get()), translate(u"pair.failed"));
    }

    void screenshots_data() { addShotRows("pairing"); }
    void screenshots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        // The language is stored before the world starts, and awaited, so the write is done by the
        // time the screen's texts are made.
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        w->start();
        PhonePairingScreen* screen = openScreen(PairingMode::addPlaylist, size);
        QVERIFY(screen);
        pump();
        // Laid out after the wrapped rows found their height.
        flushEvents();
        pump();
        QVERIFY(saveShot(*w->window, "signin_shots", language, size, "pairing"));
    }
};

QTEST_MAIN(PhonePairingScreenTest)
#include "test_phone_pairing_screen.moc"
