/*
 * Drives the recovery preparation and first-run states directly, without showing a window, and
 * checks their step, message, requested focus and stored marks. init() builds a new device world
 * and picture platform for each test or data row. A test of a state calls w->start() first, with
 * the platform if it needs one, then creates the state on w->backend() and runs its coroutines to
 * the end with await(). firstRun() turns the state's hooks into the closes counter and the focused
 * list, so a test can read there what the state asked its screen to do.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "identity/device_identity_manager.h"
#include "identity/recovery_status.h"
#include "signin/first_run_screen.h"
#include "signin/recovery_preparation_screen.h"
#include "support/device_screens_world.h"
#include "support/fake_provider.h"
#include "support/fake_service.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;
using Step = FirstRunState::Step;

namespace {

// A platform that keeps a recovery picture: its status and the search's answer are set by the test.
class PicturePlatform final : public RecoveryPlatform {
public:
    // The overrides read these fields when they are called, so a test can fill them in at any time
    // before the call that needs them.
    PictureVaultStatus status;
    PictureFindResult found;
    QString saved = QStringLiteral("ok");
    bool offersDeviceRestore() const override { return true; }
    QCoro::Task<PictureVaultStatus> pictureStatus() override { co_return status; }
    QCoro::Task<bool> askPictureAccess(bool) override { co_return false; }
    QCoro::Task<PictureFindResult> searchPicture() override { co_return found; }
    QCoro::Task<QString> savePicture() override { co_return saved; }
};

} // namespace

class RecoveryScreensTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceScreensWorld> w;
    // Shared with the world through w->start(), so a test can still change the answers through
    // this pointer.
    std::shared_ptr<PicturePlatform> platform;
    QStringList focused;
    int closes = 0;

    // The hooks capture this, and closes and focused go on counting over several states made in
    // one test.
    std::unique_ptr<FirstRunState> firstRun(FirstLaunchMode mode) {
        FirstRunState::Hooks hooks;
        hooks.close = [this] { ++closes; };
        hooks.focusLater = [this](const QString& key) { focused << key; };
        // The lambda captures nothing, so its coroutine does not depend on the lambda object
        // staying alive.
        hooks.openRestore = [](bool) -> QCoro::Task<bool> { co_return false; };
        return std::make_unique<FirstRunState>(w->backend(), mode, std::move(hooks));
    }

private slots:
    void initTestCase() { installInputModeTracker(); }
    // QTest calls this before each test function and again before each data row, so no count,
    // focus key or platform answer carries over.
    void init() {
        resetForDeviceScreens();
        w = std::make_unique<DeviceScreensWorld>();
        platform = std::make_shared<PicturePlatform>();
        focused.clear();
        closes = 0;
    }
    void cleanup() { w.reset(); }

    void readinessText() {
        IdentitySnapshot snapshot;
        snapshot.savedInVault = true;
        QCOMPARE(describeRecoveryReadiness(snapshot), translate(u"idiag.state_automatic_windows"));
        snapshot.savedInVault = false;
        // The save time travels as text holding milliseconds since the epoch.
        snapshot.pictureSavedAt = QString::number(QDateTime(QDate(2026, 2, 3), QTime(10, 0)).toMSecsSinceEpoch());
        snapshot.pictureFailure = QStringLiteral("denied");
        // Two cases share the checks: a picture saved earlier with a later failure noted, and a
        // snapshot with nothing set. Neither may let the no-date marker through to the user.
        for (const auto& shown : {describeRecoveryReadiness(snapshot), describeRecoveryReadiness(IdentitySnapshot{})}) {
            QVERIFY(!shown.contains(QStringLiteral("@no-date@")));
            // Ten characters are enough to recognise the text, and what follows them may differ
            // between the two cases.
            QVERIFY(shown.startsWith(translate(u"idiag.state_not_saved_yet").left(10)));
        }
    }

    void allowingRecoverySendsOnceAndShowsLocalTime() {
        w->start();
        RecoveryPrepState state(w->backend());
        auto first = state.allowRecoveryNow();
        // Started while the first call is still under way. It has to finish as well, but without a
        // second POST, which the count below proves.
        auto second = state.allowRecoveryNow();
        QVERIFY(state.allowing());
        // The second task is awaited first, so it must be able to end on its own and not depend on
        // the order in which callers wait.
        await(std::move(second));
        await(std::move(first));
        QCOMPARE(w->world->registry.callsTo("POST", "/api/v1/devices/me/recovery-consent").size(), 1);
        QVERIFY(!state.allowing());
        // The expected value is converted from UTC here too, so the test holds in any time zone:
        // at UTC+2 the message would show 20:45.
        const QDateTime local = QDateTime::fromString(QStringLiteral("2026-03-14T18:45:00Z"), Qt::ISODate).toLocalTime();
        QCOMPARE(state.allowedUntil(), std::optional(local));
        QCOMPARE(state.allowMessage(), std::optional(translate(u"prep.allowed", {{QStringLiteral("time"),
                                                                                  local.toString(QStringLiteral("HH:mm"))}})));
        // Without a readable time: ten minutes from now.
        w->world->registry.consentUntil.reset();
        // The same state is used again, so the new time has to replace the one from the first
        // consent.
        await(state.allowRecoveryNow());
        QCOMPARE(state.allowedUntil(), std::optional((*w->clock)->now().addSecs(600).toLocalTime()));
    }

    void aFailedConsentClearsBusy_data() {
        QTest::addColumn<bool>("offline");
        QTest::newRow("refused") << false;
        QTest::newRow("no connection") << true;
    }
    void aFailedConsentClearsBusy() {
        QFETCH(bool, offline);
        w->start();
        // Offline, the request goes to an origin that does not answer; otherwise the registry has
        // a 403 ready. Both must be in place before the call, and both must end in the same
        // message.
        if (offline) {
            w->session->apiClient()->setApiDomains({FakeService::deadOrigin()});
        } else {
            w->world->registry.queue("POST", "/api/v1/devices/me/recovery-consent", 403, R"({"error":"forbidden"})");
        }
        RecoveryPrepState state(w->backend());
        await(state.allowRecoveryNow());
        QVERIFY(!state.allowing());
        // After a failure there is no end time at all, so the ten-minute fallback applies to a
        // granted consent and not to a refused one.
        QVERIFY(!state.allowedUntil());
        QCOMPARE(state.allowMessage(), std::optional(translate(u"prep.allow_failed")));
    }

    void eachPictureResultGivesItsStep_data() {
        QTest::addColumn<int>("find");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("message");
        // A null key gives an empty message, which the test takes as "do not compare". The enums
        // are stored as int and cast back there. The time placeholder is filled with a dash, which
        // is the text expected when the result carries no time.
        const auto row = [](const char* name, PictureFind find, Step step, const char* focus, const char* key) {
            QTest::newRow(name) << int(find) << int(step) << QString::fromLatin1(focus)
                                << (key ? translate(QString::fromLatin1(key), {{QStringLiteral("time"), QStringLiteral("-")}})
                                        : QString());
        };
        row("recovered", PictureFind::recovered, Step::recovered, "btn_first_continue", nullptr);
        row("waiting", PictureFind::waiting, Step::waiting, "btn_first_continue", "first.waiting");
        row("nothing found", PictureFind::nothingFound, Step::failed, "btn_first_phone", "first.none");
        row("access denied", PictureFind::accessDenied, Step::failed, "btn_first_retry", "first.denied");
        row("removed", PictureFind::removed, Step::failed, "btn_first_new", "restore.picture_removed");
        row("unavailable", PictureFind::unavailable, Step::failed, "btn_first_phone", "first.unsupported");
        row("failed", PictureFind::failed, Step::failed, "btn_first_retry", "first.failed");
        row("picking cancelled", PictureFind::pickingCancelled, Step::failed, "btn_first_retry", "first.pick_cancelled");
        row("wrong picture", PictureFind::wrongPicture, Step::failed, "btn_first_retry", "first.pick_wrong");
    }
    void eachPictureResultGivesItsStep() {
        QFETCH(int, find);
        QFETCH(int, step);
        QFETCH(QString, focus);
        QFETCH(QString, message);
        // A device that can read its pictures directly: no other route to offer.
        platform->status = PictureVaultStatus{.supported = true, .canRead = true, .canWrite = true};
        // The result carries no second value, which is why the waiting row expects a dash for its
        // time.
        platform->found = PictureFindResult{PictureFind(find), std::nullopt};
        w->start(true, platform);
        auto state = firstRun(FirstLaunchMode::fresh);
        // Opening searches by itself on such a device.
        await(state->open());
        QCOMPARE(int(state->step()), step);
        // value() gives an empty string when nothing asked for focus, so that case fails as a
        // plain mismatch, where last() on an empty list would assert.
        QCOMPARE(focused.value(focused.size() - 1), focus);
        if (!message.isEmpty()) {
            QCOMPARE(state->message(), std::optional(message));
        }
        QVERIFY(!state->busy());
    }

    // Started without a picture platform, open() does not search by itself and stays at the
    // question. The search then has to be asked for, and it fails with a message that leads to the
    // phone route.
    void withoutPicturesTheRestoreButtonSaysUnsupported() {
        w->start();
        auto state = firstRun(FirstLaunchMode::fresh);
        await(state->open());
        QCOMPARE(state->step(), Step::ask);
        await(state->findPicture());
        QCOMPARE(state->step(), Step::failed);
        QCOMPARE(state->message(), std::optional(translate(u"first.unsupported")));
        QCOMPARE(focused.last(), QStringLiteral("btn_first_phone"));
    }

    void backInProtectWritesTheAskedMark() {
        w->start(true, platform);
        auto state = firstRun(FirstLaunchMode::protect);
        QCOMPARE(state->step(), Step::protect);
        QVERIFY(state->back());
        // Closing is waited for, as it need not have happened when back() returns. The mark is
        // read after the close, so it must be written by then.
        QVERIFY(w->waitFor([this] { return closes == 1; }));
        QCOMPARE(w->storage->values.value(reclaim_keys::kPictureWriteAsked), QStringLiteral("1"));
        // Elsewhere back closes without writing anything.
        w->storage->values.remove(reclaim_keys::kPictureWriteAsked);
        auto ask = firstRun(FirstLaunchMode::fresh);
        QVERIFY(ask->back());
        // The count goes on from the first state, so 2 means one more close. Here it is checked at
        // once, since nothing is written first.
        QCOMPARE(closes, 2);
        // Lets queued work run before looking for the marks, otherwise a late write would go
        // unnoticed.
        pump();
        QVERIFY(!w->storage->values.contains(reclaim_keys::kPictureWriteAsked));
        QVERIFY(!w->storage->values.contains(reclaim_keys::kFirstLaunchChoice));
    }

    void allowingProtectionReportsTheSave() {
        platform->status = PictureVaultStatus{.supported = true, .canRead = true, .canWrite = true};
        w->start(true, platform);
        auto state = firstRun(FirstLaunchMode::protect);
        // The platform can write and savePicture() answers "ok", its default here, so the state
        // goes from the protect step to the done step.
        await(state->allowProtection());
        QCOMPARE(state->step(), Step::protectDone);
        QCOMPARE(state->message(), std::optional(translate(u"prep.picture_saved")));
        QCOMPARE(focused.last(), QStringLiteral("btn_first_done"));
    }
};

// The Q_OBJECT class is defined in this source file, so its moc output has to be included after
// it.
QTEST_MAIN(RecoveryScreensTest)
#include "test_recovery_screens.moc"
