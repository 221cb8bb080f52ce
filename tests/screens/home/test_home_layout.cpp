/*
 * Texts, labels, durations and sizes of the Home tab are checked here as plain functions, with
 * fixed inputs and no widgets. Table-driven tests pair a data function with a check, and a
 * sentinel in the table stands for "no result". The functions share one piece of state, the
 * interface language, which is set to English before each row so that the expected texts hold.
 */
#include "core/settings_store.h"
#include "screens/home/home_layout.h"
#include "support/test_env.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

// The Home tab's texts and sizes, case by case.
class HomeLayoutTest : public QObject {
    Q_OBJECT

private slots:
    // labelsAndRatings() ends in French, so without this reset later tests would read French
    // texts.
    void init() {
        SettingsStore::instance().resetForTests();
        await(writeSetting("ui_language", "en"));
    }

    void progress_data() {
        QTest::addColumn<QJsonValue>("position");
        QTest::addColumn<QJsonValue>("duration");
        QTest::addColumn<double>("fraction"); // -1: no progress
        QTest::addColumn<QString>("left");
        QTest::newRow("nothing") << QJsonValue(0) << QJsonValue(0) << -1.0 << "";
        // A default QJsonValue is null, not undefined, so both keys are inserted holding null and
        // must still give no progress.
        QTest::newRow("missing") << QJsonValue() << QJsonValue() << -1.0 << "";
        // Ten seconds remain, and the text never goes below one minute.
        QTest::newRow("last seconds") << QJsonValue(3590) << QJsonValue(3600) << 3590.0 / 3600 << "1 min left";
        // Position 0 still counts as progress once the duration is known: 7200 seconds is 120
        // minutes.
        QTest::newRow("two hours") << QJsonValue(0) << QJsonValue(7200) << 0.0 << "2 h 00 left";
        // 9000 of 5400 seconds would be a fraction of 1.67; it is capped at 1, and the time left
        // at its one-minute minimum.
        QTest::newRow("past the end") << QJsonValue(9000) << QJsonValue(5400) << 1.0 << "1 min left";
        // 5400 - 1200 leaves 4200 seconds, which is 70 minutes or 1 h 10.
        QTest::newRow("text numbers") << QJsonValue(1200.0) << QJsonValue(5400.0) << 1200.0 / 5400 << "1 h 10 left";
    }
    void progress() {
        QFETCH(QJsonValue, position);
        QFETCH(QJsonValue, duration);
        QFETCH(double, fraction);
        QFETCH(QString, left);
        HomeItem item;
        if (!position.isUndefined()) {
            item.insert("position", position);
            item.insert("duration", duration);
        }
        const auto progress = continueWatchingProgress(item);
        if (fraction < 0) {
            QVERIFY(!progress);
            return;
        }
        QVERIFY(progress);
        QCOMPARE(progress->fraction, fraction);
        QCOMPARE(progress->leftText, left);
    }

    void labelsAndRatings() {
        QCOMPARE(minutesText(59), QString("59 min"));
        // From an hour up the minutes are padded to two digits.
        QCOMPARE(minutesText(61), QString("1 h 01"));
        // Season and episode may each be text or a number. In the next case the season "two" is
        // not a number, so the whole S/E part is dropped, not just the season.
        QCOMPARE(continueWatchingKindLabel({{"type", "episode"}, {"season", "2"}, {"episode", 5}}),
                 QString("Series · S2 E5"));
        QCOMPARE(continueWatchingKindLabel({{"type", "series"}, {"season", "two"}, {"episode", 5}}), QString("Series"));
        QCOMPARE(continueWatchingKindLabel({{"type", "movie"}}), QString("Movie"));
        QCOMPARE(continueWatchingKindLabel({}), QString("Movie"));
        // A decimal comma is accepted, surrounding spaces are ignored, and one decimal is always
        // shown. Ten is still a valid rating.
        QCOMPARE(cardRatingText({{"rating", "7,5"}}), std::optional<QString>("7.5"));
        QCOMPARE(cardRatingText({{"rating", 8}}), std::optional<QString>("8.0"));
        QCOMPARE(cardRatingText({{"rating", " 10 "}}), std::optional<QString>("10.0"));
        // Zero, values above ten, plain words and null all mean "no rating" instead of being
        // clamped.
        for (const QJsonValue& bad : {QJsonValue(0), QJsonValue(11), QJsonValue("great"), QJsonValue()}) {
            QVERIFY(!cardRatingText({{"rating", bad}}));
        }
        // The language is looked up on each call, so the switch takes effect at once; it must stay
        // below the English checks.
        await(writeSetting("ui_language", "fr"));
        QCOMPARE(minutesText(125), QString("2 h 05"));
        QCOMPARE(continueWatchingProgress({{"position", 0}, {"duration", 600}})->leftText, QString("10 min restantes"));
    }

