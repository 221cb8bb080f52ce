// The players' one keymap as a table of cases (key, player, what it asks
// for), read from real key events as the players receive them.

#include "screens/players/core/player_keymap.h"
#include "support/test_env.h"

#include <QKeyEvent>
#include <QtTest>

#include <set>

using namespace kvio;

namespace {

// Turns a name from the table into an action. A name missing from the hash gives 255, not none, so
// a misspelt row fails the check in keymap instead of passing as a key without a meaning.
PlayerAction actionNamed(const QString& name) {
    static const QHash<QString, PlayerAction> actions{{"none", PlayerAction::none},
                                                      {"move", PlayerAction::move},
                                                      {"select", PlayerAction::select},
                                                      {"back", PlayerAction::back},
                                                      {"playPause", PlayerAction::playPause},
                                                      {"play", PlayerAction::play},
                                                      {"pause", PlayerAction::pause},
                                                      {"seekBack", PlayerAction::seekBack},
                                                      {"seekForward", PlayerAction::seekForward},
                                                      {"channelUp", PlayerAction::channelUp},
                                                      {"channelDown", PlayerAction::channelDown},
                                                      {"lastChannel", PlayerAction::lastChannel},
                                                      {"mute", PlayerAction::mute}};
    return actions.value(name, PlayerAction(255));
}

// Any name other than "live" and "vod" counts as replay, so a misspelt player would not be noticed
// here.
PlayerKind playerNamed(const QString& name) {
    return name == u"live" ? PlayerKind::live : name == u"vod" ? PlayerKind::vod : PlayerKind::replay;
}

// Builds the event a real key press would bring, with text for Space and the letters only: Key_M
// carries "m", Key_Up an empty string. Letters stay lower case even when Shift is passed as a
// modifier.
KitKeyEvent keyEvent(QEvent::Type type, int qtKey, bool repeat = false, Qt::KeyboardModifiers modifiers = {}) {
    const QString text = qtKey == Qt::Key_Space                     ? QStringLiteral(" ")
                         : qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z ? QString(QChar(qtKey)).toLower()
                                                                    : QString();
    return kitKeyEventOf(QKeyEvent(type, qtKey, modifiers, text, repeat));
}

} // namespace

