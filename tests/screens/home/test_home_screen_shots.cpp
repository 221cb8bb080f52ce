/*
 * Builds one Home window per data row, puts it into a chosen state and saves its picture. The data
 * function crosses six states with two languages and two sizes, which gives 24 rows. The test
 * starts from filled rows, bends them to the state, hands them to the window before it opens, and
 * only then takes the shot. No stored picture is compared here: the checks are that the shot is
 * saved and that the page reports some text.
 */
#include "home_screen_support.h"

#include "core/ui_texts.h"

using namespace kvio;
using namespace kvio::test;

// Pictures of Home filled, loading, empty, stale and in error, in both
// languages at both reference sizes, saved beside the test binary.
class HomeScreenShotsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installInputModeTracker(); }
    void init() { resetHomeWorld(); }

    void shots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("what");
        for (const char* what : {"filled", "loading", "empty", "stale-error", "focused", "provider-numbers"}) {
            for (const char* language : {"en", "fr"}) {
                for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                    QTest::newRow(qPrintable(galleryShotName(language, size, what)))
                        << QString::fromLatin1(language) << size << QString::fromLatin1(what);
                }
            }
        }
    }
    void shots() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(QString, what);
        await(writeSetting("ui_language", language));
        HomeWindow w;
        HomeRows rows = filledRows();
        // "filled" and "focused" match no branch, so they keep the filled rows as they are.
        // Loading leaves the shelves default-built, while empty sets each one from a list without
        // items.
        if (what == u"loading") {
            rows = HomeRows{};
            rows.scope = "scope-a";
        } else if (what == u"empty") {
            rows = HomeRows{};
            rows.scope = "scope-a";
            rows.featured = shelfFromItems({});
            rows.continueWatching = shelfFromItems({});
            rows.movies = shelfFromItems({});
            rows.series = shelfFromItems({});
        } else if (what == u"provider-numbers") {
            // What a provider sends: ratings as numbers, a dead poster, a long plot, no history.
            HomeItems hero = rows.featured.items;
            // The items are edited in a copy, so the shelf has to be rebuilt from it afterwards or
            // the rows would not change.
            hero[0].insert("rating", 5.7);
            rows.featured = shelfFromItems(hero);
            HomeItems movies = rows.movies.items;
            movies[0].insert("rating", 6.1);
            movies[1].insert("image", QStringLiteral("http://img.test/missing/2.jpg"));
            rows.movies = shelfFromItems(movies);
            rows.continueWatching = shelfFromItems({});
            w.rec.details->insert("plot", QStringLiteral("A long night in a city that never sleeps, where a quiet "
                                                         "courier finds a letter that changes everything she "
                                                         "believed about her family, her town and herself."));
        } else if (what == u"stale-error") {
            // Movies keeps its items and is only marked stale, while the two error rows replace
            // their whole shelves.
            rows.movies.stale = true;
            rows.movies.reason = "offline";
            rows.continueWatching = HomeShelf::errorRow("server");
            rows.series = HomeShelf::errorRow("offline");
        }
        w.setRows(rows);
        w.open(size);
        w.advance(Millis(100));
        if (what == u"focused") {
            w.key(Qt::Key_Down);
            w.key(Qt::Key_Down);
            w.key(Qt::Key_Right);
            w.key(Qt::Key_Down);
            w.key(Qt::Key_Right);
        }
        // The saved name carries a "home-" prefix that the row name lacks, for example
        // "home-empty" for the row built from "empty".
        QVERIFY(saveShot(*w.page, "screens_main-gallery", language, size, qPrintable("home-" + what)));
        QVERIFY(!w.home->pageTexts().isEmpty());
    }
};

KVIO_WIDGET_TEST_MAIN(HomeScreenShotsTest)
#include "test_home_screen_shots.moc"
