/*
 * Drives the live player with key events and clicks, then checks which channel plays, where the
 * focus lies, whether the controls are up and how loud the sound is. A test first makes a line on
 * the loopback origin active, then opens a PlayerWorld on a channel and calls started(). Tests
 * that zap also call answerChannels(), since the position in the list can be checked just after
 * the channels have come. One test presses its key before both calls on purpose. The origin is
 * shared by the whole class, while init() resets the rest before every row.
 */
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_player_overlay.h"
#include "screens/players/player_world.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Turns the key names of the data rows into Qt key codes, with "OK" as Return. A name missing from
// the table gives 0, which is no key, so a new name in a row needs an entry here.
int qtKeyNamed(const QString& name) {
    static const QHash<QString, int> keys{{"Up", Qt::Key_Up},
                                          {"Down", Qt::Key_Down},
                                          {"Left", Qt::Key_Left},
                                          {"Right", Qt::Key_Right},
                                          {"OK", Qt::Key_Return},
                                          {"M", Qt::Key_M},
                                          {"A", Qt::Key_A},
                                          {"Space", Qt::Key_Space},
                                          {"PageUp", Qt::Key_PageUp},
                                          {"PageDown", Qt::Key_PageDown},
                                          {"ChannelUp", Qt::Key_ChannelUp},
                                          {"Last", Qt::Key_MediaLast},
                                          {"Mute", Qt::Key_VolumeMute},
                                          {"Escape", Qt::Key_Escape}};
    return keys.value(name, 0);
}

} // namespace

// Real key events on the player offscreen, over a real engine and session
// playing clips from loopback.
class LivePlayerKeysTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayerOrigin> m_origin;

    // Usable once initTestCase() has filled m_origin; paths such as "/late" are appended to it.
    QString origin() const { return m_origin->base(); }

