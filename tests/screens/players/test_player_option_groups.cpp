// The option groups of the players' options sheet: which groups exist over
// a track list, their labels and details, the choice marked current for a
// value, what a choice calls, and the sleep timer's countdown.

#include "core/settings_store.h"
#include "screens/players/controls/player_option_groups.h"
#include "screens/players/controls/sleep_timer.h"
#include "support/fake_clock.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// The defaults make a track without language or title that is not selected, so a test names only
// the properties its case depends on.
PlayerTrack track(PlayerTrackType kind, QString id, std::optional<QString> language = std::nullopt,
                  std::optional<QString> title = std::nullopt, bool selected = false) {
    PlayerTrack t;
    t.kind = kind;
    t.id = std::move(id);
    t.language = std::move(language);
    t.title = std::move(title);
    t.selected = selected;
    return t;
}

// Without a bitrate the quality choice for this track has no detail text.
PlayerTrack video(QString id, int height, std::optional<int> bitrate = std::nullopt) {
    PlayerTrack t = track(PlayerTrackType::video, std::move(id));
    t.height = height;
    t.bitrate = bitrate;
    return t;
}

QStringList labels(const PlayerOptionGroup& group) {
    QStringList out;
    for (const PlayerOptionChoice& choice : group.choices) {
        out << choice.label;
    }
    return out;
}

// Gives -1 when nothing is marked and -2 when several choices are. Comparing the result with an
// index therefore also proves that no other choice is marked.
int selectedIndex(const PlayerOptionGroup& group) {
    int found = -1;
    for (int i = 0; i < group.choices.size(); ++i) {
        if (group.choices[i].selected) {
            if (found >= 0) {
                return -2; // more than one
            }
            found = i;
        }
    }
    return found;
}

// Keeps the order of the groups, so comparing the list checks their places as well as their
// presence.
QStringList ids(const QList<PlayerOptionGroup>& groups) {
    QStringList out;
    for (const PlayerOptionGroup& group : groups) {
        out << group.id;
    }
    return out;
}

} // namespace

