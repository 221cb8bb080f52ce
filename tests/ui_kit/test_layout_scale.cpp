/*
 * Checks the kit's size rules on bare sizes and on real widgets, then takes posters through
 * loading, failure and fade-out. CountingSource answers no load by itself: it records each request
 * and keeps the callback, so the test decides when a load ends and with what image. The poster
 * source is set globally to an object on the test's stack, so it is set before the posters are
 * made and cleared at the end of the test. Language and motion go through the shared SettingsStore
 * and outlast a single data row.
 */
#include "core/settings_store.h"
#include "kit_test_helpers.h"
#include "support/test_env.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/poster_image.h"

#include <QTest>

using namespace kvio;
using namespace kvio::test;

namespace {
class CountingSource : public PosterImageSource {
public:
    // Only the newest callback is kept; a second load would overwrite the first. The QObject
    // argument is ignored, so nothing here cancels a callback when its poster goes, and the tests
    // call it while the poster lives.
    void loadImage(const QString& url, int decodeWidth, QObject*, std::function<void(QImage)> done) override {
        urls << url;
        widths << decodeWidth;
        pending = std::move(done);
    }
    QStringList urls;
    QList<int> widths;
    std::function<void(QImage)> pending;
};
} // namespace

class LayoutScaleTest : public QObject {
    Q_OBJECT

private slots:
    // A view is compact below 900 wide or below 520 on its short side. Wide views scale by width
    // against 1920 or by height against 1080, whichever is smaller: 960 x 600 gives min(0.5,
    // 0.556) = 0.5. Compact views take the short side over 680, held between 0.5 and 0.62.
    void scaleRules_data() {
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("shortScreen");
        QTest::addColumn<double>("scale");
        QTest::newRow("design size") << QSizeF(1920, 1080) << false << false << 1.0;
        QTest::newRow("smallest window") << QSizeF(960, 600) << false << false << 0.5;
        QTest::newRow("900 x 520 is wide") << QSizeF(900, 520) << false << false << 900.0 / 1920;
        QTest::newRow("899 wide is compact") << QSizeF(899, 520) << true << false << 0.62;
        // The column holds the raw ratio, about 0.763; scaleRules() cuts it to the compact ceiling
        // of 0.62 before it compares.
        QTest::newRow("519 short side is compact") << QSizeF(900, 519) << true << false << 519.0 / 680;
        // 300 / 680 is about 0.44, so the floor of 0.5 applies.
        QTest::newRow("compact floor") << QSizeF(360, 300) << true << true << 0.5;
        QTest::newRow("compact ceiling, width plays no part") << QSizeF(500, 2000) << true << false << 0.62;
        QTest::newRow("tall narrow window: width decides") << QSizeF(960, 2000) << false << false << 0.5;
        QTest::newRow("4K") << QSizeF(3840, 2160) << false << false << 2.0;
        // 6000 / 1920 = 3.125 and 4000 / 1080 is about 3.7; both pass the wide ceiling of 2.4.
        QTest::newRow("ceiling") << QSizeF(6000, 4000) << false << false << 2.4;
        QTest::newRow("floor") << QSizeF(900, 3000) << false << false << 900.0 / 1920;
    }
    void scaleRules() {
        QFETCH(QSizeF, view);
        QFETCH(bool, compact);
        QFETCH(bool, shortScreen);
        QFETCH(double, scale);
        QCOMPARE(isCompactLayout(view), compact);
        QCOMPARE(isShortScreen(view), shortScreen);
        // The ceiling is applied to the expected value here, so a row may give a plain ratio. The
        // tolerance absorbs floating point error in the divisions.
        QVERIFY(qAbs(uiScaleOf(view) - std::min(scale, compact ? 0.62 : 2.4)) < 1e-9);
    }

    // Wide views multiply the design size by the UI scale: 40 x 0.5 = 20. Compact ones start from
    // 0.35 of it at 384 high and follow the height only within 0.94 to 1.08: at 300 high the ratio
    // is about 0.78, so the result is 35 x 0.94 = 32.9.
    void scaledSizes_data() {
        QTest::addColumn<QSizeF>("view");
        QTest::addColumn<double>("design");
        QTest::addColumn<double>("expected");
        QTest::newRow("wide") << QSizeF(960, 600) << 40.0 << 20.0;
        QTest::newRow("compact at 384 high") << QSizeF(800, 384) << 100.0 << 35.0;
        QTest::newRow("compact, tall clamp") << QSizeF(800, 1000) << 100.0 << 35.0 * 1.08;
        QTest::newRow("compact, short clamp") << QSizeF(400, 300) << 100.0 << 35.0 * 0.94;
    }
    void scaledSizes() {
        QFETCH(QSizeF, view);
        QFETCH(double, design);
        QFETCH(double, expected);
        QVERIFY(qAbs(scaled(view, design) - expected) < 1e-9);
    }

    // The wide side padding is 3% of the width: 1920 x 0.03 = 57.6. Extra margins are added side
    // by side, not merged by maximum: 16 + 1 = 17 on the left, 12 + 4 = 16 at the bottom.
    void edgePadding() {
        QCOMPARE(screenEdgePadding(QSizeF(1920, 1080)), QMarginsF(57.6, 20, 57.6, 20));
        QCOMPARE(screenEdgePadding(QSizeF(600, 400)), QMarginsF(16, 8, 16, 8));
        QCOMPARE(screenEdgePadding(QSizeF(600, 800)), QMarginsF(16, 12, 16, 12));
        QCOMPARE(screenEdgePadding(QSizeF(600, 800), QMarginsF(1, 2, 3, 4)), QMarginsF(17, 14, 19, 16));
        // The safe area side falls back to 24 below 800 wide.
        QCOMPARE(safeAreaInsets(QSizeF(700, 600)).left(), 24.0);
        QCOMPARE(safeAreaInsets(QSizeF(1920, 1080)), QMarginsF(57.6, 26, 57.6, 0));
    }

