// The players' control bar with real keys: its buttons and their
// neighbours, the action row's labels, the step buttons, the seek hints,
// the titles and the disabled state under the options overlay.

#include "core/settings_store.h"
#include "screens/players/controls/player_control_bar.h"
#include "screens/players/controls/seek_bar.h"
#include "screens/players/controls/seek_hint_bar.h"
#include "screens/players/vod/vod_bar_actions.h"
#include "screens/players/seek_units.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_test_helpers.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// Qt Test stores column values by meta type, so OverlayIcon is declared as one before
// stepButtonsFollowTheSetting_data uses it for its icon columns.
Q_DECLARE_METATYPE(kvio::OverlayIcon)

namespace {

PlayerTrack track(PlayerTrackType kind, const QString& id) {
    PlayerTrack t;
    t.kind = kind;
    t.id = id;
    return t;
}

// One window with one bar, and a record of what the bar asked for. Members are destroyed in
// reverse order, so the window deletes the bar, its child, while the controller the bar points at
// and the counters its callbacks write to still exist. The clock comes first so that it is in
// place before the controller is built. The callbacks capture this, so a world must stay where it
// was made.
struct BarWorld {
    ScopedFakeClock time;
    QList<qint64> seeks;
    int playPauses = 0;
    int backs = 0;
    QStringList opened;
    // The seek only notes its target in milliseconds and ends without suspending, so a test can
    // read seeks right after the key press. Nothing plays here: tests report the position
    // themselves through updatePlayback.
    SeekController controller{[this](Micros target) -> QCoro::Task<> {
                                   seeks << msOf(target);
                                   co_return;
                               },
                               [] { return readSeekStepSetting(); }};
    QWidget window;
    PlayerControlBar* bar = new PlayerControlBar(&window);
    // Negative until the bar reports a size, so a missing report cannot pass for a height.
    double reportedHeight = -1;

    explicit BarWorld(QSize size = QSize(1920, 1080)) {
        bar->setGeometry(QRect(QPoint(0, 0), size));
        showActive(window, size);
    }
    // The inputs the tests start from. With playing set to true the play button offers "Pause". A
    // test that needs other values changes the returned copy before it calls set, as the options
    // overlay test does with enabled.
    PlayerControlBarInputs inputs(QList<PlayerBarAction> actions) {
        PlayerControlBarInputs in;
        in.title = QStringLiteral("The Long Film");
        in.seekController = &controller;
        in.playing = true;
        in.backAction = [this] { ++backs; };
        in.playPauseAction = [this] { ++playPauses; };
        in.actions = std::move(actions);
        in.focusKeys = vodBarFocusKeys();
        in.onSize = [this](double h) { reportedHeight = h; };
        return in;
    }
    QList<PlayerBarAction> movieActions(const QList<PlayerTrack>& tracks, bool previous = false, bool next = false) {
        VodBarActionInputs in;
        in.tracks = tracks;
        in.hasPreviousEpisode = previous;
        in.hasNextEpisode = next;
        in.openOptions = [this](const std::optional<QString>& group, const QString& key) {
            // One string holds both the group asked for and the key passed with it, such as
            // "picture@picture_button". A request without a group starts with "list@".
            opened << group.value_or(QStringLiteral("list")) + u'@' + key;
        };
        return buildVodBarActions(in);
    }
    void set(PlayerControlBarInputs in) {
        bar->setInputs(std::move(in));
        pump();
    }
    // QVERIFY returns from this helper only: after a failed focus the calling test runs on, with
    // the failure recorded.
    void focus(const QString& key) {
        QVERIFY(focusByKey(key));
        pump();
    }
};

} // namespace

