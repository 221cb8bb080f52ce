/*
 * Checks the functions that open item screens on an AppNavigator. With an empty builder they push
 * a page whose arguments standInScreenArguments reads back as a map; with a builder they push the
 * widget it returns. Each test first puts a plain /home route on its own navigator, so the opened
 * screen always lands on top of another one.
 */
#include "screens/main/item_screens.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/route_view.h"

#include <QLabel>
#include <QTest>

using namespace kvio;

// The item screens stand in as plain pages that keep what they were opened
// with, while the builder of the real screen is empty.
class ItemScreensTest : public QObject {
    Q_OBJECT

private slots:
    void standInPagesKeepTheirArguments() {
        AppNavigator navigator;
        navigator.pushRoute(new QWidget, QStringLiteral("/home"));

        // The id 0 has to arrive as a real id: the page must report "0", not an empty string.
        const QVariantMap movie{{QStringLiteral("stream_id"), 0}, {QStringLiteral("name"), QStringLiteral("Film")}};
        RouteView* route = openMovieDetailScreen(&navigator, {QStringLiteral("0"), movie, nullptr, nullptr, true}, {});
        QVERIFY(route);
        QCOMPARE(navigator.topRoute(), route);
        QVariantMap args = standInScreenArguments(route->content());
        QCOMPARE(args.value(QStringLiteral("screen")).toString(), QStringLiteral("MovieDetailScreen"));
        QCOMPARE(args.value(QStringLiteral("id")).toString(), QStringLiteral("0"));
        QCOMPARE(args.value(QStringLiteral("playNow")).toBool(), true);
        QCOMPARE(args.value(QStringLiteral("item")).toMap(), movie);

        LivePlayerArgs live;
        live.item = {{QStringLiteral("stream_id"), 7}, {QStringLiteral("streamUrl"), QStringLiteral("http://h/7.ts")}};
        live.streamUrl = QStringLiteral("http://h/7.ts");
        // The second row is empty and still counts, so the page reports 2 categories.
        live.categories = {UiRow{{QStringLiteral("category_id"), QStringLiteral("1")}}, UiRow{}};
        route = openLivePlayerScreen(&navigator, live, {});
        args = standInScreenArguments(route->content());
        QCOMPARE(args.value(QStringLiteral("screen")).toString(), QStringLiteral("LivePlayerScreen"));
        QCOMPARE(args.value(QStringLiteral("categoryCount")).toInt(), 2);
        QCOMPARE(args.value(QStringLiteral("streamUrl")).toString(), live.streamUrl);
        // Home, the movie page and the live page: an opening adds a route and replaces none.
        QCOMPARE(navigator.routes().size(), 3);

        // Without a navigator there is nothing to push on, and the call returns null.
        QVERIFY(!openSeriesDetailScreen(nullptr, {}, {}));
    }

    void anInstalledBuilderReplacesTheStandIn() {
        AppNavigator navigator;
        navigator.pushRoute(new QWidget, QStringLiteral("/home"));
        QString builtFor;
        ItemScreenBuilders builders;
        // The builder runs inside the opening call, so builtFor, captured by reference, is set by
        // the time that call returns.
        builders.seriesDetail = [&builtFor](const SeriesDetailArgs& args) {
            builtFor = args.seriesId;
            return new QLabel(QStringLiteral("series"));
        };
        RouteView* route =
            openSeriesDetailScreen(&navigator, {QStringLiteral("42"), {}, nullptr, nullptr}, builders.seriesDetail);
        QCOMPARE(builtFor, QStringLiteral("42"));
        QVERIFY(qobject_cast<QLabel*>(route->content()));
        QVERIFY(standInScreenArguments(route->content()).isEmpty());
    }
};

QTEST_MAIN(ItemScreensTest)
#include "test_item_screens.moc"
