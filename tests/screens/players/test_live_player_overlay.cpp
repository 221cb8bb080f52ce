/*
 * Checks the live overlay at two levels: the free functions that work out badge text, bar plan and
 * programme progress are called with plain values, while a real LivePlayerOverlay widget gets its
 * inputs and geometry and is then asked for its state. The table-driven tests pair a _data slot,
 * which fills rows, with the slot of the same name, which fetches one row per run. Focus moves are
 * read back from the FocusRegistry singleton, which is therefore reset between runs. The tests
 * that need focus or layout wait until the window is exposed before they check anything.
 */
#include "core/settings_store.h"
#include "screens/players/live/live_player_overlay.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// An input set without callbacks the test does not need. Whether onLastChannel is set decides if
// the bar has a last_channel_button, so the flag leaves it empty rather than giving it a function
// that does nothing. Without an upKey, Up from the bar leads to back_button.
LivePlayerOverlayInputs inputsWith(bool lastChannel, std::optional<QString> upKey = std::nullopt) {
    LivePlayerOverlayInputs in;
    in.channelName = QStringLiteral("Clip 7");
    in.onBack = [] {};
    if (lastChannel) {
        in.onLastChannel = [] {};
    }
    in.upKey = std::move(upKey);
    return in;
}

// Each label fills both the first and the third field of its look, so labels in one list should
// differ. With textOnly the look has no icon, which makes its label the only thing it can show.
QList<OverlayControlLook> looks(const QStringList& labels, bool textOnly = false) {
    QList<OverlayControlLook> out;
    for (const QString& label : labels) {
        out.append({label, textOnly ? OverlayIcon::none : OverlayIcon::audio, label, {}, false, false, std::nullopt});
    }
    return out;
}

} // namespace

