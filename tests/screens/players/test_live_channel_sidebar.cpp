// The live player's channel sidebar in a shown offscreen window, driven by
// real key events, with a fake clock for its timers.

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/live/live_world.h"
#include "screens/players/live/live_sidebar_layer.h"
#include "support/fake_clock.h"
#include "support/screen_shots.h"
#include "support/test_env.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/lazy_focus_view.h"

#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

class Picture final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A stand-in for the video: a dark gradient, so the panel's card shows against it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(0x20, 0x3A, 0x55));
        gradient.setColorAt(1, QColor(0x3D, 0x22, 0x2E));
        painter.fillRect(rect(), gradient);
    }
};

// The sidebar's surroundings for one test: a fake clock, a window to sit in, and a record of what
// the sidebar reports through its callbacks. Those callbacks point back at this world, so the
// layer must not outlive it.
struct SidebarWorld {
    FakeClock clock;
    Picture window;
    LiveSidebarLayer* layer = nullptr;
    QList<QPair<int, std::optional<QString>>> selected;
    int closes = 0;
    QStringList fetched;
    // Listings of the evening for every channel asked.
    bool withGuide = false;

    // The registry is one instance for the whole process, so focus state left by an earlier test
    // would otherwise reach this one.
    SidebarWorld() { FocusRegistry::instance().resetForTests(); }
    ~SidebarWorld() {
        // The layer goes first, while the clock it was given, the window and the recorded lists
        // still exist. The pump then runs what its deletion left queued. A world that was never
        // opened deletes a null pointer, which does nothing.
        delete layer;
        pump();
    }

    // Builds a complete set of inputs on each call, so a test changes one thing by passing a new
    // set to updateInputs. The callbacks keep recording into the same world.
    LiveSidebarInputs inputs(const UiRows& channels, bool loading, const QString& current,
                             const QSet<QString>& favourites = {}) {
        LiveSidebarInputs in;
        in.title = QStringLiteral("Sport");
        in.channels = channels;
        in.loading = loading;
        in.currentChannelId = current;
        in.favoriteIds = favourites;
        in.guideFetcher = [this](QString id) -> QCoro::Task<QJsonArray> {
            // The id is noted when the guide is asked for, before any answer is ready, so the list
            // shows what was requested and not what has arrived.
            fetched << id;
            QJsonArray listings;
            if (withGuide) {
                // The programme runs from half an hour before the fake time to half an hour after
                // it, so it is the current one. Its title is encoded in base64 and its times are
                // seconds written as text.
                const QDateTime now = clock.now();
                const auto at = [](const QDateTime& t) { return QString::number(t.toSecsSinceEpoch()); };
                const QString title = QStringLiteral("Programme of ") + id;
                listings.append(QJsonObject{{"title", QString::fromLatin1(title.toUtf8().toBase64())},
                                            {"start_timestamp", at(now.addSecs(-1800))},
                                            {"stop_timestamp", at(now.addSecs(1800))}});
            }
            // The coroutine takes the listings as a parameter and captures nothing. A parameter is
            // copied into the coroutine's own frame, whereas a capture would be lost with the
            // temporary lambda once this statement ends.
            return [](QJsonArray answer) -> QCoro::Task<QJsonArray> { co_return answer; }(listings);
        };
        in.onSelect = [this](int index, std::optional<QString> key) { selected.append({index, key}); };
        in.onClose = [this] { ++closes; };
        return in;
    }

    // The window is shown at its size before the layer is built, and the world settles before the
    // sidebar is returned, so a test can read focus and geometry at once. The world keeps a single
    // layer pointer, so open it once.
    LiveChannelSidebar& open(const LiveSidebarInputs& in, QSize size = QSize(1920, 1080),
                             QVariantMap playing = QVariantMap{{"id", "0"}, {"title", "Channel 0"}}) {
        showActive(window, size);
        layer = new LiveSidebarLayer(in, playing, &clock, &window);
        settle();
        return *layer->sidebar();
    }