// Most tests build a group from plain values, read its labels and marked choice through the
// helpers above, and run a choice's action to see what it calls. A group is a picture of the
// moment it was built: after a change the tests build it again instead of expecting the old one to
// follow. The sleep timer tests run on a fake clock, so minutes pass without waiting.
class PlayerOptionGroupsTest : public QObject {
    Q_OBJECT

private slots:
    // The expected labels are English text, so the language must be set before the first group is
    // built.
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }

    void trackGroupsExistWhenTheyHaveAReason() {
        const PlayerTrack a1 = track(PlayerTrackType::audio, "1", "eng", "English");
        const PlayerTrack a2 = track(PlayerTrackType::audio, "2", "ger");
        const PlayerTrack s1 = track(PlayerTrackType::subtitle, "1", "fra");
        // One audio track, no subtitles, one height: nothing.
        QVERIFY(buildTrackOptionGroups(nullptr, {a1, video("1", 1080)}, {}, {}, std::nullopt).isEmpty());
        // Two audio tracks, a subtitle track and heights 1080, 1080, 720.
        const auto groups = buildTrackOptionGroups(
            nullptr, {video("1", 1080, 5250000), video("2", 1080), video("3", 720), a1, a2, s1}, {}, {}, std::nullopt);
        // The video tracks come first in the list, yet quality is the last group: the order does
        // not follow the tracks.
        QCOMPARE(ids(groups), (QStringList{"audio", "subs", "quality"}));
        // The second track has no title, so its language in capitals is the whole label.
        QCOMPARE(labels(groups[0]), (QStringList{"English · ENG", "GER"}));
        // Subtitles without a selected track: "Off" is the current choice.
        QCOMPARE(labels(groups[1]), (QStringList{"Off", "FRA"}));
        // No subtitle track is selected, so the mark falls on "Off" and not on the only track
        // there is.
        QCOMPARE(selectedIndex(groups[1]), 0);
        // The first track of each height, highest first, the bitrate of the one kept.
        QCOMPARE(labels(groups[2]), (QStringList{"Automatic", "1080p", "720p"}));
        // Of the two tracks with 1080 lines the first is kept, and its 5250000 bits per second
        // read as 5.25 Mbps. The second had no bitrate and would have left the detail empty.
        QCOMPARE(groups[2].choices[1].detail, std::optional<QString>("5.25 Mbps"));
        QCOMPARE(groups[2].choices[2].detail, std::nullopt);
        // No chosen height means "Automatic", the first choice.
        QCOMPARE(selectedIndex(groups[2]), 0);
        const auto chosen = buildTrackOptionGroups(nullptr, {video("1", 1080), video("3", 720)}, {}, {}, 720);
        // Automatic, 1080p, 720p: the chosen height of 720 is at index 2. Quality is group 0 here
        // because there are no audio or subtitle tracks.
        QCOMPARE(selectedIndex(chosen[0]), 2);
    }

    void qualityChoiceCallsBack() {
        // Starts with a value no choice can give, so the nullopt expected from "Automatic" has to
        // come from the callback.
        std::optional<int> height = 1;
        int changed = 0;
        const auto groups = buildTrackOptionGroups(
            nullptr, {video("1", 1080), video("3", 720)}, [&] { ++changed; },
            [&](std::optional<int> h) { height = h; }, std::nullopt);
        groups[0].choices[2].action();
        QCOMPARE(height, std::optional<int>(720));
        groups[0].choices[0].action();
        QCOMPARE(height, std::nullopt);
        // The general change callback runs once for each of the two choices, next to the one that
        // receives the height.
        QCOMPARE(changed, 2);
    }

    void trackLabels_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("label");
        const int audio = int(PlayerTrackType::audio);
        const int sub = int(PlayerTrackType::subtitle);
        // The language is added in capitals only when the title does not already contain it, in
        // either case: "Deutsch DE" with "de" stays as it is.
        QTest::newRow("title and language") << audio << "English" << "eng" << "" << 0 << "English · ENG";
        QTest::newRow("language in the title") << audio << "English (eng)" << "eng" << "" << 0 << "English (eng)";
        QTest::newRow("language as a word") << audio << "Deutsch DE" << "de" << "" << 0 << "Deutsch DE";
        // The index counts from zero and the label from one, so index 2 reads "Track 3".
        QTest::newRow("neither, audio") << audio << "" << "" << "" << 2 << "Track 3";
        // A title of blanks counts as no title.
        QTest::newRow("neither, subtitle") << sub << "  " << "" << "" << 0 << "Subtitles 1";
        // The number in the title is used when there is one.
        QTest::newRow("closed captions numbered") << sub << "CC1 English" << "eng" << "EIA_608/CEA-608" << 0
                                                  << "Closed captions (CC1), when the channel sends them";
        // Without a number in the title the place decides: index 1 becomes CC2.
        QTest::newRow("closed captions by place") << sub << "English" << "" << "cea-708" << 1
                                                  << "Closed captions (CC2), when the channel sends them";
        QTest::newRow("cc is case-sensitive") << sub << "cc1" << "" << "cea-608" << 0
                                              << "Closed captions (CC1), when the channel sends them";
    }
    void trackLabels() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, language);
        QFETCH(QString, codec);
        QFETCH(int, index);
        QFETCH(QString, label);
        // An empty column becomes an absent value. The title made of two blanks is not empty, so
        // it reaches the label code as it is.
        PlayerTrack t = track(PlayerTrackType(kind), "1", language.isEmpty() ? std::nullopt : std::optional(language),
                              title.isEmpty() ? std::nullopt : std::optional(title));
        if (!codec.isEmpty()) {
            t.codec = codec;
        }
        QCOMPARE(trackOptionLabel(t, index), label);
    }

    void audioDetails_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("detail");
        QTest::newRow("eac3 5.1") << "eac3" << 6 << "E-AC-3 · 5.1";
        QTest::newRow("ac3 stereo") << "ac3" << 2 << "AC-3 · Stereo";
        QTest::newRow("dts 7.1") << "dts" << 8 << "DTS · 5.1";
        // The codec string may carry a profile after the name: "mp4a.40.2" still reads as AAC.
        QTest::newRow("mp4a mono") << "mp4a.40.2" << 1 << "AAC · Mono";
        QTest::newRow("aac four") << "aac" << 4 << "AAC · 4 ch";
        // A codec without a known name adds nothing, and with no channel count either there is no
        // detail at all.
        QTest::newRow("unknown codec, no channels") << "opus" << 0 << "";
        QTest::newRow("channels only") << "" << 2 << "Stereo";
    }
    void audioDetails() {
        QFETCH(QString, codec);
        QFETCH(int, channels);
        QFETCH(QString, detail);
        PlayerTrack t = track(PlayerTrackType::audio, "1");
        if (!codec.isEmpty()) {
            t.codec = codec;
        }
        // A zero in the table leaves the channel count unset.
        if (channels > 0) {
            t.channels = channels;
        }
        QCOMPARE(audioTrackDetail(t).value_or(QString()), detail);
    }

    void nearestChoices_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("selected");
        // 0.5 lies equally far from 40% at index 2 and 60% at index 3, and the earlier one wins.
        // At 0.55 the distance to 60% is smaller, so index 3 is marked.
        QTest::newRow("volume 0.5: the first of two equally near") << "sound" << 0.5 << 2;
        QTest::newRow("volume 0.55") << "sound" << 0.55 << 3;
        QTest::newRow("volume 0") << "sound" << 0.0 << 0;
        QTest::newRow("background 0.7") << "sub_bg" << 0.7 << 2;
        // 0.5 is 0.15 away from 35% and 0.2 away from 70%, so index 1 is marked.
        QTest::newRow("background 0.5") << "sub_bg" << 0.5 << 1;
        QTest::newRow("size 28 ties 24 and 32") << "sub_size" << 28.0 << 1;
        QTest::newRow("size 14") << "sub_size" << 14.0 << 0;
        QTest::newRow("size 40") << "sub_size" << 40.0 << 3;
        QTest::newRow("rate 1") << "speed" << 1.0 << 2;
        // Speed does not take the nearest choice but asks for a close match: 1.255 is near enough
        // to 1.25, while 1.1 marks nothing although 1.0 is the closest.
        QTest::newRow("rate 1.255") << "speed" << 1.255 << 3;
        QTest::newRow("rate 1.1: none") << "speed" << 1.1 << -1;
    }
    void nearestChoices() {
        QFETCH(QString, group);
        QFETCH(double, value);
        QFETCH(int, selected);
        PlayerOptionGroup built;
        if (group == "sound") {
            built = buildSoundOptionGroup({}, value);
        } else if (group == "sub_bg") {
            built = buildSubtitleBackgroundGroup({}, value);
        } else if (group == "sub_size") {
            built = buildSubtitleSizeGroup(int(value), {});
        } else {
            // Every other name ends up here, so the comparison of the id below catches a group
            // name misspelt in the table.
            built = buildSpeedOptionGroup({}, value);
        }
        QCOMPARE(built.id, group);
        QCOMPARE(selectedIndex(built), selected);
    }

    void fixedGroupLabelsAndActions() {
        double volume = -1;
        const PlayerOptionGroup sound = buildSoundOptionGroup([&](double v) { volume = v; }, 0.0);
        QCOMPARE(labels(sound), (QStringList{"Sound off", "20%", "40%", "60%", "80%", "100%"}));
        // The group's icon follows the volume: at zero it is the muted one, at 0.4 the ordinary
        // one.
        QCOMPARE(sound.icon, OverlayIcon::soundOff);
        QCOMPARE(buildSoundOptionGroup({}, 0.4).icon, OverlayIcon::audio);
        sound.choices[3].action();
        // The choice labelled 60% hands over the fraction 0.6, not the percentage.
        QCOMPARE(volume, 0.6);
        QCOMPARE(labels(buildSpeedOptionGroup({}, 1)), (QStringList{"0.5x", "0.75x", "Normal", "1.25x", "1.5x", "2.0x"}));
        QString mode;
        const PlayerOptionGroup picture = buildPictureOptionGroup("stretch", [&](const QString& m) { mode = m; });
        QCOMPARE(labels(picture), (QStringList{"Fit to screen", "Fill the screen", "Stretch", "Original size"}));
        QCOMPARE(selectedIndex(picture), 2);
        picture.choices[3].action();
        QCOMPARE(mode, QStringLiteral("original"));
        // A mode that is not in the list marks nothing; it does not fall back to the first choice.
        QCOMPARE(selectedIndex(buildPictureOptionGroup("zoom", {})), -1);
        QCOMPARE(labels(buildSubtitleBackgroundGroup({}, 0)), (QStringList{"None", "35%", "70%", "100%"}));
        int size = 0;
        const PlayerOptionGroup sizes = buildSubtitleSizeGroup(24, [&](int s) { size = s; });
        QCOMPARE(labels(sizes), (QStringList{"Small", "Medium", "Large", "Extra large"}));
        sizes.choices[3].action();
        // The action gives the size itself, 40 for "Extra large", and not the index of the choice.
        QCOMPARE(size, 40);
    }

    void arrangedGroupsFollowTheSubtitles() {
        const auto withSubs = buildTrackOptionGroups(
            nullptr,
            {track(PlayerTrackType::audio, "1"), track(PlayerTrackType::audio, "2"),
             track(PlayerTrackType::subtitle, "1"), video("1", 1080), video("2", 720)},
            {}, {}, std::nullopt);
        // The size and background groups stand right behind the subtitles they belong to, and
        // picture comes before quality although quality was among the groups passed in.
        QCOMPARE(ids(arrangePlaybackOptionGroups(withSubs, {}, {})),
                 (QStringList{"audio", "subs", "sub_size", "sub_bg", "picture", "quality", "speed", "sound"}));
        // Without track groups the subtitle settings are gone too; picture, speed and sound need
        // no tracks.
        QCOMPARE(ids(arrangePlaybackOptionGroups({}, {}, {})), (QStringList{"picture", "speed", "sound"}));
    }

    void subtitleChoicesCallBeforeFirst() {
        QStringList calls;
        // Each action writes its own word to one list, so the list shows which callbacks ran and
        // in what order.
        QList<PlayerOptionGroup> groups{
            PlayerOptionGroup{"subs", OverlayIcon::subtitles, "Subtitles", {{"Off", {}, true, [&] { calls << "off"; }}}},
            PlayerOptionGroup{"audio", OverlayIcon::audio, "Audio", {{"A", {}, true, [&] { calls << "audio"; }}}}};
        const auto wrapped = wrapSubtitleChoices(groups, [&] { calls << "before"; });
        wrapped[0].choices[0].action();
        wrapped[1].choices[0].action();
        // The added call comes before the subtitle choice's own action. The audio choice runs
        // without it, because only the "subs" group is wrapped.
        QCOMPARE(calls, (QStringList{"before", "off", "audio"}));
    }

    void sleepTimerCountsDownAndExpires() {
        // Declared before the timer, which keeps a pointer to it, and so destroyed after it.
        FakeClock clock;
        SleepTimer timer(&clock);
        int expired = 0;
        int changes = 0;
        timer.setOnExpired([&] { ++expired; });
        connect(&timer, &SleepTimer::changed, this, [&] { ++changes; });
        int rebuilt = 0;
        PlayerOptionGroup group = buildSleepOptionGroup(&timer, [&] { ++rebuilt; });
        QCOMPARE(labels(group), (QStringList{"Off", "15 minutes", "30 minutes", "60 minutes", "90 minutes", "120 minutes"}));
        QCOMPARE(selectedIndex(group), 0);
        group.choices[1].action();
        // Choosing sets the timer and also calls the rebuild callback, since the marks in this
        // group are now out of date.
        QCOMPARE(rebuilt, 1);
        QCOMPARE(timer.chosenMinutes(), std::optional<int>(15));
        // Built anew to see the choice: the mark and the minutes left are fixed when a group is
        // built.
        group = buildSleepOptionGroup(&timer, {});
        QCOMPARE(selectedIndex(group), 1);
        QCOMPARE(group.choices[1].detail, std::optional<QString>("15 min left"));
        clock.advance(Millis(60000));
        QCOMPARE(buildSleepOptionGroup(&timer, {}).choices[1].detail, std::optional<QString>("14 min left"));
        // Choosing the running value again restarts from the full value.
        timer.setSleepMinutes(15);
        // One minute had already passed, so a full 15 shows that the countdown began again.
        QCOMPARE(timer.minutesLeft(), std::optional<int>(15));
        clock.advance(Millis(14 * 60000));
        // With the minute before the restart, 15 minutes have passed since the first choice.
        // Without the restart the timer would have expired by now.
        QCOMPARE(expired, 0);
        QCOMPARE(timer.minutesLeft(), std::optional<int>(1));
        clock.advance(Millis(60000));
        QCOMPARE(expired, 1);
        // Expiry also clears the choice, so a group built afterwards has nothing running to show.
        QCOMPARE(timer.chosenMinutes(), std::nullopt);
        QVERIFY(!timer.isTicking());
        // A lower bound only: choosing, restarting and expiring account for three, and further
        // signals in between are allowed.
        QVERIFY(changes >= 3);
    }

    void sleepTimerSwitchedOffNeverExpires() {
        FakeClock clock;
        SleepTimer timer(&clock);
        int expired = 0;
        timer.setOnExpired([&] { ++expired; });
        timer.setSleepMinutes(15);
        clock.advance(Millis(5 * 60000));
        // Goes through the "Off" choice instead of the timer, so the group's action is tested
        // along with it.
        buildSleepOptionGroup(&timer, {}).choices[0].action();
        QCOMPARE(timer.chosenMinutes(), std::nullopt);
        QCOMPARE(timer.minutesLeft(), std::nullopt);
        QVERIFY(!timer.isTicking());
        // Ten minutes were left when the timer was switched off. Thirty more would have covered
        // them if the countdown were still running.
        clock.advance(Millis(30 * 60000));
        QCOMPARE(expired, 0);
        // Disposed: a later choice starts nothing.
        timer.disposeSleepTimer();
        // The same call started the timer earlier in this test; after disposal it leaves it still.
        timer.setSleepMinutes(30);
        QVERIFY(!timer.isTicking());
    }
};

KVIO_WIDGET_TEST_MAIN(PlayerOptionGroupsTest)
#include "test_player_option_groups.moc"