// The overlay laid out offscreen at real sizes: its badge, its bar plan and
// its focus neighbours.
class LivePlayerOverlayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }
    // Qt Test calls this before every data row, not just once per test function, so a last focused
    // or pending key from one row can't satisfy the checks of the next.
    void init() { FocusRegistry::instance().resetForTests(); }

    void qualityBadge_data() {
        QTest::addColumn<bool>("firstFrame");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("badge");
        // Each limit is tried from both sides: 719 and 720, 1079 and 1080, 2159 and 2160. A limit
        // moved by a single pixel makes a row fail.
        QTest::newRow("719") << true << 719 << "SD";
        QTest::newRow("720") << true << 720 << "HD";
        QTest::newRow("1079") << true << 1079 << "HD";
        QTest::newRow("1080") << true << 1080 << "FHD";
        QTest::newRow("2159") << true << 2159 << "FHD";
        QTest::newRow("2160") << true << 2160 << "4K";
        QTest::newRow("no height") << true << 0 << "";
        QTest::newRow("before the first frame") << false << 1080 << "";
    }
    void qualityBadge() {
        QFETCH(bool, firstFrame);
        QFETCH(int, height);
        QFETCH(QString, badge);
        PlayerEngineState state;
        state.firstFrame = firstFrame;
        state.height = height;
        // Qt treats a null and an empty QString as equal, so the rows with an empty badge match a
        // result without a value.
        QCOMPARE(qualityBadgeText(state).value_or(QString()), badge);
    }

    // Labels go first; only when the channel group leaves no room for one
    // control does the bar become a single scrolling row.
    void barPlan_data() {
        QTest::addColumn<double>("extra");
        QTest::addColumn<bool>("labelsFit");
        QTest::addColumn<bool>("singleRow");
        QTest::addColumn<int>("labelledMain");
        QTest::newRow("everything fits") << 0.0 << true << false << 3;
        // The width is one pixel less than all labels need. Giving up the label of "Favourite"
        // frees more than that pixel, so "Channels" and "Guide" keep theirs and the count is 2.
        QTest::newRow("one pixel short: the last label drops") << -1.0 << false << false << 2;
        // The -10000 is only a marker and is never added to a width: barPlan() takes any extra
        // below -1000 to mean one pixel under the narrowest two-group bar.
        QTest::newRow("channel group and one control") << -10000.0 << false << true << 0;
    }
    void barPlan() {
        QFETCH(double, extra);
        QFETCH(bool, labelsFit);
        QFETCH(bool, singleRow);
        QFETCH(int, labelledMain);
        const OverlayMetrics m = overlayMetricsFor(QSizeF(1920, 1080));
        const auto main = looks({"Channels", "Guide", "Favourite"});
        const auto channel = looks({"CH -", "CH +"}, true);
        // The exact width at which every label fits: both groups with labels and the gap between
        // them. The plan must still report labelsFit here, so its comparison has to include
        // equality.
        const double full = overlayGroupWidth(m, main, true) + m.groupGap + overlayGroupWidth(m, channel, true);
        // A control without its label is a square, so controlHeight also serves as the width of
        // the one main control that must fit beside the channel group.
        const double narrowest = overlayGroupWidth(m, channel, false) + m.groupGap + m.controlHeight;
        const double width = extra < -1000 ? narrowest - 1 : full + extra;
        const OverlayBarPlan plan = planOverlayBar(m, main, channel, width);
        QCOMPARE(plan.labelsFit, labelsFit);
        QCOMPARE(plan.singleRow, singleRow);
        QCOMPARE(plan.labelledMain, labelledMain);
        // Text-only controls keep their label when the others lose theirs.
        QVERIFY(overlayControlWidth(m, channel[0], false) > m.controlHeight);
        QCOMPARE(overlayControlWidth(m, main[0], false), m.controlHeight);
    }

    void widgetFollowsItsWidth_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("labels");
        QTest::addColumn<bool>("singleRow");
        QTest::addColumn<bool>("hint");
        QTest::newRow("wide 2880x1080") << QSize(2880, 1080) << true << false << true;
        QTest::newRow("960x600") << QSize(960, 600) << false << false << true;
        QTest::newRow("compact 240x600") << QSize(240, 600) << false << true << false;
    }
    void widgetFollowsItsWidth() {
        QFETCH(QSize, size);
        QFETCH(bool, labels);
        QFETCH(bool, singleRow);
        QFETCH(bool, hint);
        QWidget window;
        window.resize(size);
        // The window owns the overlay as its parent and deletes it, so the test must not.
        auto* overlay = new LivePlayerOverlay(&window);
        std::optional<double> reported;
        // With the last channel button included the bar has its full set of controls, the hardest
        // case for the narrow sizes.
        LivePlayerOverlayInputs in = inputsWith(true);
        in.onBottomHeight = [&](double h) { reported = h; };
        overlay->setInputs(in);
        overlay->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(overlay->labelsShown(), labels);
        QCOMPARE(overlay->singleRow(), singleRow);
        QCOMPARE(overlay->showsKeyHint(), hint);
        QVERIFY(reported && *reported > 0 && *reported < size.height());
        // Every control lies inside the window, or scrolls there when focused.
        FocusTile* last = overlay->control("live_ctl_ch_up");
        QVERIFY(last);
        last->setFocus();
        // Worked out afresh on each call, because the control's position in the window changes
        // while the row scrolls.
        const auto onWindow = [&] { return QRect(last->mapTo(&window, QPoint(0, 0)), last->size()); };
        // The row scrolls to it on real time.
        QVERIFY2(QTest::qWaitFor([&] { return window.rect().contains(onWindow()); }, 5000),
                 qPrintable(QString("%1,%2").arg(onWindow().x()).arg(onWindow().right())));
    }

    void controlsAndNeighbours_data() {
        QTest::addColumn<bool>("lastChannel");
        QTest::addColumn<bool>("failed");
        QTest::newRow("with last channel") << true << false;
        QTest::newRow("without last channel") << false << false;
        QTest::newRow("playback failed") << true << true;
    }
    void controlsAndNeighbours() {
        QFETCH(bool, lastChannel);
        QFETCH(bool, failed);
        QWidget window;
        window.resize(1920, 1080);
        auto* overlay = new LivePlayerOverlay(&window);
        overlay->setGeometry(window.rect());
        overlay->setInputs(inputsWith(lastChannel, failed ? std::optional<QString>("playback_retry") : std::nullopt));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The order matters, as the whole list is compared. The optional last channel button comes
        // after options_button and before the two channel buttons.
        QStringList expected{"sidebar_toggle", "epg_more_button", "live_ctl_favorite", "live_ctl_audio",
                             "live_ctl_subtitles", "aspect_ratio_button", "options_button"};
        if (lastChannel) {
            expected << "last_channel_button";
        }
        expected << "live_ctl_ch_down" << "live_ctl_ch_up";
        QCOMPARE(overlay->controlKeys(), expected);

        const QString up = failed ? "playback_retry" : "back_button";
        overlay->control("aspect_ratio_button")->setFocus();
        // Keys go to whichever widget has focus at that moment, since each press may have moved
        // it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(FocusRegistry::instance().lastFocusedKey().value_or(QString()), QString("options_button"));
        // The bar has nothing below it, so Down must leave the focus where it is.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(FocusRegistry::instance().lastFocusedKey().value_or(QString()), QString("options_button"));
        overlay->control("live_ctl_ch_up")->setFocus();
        // live_ctl_ch_up is the last control, and Right must not wrap round to the first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(FocusRegistry::instance().lastFocusedKey().value_or(QString()), QString("live_ctl_ch_up"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        if (failed) {
            // Nothing is registered under the retry key here: the move waits for it.
            QCOMPARE(FocusRegistry::instance().pendingKey().value_or(QString()), up);
        } else {
            QCOMPARE(FocusRegistry::instance().lastFocusedKey().value_or(QString()), up);
            // Down from the back button enters the bar at its first control, not at
            // live_ctl_ch_up, from where the focus went up.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(FocusRegistry::instance().lastFocusedKey().value_or(QString()), QString("sidebar_toggle"));
        }
    }

    // The controls keep their painting as a picture over the video: every
    // change of what one shows must still reach the screen.
    void controlPictureFollowsItsLook() {
        QWidget window;
        window.resize(1920, 1080);
        auto* overlay = new LivePlayerOverlay(&window);
        overlay->setGeometry(window.rect());
        LivePlayerOverlayInputs in = inputsWith(true);
        overlay->setInputs(in);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        FocusTile* favourite = overlay->control("live_ctl_favorite");
        // Focus is parked on another control so that the reference picture shows the favourite
        // button unfocused. Every later comparison with plain relies on that same state.
        overlay->control("live_ctl_audio")->setFocus();
        const QImage plain = favourite->grab().toImage();

        favourite->setFocus();
        const QImage focused = favourite->grab().toImage();
        QVERIFY(focused != plain);
        overlay->control("live_ctl_audio")->setFocus();
        QCOMPARE(favourite->grab().toImage(), plain);

        // The focus is still on the audio control, so the favourite mark is the only thing that
        // can change the picture.
        in.isFavourite = true;
        overlay->setInputs(in);
        const QImage marked = favourite->grab().toImage();
        QVERIFY(marked != plain);
        in.isFavourite = false;
        overlay->setInputs(in);
        QCOMPARE(favourite->grab().toImage(), plain);

        // A narrower window: new sizes, the labels may go.
        window.resize(960, 600);
        overlay->setGeometry(window.rect());
        // Lets pending layout and resize events run before the picture is taken.
        QCoreApplication::processEvents();
        const QImage narrow = favourite->grab().toImage();
        // grab() returns device pixels while size() is in logical ones: at a ratio of 1.5 a 40x40
        // control gives a 60x60 image.
        QCOMPARE(narrow.size(), favourite->size() * favourite->devicePixelRatioF());
        QVERIFY(narrow != plain);
    }

    void programmeLine_data() {
        QTest::addColumn<int>("startMin");
        QTest::addColumn<int>("endMin");
        QTest::addColumn<double>("progress");
        // Offsets are minutes from now. Here 30 of 60 minutes have passed, giving 0.5. The ended
        // row would come to 60 / 30 = 2 and is held at 1, the one not started to -10 / 30 and is
        // held at 0, and a zero length must give 0 rather than divide by zero.
        QTest::newRow("half way") << -30 << 30 << 0.5;
        QTest::newRow("zero length") << 0 << 0 << 0.0;
        QTest::newRow("ended") << -60 << -30 << 1.0;
        QTest::newRow("not started") << 10 << 40 << 0.0;
    }
    void programmeLine() {
        QFETCH(int, startMin);
        QFETCH(int, endMin);
        QFETCH(double, progress);
        // A fixed time instead of the clock keeps the result the same on every run; "half way"
        // then runs from 19:30 to 20:30.
        const QDateTime now(QDate(2026, 3, 14), QTime(20, 0));
        const OverlayProgramme programme{"News", now.addSecs(startMin * 60), now.addSecs(endMin * 60)};
        QCOMPARE(programmeProgress(programme, now), progress);

        // This overlay is never shown: title and times must follow from setInputs() alone.
        LivePlayerOverlay overlay;
        overlay.resize(1920, 1080);
        LivePlayerOverlayInputs in = inputsWith(false);
        overlay.setInputs(in);
        // Without a programme the channel is the title and no times show.
        QCOMPARE(overlay.titleText(), QString("Clip 7"));
        QVERIFY(!overlay.timesText());
        in.programme = programme;
        overlay.setInputs(in);
        QCOMPARE(overlay.titleText(), QString("News"));
        QCOMPARE(overlay.timesText().value_or(QString()),
                 programme.start.toString("HH:mm") + QString::fromUtf8(" — ") + programme.end.toString("HH:mm"));
    }
};

KVIO_WIDGET_TEST_MAIN(LivePlayerOverlayTest)
#include "test_live_player_overlay.moc"