private slots:
    void initTestCase() {
        startPlayerTests(m_origin);
    }
    // Qt Test calls this before each data row, not just before each test function, so no row
    // starts from what an earlier one left behind.
    void init() { resetLiveWorld(); }

    // Each row starts on a list of four channels, opened on channel
    // `start`, with the controls shown ("shown"), hidden with the focus
    // parked ("parked") or the sidebar open ("sidebar"). A key name with
    // "*" is an auto-repeat.
    void keys_data() {
        // The first three columns are the input, the others what is expected after the last key.
        // The index counts from 0. When "open" is false the player is gone and the remaining
        // expectations are not looked at.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("start");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("controls");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("open");

        // The zap brings the controls up, yet the focus stays on "park", so a further arrow zaps
        // again instead of moving among the buttons.
        QTest::newRow("parked up plays the next, focus stays parked")
            << "parked" << 1 << QStringList{"Up"} << 2 << "park" << true << 1.0 << true;
        QTest::newRow("parked down plays the previous") << "parked" << 1 << QStringList{"Down"} << 0 << "park" << true
                                                        << 1.0 << true;
        // From channel 1 the three presses lead to 0, then round the end to 3, then to 2.
        QTest::newRow("held down zaps on every repeat")
            << "parked" << 1 << QStringList{"Down", "Down*", "Down*"} << 2 << "park" << true << 1.0 << true;
        // Left does not zap: the key is spent on showing the controls and putting the focus on
        // their first button.
        QTest::newRow("parked left shows the controls")
            << "parked" << 1 << QStringList{"Left"} << 1 << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("parked OK shows the controls")
            << "parked" << 1 << QStringList{"OK"} << 1 << "sidebar_toggle" << true << 1.0 << true;
        // The volume stays at 1.0, as the first press is used up by showing the controls. The next
        // row presses M twice and the second press mutes.
        QTest::newRow("hidden M only shows the controls")
            << "parked" << 1 << QStringList{"M"} << 1 << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("a second M mutes") << "parked" << 1 << QStringList{"M", "M"} << 1 << "sidebar_toggle" << true
                                          << 0.0 << true;
        QTest::newRow("hidden space only shows the controls")
            << "parked" << 1 << QStringList{"Space"} << 1 << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("hidden letter only shows the controls")
            << "parked" << 1 << QStringList{"A"} << 1 << "sidebar_toggle" << true << 1.0 << true;
        // Unlike an arrow on the parked focus, the channel key zaps and also moves the focus to
        // the first control.
        QTest::newRow("channel keys act while hidden")
            << "parked" << 1 << QStringList{"ChannelUp"} << 2 << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("page down on the first plays the last")
            << "shown" << 0 << QStringList{"PageDown"} << 3 << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("page up on the last plays the first")
            << "shown" << 3 << QStringList{"PageUp"} << 0 << "sidebar_toggle" << true << 1.0 << true;
        // PageUp goes from 1 to 2 and Last returns to 1. With a second Last, in the next row, it
        // is 2 again, so the key swaps between two channels and does not walk back through a
        // history.
        QTest::newRow("last channel toggles two")
            << "shown" << 1 << QStringList{"PageUp", "Last"} << 1 << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("last channel again") << "shown" << 1 << QStringList{"PageUp", "Last", "Last"} << 2
                                            << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("mute key toggles the sound")
            << "shown" << 1 << QStringList{"Mute"} << 1 << "sidebar_toggle" << true << 0.0 << true;
        // The zap also closes the sidebar: the end of the test requires it closed in every row
        // that leaves the player open.
        QTest::newRow("channel up with the sidebar open")
            << "sidebar" << 1 << QStringList{"PageUp"} << 2 << "sidebar_toggle" << true << 1.0 << true;
        QTest::newRow("escape closes the sidebar first")
            << "sidebar" << 1 << QStringList{"Escape"} << 1 << "sidebar_toggle" << true << 1.0 << true;
        // The first Escape closes the sidebar and its repeat leaves the player, so a held key
        // passes through both steps.
        QTest::newRow("escape held closes the sidebar, then leaves")
            << "sidebar" << 1 << QStringList{"Escape", "Escape*"} << 1 << "" << true << 1.0 << false;
    }
    void keys() {
        QFETCH(QString, setup);
        QFETCH(int, start);
        QFETCH(QStringList, keys);
        QFETCH(int, index);
        QFETCH(QString, focus);
        QFETCH(bool, controls);
        QFETCH(double, volume);
        QFETCH(bool, open);
        // Declared before the world, so the line is still active while the world is torn down.
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        const UiRows channels = clipChannels(origin(), 10, 4);
        LivePlayerScreen& screen = world.open(world.args(channels[start]));
        world.started();
        world.answerChannels(channels);
        // The setups below build on this state: the list stands on the opened channel and the
        // focus is on the sidebar toggle.
        QCOMPARE(screen.state().channelList()->channelIndex(), start);
        QCOMPARE(world.focusName(), QString("sidebar_toggle"));
        if (setup == u"parked") {
            world.hideControls();
            QVERIFY(!screen.state().controls().visible());
            QCOMPARE(world.focusName(), QString("park"));
        } else if (setup == u"sidebar") {
            // OK lands on the focused sidebar toggle, so the sidebar is opened the way a user
            // would open it.
            world.key(Qt::Key_Return);
            QVERIFY(screen.state().controls().panelOpen(LivePanel::sidebar));
            QVERIFY(screen.layers().sidebar);
        }
        // Escape may destroy the screen during the loop and leave the reference dangling. The
        // guarded pointer becomes null then, and is checked before the screen is touched again.
        QPointer<LivePlayerScreen> watched(&screen);
        // Taken by value because the mark is cut off: "Down*" becomes the name "Down" with repeat
        // set.
        for (QString name : keys) {
            const bool repeat = name.endsWith(u'*');
            name.remove(u'*');
            world.key(qtKeyNamed(name), repeat);
        }
        QCOMPARE(!world.closed(), open);
        if (!open) {
            return;
        }
        QVERIFY(watched);
        QCOMPARE(screen.state().channelList()->channelIndex(), index);
        // The list and the playback keep their own idea of the channel; a zap has to move both.
        QCOMPARE(screen.state().streamUrl(), channels[index].value("streamUrl").toString());
        QCOMPARE(world.focusName(), focus);
        QCOMPARE(screen.state().controls().visible(), controls);
        QCOMPARE(screen.state().playback().volume(), volume);
        QVERIFY(!screen.state().controls().panelOpen(LivePanel::sidebar));
    }

    // A broken stream first in the list: the retry button takes the focus;
    // arrows on it zap when the focus had been parked, and otherwise move
    // back to the control focused before the failure.
    void retryButton_data() {
        // The list has three channels with the broken one at 0, so Up goes to 1 and Down wraps
        // round to 2. The rows with the controls shown keep index 0: there the arrow moves the
        // focus and does not zap.
        QTest::addColumn<bool>("parked");
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("focus");
        QTest::newRow("parked: up zaps") << true << "Up" << 1 << "park";
        QTest::newRow("parked: down zaps") << true << "Down" << 2 << "park";
        QTest::newRow("shown: left goes to the last control") << false << "Left" << 0 << "live_ctl_favorite";
        QTest::newRow("shown: up goes to back") << false << "Up" << 0 << "back_button";
    }
    void retryButton() {
        QFETCH(bool, parked);
        QFETCH(QString, arrow);
        QFETCH(int, index);
        QFETCH(QString, focus);
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        // The stream fails after the first focus has come.
        UiRows channels{UiRow{{"id", "9"}, {"stream_id", "9"}, {"title", "Broken"}, {"streamUrl", origin() + "/late"}}};
        // Two working clips follow the broken stream, giving the zaps somewhere to go in both
        // directions.
        channels += clipChannels(origin(), 10, 2);
        LivePlayerScreen& screen = world.open(world.args(channels[0]));
        world.started();
        world.answerChannels(channels);
        QCOMPARE(world.focusName(), QString("sidebar_toggle"));
        if (parked) {
            screen.state().controls().hide();
            QCOMPARE(world.focusName(), QString("park"));
        } else {
            // Two steps along the bar from the sidebar toggle. The favourite button is thus the
            // control focused at the failure, and the one that Left has to find again.
            world.key(Qt::Key_Right);
            world.key(Qt::Key_Right);
            QCOMPARE(world.focusName(), QString("live_ctl_favorite"));
        }
        // The stream fails in real time while the player's timers run on the fake clock, so each
        // poll also moves that clock by 100 ms. The limit of 20 seconds is real time.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Keys keep the controls up while the stream fails.
                if (!parked) {
                    screen.state().controls().restartHideTimer();
                }
                world.advance(Millis(100));
                return screen.state().playback().status().phase == LivePlaybackPhase::failed;
            },
            20000));
        // The retry button takes the focus in both cases; whether it had been parked is remembered
        // apart, and decides what the arrow does next.
        QCOMPARE(world.focusName(), QString("playback_retry"));
        QCOMPARE(screen.state().controls().parkedOnFailure(), parked);
        world.key(qtKeyNamed(arrow));
        QCOMPARE(screen.state().channelList()->channelIndex(), index);
        QCOMPARE(world.focusName(), focus);
    }

    // The first focus waits for the first frame and half a second more (longer
    // on a busy machine): a key pressed before it acts as if it had come, and
    // the first focus coming late leaves the focus where the key moved it.
    void aKeyBeforeTheFirstFocusActsFromTheFirstControl_data() {
        // The focus is left empty in the OK row because it is not compared once the sidebar is
        // open.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("sidebar");
        QTest::newRow("right") << "Right" << "epg_more_button" << false;
        QTest::newRow("left stays on the first") << "Left" << "sidebar_toggle" << false;
        QTest::newRow("up") << "Up" << "back_button" << false;
        QTest::newRow("OK opens the channels") << "OK" << "" << true;
    }
    void aKeyBeforeTheFirstFocusActsFromTheFirstControl() {
        QFETCH(QString, key);
        QFETCH(QString, focus);
        QFETCH(bool, sidebar);
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        const UiRows channels = clipChannels(origin(), 10, 4);
        LivePlayerScreen& screen = world.open(world.args(channels[1]));
        QVERIFY(screen.state().controls().visible());
        // Until the first focus comes the key listener holds the keyboard focus, so it is the one
        // to receive the key below.
        QCOMPARE(world.focusWidget(), screen.layers().keyListener);
        // Pressed before started() and answerChannels(): this order is what the test is about, and
        // the later first focus must not undo the move.
        world.key(qtKeyNamed(key));
        world.started();
        world.answerChannels(channels);
        QCOMPARE(screen.state().controls().panelOpen(LivePanel::sidebar), sidebar);
        if (!sidebar) {
            QCOMPARE(world.focusName(), focus);
        }
        QVERIFY(screen.state().controls().visible());
    }

    // A zap adds the last-channel button to the bar: at full HD the bar is a
    // little too wide then, and only labels at its end give way.
    void aZapKeepsTheLabelsThatFit() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world(QSize(1920, 1080));
        const UiRows channels = clipChannels(origin(), 10, 4);
        LivePlayerScreen& screen = world.open(world.args(channels[1]));
        world.started();
        world.answerChannels(channels);
        LivePlayerOverlay* overlay = screen.layers().overlay;
        // labelsShown() stands for all the labels at once. It has to be true before the zap, or
        // the false after it would prove nothing.
        QVERIFY(overlay->labelsShown());
        QVERIFY(!overlay->control("last_channel_button"));
        world.key(Qt::Key_PageUp);
        QCOMPARE(screen.state().channelList()->channelIndex(), 2);
        QVERIFY(overlay->control("last_channel_button"));
        QVERIFY(!overlay->labelsShown()); // not every label fits any more
        // Labels are given up from the end of the bar, so the first control must keep its own and
        // at least four must remain. The message lists those that did.
        const QStringList labelled = overlay->labelledControls();
        QVERIFY2(labelled.size() >= 4, qPrintable(labelled.join(',')));
        QCOMPARE(labelled.first(), QString("sidebar_toggle"));
        // Every control still lies inside the screen.
        for (const QString& key : overlay->controlKeys()) {
            FocusTile* control = overlay->control(key);
            // A control's position is relative to its parent, so it is mapped to the screen before
            // the two rectangles are compared.
            const QRect box(control->mapTo(&screen, QPoint(0, 0)), control->size());
            QVERIFY2(screen.rect().contains(box), qPrintable(key));
        }
    }

    void aClickOnThePictureTogglesTheControls() {
        ScopedActiveLine active(std::make_shared<FakePlaybackLine>(QStringList{origin()}));
        PlayerWorld world;
        LivePlayerScreen& screen = world.open(world.args(clipChannel(origin(), "7")));
        world.started();
        const QPoint middle(screen.width() / 2, screen.height() / 3);
        // Sent to the park layer itself, which takes the click both when the controls are shown
        // and when they are hidden.
        QTest::mouseClick(screen.layers().park, Qt::LeftButton, {}, middle);
        world.settle();
        QVERIFY(!screen.state().controls().visible());
        QTest::mouseClick(screen.layers().park, Qt::LeftButton, {}, middle);
        world.settle();
        QVERIFY(screen.state().controls().visible());
        // A click on a control runs it instead.
        FocusTile* sidebar = screen.layers().overlay->control("sidebar_toggle");
        // The position is in the button's own coordinates. Had the click reached the picture as
        // well, it would have hidden the controls, which the last check rules out.
        QTest::mouseClick(sidebar, Qt::LeftButton, {}, sidebar->rect().center());
        world.settle();
        QVERIFY(screen.state().controls().panelOpen(LivePanel::sidebar));
        QVERIFY(screen.state().controls().visible());
    }
};

KVIO_WIDGET_TEST_MAIN(LivePlayerKeysTest)
#include "test_live_player_keys.moc"
