// The options panel over real keys: the group list and a group's choices,
// where the focus lands on opening, choosing, going back and reopening,
// groups that empty while open, the empty sheet, and a second set of
// groups with a controller of its own (as the live player brings them).

#include "core/settings_store.h"
#include "screens/players/controls/player_option_groups.h"
#include "screens/players/controls/player_options_panel.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/screen_pieces.h"
#include "ui_kit/sheet_row.h"

#include <QApplication>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A player's side of the panel: its values, groups built over them and the
// panel rebuilt after every choice, as the players do.
struct PanelHost {
    QWidget window;
    PlayerOptionsController controller;
    PlayerOptionsPanel* panel = nullptr;
    double volume = 1.0;
    double rate = 1.0;
    QString mode = QStringLiteral("fit");
    int closed = 0;
    std::function<QList<PlayerOptionGroup>()> groups;

    PanelHost() {
        groups = [this] {
            return QList<PlayerOptionGroup>{
                buildPictureOptionGroup(mode, [this](const QString& m) { mode = m; }),
                buildSpeedOptionGroup([this](double r) { rate = r; }, rate),
                buildSoundOptionGroup([this](double v) { volume = v; }, volume)};
        };
        window.resize(1280, 720);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    PlayerOptionsPanelInputs inputs() {
        return {groups(), &controller, [this] { ++closed; }};
    }
    void open() {
        delete panel;
        panel = new PlayerOptionsPanel(inputs(), &window);
        QObject::connect(&controller, &PlayerOptionsController::changed, panel, [this] { panel->setInputs(inputs()); });
        panel->setGeometry(window.rect());
        panel->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            flushEvents();
        }
    }
    QString focus() const {
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
            if (auto* tile = qobject_cast<FocusTile*>(w)) {
                return tile->focusKey();
            }
        }
        return {};
    }
    void key(int qtKey) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
        QTest::keyClick(target, Qt::Key(qtKey));
        settle();
    }
    SheetRow* row(const QString& key) const { return qobject_cast<SheetRow*>(focusRegistry().findFocusEntry(key)); }
};

} // namespace

class PlayerOptionsPanelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void init() { FocusRegistry::instance().resetForTests(); }

    void listOpenChooseAndBack() {
        PanelHost host;
        host.open();
        QCOMPARE(host.panel->rowKeys(), (QStringList{"popt_g_picture", "popt_g_speed", "popt_g_sound"}));
        QCOMPARE(host.focus(), QStringLiteral("popt_g_picture"));
        QCOMPARE(host.panel->frame()->headerTitle(), QStringLiteral("Options"));
        // The value at the end of a group row is its current choice.
        QCOMPARE(host.row("popt_g_speed")->config().detail, std::optional<QString>("Normal"));
        host.key(Qt::Key_Up); // the first row points to itself
        QCOMPARE(host.focus(), QStringLiteral("popt_g_picture"));
        host.key(Qt::Key_Down);
        QCOMPARE(host.focus(), QStringLiteral("popt_g_speed"));
        QCOMPARE(host.controller.rememberedGroup(), QStringLiteral("speed"));
        // OK opens the group on its selected choice.
        host.key(Qt::Key_Return);
        QCOMPARE(host.controller.openGroup(), std::optional<QString>("speed"));
        QCOMPARE(host.panel->frame()->headerTitle(), QStringLiteral("Playback speed"));
        QCOMPARE(host.panel->frame()->hintTexts().last(), QStringLiteral("Previous"));
        QCOMPARE(host.focus(), QStringLiteral("popt_c_2"));
        host.key(Qt::Key_Down);
        QCOMPARE(host.focus(), QStringLiteral("popt_c_3"));
        // Choosing returns to the list, on that group, with its new value.
        host.key(Qt::Key_Return);
        QCOMPARE(host.rate, 1.25);
        QCOMPARE(host.controller.openGroup(), std::nullopt);
        QCOMPARE(host.focus(), QStringLiteral("popt_g_speed"));
        QCOMPARE(host.row("popt_g_speed")->config().detail, std::optional<QString>("1.25x"));
        QCOMPARE(host.panel->frame()->hintTexts().last(), QStringLiteral("Close"));
        // Right opens as OK does; left goes back to the list.
        host.key(Qt::Key_Down);
        host.key(Qt::Key_Right);
        QCOMPARE(host.controller.openGroup(), std::optional<QString>("sound"));
        QCOMPARE(host.focus(), QStringLiteral("popt_c_5"));
        host.key(Qt::Key_Up);
        host.key(Qt::Key_Left);
        QCOMPARE(host.controller.openGroup(), std::nullopt);
        QCOMPARE(host.focus(), QStringLiteral("popt_g_sound"));
        // Reopening the same group in this panel: the row focused last in it.
        host.key(Qt::Key_Return);
        QCOMPARE(host.focus(), QStringLiteral("popt_c_4"));
        QCOMPARE(host.volume, 1.0);
        QVERIFY(dismissOptionsSheet(host.controller));
        QVERIFY(!dismissOptionsSheet(host.controller));
        QCOMPARE(host.closed, 0);
    }

    void reopeningFocusesTheRememberedGroup() {
        PanelHost host;
        host.open();
        host.key(Qt::Key_Down);
        host.key(Qt::Key_Down);
        QCOMPARE(host.focus(), QStringLiteral("popt_g_sound"));
        delete host.panel;
        host.panel = nullptr;
        host.settle();
        // The controller outlives the panel: the new one starts where the user was.
        host.open();
        QCOMPARE(host.focus(), QStringLiteral("popt_g_sound"));
    }

    // The rows are made again while OK is held (a track list or a value that
    // changed meanwhile): the release on the new row of the same key still
    // opens the group. OK pressed elsewhere does nothing here.
    void okHeldWhileTheRowsAreMadeAgain() {
        PanelHost host;
        host.open();
        host.key(Qt::Key_Down);
        QCOMPARE(host.focus(), QStringLiteral("popt_g_speed"));
        QWidget* before = QApplication::focusWidget();
        QTest::keyPress(before, Qt::Key_Return);
        host.volume = 0.5;
        host.panel->setInputs(host.inputs());
        host.settle();
        QCOMPARE(host.focus(), QStringLiteral("popt_g_speed"));
        QVERIFY(QApplication::focusWidget() != before);
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
        host.settle();
        QCOMPARE(host.controller.openGroup(), std::optional<QString>("speed"));
        QCOMPARE(host.focus(), QStringLiteral("popt_c_2"));
        // Back to the list; a release whose press no row of this key had opens nothing.
        host.key(Qt::Key_Left);
        QCOMPARE(host.focus(), QStringLiteral("popt_g_speed"));
        QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
        host.settle();
        QCOMPARE(host.controller.openGroup(), std::nullopt);
    }

    void emptyGroupsAreNotListedAndCloseWhenOpen() {
        PanelHost host;
        QList<PlayerOptionChoice> subtitleChoices{{"Off", {}, true, {}}, {"FRA", {}, false, {}}};
        host.groups = [&] {
            return QList<PlayerOptionGroup>{PlayerOptionGroup{"subs", OverlayIcon::subtitles, "Subtitles", subtitleChoices},
                                            PlayerOptionGroup{"audio", OverlayIcon::audio, "Audio", {}},
                                            buildSpeedOptionGroup({}, 1.0)};
        };
        host.open();
        QCOMPARE(host.panel->rowKeys(), (QStringList{"popt_g_subs", "popt_g_speed"}));
        host.controller.setOpenGroup(QStringLiteral("audio")); // not visible: the list stays
        host.settle();
        QCOMPARE(host.controller.openGroup(), std::nullopt);
        host.key(Qt::Key_Return);
        QCOMPARE(host.focus(), QStringLiteral("popt_c_0"));
        // The track list changed under it: the group emptied, the list comes back.
        subtitleChoices.clear();
        host.panel->setInputs(host.inputs());
        host.settle();
        QCOMPARE(host.controller.openGroup(), std::nullopt);
        QCOMPARE(host.panel->rowKeys(), (QStringList{"popt_g_speed"}));
        QCOMPARE(host.focus(), QStringLiteral("popt_g_speed"));
    }

    void noGroupsShowTheEmptySheet() {
        PanelHost host;
        host.groups = [] { return QList<PlayerOptionGroup>{}; };
        host.open();
        QVERIFY(host.panel->rowKeys().isEmpty());
        QCOMPARE(host.focus(), QStringLiteral("popt_close"));
        host.key(Qt::Key_Return);
        QCOMPARE(host.closed, 1);
    }

    void aSecondSetOfGroupsWithItsOwnController() {
        // The live player's own picture and sound groups and its sleep group.
        PanelHost host;
        bool soundOn = true;
        host.groups = [&] {
            return QList<PlayerOptionGroup>{
                PlayerOptionGroup{"picture", OverlayIcon::aspectFit, "Picture",
                                  {{"Fit", {}, true, {}}, {"Zoom", {}, false, {}}}},
                PlayerOptionGroup{"sound", OverlayIcon::audio, "Sound",
                                  {{"Sound on", {}, soundOn, [&] { soundOn = true; }},
                                   {"Sound off", {}, !soundOn, [&] { soundOn = false; }}}}};
        };
        host.open();
        QCOMPARE(host.panel->rowKeys(), (QStringList{"popt_g_picture", "popt_g_sound"}));
        host.key(Qt::Key_Down);
        host.key(Qt::Key_Return);
        host.key(Qt::Key_Down);
        host.key(Qt::Key_Return);
        QVERIFY(!soundOn);
        QCOMPARE(host.row("popt_g_sound")->config().detail, std::optional<QString>("Sound off"));
        // A new controller replaces the old one as the panel's listener.
        PlayerOptionsController other;
        QObject::disconnect(&host.controller, nullptr, host.panel, nullptr);
        host.panel->setInputs({host.groups(), &other, {}});
        host.settle();
        host.controller.setOpenGroup(QStringLiteral("picture"));
        host.settle();
        QVERIFY(host.panel->openGroup() == std::nullopt);
        other.setOpenGroup(QStringLiteral("picture"));
        host.panel->setInputs({host.groups(), &other, {}});
        host.settle();
        QCOMPARE(host.panel->rowKeys(), (QStringList{"popt_c_0", "popt_c_1"}));
        QCOMPARE(host.focus(), QStringLiteral("popt_c_0"));
    }
};

KVIO_WIDGET_TEST_MAIN(PlayerOptionsPanelTest)
#include "test_player_options_panel.moc"