    // Events can start timers that are due at once, and those timers can post new events, so the
    // two take turns for four rounds. The zero step runs what is due without moving the time.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            pump();
            clock.advance(Millis(0));
        }
    }
    void advance(Millis step) {
        clock.advance(step);
        settle();
    }
    // Gives work on the event loop up to fifty settles to finish. The fake time stands still
    // meanwhile, so a condition that waits for a delay needs advance instead. The result is false
    // when the rounds run out first.
    bool settleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 50 && !done(); ++i) {
            settle();
        }
        return done();
    }
};

// Channels of the Live tab's fixture without logos: no image is fetched.
UiRows sidebarChannels(int first, int n) {
    UiRows rows = channelsFrom(first, n);
    for (UiRow& row : rows) {
        row.remove("icon");
    }
    return rows;
}

// Reads the row from the focus key: the prefix is 16 characters long, so "sidebar_channel_150"
// gives 150. Focus on another control, or none, gives -1.
int focusedRow() {
    const QString key = focusedKey();
    return key.startsWith(QLatin1String("sidebar_channel_")) ? key.mid(16).toInt() : -1;
}

// The list may have no widget for a row far from the view, so a missing row counts as not in view.
// A row cut off at an edge does not count either.
bool rowInView(LiveChannelSidebar& sidebar, int index) {
    ChannelRow* row = sidebar.rowAt(index);
    return row && row->isVisible() && sidebar.listView()->viewport()->rect().contains(row->geometry());
}

} // namespace

class LiveChannelSidebarTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        // Reveals jump, so a row is in place as soon as its key is pressed.
        await(SettingsStore::instance().writeSetting("reduce_motion", true));
    }
    // Runs before each test function and each data row, which undoes the language that the
    // screenshot rows set.
    void init() { await(SettingsStore::instance().writeSetting("ui_language", "en")); }

    void widths_data() {
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<QMarginsF>("insets");
        QTest::addColumn<double>("width");
        // Below 0: no companion.
        QTest::addColumn<double>("companion");
        // In the wide rows the panel takes 0.384 of the width left inside the insets: 1920 gives
        // 737.28, and 1800 gives 691.2. The companion gets the rest, less 48 or, in the small
        // window, 24.
        QTest::newRow("full hd") << QSizeF(1920, 1080) << QMarginsF() << 737.28 << 1182.72 - 48;
        QTest::newRow("small window") << QSizeF(960, 600) << QMarginsF() << 368.64 << 591.36 - 24;
        QTest::newRow("insets leave less room")
            << QSizeF(1920, 1080) << QMarginsF(60, 30, 60, 30) << 691.2 << 1108.8 - 48;
        // Here the share is 0.45: 800 gives 360. For 640 it would be 288, so the minimum of 300
        // applies, and a view 280 wide caps that at 280. With insets, 700 leaves 600, whose share
        // of 270 is again raised to 300.
        QTest::newRow("compact: 0.45 of the width") << QSizeF(800, 600) << QMarginsF() << 360.0 << -1.0;
        QTest::newRow("compact: at least 300") << QSizeF(640, 480) << QMarginsF() << 300.0 << -1.0;
        QTest::newRow("compact: never past the width") << QSizeF(280, 500) << QMarginsF() << 280.0 << -1.0;
        QTest::newRow("compact with insets") << QSizeF(700, 400) << QMarginsF(50, 0, 50, 0) << 300.0 << -1.0;
    }
    void widths() {
        QFETCH(QSizeF, view);
        QFETCH(QMarginsF, insets);
        QFETCH(double, width);
        QFETCH(double, companion);
        // Shares such as 0.384 have no exact binary form, so the widths are compared within a
        // small tolerance.
        QVERIFY(qAbs(liveSidebarWidth(view, insets) - width) < 1e-6);
        const std::optional<double> chip = liveSidebarCompanionWidth(view, insets);
        QCOMPARE(chip.has_value(), companion >= 0);
        if (chip) {
            QVERIFY2(qAbs(*chip - companion) < 1e-6, qPrintable(QString::number(*chip)));
        }
    }

    void placement_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("chip");
        QTest::newRow("full hd") << QSize(1920, 1080) << true;
        QTest::newRow("small window") << QSize(960, 600) << true;
        QTest::newRow("compact") << QSize(800, 600) << false;
    }
    // Checks that the layer on screen follows the width functions: the panel is the rounded width
    // and the full height, and the chip exists only where a companion width does.
    void placement() {
        QFETCH(QSize, size);
        QFETCH(bool, chip);
        SidebarWorld world;
        LiveChannelSidebar& sidebar = world.open(world.inputs(sidebarChannels(0, 30), false, "3"), size,
                                                 QVariantMap{{"id", "3"}, {"title", "Channel 3"}});
        QCOMPARE(world.layer->geometry(), world.window.rect());
        QCOMPARE(sidebar.geometry(), QRect(0, 0, qRound(liveSidebarWidth(QSizeF(size))), size.height()));
        QCOMPARE(world.layer->companion() != nullptr, chip);
        if (chip) {
            const QRect box = world.layer->companion()->geometry();
            // The right edge of a QRect is the last pixel inside it, so a box flush with a window
            // 1920 wide ends at 1919.
            QCOMPARE(box.right(), size.width() - 1);
            QCOMPARE(box.top(), 0);
            QVERIFY(box.width() <= *liveSidebarCompanionWidth(QSizeF(size)));
            QCOMPARE(world.layer->companion()->titleText(), QStringLiteral("Channel 3"));
        }
        // Only the panel and the chip take the pointer.
        QVERIFY(world.layer->mask().contains(QPoint(10, size.height() / 2)));
        // This point lies right of the panel and halfway down, below the chip at the top: in full
        // HD it is x 1060, past a panel 737 wide. The mask leaves it out, so a click there is not
        // taken by the layer.
        QVERIFY(!world.layer->mask().contains(QPoint(size.width() / 2 + 100, size.height() / 2)));
    }

    // Opens on a list still loading, then delivers it. The jump to the playing channel happens
    // once per list, so that a later change of channel does not pull the selection away from a
    // user who is browsing.
    void spinnerThenOneScroll() {
        SidebarWorld world;
        LiveChannelSidebar& sidebar = world.open(world.inputs({}, true, "150"));
        QVERIFY(sidebar.showsSpinner());
        QVERIFY(!sidebar.listView()->isVisible());
        QCOMPARE(sidebar.positionText(), QString());
        QCOMPARE(focusedRow(), -1);
        QVERIFY(!sidebar.scrolledOnce());

        const UiRows channels = sidebarChannels(0, 200);
        // The channels arrive through updateInputs on the same layer, as they would when a load
        // ends while the panel is open. The scroll has waited for them.
        world.layer->updateInputs(world.inputs(channels, false, "150"), channels[150]);
        world.settle();
        QVERIFY(!sidebar.showsSpinner());
        QCOMPARE(focusedRow(), 150);
        QCOMPARE(sidebar.listController().selectedIndex(), 150);
        QVERIFY(rowInView(sidebar, 150));
        QVERIFY(sidebar.rowAt(150)->isPlaying());
        QCOMPARE(sidebar.positionText(), QStringLiteral("151 / 200"));

        // The same list with another playing channel: no second scroll.
        click(Qt::Key_Up);
        world.settle();
        QCOMPARE(focusedRow(), 149);
        world.layer->updateInputs(world.inputs(channels, false, "10"), channels[10]);
        world.settle();
        QCOMPARE(focusedRow(), 149);
        QVERIFY(sidebar.rowAt(149) && !sidebar.rowAt(150)->isPlaying());

        // A new list: its guides start over, and one more scroll, to the playing channel in it.
        const int generation = sidebar.guideLoader()->generation();
        // These rows have the same contents as the first list but are built separately, and the
        // sidebar must treat them as a new list. Equal contents alone do not make it the same one.
        const UiRows again = sidebarChannels(0, 200);
        world.layer->updateInputs(world.inputs(again, false, "20"), again[20]);
        world.settle();
        QCOMPARE(sidebar.guideLoader()->generation(), generation + 1);
        QCOMPARE(focusedRow(), 20);
        QVERIFY(rowInView(sidebar, 20));
        QCOMPARE(sidebar.positionText(), QStringLiteral("21 / 200"));
    }

    // No row has the id 999, so the index falls back to 0 instead of a value meaning not found,
    // and the list still has a focused row.
    void anUnlistedChannelStartsAtTheTop() {
        SidebarWorld world;
        LiveChannelSidebar& sidebar = world.open(world.inputs(sidebarChannels(0, 30), false, "999"));
        QCOMPARE(sidebar.currentSidebarIndex(), 0);
        QCOMPARE(focusedRow(), 0);
        QCOMPARE(sidebar.positionText(), QStringLiteral("1 / 30"));
    }

    // The start is both the playing channel and the row focused on opening. At the first and last
    // rows, and for left and right, the expected row equals the start: the key must neither wrap
    // around nor leave the list.
    void keys_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("down") << 5 << int(Qt::Key_Down) << 6 << false;
        QTest::newRow("up") << 5 << int(Qt::Key_Up) << 4 << false;
        QTest::newRow("up on the first row") << 0 << int(Qt::Key_Up) << 0 << false;
        QTest::newRow("down on the last row") << 29 << int(Qt::Key_Down) << 29 << false;
        QTest::newRow("left stays in the list") << 5 << int(Qt::Key_Left) << 5 << false;
        QTest::newRow("right stays in the list") << 5 << int(Qt::Key_Right) << 5 << false;
        QTest::newRow("OK chooses the row") << 7 << int(Qt::Key_Return) << 7 << true;
    }
    void keys() {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, row);
        QFETCH(bool, chosen);
        SidebarWorld world;
        // These channels count from 0, so a channel's id is also its row, and naming the playing
        // channel sets the starting focus.
        LiveChannelSidebar& sidebar = world.open(world.inputs(sidebarChannels(0, 30), false, QString::number(start)));
        QCOMPARE(focusedRow(), start);
        click(Qt::Key(key));
        world.settle();
        QCOMPARE(focusedRow(), row);
        QCOMPARE(sidebar.listController().selectedIndex(), row);
        QCOMPARE(sidebar.positionText(), QStringLiteral("%1 / 30").arg(row + 1));
        if (chosen) {
            QCOMPARE(world.selected.size(), 1);
            QCOMPARE(world.selected[0].first, row);
            // The choice carries this fixed key, not the key of the row that was pressed.
            QCOMPARE(world.selected[0].second, std::optional<QString>("sidebar_toggle"));
        } else {
            QVERIFY(world.selected.isEmpty());
        }
    }

    void closeButton() {
        SidebarWorld world;
        LiveChannelSidebar& sidebar = world.open(world.inputs(sidebarChannels(0, 3), false, "1"));
        QCOMPARE(sidebar.titleText(), QStringLiteral("Sport"));
        QCOMPARE(sidebar.closeButton()->toolTip(), translate(u"common.close"));
        QTest::mouseClick(sidebar.closeButton(), Qt::LeftButton);
        world.settle();
        QCOMPARE(world.closes, 1);
    }

    // Moving the selection pauses the guide loader, and each further move starts the wait again.
    // Guides are thus fetched for the rows where the user stops, not for the dozens passed on the
    // way.
    void guidesWaitWhileTheSelectionMoves() {
        SidebarWorld world;
        LiveChannelSidebar& sidebar = world.open(world.inputs(sidebarChannels(0, 500), false, "0"));
        NowNextLoader* loader = sidebar.guideLoader();
        QVERIFY(loader);
        QVERIFY(!loader->isPaused());
        // The first rows must have begun loading before the count is taken, or their requests
        // would be mistaken for ones made during the moves.
        QVERIFY(world.settleUntil([&] { return world.fetched.contains("0"); }));
        const qsizetype before = world.fetched.size();

        // Sixty moves 100 ms apart take the list far past the rows first shown.
        for (int i = 0; i < 60; ++i) {
            click(Qt::Key_Down);
            world.advance(Millis(100));
            QVERIFY(loader->isPaused());
        }
        QCOMPARE(focusedRow(), 60);
        QCOMPARE(world.fetched.size(), before);
        // The last move was already followed by 100 ms, so this makes 299 and the loader is still
        // paused. One more millisecond completes the 300 ms of rest that resume it.
        world.advance(Millis(199));
        QVERIFY(loader->isPaused());
        world.advance(Millis(1));
        QVERIFY(!loader->isPaused());
        QVERIFY(world.settleUntil([&] { return world.fetched.contains("60"); }));
        // Rows that only passed by were never asked for.
        QVERIFY(!world.fetched.contains("30"));
    }

    // Playing and favourite marks change on the rows already shown, without a new list.
    void marksFollowTheInputs() {
        SidebarWorld world;
        const UiRows channels = sidebarChannels(0, 10);
        LiveChannelSidebar& sidebar = world.open(world.inputs(channels, false, "2", {"4"}));
        QVERIFY(sidebar.rowAt(2)->isPlaying());
        QVERIFY(sidebar.rowAt(4)->isFavorite());
        QSignalSpy favourites(&sidebar.rowState(), &ChannelRowState::favoriteIdsChanged);
        // This favourites set is a separate object with the same ids. The sets are compared by
        // content, so no signal goes out; adding 5 below sends exactly one.
        world.layer->updateInputs(world.inputs(channels, false, "2", QSet<QString>{"4"}), channels[2]);
        QCOMPARE(favourites.size(), 0);
        world.layer->updateInputs(world.inputs(channels, false, "3", {"4", "5"}), channels[3]);
        QCOMPARE(favourites.size(), 1);
        QVERIFY(sidebar.rowAt(5)->isFavorite());
        QVERIFY(sidebar.rowAt(3)->isPlaying() && !sidebar.rowAt(2)->isPlaying());
    }

    // The chip and the rows keep time separately. The chip refreshes at 20, 40 and 60 seconds,
    // while the rows' clock keeps its opening value for the first minute and moves at 60 seconds.
    void clocks() {
        SidebarWorld world;
        LiveChannelSidebar& sidebar = world.open(world.inputs(sidebarChannels(0, 3), false, "0"));
        const QDateTime opened = world.clock.now();
        LiveSidebarCompanion* chip = world.layer->companion();
        QVERIFY(chip);
        QCOMPARE(chip->clockText(), QStringLiteral("12:00"));
        world.advance(Millis(59000));
        QCOMPARE(chip->clockText(), QStringLiteral("12:00"));
        QCOMPARE(sidebar.rowState().clock(), opened);
        // At one minute the chip's 20 s refresh shows the new minute and the rows' progress moves on.
        world.advance(Millis(1000));
        QCOMPARE(chip->clockText(), QStringLiteral("12:01"));
        QCOMPARE(sidebar.rowState().clock(), world.clock.now());
    }

    void looks_data() { addShotRows("live_sidebar"); }
    // Takes two pictures for each language and size: a long list with its guides, then the same
    // panel while loading. The long titles and accented letters put the text layout under strain.
    void looks() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        SidebarWorld world;
        world.withGuide = true;
        // The ids here start at 1, so row 11 has id 12, and the favourites 13 and 15 are rows 12
        // and 14.
        UiRows channels = sidebarChannels(1, 1250);
        channels[11]["title"] = QStringLiteral("Sport Première HD, le grand direct du samedi soir en multiplex");
        channels[13]["title"] = QStringLiteral("Cinéma Classique");
        LiveSidebarInputs in = world.inputs(channels, false, "12", {"13", "15"});
        in.title = QStringLiteral("Sport & Événements — toutes les chaînes de la catégorie");
        LiveChannelSidebar& sidebar = world.open(in, size, channels[11]);
        // The guide answer arrives over several passes of the loop. Without this wait the picture
        // could be taken before the row has its programme.
        QVERIFY(world.settleUntil([&] { return sidebar.rowAt(11) && sidebar.rowAt(11)->currentProgramme(); }));
        world.settle();
        QCOMPARE(focusedRow(), 11);
        QVERIFY(saveShot(world.window, "screens_players", language, size, "live_sidebar"));

        // The favourites while their list loads.
        LiveSidebarInputs loading = world.inputs({}, true, "12");
        loading.title = translate(u"menu.favorites");
        // An empty loading list replaces the full one, and the spinner must return even though
        // channels were shown before. The playing channel is still passed, since it does not
        // depend on the list.
        world.layer->updateInputs(loading, channels[11]);
        world.settle();
        QVERIFY(sidebar.showsSpinner());
        QVERIFY(saveShot(world.window, "screens_players", language, size, "live_sidebar_loading"));
    }
};

KVIO_WIDGET_TEST_MAIN(LiveChannelSidebarTest)
#include "test_live_channel_sidebar.moc"
