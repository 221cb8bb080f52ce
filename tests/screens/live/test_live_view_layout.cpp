/*
 * Feeds sizes, widths and counts to the Live tab's pure layout functions and compares the results
 * with worked-out numbers. Tests with a _data partner run once per row; the remaining ones are
 * single scenarios. The column and preview checks take plain numbers, while the arrangement, count
 * and banner checks open a section in a LiveWorld, because those functions read or update the
 * section's state. Settings and the hidden-panel switch outlive a single test, so a test that
 * changes one puts it back before its comparisons.
 */
#include "core/ui_texts.h"
#include "screens/live/live_preview_layout.h"
#include "screens/live/live_view_layout.h"
#include "screens/live/live_world.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Built on the first call and kept for the whole run, so a caller may hold the reference, as the
// row builder of the preview test does. The 1920 by 1080 size gives the scaled metrics; the
// compact test derives its own from 960 by 500.
const LiveLayoutMetrics& scaledMetrics() {
    static const LiveLayoutMetrics m = liveLayoutMetricsOf(QSizeF(1920, 1080));
    return m;
}

} // namespace

// The Live tab's arithmetic: arrangements, column split, the preview
// column's share of its height, the label fit and the texts of numbers.
class LiveViewLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The settings are loaded before the language is written, and both calls are awaited so
        // that the first test already sees English. The expected texts such as "1 min left" and
        // "12 channels" depend on it.
        await(SettingsStore::instance().loadSettings());
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
    }
    void init() { resetLiveWorld(); }

    void columnSplit_data() {
        QTest::addColumn<bool>("panel");
        QTest::addColumn<bool>("scaledLayout");
        QTest::addColumn<double>("budget");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("categories");
        QTest::addColumn<double>("channels");
        QTest::addColumn<double>("preview");
        // The expected columns add up to the width: 376 + 536 + 688 = 1600. The panel takes 23.5%
        // of it, the same share that gives 150.4 at width 640 in the arrangement rows.
        QTest::newRow("scaled with the panel") << true << true << 300.0 << 1600.0 << 376.0 << 536.0 << 688.0;
        QTest::newRow("scaled without it") << false << true << 300.0 << 1600.0 << 0.0 << 700.65 << 899.35;
        QTest::newRow("compact, budget 150") << true << false << 150.0 << 1000.0 << 220.0 << 480.0 << 300.0;
        QTest::newRow("compact, narrow panel") << true << false << 150.0 << 600.0 << 160.0 << 170.0 << 270.0;
        // The preview follows the height budget only within limits. At width 1000 a budget of 2000
        // stops at 450, while budgets of 150 and -50 both end at 300, so a negative budget can't
        // produce a negative column.
        QTest::newRow("compact, tall budget caps") << false << false << 2000.0 << 1000.0 << 0.0 << 550.0 << 450.0;
        QTest::newRow("compact, negative budget") << false << false << -50.0 << 1000.0 << 0.0 << 700.0 << 300.0;
    }
    void columnSplit() {
        QFETCH(bool, panel);
        QFETCH(bool, scaledLayout);
        QFETCH(double, budget);
        QFETCH(double, width);
        const LiveColumns c = computeLiveColumns(panel, scaledLayout, 8, budget, width);
        QFETCH(double, categories);
        QFETCH(double, channels);
        QFETCH(double, preview);
        // A tolerance is used because shares such as 700.65 have no exact double. On failure the
        // message prints the whole split, as one wrong column usually shifts its neighbours.
        QVERIFY2(std::abs(c.categories - categories) < 0.01, qPrintable(c.toString()));
        QVERIFY2(std::abs(c.channels - channels) < 0.01, qPrintable(c.toString()));
        QVERIFY2(std::abs(c.preview - preview) < 0.01, qPrintable(c.toString()));
        // The three columns must fill the width with no gap or overlap, whatever limit was applied
        // to one of them.
        QVERIFY(std::abs(c.categories + c.channels + c.preview - width) < 0.01);
    }

    void arrangementFollowsTheWidth_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("arrangement");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<double>("panelWidth");
        // The widths come in pairs on both sides of a limit: 599 and 600 for the chip bar, 639 and
        // 640 for the preview column. Moving a limit by one pixel makes a row fail.
        QTest::newRow("599: chip bar") << 599.0 << int(LiveArrangement::narrow) << false << 0.0;
        QTest::newRow("600: panel and grid") << 600.0 << int(LiveArrangement::medium) << false << 180.0;
        QTest::newRow("639: panel and grid") << 639.0 << int(LiveArrangement::medium) << false << 180.0;
        // The wide panel is the column split's, not the layout rule's 280.
        QTest::newRow("640: three columns") << 640.0 << int(LiveArrangement::wide) << true << 150.4;
        QTest::newRow("1600: three columns") << 1600.0 << int(LiveArrangement::wide) << true << 376.0;
    }
    void arrangementFollowsTheWidth() {
        QFETCH(double, width);
        QFETCH(int, arrangement);
        QFETCH(bool, preview);
        QFETCH(double, panelWidth);
        LiveWorld world;
        LiveSection& section = world.open();
        // The layout call also writes to the section: the preview flag and panel width compared
        // below are read from it afterwards. Reading them before this call would test the state
        // left by opening the section.
        const LiveBodyLayout layout = layoutLiveSectionBody(section, QSizeF(width, 1000), scaledMetrics(), false);
        QCOMPARE(int(layout.arrangement), arrangement);
        QCOMPARE(section.context().previewLayout(), preview);
        QVERIFY2(std::abs(section.panelWidth() - panelWidth) < 0.01, qPrintable(QString::number(section.panelWidth())));
        if (preview) {
            // The width kept in the section and the one in the returned split must agree, or views
            // reading one would not line up with views reading the other.
            QVERIFY(std::abs(layout.columns.categories - section.panelWidth()) < 0.01);
        }
    }

    void aHiddenPanelStaysHiddenInTheWideSplit() {
        LiveWorld world;
        LiveSection& section = world.open();
        // The switch is a toggle shared by the tests, so its state is checked first; toggling
        // blindly would show a panel that was already hidden.
        if (!categoriesHidden()) {
            toggleCategoriesHidden();
        }
        const LiveBodyLayout layout = layoutLiveSectionBody(section, QSizeF(1600, 480), scaledMetrics(), true);
        // Restored before the comparisons, since a failing QCOMPARE returns from the test at once
        // and would leave the panel hidden for the tests after it.
        toggleCategoriesHidden();
        QCOMPARE(section.panelWidth(), 0.0);
        QCOMPARE(layout.columns.categories, 0.0);
        // With no panel, 1600 splits as in the "scaled without it" row of columnSplit: 700.65 for
        // the channels and the remaining 899.35 for the preview.
        QVERIFY(std::abs(layout.columns.channels - 700.65) < 0.01);
    }

    void previewColumnShares_data() {
        const LiveLayoutMetrics& m = scaledMetrics();
        // A 16:9 picture 900 wide is 506.25 high. The rows add this to the fixed height and the
        // card height, so they stay valid when the metrics change.
        const double full = 900 * 9.0 / 16;
        const double fixed = previewFixedHeight(m);
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("video");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("scroll");
        QTest::newRow("two lines fit") << fixed + full + nowCardHeight(m, 2) << full << 2 << false;
        // One pixel short of two lines costs a whole description line, not part of the video: the
        // picture gives way after the description has gone.
        QTest::newRow("one line") << fixed + full + nowCardHeight(m, 2) - 1 << full << 1 << false;
        // A height 0.005 short still counts as enough, so rounding in the summed heights doesn't
        // drop a line that fits.
        QTest::newRow("rounding slack") << fixed + full + nowCardHeight(m, 1) - 0.005 << full << 1 << false;
        QTest::newRow("no line") << fixed + full + nowCardHeight(m, 0) << full << 0 << false;
        // With no description left to drop, the missing 100 comes out of the video: 506.25 - 100 =
        // 406.25.
        const double shrunkHeight = fixed + full + nowCardHeight(m, 0) - 100;
        QTest::newRow("the video shrinks") << shrunkHeight << full - 100 << 0 << false;
        // This height would leave 50 for the video, too little to shrink into. The column scrolls
        // instead, and the video returns to its full 506.25.
        QTest::newRow("too short: scroll") << fixed + nowCardHeight(m, 0) + 50 << full << 0 << true;
    }
    void previewColumnShares() {
        QFETCH(double, height);
        QFETCH(double, video);
        QFETCH(int, lines);
        QFETCH(bool, scroll);
        const PreviewLayout layout = computePreviewLayout(scaledMetrics(), height, 900);
        QVERIFY2(std::abs(layout.videoHeight - video) < 0.001, qPrintable(QString::number(layout.videoHeight)));
        QCOMPARE(layout.descriptionLines, lines);
        QCOMPARE(layout.scroll, scroll);
    }

    void aFullVideoNineHundredWideIsFiveHundredSixHigh() {
        const PreviewLayout layout = computePreviewLayout(scaledMetrics(), 2000, 900);
        QCOMPARE(layout.videoHeight, 506.25);
        // Height 2000 leaves far more room than two lines need, yet the description stops at two.
        QCOMPARE(layout.descriptionLines, 2);
    }

    void compactColumnsNeverShowADescription() {
        const LiveLayoutMetrics m = liveLayoutMetricsOf(QSizeF(960, 500));
        QVERIFY(!m.scaledLayout);
        // Asking for two lines adds nothing to the compact card's height, so the rows of a compact
        // column are worked out without description space.
        QCOMPARE(nowCardHeight(m, 2), m.nowCardBaseHeight);
        const PreviewLayout roomy = computePreviewLayout(m, 2000, 300);
        QCOMPARE(roomy.descriptionLines, 0);
        QVERIFY(!roomy.scroll);
        // Compact shrinking keeps at least 64 of video.
        const double tight = previewFixedHeight(m) + nowCardHeight(m, 0) + 64;
        // Exactly 64 remains, so the video shrinks to it from its full 168.75 (300 * 9 / 16)
        // without scrolling. One pixel less would leave 63, and the column scrolls.
        QCOMPARE(computePreviewLayout(m, tight, 300), (PreviewLayout{64, 0, false}));
        QVERIFY(computePreviewLayout(m, tight - 1, 300).scroll);
    }

    void theFullScreenLabelNeedsRoom_data() {
        QTest::addColumn<bool>("scaledLayout");
        QTest::addColumn<double>("name");
        QTest::addColumn<bool>("fits");
        // 800 - (96 + 16 + 16 + 56 + 12) - (100 + 28 + 45.6) = 430.4 at scale 1.
        QTest::newRow("name just fits") << true << 430.0 << true;
        QTest::newRow("name a little long") << true << 431.0 << false;
        QTest::newRow("compact never") << false << 10.0 << false;
    }
    void theFullScreenLabelNeedsRoom() {
        QFETCH(bool, scaledLayout);
        QFETCH(double, name);
        QFETCH(bool, fits);
        // The metrics are built directly at scale 1 so that the figures in the row comment apply
        // unscaled; the final argument below is the 100 in its second bracket.
        const LiveLayoutMetrics m(scaledLayout, 1.0);
        QCOMPARE(fullScreenLabelFits(m, 800, name, 100), fits);
    }

    void minutesLeftRoundUp_data() {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("text");
        QTest::newRow("31 s") << 31 << 1 << "1 min left";
        QTest::newRow("59 s") << 59 << 1 << "1 min left";
        QTest::newRow("60 s") << 60 << 1 << "1 min left";
        // From 10:29:30 this ends at 10:30:31, one clock minute later, yet it counts as 2. The
        // elapsed seconds are rounded up; subtracting clock minutes would give 1.
        QTest::newRow("61 s") << 61 << 2 << "2 min left";
        QTest::newRow("past") << -5 << 0 << "";
    }
    void minutesLeftRoundUp() {
        QFETCH(int, secondsLeft);
        QFETCH(int, minutes);
        const QDateTime now(QDate(2026, 3, 1), QTime(10, 29, 30));
        const int n = guideMinutesLeft(now, now.addSecs(secondsLeft));
        QCOMPARE(n, minutes);
        QFETCH(QString, text);
        // The text is looked up only for a positive count. For a programme already over, the count
        // of 0 is the real check, and the empty text is made here.
        QCOMPARE(n > 0 ? translate(u"live.time_left", {{QStringLiteral("n"), n}}) : QString(), text);
    }

    void positionTextGroupsDigits_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // The index counts from 0 and the text from 1, so index 0 reads as 1 and index 1249 as
        // 1,250. Clamping keeps the position between 1 and the count.
        QTest::newRow("first of 1,250") << "en" << 0 << 1250 << "1 / 1,250";
        QTest::newRow("last of 1,250") << "en" << 1249 << 1250 << "1,250 / 1,250";
        QTest::newRow("beyond the end clamps") << "en" << 5000 << 1250 << "1,250 / 1,250";
        QTest::newRow("below 0 clamps") << "en" << -3 << 12 << "1 / 12";
        // French separates groups with U+202F, a narrow no-break space; an ordinary space in the
        // expected text would not match.
        QTest::newRow("French groups") << "fr" << 0 << 1250 << QString::fromUtf8("1 / 1\u202F250");
        QTest::newRow("French millions") << "fr" << 1234566 << 2000000
                                        << QString::fromUtf8("1\u202F234\u202F567 / 2\u202F000\u202F000");
    }
    void positionTextGroupsDigits() {
        QFETCH(QString, language);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(QString, text);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        const QString shown = livePositionText(index, count);
        // English is written back before the comparison, because a failure there ends the test and
        // later texts would come out in French.
        await(SettingsStore::instance().writeSetting("ui_language", "en"));
        QCOMPARE(shown, text);
    }

    void channelCountAndBannerFollowTheState() {
        LiveWorld world;
        LiveSection& section = world.open();
        // Nothing has been answered yet, so there is no count at all, which differs from a count
        // of 0.
        QCOMPARE(liveChannelCountText(section), std::nullopt);
        world.rows.answer("1", channelsFrom(100, 1));
        world.settle();
        QCOMPARE(liveChannelCountText(section), std::optional<QString>("1 channel"));
        QVERIFY(!liveRefreshBannerShown(section));
        QCOMPARE(liveFirstRowUpKey(section), QStringLiteral("tab_1"));

        // The failure arrives after a good answer, so the channel stays listed and the banner
        // joins it. Up from the first row now stops at the banner's retry, and Down from there
        // returns to the first row.
        world.failLastLoad();
        QVERIFY(liveRefreshBannerShown(section));
        QCOMPARE(liveFirstRowUpKey(section), QStringLiteral("live_refresh_retry"));
        QCOMPARE(liveRefreshDownKey(section), QStringLiteral("live_stream_0"));

        // A reload under way hides the banner: Up goes to the tab bar.
        section.categoryState().selectLiveCategory("2", "Sport", 3);
        // Category 2 is left unanswered here, so settling delivers what is queued but the section
        // stays in its loading state.
        world.settle();
        QVERIFY(section.channelState().loading());
        QCOMPARE(liveChannelCountText(section), std::nullopt);
        QCOMPARE(liveFirstRowUpKey(section), QStringLiteral("tab_1"));
        world.rows.answer("2", channelsFrom(200, 12));
        world.settle();
        QCOMPARE(liveChannelCountText(section), std::optional<QString>("12 channels"));
        // The earlier failure was not cleared by changing category: once the load ends, the banner
        // and its place in the key path are back.
        QCOMPARE(liveFirstRowUpKey(section), QStringLiteral("live_refresh_retry"));
    }
};

KVIO_WIDGET_TEST_MAIN(LiveViewLayoutTest)
#include "test_live_view_layout.moc"
