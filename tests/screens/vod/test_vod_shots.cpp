// Pictures of the Movies and Series tabs for a person to look at: both
// languages at both reference sizes, a narrow and a short window, the
// favourites mark, the sort button and the Series tab's error panel.

#include "vod_world.h"

#include "core/settings_store.h"
#include "support/screen_shots.h"

using namespace kvio;
using namespace kvio::test;

// Brings a VodWorld into a chosen state and saves its page as a picture; the checks cover reaching
// that state and writing the picture, not how it looks. Data rows supply the size and, where both
// languages are wanted, the language. The interface language is a stored setting that outlives a
// single world, so it is written before the world is built and set back to English at the end.
class VodShotsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }
    void init() { resetVodWorld(); }
    void cleanupTestCase() { await(SettingsStore::instance().writeSetting("ui_language", "en")); }

    void movies_data() { addShotRows("movies"); }
    void movies() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        VodWorld world;
        world.answerBulk("[" + movieRows(100, 40, "1") + "," + movieRows(300, 3, "2") + "]");
        VodSection& section = world.open(size);
        QVERIFY(world.loaded());
        // The favourite goes directly into the store, and the section has to pick it up by itself,
        // hence the wait for id 101 below. It is the tile at index 1 while the focus goes to index
        // 0, so the mark and the focus frame can be seen apart.
        await(world.favorites->addFavoriteItem(
            favoriteTargetFromMovie(rowJson(world.body->grid()->itemAt(1)))));
        QTRY_VERIFY(section.favoriteIds().contains("101"));
        section.grid().selectGridIndex(0);
        world.settle();
        QVERIFY(saveShot(*world.page, "screens_vod-shots", language, size, "movies"));
    }

    void narrowAndShort_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("what");
        QTest::newRow("narrow") << QSize(560, 700) << "movies-narrow";
        QTest::newRow("short") << QSize(1100, 480) << "movies-short";
    }
    void narrowAndShort() {
        QFETCH(QSize, size);
        QFETCH(QString, what);
        VodWorld world;
        // Twelve titles in one category are enough for these small windows.
        world.answerBulk("[" + movieRows(100, 12, "1") + "]");
        world.open(size);
        QVERIFY(world.loaded());
        world.section().grid().selectGridIndex(0);
        world.settle();
        QVERIFY(saveShot(*world.page, "screens_vod-shots", "en", size, qPrintable(what)));
    }

    void seriesError_data() { addShotRows("series-error"); }
    void seriesError() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        await(SettingsStore::instance().writeSetting("ui_language", language));
        VodWorld world(VodTabSpec::seriesTab());
        world.catalog.provider.answer("get_series", 500, "");
        VodSection& section = world.open(size);
        // The failure arrives asynchronously; without this wait the picture could show the loading
        // state.
        QTRY_VERIFY(section.loadError());
        world.settle();
        QVERIFY(saveShot(*world.page, "screens_vod-shots", language, size, "series-error"));
    }
};

KVIO_WIDGET_TEST_MAIN(VodShotsTest)
#include "test_vod_shots.moc"