    void duration_data() {
        QTest::addColumn<QVariantMap>("details");
        QTest::addColumn<int>("minutes"); // 0: none
        auto d = [](const char* key, QVariant value) { return QVariantMap{{key, value}}; };
        // Two parts are minutes and seconds: 1:45 is 105 seconds, or 1.75 minutes, rounded to 2.
        // Three parts start with hours, so 01:45:00 is 105 minutes.
        QTest::newRow("m:ss") << d("duration", "1:45") << 2;
        QTest::newRow("h:mm:ss") << d("duration", "01:45:00") << 105;
        QTest::newRow("iso") << d("duration", "PT1H30M") << 90;
        QTest::newRow("hours and minutes") << d("duration", "2h 5min") << 125;
        QTest::newRow("minutes") << d("duration", "95 min") << 95;
        QTest::newRow("mn with a dot") << d("duration", "95mn.") << 95;
        // A bare number is ambiguous and its size decides: 5400 is taken as seconds and gives 90
        // minutes, while 120 is taken as minutes.
        QTest::newRow("seconds text") << d("duration", "5400") << 90;
        QTest::newRow("small plain") << d("duration", "120") << 120;
        QTest::newRow("number seconds") << d("duration", 5400) << 90;
        QTest::newRow("zero") << d("duration", "0") << 0;
        // 75 is not a valid seconds part, so the text is rejected as a whole.
        QTest::newRow("bad seconds") << d("duration", "1:75") << 0;
        // 150 seconds is 2.5 minutes, and the half rounds up.
        QTest::newRow("seconds unit") << d("duration", "150 secs") << 3;
        QTest::newRow("run time") << d("episode_run_time", "45") << 45;
        QTest::newRow("run time too long") << d("episode_run_time", 500) << 0;
        QTest::newRow("duration_secs") << d("duration_secs", 5400) << 90;
        QTest::newRow("duration_secs text") << d("duration_secs", "2700") << 45;
        // 25000 seconds is about 417 minutes, too long to accept. The field still takes
        // precedence, so the usable "90 min" beside it is not tried.
        QTest::newRow("duration_secs too long wins")
            << QVariantMap{{"duration_secs", 25000}, {"duration", "90 min"}} << 0;
        QTest::newRow("empty") << QVariantMap{} << 0;
    }
    void duration() {
        QFETCH(QVariantMap, details);
        QFETCH(int, minutes);
        // Zero in the table becomes an empty optional, and the formatted text is then empty too.
        QCOMPARE(durationMinutesOf(details), minutes ? std::optional<int>(minutes) : std::nullopt);
        QCOMPARE(formatItemDuration(details), minutes ? minutesText(minutes) : QString());
    }

    void keysAndPictures() {
        QCOMPARE(featuredDetailsKey({{"type", "series"}, {"series_id", 7}}), QString("series:7"));
        // The type defaults to movie, and "id" is preferred to "stream_id".
        QCOMPARE(featuredDetailsKey({{"id", "3"}, {"stream_id", "9"}}), QString("movie:3"));
        QCOMPARE(featuredDetailsKey({}), QString("movie:"));
        // The item's own picture is used only if it is a web address; a file path gives way to the
        // one from the details.
        QCOMPARE(featuredBackdropOf({{"backdrop", "file:/x.jpg"}}, {{"backdrop", "https://b/1.jpg"}}),
                 QString("https://b/1.jpg"));
        QCOMPARE(featuredBackdropOf({{"backdrop", "http://a/1.jpg"}}, {{"backdrop", "https://b/1.jpg"}}),
                 QString("http://a/1.jpg"));
        QCOMPARE(featuredBackdropOf({}, {}), QString());
        QCOMPARE(homeItemYear({{"title", "Old film (1987)"}}), QString("1987"));
        QCOMPARE(homeItemYear({{"release_date", "2021-05-01"}}), QString("2021"));
    }

    void backdropFade() {
        // The banner picture is gone after 70% of its height: 490 of 700. Half of that, 245, gives
        // opacity 0.5, and a negative scroll stays at 1.
        QCOMPARE(backdropOpacity(0, 700), 1.0);
        QCOMPARE(backdropOpacity(245, 700), 0.5);
        QCOMPARE(backdropOpacity(490, 700), 0.0);
        QCOMPARE(backdropOpacity(-20, 700), 1.0);
        // The lift follows the scroll but is held between 0 and the height.
        QCOMPARE(backdropLift(900, 700), 700.0);
        QCOMPARE(backdropLift(-5, 700), 0.0);
    }

    void metrics_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("columns");
        QTest::addColumn<double>("posterWidth");
        QTest::addColumn<double>("cwWidth");
        QTest::newRow("1920") << QSize(1920, 1080) << 6 << 300.0 << 0.27 * 1920;
        // Six columns leave five gaps of 24, halved at this size: (960 - 60) / 6 = 150. The same
        // sum at full size gives (1920 - 120) / 6 = 300.
        QTest::newRow("960") << QSize(960, 600) << 6 << (960 - 5 * 24 * 0.5) / 6 << 0.27 * 960;
    }
    void metrics() {
        QFETCH(QSize, screen);
        QFETCH(int, columns);
        QFETCH(double, posterWidth);
        QFETCH(double, cwWidth);
        const HomeLayoutMetrics m = homeLayoutMetrics(screen.width(), QSizeF(screen));
        QVERIFY(m.large);
        QCOMPARE(m.columns, columns);
        QCOMPARE(m.poster.artWidth, posterWidth);
        // Posters are 2:3, so 300 wide is 450 high; continue-watching cards are 16:9.
        QCOMPARE(m.poster.artHeight, 1.5 * posterWidth);
        QCOMPARE(m.cw.artWidth, cwWidth);
        QCOMPARE(m.cw.artHeight, cwWidth * 9 / 16);
        QCOMPARE(m.rowPadding, 12 * m.scale);
        // The banner leaves room for continue watching on the first screen, within its bounds.
        for (double viewport : {200.0, 700.0, 2000.0}) {
            const double h = featuredBannerHeight(m, "cw", viewport);
            QVERIFY(h >= 300 * m.scale - 1e-9 && h <= 424 * m.scale + 1e-9);
        }
        // So it does for a row of posters, and keeps its full height where the row fits below it.
        QCOMPARE(featuredBannerHeight(m, "movies", 200.0), 300 * m.scale);
        QCOMPARE(featuredBannerHeight(m, "movies", 4000.0), 424 * m.scale);
        QCOMPARE(featuredBannerHeight(m, "movies", std::nullopt), 424 * m.scale);
    }
};

KVIO_TEST_MAIN(HomeLayoutTest)
#include "test_home_layout.moc"