// A test builds its own BarWorld, hands it inputs through set, moves the focus by key name or with
// arrow keys, and then compares what the bar shows with what the world recorded. The settings
// store and the focus registry outlive a world: init resets the registry, while a changed setting
// has to be put back by the test that wrote it.
class PlayerControlBarTest : public QObject {
    Q_OBJECT

private slots:
    // Labels are compared as English text, so the language is fixed here. The step of 10 seconds
    // is the baseline that stepButtonsSeekOnceAndClamp counts with.
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
        await(SettingsStore::instance().writeSetting("seek_step", 10));
    }
    // Every world uses the same button keys in one shared registry, so entries from the test
    // before must be gone before a key is looked up.
    void init() { FocusRegistry::instance().resetForTests(); }

    void oneAudioTrackAndNoSubtitles() {
        BarWorld world;
        world.set(world.inputs(world.movieActions({track(PlayerTrackType::audio, "1")})));
        // A single audio track offers no choice and so gets no button. The picture and options
        // buttons do not depend on tracks.
        QCOMPARE(world.bar->actionKeys(), (QStringList{"picture_button", "options_button"}));
        for (const char* key : {"rewind_button", "play_pause_button", "forward_button"}) {
            QCOMPARE(world.bar->neighboursOf(key).at(3), QStringLiteral("picture_button"));
        }
        // The neighbours come in the order left, right, up, down. A button that names itself has
        // nowhere to go in that direction, as rewind has on its left.
        QCOMPARE(world.bar->neighboursOf("rewind_button"),
                 (QStringList{"rewind_button", "play_pause_button", "vod_timeline", "picture_button"}));
        QCOMPARE(world.bar->neighboursOf("back_button"),
                 (QStringList{"back_button", "back_button", "back_button", "vod_timeline"}));
        // Up from the last action leads to the play button, the middle one of the transport row,
        // and not to the button nearest above.
        QCOMPARE(world.bar->neighboursOf("options_button"),
                 (QStringList{"picture_button", "options_button", "play_pause_button", "options_button"}));
        // Walking the bar with the arrows.
        world.focus("back_button");
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("vod_timeline"));
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("play_pause_button"));
        click(Qt::Key_Down);
        QCOMPARE(focusedKey(), QStringLiteral("picture_button"));
        click(Qt::Key_Return);
        QCOMPARE(world.opened, QStringList{"picture@picture_button"});
        click(Qt::Key_Up);
        click(Qt::Key_Return);
        // A count of one also shows that the earlier Return on the picture button did not reach
        // the play button.
        QCOMPARE(world.playPauses, 1);
        QCOMPARE(world.bar->accessibleLabelOf("play_pause_button"), QStringLiteral("Pause"));
        // With no actions the transport buttons go down to themselves.
        world.set(world.inputs({}));
        QCOMPARE(world.bar->neighboursOf("forward_button").at(3), QStringLiteral("forward_button"));
    }

    void tracksAndEpisodesMakeTheActionRow() {
        BarWorld world;
        const QList<PlayerTrack> tracks{track(PlayerTrackType::audio, "1"), track(PlayerTrackType::audio, "2"),
                                        track(PlayerTrackType::subtitle, "3")};
        // Two audio tracks are a choice and bring the audio button; for subtitles one track is
        // enough, since it can be on or off.
        world.set(world.inputs(world.movieActions(tracks, true, true)));
        QCOMPARE(world.bar->actionKeys(), (QStringList{"audio_button", "subtitle_button", "picture_button",
                                                       "options_button", "prev_episode_button",
                                                       "next_episode_button"}));
        QVERIFY(world.bar->actionLabelsShown());
        // The two episode buttons share one width, while the audio button is wider: the row is not
        // divided into equal parts.
        QCOMPARE(world.bar->button("next_episode_button")->width(), world.bar->button("prev_episode_button")->width());
        QVERIFY(world.bar->button("audio_button")->width() > world.bar->button("next_episode_button")->width());
        world.focus("subtitle_button");
        click(Qt::Key_Return);
        QCOMPARE(world.opened, QStringList{"subs@subtitle_button"});
        // The first episode of a queue: only the next one.
        world.set(world.inputs(world.movieActions(tracks, false, true)));
        QCOMPARE(world.bar->actionKeys().last(), QStringLiteral("next_episode_button"));
        QVERIFY(!world.bar->actionKeys().contains("prev_episode_button"));
    }

    void labelsDropTogether() {
        BarWorld world(QSize(960, 600));
        // The list is kept here because inputs takes a copy. The second entry, the subtitle
        // action, can then get a longer label and the same row be set again.
        QList<PlayerBarAction> actions = world.movieActions({track(PlayerTrackType::audio, "1"),
                                                             track(PlayerTrackType::audio, "2"),
                                                             track(PlayerTrackType::subtitle, "3")});
        world.set(world.inputs(actions));
        // Checks that the labels fit at this window size, so the long label alone explains why
        // they disappear below.
        QVERIFY(world.bar->actionLabelsShown());
        // One label too long for its share: every button shows its icon only.
        actions[1].label = QStringLiteral("Subtitles and captions in every language this film was released in");
        world.set(world.inputs(actions));
        QVERIFY(!world.bar->actionLabelsShown());
        // Only the labels go: audio, subtitles, picture and options all keep their buttons.
        QCOMPARE(world.bar->actionKeys().size(), 4);
    }

    // Steps of 5, 10 and 30 have icons with their number. For 15 and 60 the plain rewind and
    // forward icons stand in.
    void stepButtonsFollowTheSetting_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<OverlayIcon>("rewind");
        QTest::addColumn<OverlayIcon>("forward");
        QTest::newRow("5") << 5 << OverlayIcon::replay5 << OverlayIcon::forward5;
        QTest::newRow("10") << 10 << OverlayIcon::replay10 << OverlayIcon::forward10;
        QTest::newRow("15") << 15 << OverlayIcon::fastRewind << OverlayIcon::fastForward;
        QTest::newRow("30") << 30 << OverlayIcon::replay30 << OverlayIcon::forward30;
        QTest::newRow("60") << 60 << OverlayIcon::fastRewind << OverlayIcon::fastForward;
    }
    void stepButtonsFollowTheSetting() {
        QFETCH(int, step);
        // Written before the world is built, so the bar's first inputs already meet the new step.
        await(SettingsStore::instance().writeSetting("seek_step", step));
        BarWorld world;
        world.set(world.inputs({}));
        QFETCH(OverlayIcon, rewind);
        QCOMPARE(world.bar->iconOf("rewind_button"), rewind);
        QFETCH(OverlayIcon, forward);
        QCOMPARE(world.bar->iconOf("forward_button"), forward);
        // The spoken label names the seconds even where the icon has no number, as with 15 and 60.
        QCOMPARE(world.bar->accessibleLabelOf("rewind_button"), QStringLiteral("Back %1 seconds").arg(step));
        QCOMPARE(world.bar->accessibleLabelOf("forward_button"), QStringLiteral("Forward %1 seconds").arg(step));
        // Back to the baseline, because the store keeps the value for the tests that follow.
        await(SettingsStore::instance().writeSetting("seek_step", 10));
    }

    void stepButtonsSeekOnceAndClamp() {
        BarWorld world;
        world.set(world.inputs({}));
        // Without a duration they do nothing.
        world.focus("rewind_button");
        click(Qt::Key_Return);
        QVERIFY(world.seeks.isEmpty());
        // Position 7000 ms less a step of 10000 ms would be -3000, so the seek goes to 0. The
        // focus is still on the rewind button, which did nothing while no duration was known.
        world.controller.updatePlayback(micros(7000), micros(7200000), Micros(0));
        click(Qt::Key_Return);
        QCOMPARE(world.seeks, QList<qint64>{0});
        world.controller.updatePlayback(micros(7195000), micros(7200000), Micros(0));
        // Seven seconds pass between the two presses, and the position is reported again
        // afterwards so that 7195000 is the latest one known.
        world.time->advance(Millis(7000));
        world.controller.updatePlayback(micros(7195000), micros(7200000), Micros(0));
        world.focus("forward_button");
        click(Qt::Key_Return);
        // 7195000 plus 10000 would be 7205000, past the duration of 7200000. The target stops one
        // second before the end, at 7199000.
        QCOMPARE(world.seeks.last(), qint64(7199000));
        // No gathering: nothing pending, no undo window.
        QVERIFY(!world.controller.isBusy());
    }

    void seekHintsShowOnLargeScreensOnly() {
        BarWorld world;
        world.set(world.inputs({}));
        QVERIFY(!world.bar->showsSeekHints());
        // Read while the timeline has no focus, as the height without hints that the later report
        // must exceed.
        const double idle = world.bar->bottomHeight();
        world.focus("vod_timeline");
        QVERIFY(world.bar->showsSeekHints());
        QVERIFY(!world.bar->hintBar()->showsConfirm());
        QCOMPARE(world.bar->hintBar()->texts(), (QStringList{"Seek", "Hold to go faster"}));
        QVERIFY(world.reportedHeight > idle);
        // Gives the timeline a duration to seek in. The arrow then leaves a target waiting, and
        // the hints gain the OK and Back pairs.
        world.controller.updatePlayback(micros(1000), micros(600000), Micros(0));
        click(Qt::Key_Right);
        QCOMPARE(world.bar->hintBar()->texts(),
                 (QStringList{"Seek", "Hold to go faster", "OK", "Go to this point", "Back", "Cancel"}));
        QCOMPARE(world.bar->titleFontSize(), double(kitFont(scaled(QSizeF(1920, 1080), 52)).pixelSize()));

        BarWorld compact(QSize(800, 480));
        compact.set(compact.inputs({}));
        compact.focus("vod_timeline");
        // The timeline has the focus here too, so it is the window's size that keeps the hints
        // away.
        QVERIFY(!compact.bar->showsSeekHints());
        QCOMPARE(compact.bar->titleFontSize(), double(kitFont(scaled(QSizeF(800, 480), 44)).pixelSize()));
    }

    void underTheOptionsOverlayNothingTakesTheFocus() {
        BarWorld world;
        PlayerControlBarInputs in = world.inputs(world.movieActions({}));
        world.set(in);
        world.focus("options_button");
        in = world.inputs(world.movieActions({}));
        in.enabled = false;
        in.activeActionKey = QStringLiteral("options_button");
        world.set(in);
        QVERIFY(!world.bar->button("play_pause_button")->isEnabled());
        // The result is left unread on purpose: what counts is that the disabled button does not
        // end up with the focus.
        focusByKey(QStringLiteral("play_pause_button"));
        pump();
        QVERIFY(!world.bar->button("play_pause_button")->hasFocus());
        in = world.inputs(world.movieActions({}));
        // Enabled inputs make the same button focusable again, so the disabled state leaves
        // nothing behind.
        world.set(in);
        QVERIFY(focusByKey(QStringLiteral("play_pause_button")));
    }

    // The name wins over the title, and "Untitled" is the last resort. Season and episode may be
    // numbers or strings and are padded to two digits, so 1 and "3" give S01E03. An empty second
    // column stands for no second line.
    void vodTitles_data() {
        QTest::addColumn<QVariantMap>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("second");
        QTest::newRow("a movie") << QVariantMap{{"name", "Heat"}, {"title", "Heat (1995)"}} << "Heat" << "";
        QTest::newRow("no name") << QVariantMap{{"title", "Heat (1995)"}} << "Heat (1995)" << "";
        QTest::newRow("nothing") << QVariantMap{} << "Untitled" << "";
        QTest::newRow("an episode") << QVariantMap{{"name", "Lost"}, {"season", 1}, {"episode", "3"},
                                                   {"episode_title", "Pilot"}}
                                    << "Lost" << "S01E03 · Pilot";
        QTest::newRow("an episode without a title") << QVariantMap{{"name", "Lost"}, {"season", "12"}, {"episode", 7}}
                                                    << "Lost" << "S12E07";
    }
    void vodTitles() {
        QFETCH(QVariantMap, item);
        const auto [shownTitle, shownSecond] = vodBarTitles(item);
        QFETCH(QString, title);
        QCOMPARE(shownTitle, title);
        QFETCH(QString, second);
        QCOMPARE(shownSecond.value_or(QString()), second);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
KVIO_WIDGET_TEST_MAIN(PlayerControlBarTest)
#include "test_player_control_bar.moc"
