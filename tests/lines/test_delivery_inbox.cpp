/*
 * Drives a DeliveryInbox against a scripted playlist service and checks both halves of its work:
 * polling, which applies, syncs and acknowledges deliveries, and presenting, which turns the
 * stored events and link requests into toasts and dialogs. A test scripts the service, polls to
 * the end, then reads the inbox, the calls and acks the service recorded, or the screen. The wait
 * function given to the inbox records each duration and returns at once, so retries take no real
 * time. The inbox uses the world's client and sync service, so it is built after the world and
 * dropped before it.
 */
#include "core/ui_texts.h"
#include "lines/delivery_inbox.h"
#include "support/playlist_world.h"
#include "support/test_env.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/toast.h"

#include <QJsonDocument>

using namespace kvio;
using namespace kvio::test;

namespace {
const QByteArray kInbox = "/api/v1/inbox";

// Gives the path in the form the fake service uses as its key, so the same call serves to queue
// replies and to look up requests.
QByteArray applyPath(const char* id) {
    return QByteArray("/api/v1/deliveries/") + id + "/apply";
}
QByteArray ackPath(const char* id) {
    return QByteArray("/api/v1/deliveries/") + id + "/ack";
}

// The id is the playlist's remote id. After a sync it is what findPlaylistByRemoteId finds and
// what the delivery's event carries, while "d1" and the like name only the delivery.
QJsonObject deliveredRecord(const QString& id) {
    return {{"id", id},
            {"credentials", FakePlaylistService::xtreamCredentials("http://sent.test", "amy")},
            {"source", "reseller"},
            {"subscription", QJsonObject{{"linked", false}}}};
}

using Events = QList<DeliveryEvent>;
} // namespace

// QTest data columns and QFETCH need the type as a metatype, and the macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(DeliveryEvent)

class DeliveryInboxTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlaylistWorld> world;
    // Holds raw pointers into world, so it must go first. Being declared after world also gives
    // that order when the members are destroyed.
    std::unique_ptr<DeliveryInbox> inbox;
    // Milliseconds the inbox asked to wait between tries, in order, as noted by the wait function
    // set in init.
    QList<qint64> waits;
    FakePlaylistService& remote() { return world->remote; }

    // Returns only when the whole poll has ended, with its applies, syncs and acks, so a test may
    // check results on the next line.
    void poll() { await(inbox->pollInboxOnce()); }

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() {
        // The focus registry and the toast are not part of the world, so replacing the world does
        // not clear them. What one test left there would reach the focus and toast checks of the
        // next.
        FocusRegistry::instance().resetForTests();
        hideToast();
        world = std::make_unique<PlaylistWorld>();
        waits.clear();
        // The lambda copies this plain pointer, which stays good for as long as world does.
        PlaylistSyncService* sync = world->sync.get();
        inbox = std::make_unique<DeliveryInbox>(
            world->client.get(), [sync](QString id) { return sync->syncAndFindPlaylist(id); },
            [this](Millis wait) -> QCoro::Task<> {
                // Finishing without a sleep lets a poll with four waits of 2 s end at once, while
                // the list still shows what was asked for.
                waits.append(wait.count());
                co_return;
            });
    }
    void cleanup() {
        inbox.reset();
        if (world) {
            // The push runs on the world's sync service, so it is awaited before world.reset()
            // destroys that service.
            await(world->sync->pushActivePlaylistChoice());
        }
        world.reset();
    }

    // Values from 60 to 86400 seconds are taken as they are. One outside the range is not moved to
    // the nearer bound: both 30 and 100000 give 300.
    void pollAfterSetsTheIntervalOnlyWithinItsRange_data() {
        QTest::addColumn<qint64>("pollAfter");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("too soon") << qint64(30) << qint64(300);
        QTest::newRow("lowest") << qint64(60) << qint64(60);
        QTest::newRow("two minutes") << qint64(120) << qint64(120);
        QTest::newRow("a day") << qint64(86400) << qint64(86400);
        QTest::newRow("too late") << qint64(100000) << qint64(300);
    }
    void pollAfterSetsTheIntervalOnlyWithinItsRange() {
        QFETCH(qint64, pollAfter);
        QFETCH(qint64, seconds);
        remote().pollAfter = pollAfter;
        poll();
        QCOMPARE(inbox->basePollInterval(), Millis(seconds * 1000));
        // With no failure counted, the next interval is the base interval itself.
        QCOMPARE(inbox->nextPollInterval(), Millis(seconds * 1000));
    }

    // From a base of 300 s the failures give 600, 1200 and 2400; the fourth would give 4800 and is
    // held at 3600. The counter goes on rising to 7 after the interval has reached its limit.
    void failuresDoubleTheIntervalUpToAnHourAndASuccessResetsIt() {
        QList<qint64> intervals;
        for (int i = 0; i < 7; ++i) {
            // The seventh reply is a 500, which has to count as a failure just as the 503 does.
            remote().queue("GET", kInbox, i == 6 ? 500 : 503, "{}");
        }
        for (int i = 0; i < 7; ++i) {
            poll();
            intervals.append(inbox->nextPollInterval().count() / 1000);
        }
        QCOMPARE(intervals, QList<qint64>({600, 1200, 2400, 3600, 3600, 3600, 3600}));
        QCOMPARE(inbox->consecutiveFailures(), 7);
        // The queued failures are used up, so this poll gets the service's ordinary answer and
        // clears the counter.
        poll();
        QCOMPARE(inbox->consecutiveFailures(), 0);
        QCOMPARE(inbox->nextPollInterval(), DeliveryInbox::kDefaultInterval);
    }

    void aMissingInboxDisablesPollingForGood() {
        remote().queue("GET", kInbox, 404, "{\"error\":\"not_found\"}");
        poll();
        QVERIFY(inbox->isDisabled());
        // A disabled inbox returns without a request, which is why the count below stays at 1.
        poll();
        QCOMPARE(remote().callsTo("GET", kInbox).size(), 1);
    }

    void approvalsFollowTheLastPoll() {
        // Only objects with a usable text id are kept: the bare string, the number and the id with
        // a slash are dropped without spoiling r1 and r4. The id becomes a segment of the decision
        // path, where a slash would change the path.
        remote().queue("GET", kInbox, 200,
                       "{\"approvals\":[{\"id\":\"r1\"},\"r2\",{\"id\":3},{\"id\":\"a/b\"},{\"id\":\"r4\"}]}");
        poll();
        QCOMPARE(inbox->approvals(), QList<LinkApprovalRequest>({{"r1"}, {"r4"}}));
        // An answer without an approvals list empties the old one, so the list is replaced at each
        // successful poll and not added to.
        remote().queue("GET", kInbox, 200, "{}");
        poll();
        QVERIFY(inbox->approvals().isEmpty());
    }

    void aDeliveryInProgressIsTriedAgainAfterItsWait_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("tries");
        QTest::addColumn<QList<qint64>>("expectedWaits");
        // Five tries have four waits between them, as nothing is waited for after the last. The
        // service's 2 s become 2000 ms, and a 202 without a delay uses 3000 ms.
        QTest::newRow("retry after 2 s") << QByteArray("{\"state\":\"processing\",\"retry_after\":2}") << 200 << 5
                                         << QList<qint64>({2000, 2000, 2000, 2000});
        QTest::newRow("accepted, no delay given")
            << QByteArray("{}") << 202 << 5 << QList<qint64>({3000, 3000, 3000, 3000});
        // A delay of 30 s is too long to sit out inside a poll, so there is one try and no wait.
        QTest::newRow("retry after 30 s: next poll")
            << QByteArray("{\"state\":\"processing\",\"retry_after\":30}") << 200 << 1 << QList<qint64>();
    }
    void aDeliveryInProgressIsTriedAgainAfterItsWait() {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(int, tries);
        QFETCH(QList<qint64>, expectedWaits);
        remote().deliveries = {{"d1", deliveredRecord("srv-d"), {}, {}}, {"d2", deliveredRecord("srv-e"), {}, {}}};
        // Six replies are one more than the most tries expected, so it is the inbox that stops at
        // five and not the script running out.
        for (int i = 0; i < 6; ++i) {
            remote().queue("POST", applyPath("d1"), status, reply);
        }
        poll();
        QCOMPARE(remote().callsTo("POST", applyPath("d1")).size(), tries);
        QCOMPARE(waits, expectedWaits);
        QVERIFY(!remote().acks.contains("d1"));
        // Left for a later poll; the next delivery still goes on.
        QCOMPARE(remote().acks.value("d2"), QStringLiteral("ok"));
        // Every try needs an Idempotency-Key of its own. A repeated key would fall together in the
        // set and make it smaller than the number of tries.
        QSet<QByteArray> keys;
        for (const auto& request : remote().callsTo("POST", applyPath("d1"))) {
            keys.insert(request.headers.valueOr("Idempotency-Key"));
        }
        QCOMPARE(keys.size(), tries);
    }

    void aReadyDeliveryIsSyncedAcknowledgedAndReported_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("onArrival");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("ack");
        QTest::addColumn<DeliveryEvent>("event");
        // The event asks to switch only here, where the service wants it and the playlist is new.
        // The next row has the same wish but an already_on_device result, and the one after has no
        // wish.
        QTest::newRow("new, asks to switch") << true << "ask_to_switch"
                                             << ""
                                             << "ok" << DeliveryEvent{QStringLiteral("srv-d"), true, std::nullopt};
        QTest::newRow("already here") << true << "ask_to_switch"
                                      << "already_on_device"
                                      << "ok" << DeliveryEvent{QStringLiteral("srv-d"), false, std::nullopt};
        QTest::newRow("new, quietly") << true << ""
                                      << ""
                                      << "ok" << DeliveryEvent{QStringLiteral("srv-d"), false, std::nullopt};
        // The service hands over no record, so the sync cannot find the playlist. The delivery is
        // then acknowledged as failed and its event has an error code in place of an id.
        QTest::newRow("not brought in") << false << "ask_to_switch"
                                        << ""
                                        << "failed"
                                        << DeliveryEvent{std::nullopt, false, QStringLiteral("device_rejected")};
    }
    void aReadyDeliveryIsSyncedAcknowledgedAndReported() {
        QFETCH(bool, stored);
        QFETCH(QString, onArrival);
        QFETCH(QString, result);
        QFETCH(QString, ack);
        QFETCH(DeliveryEvent, event);
        remote().deliveries = {
            {"d1", stored ? std::optional(deliveredRecord("srv-d")) : std::nullopt, onArrival, result}};
        QList<PlaylistSyncResult> published;
        world->sync->setResultPublisher([&](const PlaylistSyncResult& r) { published.append(r); });
        poll();
        QCOMPARE(remote().acks.value("d1"), ack);
        // Unlike the apply keys, which differ from try to try, the ack's key is made from the
        // delivery's id.
        QCOMPARE(remote().callsTo("POST", ackPath("d1")).first().headers.valueOr("Idempotency-Key"),
                 QByteArray("dlv-ack-d1"));
        QCOMPARE(inbox->events(), Events({event}));
        // One delivery leads to one published sync result, even when the playlist did not turn up.
        QCOMPARE(published.size(), 1);
        QCOMPARE(await(world->store->findPlaylistByRemoteId("srv-d")).has_value(), stored);
        // Even a delivery that asks to switch makes no playlist active by itself; that is left to
        // the user.
        QVERIFY(!await(world->store->loadActivePlaylist()));
    }

    void aFailedSyncLeavesTheDeliveryForALaterPoll() {
        remote().deliveries = {{"d1", deliveredRecord("srv-d"), {}, {}}, {"d2", deliveredRecord("srv-e"), {}, {}}};
        // Only the first playlist sync fails. The next poll finds the queue empty and can finish
        // both deliveries.
        remote().queue("GET", "/api/v1/playlists", 503, "{}");
        poll();
        // The single entry proves two things: d1 was applied but not acknowledged, and the poll
        // stopped before it applied d2.
        QCOMPARE(remote().log().filter("deliveries"), QStringList({"POST " + applyPath("d1")}));
        QVERIFY(remote().acks.isEmpty());
        QVERIFY(inbox->events().isEmpty());
        poll();
        QCOMPARE(remote().acks.keys(), QStringList({"d1", "d2"}));
        QCOMPARE(inbox->events().size(), 2);
    }

    void goneDeliveriesAndFailedAcksAreReportedOnlyAsDue() {
        remote().deliveries = {{"d1", deliveredRecord("srv-d"), {}, {}},
                               {"d2", deliveredRecord("srv-e"), {}, {}},
                               {"d3", deliveredRecord("srv-f"), {}, {}}};
        // A gone delivery is reported at once with the service's own error code.
        remote().queue("POST", applyPath("d1"), 200, "{\"state\":\"gone\",\"error_code\":\"activation_used\"}");
        // The ack of d2 fails, so d2 gives no event, yet d3 after it is still handled.
        remote().queue("POST", ackPath("d2"), 500, "{}");
        poll();
        QCOMPARE(inbox->events(), Events({{std::nullopt, false, QStringLiteral("activation_used")},
                                          {QStringLiteral("srv-f"), false, std::nullopt}}));
    }

    void noNetworkDuringAnApplyEndsThePoll() {
        remote().deliveries = {{"d1", deliveredRecord("srv-d"), {}, {}}, {"d2", deliveredRecord("srv-e"), {}, {}}};
        world->service.routePrefix("POST", applyPath("d1"), [](const ReceivedRequest&) {
            return ScriptedReply{{}, true};
        });
        poll();
        QVERIFY(remote().callsTo("POST", applyPath("d2")).isEmpty());
        QVERIFY(inbox->events().isEmpty());
        // The inbox request itself had succeeded, so losing the network later in the poll does not
        // count as a failed poll.
        QCOMPARE(inbox->consecutiveFailures(), 0);
    }

    void linkDecisions_data() {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("decision");
        QTest::newRow("allow") << true << "allow";
        QTest::newRow("deny") << false << "deny";
    }
    void linkDecisions() {
        QFETCH(bool, allow);
        QFETCH(QString, decision);
        remote().approvals = {"r1", "r2"};
        // The inbox learns of the requests from a poll, so this comes before any decision.
        poll();
        QVERIFY(await(inbox->decideLinkRequest({"r1"}, allow)));
        QCOMPARE(remote().decisions.value("r1"), decision);
        const auto request = world->service.callsTo("POST", "/api/v1/reseller-link-requests/r1/decision").first();
        QCOMPARE(request.headers.valueOr("Idempotency-Key"), QByteArray("link-decision-r1"));
        // The answered request leaves the list without another poll, and r2 stays.
        QCOMPARE(inbox->approvals(), QList<LinkApprovalRequest>({{"r2"}}));
        // One the service no longer has goes from the list, unconfirmed.
        remote().approvals.clear();
        QVERIFY(!await(inbox->decideLinkRequest({"r2"}, allow)));
        QVERIFY(inbox->approvals().isEmpty());
    }

    void aLinkRequestIsAnsweredOnTheDialog_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("decision");
        // Return alone denies, as the focus starts on the refusing button. Allowing takes a
        // deliberate move to the right, and Escape also sends a denial.
        QTest::newRow("deny holds the focus") << QList<int>({Qt::Key_Return}) << "deny";
        QTest::newRow("allow") << QList<int>({Qt::Key_Right, Qt::Key_Return}) << "allow";
        QTest::newRow("closed") << QList<int>({Qt::Key_Escape}) << "deny";
    }
    void aLinkRequestIsAnsweredOnTheDialog() {
        QFETCH(QList<int>, keys);
        QFETCH(QString, decision);
        RootWindow window;
        remote().approvals = {"r1"};
        poll();
        // The task ends only once the dialog is answered, so it is started and not awaited;
        // awaiting it here would leave nobody to press the keys.
        auto shown = startTask(presentInboxEvents(inbox.get(), window.screen));
        pump();
        QCOMPARE(currentModalId(), std::optional<QString>("link_r1"));
        QCOMPARE(focusedKey(), QStringLiteral("link_r1_cancel"));
        QVERIFY(isPresentingInboxEvents());
        for (int key : keys) {
            click(Qt::Key(key));
            // The focus move has to be finished before Return is pressed, or the wrong button
            // would take it.
            pump();
        }
        QTRY_VERIFY(shown->done);
        QCOMPARE(remote().decisions.value("r1"), decision);
        QVERIFY(inbox->approvals().isEmpty());
        QVERIFY(!isPresentingInboxEvents());
    }

    void finishedDeliveriesShowAsToasts_data() {
        QTest::addColumn<DeliveryEvent>("event");
        QTest::addColumn<QString>("textKey");
        QTest::addColumn<int>("tone");
        QTest::newRow("added") << DeliveryEvent{QStringLiteral("srv-d"), false, std::nullopt} << "dlv.added"
                               << int(KvToastTone::success);
        QTest::newRow("rejected") << DeliveryEvent{std::nullopt, false, QStringLiteral("device_rejected")}
                                  << "dlv.err_generic" << int(KvToastTone::error);
        QTest::newRow("expired") << DeliveryEvent{std::nullopt, false, QStringLiteral("line_expired")}
                                 << "dlv.err_expired" << int(KvToastTone::error);
        QTest::newRow("unknown code") << DeliveryEvent{std::nullopt, false, QStringLiteral("boom")} << "dlv.err_generic"
                                      << int(KvToastTone::error);
    }
    void finishedDeliveriesShowAsToasts() {
        QFETCH(DeliveryEvent, event);
        QFETCH(QString, textKey);
        QFETCH(int, tone);
        RootWindow window;
        const bool added = !event.errorCode;
        remote().deliveries = {{"d1", added ? std::optional(deliveredRecord("srv-d")) : std::nullopt, {}, {}}};
        // The code device_rejected comes about on the device when the sync finds no playlist, so
        // leaving out the record is enough. The other codes have to come from a gone reply of the
        // service.
        if (event.errorCode && *event.errorCode != QLatin1String("device_rejected")) {
            remote().queue("POST", applyPath("d1"), 200,
                           "{\"state\":\"gone\",\"error_code\":\"" + event.errorCode->toUtf8() + "\"}");
        }
        poll();
        QCOMPARE(inbox->events(), Events({event}));
        await(presentInboxEvents(inbox.get(), window.screen));
        QVERIFY(currentToast());
        QCOMPARE(currentToast()->request().text, translate(textKey));
        QCOMPARE(int(currentToast()->request().tone), tone);
        // Events are taken off the list once shown, so presenting again would not repeat the
        // toast.
        QVERIFY(inbox->events().isEmpty());
        QCOMPARE(window.dialogCount(), 0);
    }

    void aDeliveryAskingToSwitchOffersThePlaylistsScreen_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("opened");
        // Here too the focus starts on the cautious choice, so Return alone opens nothing.
        QTest::newRow("later") << QList<int>({Qt::Key_Return}) << 0;
        QTest::newRow("open") << QList<int>({Qt::Key_Right, Qt::Key_Return}) << 1;
    }
    void aDeliveryAskingToSwitchOffersThePlaylistsScreen() {
        QFETCH(QList<int>, keys);
        QFETCH(int, opened);
        RootWindow window;
        int openings = 0;
        inbox->setPlaylistsScreenOpener([&](QWidget*) -> QCoro::Task<> {
            ++openings;
            co_return;
        });
        remote().deliveries = {{"d1", deliveredRecord("srv-d"), "ask_to_switch", {}}};
        poll();
        auto shown = startTask(presentInboxEvents(inbox.get(), window.screen));
        pump();
        QCOMPARE(currentModalId(), std::optional<QString>("dlv_switch_srv-d"));
        for (int key : keys) {
            click(Qt::Key(key));
            pump();
        }
        QTRY_VERIFY(shown->done);
        QCOMPARE(openings, opened);
        // The dialog takes the place of the "added" toast; the user is not told twice.
        QCOMPARE(currentToast(), nullptr);
    }

    void onlyTheCurrentRoutePresentsAndAHandlerMayTakeEvents() {
        RootWindow window;
        remote().deliveries = {{"d1", deliveredRecord("srv-d"), {}, {}}};
        poll();
        auto* cover = new QWidget();
        window.navigator.pushRoute(cover, QStringLiteral("/cover"));
        pump();
        // The cover is now the current route, so the call for the screen beneath it returns
        // without showing or removing the event.
        await(presentInboxEvents(inbox.get(), window.screen));
        QCOMPARE(inbox->events().size(), 1);
        QCOMPARE(currentToast(), nullptr);

        Events handled;
        // A handler that answers true has taken the event: it leaves the inbox and no toast is
        // shown.
        await(presentInboxEvents(inbox.get(), cover, [&](DeliveryEvent event) -> QCoro::Task<bool> {
            handled.append(event);
            co_return true;
        }));
        QCOMPARE(handled, Events({{QStringLiteral("srv-d"), false, std::nullopt}}));
        QVERIFY(inbox->events().isEmpty());
        QCOMPARE(currentToast(), nullptr);
    }
};

KVIO_WIDGET_TEST_MAIN(DeliveryInboxTest)
#include "test_delivery_inbox.moc"