class PlayerKeymapTest : public QObject {
    Q_OBJECT

private slots:
    // Every key the players know, in each of the three players; the seek
    // controller reads the movie and replay players' seek keys from the
    // same rows.
    void keymap_data() {
        // Player and action travel as names, so the columns need no meta type for the enums and a
        // failing row can be read as it is. keymap turns them back through playerNamed and
        // actionNamed.
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<QString>("player");
        QTest::addColumn<QString>("action");
        struct Row {
            const char* name;
            int qtKey;
            const char* live;
            const char* vod;
            const char* replay;
        };
        // The last three columns are live, vod and replay. MediaPlay shows why they are apart: it
        // toggles in the live player but only plays in the other two. The rows at the end have no
        // action anywhere and check that unbound keys stay unbound.
        const Row rows[] = {
            {"Up", Qt::Key_Up, "move", "move", "move"},
            {"Down", Qt::Key_Down, "move", "move", "move"},
            {"Left", Qt::Key_Left, "move", "seekBack", "seekBack"},
            {"Right", Qt::Key_Right, "move", "seekForward", "seekForward"},
            {"Return", Qt::Key_Return, "select", "select", "select"},
            {"Enter", Qt::Key_Enter, "select", "select", "select"},
            {"Select", Qt::Key_Select, "select", "select", "select"},
            {"Escape", Qt::Key_Escape, "back", "back", "back"},
            {"Back", Qt::Key_Back, "back", "back", "back"},
            {"Space", Qt::Key_Space, "playPause", "playPause", "playPause"},
            {"MediaTogglePlayPause", Qt::Key_MediaTogglePlayPause, "playPause", "playPause", "playPause"},
            {"MediaPlay", Qt::Key_MediaPlay, "playPause", "play", "play"},
            {"MediaPause", Qt::Key_MediaPause, "none", "pause", "pause"},
            {"AudioRewind", Qt::Key_AudioRewind, "none", "seekBack", "seekBack"},
            {"AudioForward", Qt::Key_AudioForward, "none", "seekForward", "seekForward"},
            {"ChannelUp", Qt::Key_ChannelUp, "channelUp", "none", "none"},
            {"PageUp", Qt::Key_PageUp, "channelUp", "none", "none"},
            {"ChannelDown", Qt::Key_ChannelDown, "channelDown", "none", "none"},
            {"PageDown", Qt::Key_PageDown, "channelDown", "none", "none"},
            {"MediaLast", Qt::Key_MediaLast, "lastChannel", "none", "none"},
            {"M", Qt::Key_M, "mute", "none", "none"},
            {"VolumeMute", Qt::Key_VolumeMute, "mute", "none", "none"},
            {"A", Qt::Key_A, "none", "none", "none"},
            {"MediaStop", Qt::Key_MediaStop, "none", "none", "none"},
            {"Tab", Qt::Key_Tab, "none", "none", "none"},
        };
        for (const Row& row : rows) {
            for (const auto& [player, action] :
                 {std::pair{"live", row.live}, std::pair{"vod", row.vod}, std::pair{"replay", row.replay}}) {
                // One table row becomes three cases, tagged for example "Left live", "Left vod"
                // and "Left replay".
                QTest::addRow("%s %s", row.name, player) << row.qtKey << QString(player) << QString(action);
            }
        }
    }
    void keymap() {
        QFETCH(int, qtKey);
        QFETCH(QString, player);
        QFETCH(QString, action);
        const PlayerKind kind = playerNamed(player);
        const PlayerAction expected = actionNamed(action);
        // Stops on a misspelt action name before it is compared with anything.
        QVERIFY(expected != PlayerAction(255));
        // The same meaning on the press, on an auto-repeat and on the release:
        // when each acts is the player's to say.
        QCOMPARE(playerActionOf(kind, keyEvent(QEvent::KeyPress, qtKey)), expected);
        QCOMPARE(playerActionOf(kind, keyEvent(QEvent::KeyPress, qtKey, true)), expected);
        QCOMPARE(playerActionOf(kind, keyEvent(QEvent::KeyRelease, qtKey)), expected);
        // seekDirectionOf takes no player, so it can agree only with players in which the arrows
        // seek. In the live player Left means move, and the comparison would not hold.
        if (kind != PlayerKind::live) {
            const std::optional<bool> seek = seekDirectionOf(keyEvent(QEvent::KeyPress, qtKey));
            QCOMPARE(seek.has_value(), expected == PlayerAction::seekBack || expected == PlayerAction::seekForward);
            if (seek) {
                // The optional says whether the key seeks at all and its value says where to: true
                // is forward, false is back. Testing the optional itself is therefore not the same
                // as testing the direction.
                QCOMPARE(*seek, expected == PlayerAction::seekForward);
            }
        }
    }

    // The keyboard's stand-ins are the players' own: elsewhere Space and M
    // stay keys of their own, and the remote keys the players added leave
    // the moving keys as they were.
    void standInsStayInThePlayers() {
        QCOMPARE(kitKeyOf(Qt::Key_Space), KitKey::other);
        QCOMPARE(kitKeyOf(Qt::Key_M), KitKey::other);
        QCOMPARE(playerKeyOf(keyEvent(QEvent::KeyPress, Qt::Key_Space)), KitKey::playPause);
        // Shift does not take the meaning away: M with the modifier still mutes.
        QCOMPARE(playerKeyOf(keyEvent(QEvent::KeyPress, Qt::Key_M, false, Qt::ShiftModifier)), KitKey::mute);
        for (const int qtKey :
             {Qt::Key_MediaTogglePlayPause, Qt::Key_PageUp, Qt::Key_AudioForward, Qt::Key_VolumeMute}) {
            const KitKeyEvent key = keyEvent(QEvent::KeyPress, qtKey);
            QVERIFY(!key.isArrow());
            QVERIFY(!key.isNavigation());
        }
        // The counterpart to the loop above: Escape does count as navigation, so the false answers
        // there are not simply what every key gets.
        QVERIFY(keyEvent(QEvent::KeyPress, Qt::Key_Escape).isNavigation());
    }

    // One row per remote key: a key listed twice would leave its second row unread.
    void eachKeyOnce() {
        std::set<KitKey> seen;
        for (const PlayerKeyBinding& binding : kPlayerKeymap) {
            // insert reports false for a key that is already in the set, which is how a second row
            // for it is found.
            QVERIFY2(seen.insert(binding.key).second, "a key listed twice");
        }
        for (const PlayerKeyboardKey& keyboard : kPlayerKeyboardKeys) {
            QCOMPARE(kitKeyOf(keyboard.qtKey), KitKey::other);
            QVERIFY(seen.count(keyboard.key));
        }
    }
};

// The key events are built by hand and no widget is shown, so the plain test main is enough.
KVIO_TEST_MAIN(PlayerKeymapTest)
#include "test_player_keymap.moc"