    void textStylesFollowTheWindow() {
        QWidget window;
        // The child is never resized, so a change in its styles can only come from the size of its
        // window.
        auto* child = new QWidget(&window);
        QVERIFY(showActive(window, QSize(1920, 1080)));
        QCOMPARE(titleTextStyle(child).font.pixelSize(), 32);
        QCOMPARE(bodyTextStyle(child).color, QColor(0xB3, 0xB9, 0xC4));
        window.resize(960, 600);
        QCOMPARE(titleTextStyle(child).font.pixelSize(), 16);
        QCOMPARE(headingTextStyle(child).font.pixelSize(), 13);
        // The line height is a factor of the font size, not pixels, so it reads 1.3 even at half
        // scale.
        QCOMPARE(captionTextStyle(child).lineHeight, 1.3);
        QCOMPARE(uiScaleOf(child), 0.5);
    }

    void groupThousands_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << "en" << qint64(0) << "0";
        QTest::newRow("three digits") << "en" << qint64(999) << "999";
        QTest::newRow("seven digits") << "en" << qint64(1234567) << "1,234,567";
        QTest::newRow("negative") << "en" << qint64(-1234) << "-1,234";
        // French groups with U+202F, the narrow no-break space, so a number does not break across
        // lines.
        QTest::newRow("french") << "fr" << qint64(1234567) << QStringLiteral("1\u202F234\u202F567");
        // The lowest qint64 has no positive counterpart: code that negates first and groups the
        // digits afterwards would overflow here.
        QTest::newRow("lowest") << "en" << std::numeric_limits<qint64>::min() << "-9,223,372,036,854,775,808";
    }
    void groupThousands() {
        QFETCH(QString, language);
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        await(SettingsStore::instance().writeSetting(QStringLiteral("ui_language"), language));
        // The namespace is needed: inside this class the bare name finds the test slot, which
        // takes no arguments.
        QCOMPARE(kvio::groupThousands(n), expected);
    }

    void posterWithoutHttpNeverLoads() {
        CountingSource source;
        setPosterImageSource(&source);
        QWidget window;
        auto* empty = new PosterImage(QString(), QStringLiteral("Title"), KitIcon::movie, &window);
        auto* ftp = new PosterImage(QStringLiteral("ftp://x/y.jpg"), QStringLiteral("Title"), KitIcon::movie, &window);
        auto* net = new PosterImage(QStringLiteral("https://img.example/a.jpg"), QString(), KitIcon::movie, &window);
        net->resize(200, 300);
        QVERIFY(showActive(window));
        QVERIFY(empty->showsPlaceholder());
        QVERIFY(ftp->showsPlaceholder());
        // One recorded request for three posters shows that the empty and the ftp address never
        // reached the source.
        QCOMPARE(source.urls, QStringList{QStringLiteral("https://img.example/a.jpg")});
        QCOMPARE(source.widths, QList<int>{200});
        QVERIFY(!net->showsPlaceholder());
        source.pending(QImage()); // a failed load falls back to the placeholder
        QVERIFY(net->showsPlaceholder());
        setPosterImageSource(nullptr);
        // The decode width is bounded at both ends: 2000 comes down to 1024, and 4 at a factor of
        // 2 goes up to 16.
        QCOMPARE(posterDecodeWidth(2000, 1), 1024);
        QCOMPARE(posterDecodeWidth(4, 2), 16);
    }

    // The image comes in over 150 ms while the loading box gives way over a
    // second; with reduce_motion on, both at once.
    void posterLoadingBoxFadesOut_data() {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce_motion") << true;
    }
    void posterLoadingBoxFadesOut() {
        QFETCH(bool, reduceMotion);
        // Written before the poster is made, so both the poster and its fade run under the row's
        // setting.
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), reduceMotion));
        CountingSource source;
        setPosterImageSource(&source);
        QWidget window;
        auto* poster = new PosterImage(QStringLiteral("https://img.example/b.jpg"), QString(), KitIcon::movie, &window);
        poster->resize(200, 300);
        QVERIFY(showActive(window));
        // The request is out but not answered, so the box is still fully opaque.
        QCOMPARE(poster->loadingBoxOpacity(), 1.0);
        QImage image(200, 300, QImage::Format_ARGB32);
        image.fill(Qt::red);
        source.pending(image);
        if (reduceMotion) {
            QCOMPARE(poster->loadingBoxOpacity(), 0.0);
        } else {
            // 300 ms lies after the image's 150 ms and well before the end of the box's second, so
            // a box tied to the image's fade would already be at 0.
            QTest::qWait(300); // mid-fade on real time is what is tested
            QVERIFY2(poster->loadingBoxOpacity() > 0.0 && poster->loadingBoxOpacity() < 1.0,
                     qPrintable(QString::number(poster->loadingBoxOpacity())));
            QTRY_COMPARE_WITH_TIMEOUT(poster->loadingBoxOpacity(), 0.0, 3000);
        }
        setPosterImageSource(nullptr);
        // The store is shared, so motion is turned back on for whatever runs next.
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), false));
    }
};

// The moc output is included below because a Q_OBJECT class defined in a .cpp needs its
// meta-object code in the same translation unit.
KVIO_WIDGET_TEST_MAIN(LayoutScaleTest)
#include "test_layout_scale.moc"
