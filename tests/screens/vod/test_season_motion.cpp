// How the series page moves on the fake clock: the season chips' colours and
// the episode cards' decoration over 200 ms, and a focused season or episode
// brought into view over 300 ms with its top at 20 % of the visible height,
// a new focus retargeting the scroll under way instead of queueing behind it.

#include "catalog/catalog_test_line.h"
#include "core/settings_store.h"
#include "library/favorites_manager.h"
#include "screens/vod/season_tiles.h"
#include "screens/vod/series_detail_screen.h"
#include "screens/vod/series_detail_state.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/eased_scroll.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/platform_services.h"
#include "ui_kit/scroll_reveal.h"

#include <QGraphicsDropShadowEffect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// Twenty seasons of 30 episodes: the season list and the grid both scroll.
QByteArray longSeries() {
    QJsonArray seasons;
    QJsonObject episodes;
    for (int s = 1; s <= 20; ++s) {
        seasons.append(QJsonObject{{"season_number", s}, {"name", QStringLiteral("Season %1").arg(s)}});
        QJsonArray list;
        for (int e = 1; e <= 30; ++e) {
            list.append(QJsonObject{{"id", QString::number(s * 100 + e)}, {"episode_num", e}});
        }
        episodes.insert(QString::number(s), list);
    }
    return QJsonDocument(QJsonObject{{"info", QJsonObject{{"name", "Long show"}}},
                                     {"seasons", seasons},
                                     {"episodes", episodes}})
        .toJson(QJsonDocument::Compact);
}

void setReduceMotion(bool on) {
    await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), on));
}

int offsetOf(QAbstractScrollArea* area) {
    return area->verticalScrollBar()->value();
}

// Where a reveal puts a top: 20 % of the visible height above it, clamped.
int placedAt(QAbstractScrollArea* area, double top) {
    const double target = top - SeriesDetailScreen::kRevealPlace * area->viewport()->height();
    return int(std::lround(std::clamp(target, 0.0, double(area->verticalScrollBar()->maximum()))));
}

int seasonPlace(SeriesDetailScreen& screen, int season) {
    const auto offsets = itemRevealOffsets(screen.seasonTiles().at(season));
    return offsets ? placedAt(screen.seasonList(), offsets->start) : -1;
}

int episodePlace(SeriesDetailScreen& screen, int episode) {
    const LazyFocusView::Geometry& g = screen.episodeGrid()->itemGeometry();
    return placedAt(screen.episodeGrid(), g.topPadding + (episode / g.columns) * g.rowExtent);
}

} // namespace

class SeasonMotionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedFakeClock> m_clock;
    std::unique_ptr<RootWindow> m_root;
    std::unique_ptr<CatalogFixture> m_catalog;
    std::unique_ptr<FavoritesManager> m_favorites;

    FakeClock& clock() { return **m_clock; }
    void advance(int ms) {
        clock().advance(Millis(ms));
        pump();
    }
    SeriesDetailScreen* open(QSize size = QSize(1920, 1080)) {
        m_root->navigator.resize(size);
        m_catalog->provider.answer("get_series_info", 200, longSeries());
        auto* screen = new SeriesDetailScreen(
            SeriesDetailArgs{QStringLiteral("5"), {{"name", "Long show"}}, &*m_catalog->repo, m_favorites.get()}, {});
        m_root->navigator.pushRoute(screen, QStringLiteral("detail"));
        pump();
        if (!QTest::qWaitFor(
                [&] {
                    advance(10);
                    return screen->state().seasons().size() == 20;
                },
                10000)) {
            return nullptr;
        }
        advance(500);
        return screen;
    }
    // Focus by key, then the frame after it, where the reveal starts.
    void focusOn(const QString& key) {
        QVERIFY(focusByKey(key));
        pump();
        QCOMPARE(focusedKey(), key);
    }

private slots:
    void initTestCase() {
        await(SettingsStore::instance().loadSettings());
        await(writeSetting(QStringLiteral("ui_language"), QStringLiteral("en")));
    }
    void init() {
        setReduceMotion(false);
        m_clock = std::make_unique<ScopedFakeClock>();
        m_root = std::make_unique<RootWindow>();
        m_catalog = std::make_unique<CatalogFixture>();
        m_catalog->openLoaded();
        setActiveCatalogLine(m_catalog->line);
        m_favorites = std::make_unique<FavoritesManager>(nullptr, nullptr, nullptr);
    }
    void cleanup() {
        m_root.reset();
        pump();
        m_favorites.reset();
        m_catalog.reset();
        m_clock.reset();
        setPlatformServices({});
        setReduceMotion(false);
    }

    // A focused season comes into view over 300 ms on the ease-out curve,
    // its top at 20 % of the list's height.
    void aFocusedSeasonScrollsIntoPlace() {
        SeriesDetailScreen* screen = open();
        QVERIFY(screen);
        focusOn("season_0");
        QCOMPARE(offsetOf(screen->seasonList()), 0);
        focusOn("season_7");
        QCOMPARE(screen->state().selectedSeason(), 7);
        const int target = seasonPlace(*screen, 7);
        QVERIFY2(target > 100, qPrintable(QStringLiteral("target %1 max %2 view %3 top %4")
                                              .arg(target)
                                              .arg(screen->seasonList()->verticalScrollBar()->maximum())
                                              .arg(screen->seasonList()->viewport()->height())
                                              .arg(itemRevealOffsets(screen->seasonTiles().at(7))->start)));
        advance(100);
        const int mid = offsetOf(screen->seasonList());
        // Under way, and ahead of a straight line (the curve eases out).
        QVERIFY2(mid > target / 3 && mid < target, qPrintable(QStringLiteral("%1 of %2").arg(mid).arg(target)));
        QVERIFY(std::abs(mid - target * easeOut().valueForProgress(0.32)) <= target * 0.06 + 1);
        advance(200);
        QCOMPARE(offsetOf(screen->seasonList()), target);
        // Focusing the season already selected changes nothing.
        focusOn("series_watch_btn");
        focusOn("season_7");
        advance(300);
        QCOMPARE(offsetOf(screen->seasonList()), target);
    }

    // A second focus while a reveal runs turns it toward the new tile: it
    // lands 300 ms after the second focus, and nothing follows it.
    void aSecondFocusRetargets() {
        SeriesDetailScreen* screen = open();
        QVERIFY(screen);
        focusOn("season_0");
        focusOn("season_9");
        advance(100);
        const int first = offsetOf(screen->seasonList());
        focusOn("season_4");
        const int second = seasonPlace(*screen, 4);
        QVERIFY(second != seasonPlace(*screen, 9));
        advance(200);
        // The first reveal's end has come and gone: it is no longer the aim.
        const int between = offsetOf(screen->seasonList());
        QVERIFY(between != seasonPlace(*screen, 9));
        QVERIFY((between - first) * (second - first) >= 0);
        advance(100);
        QCOMPARE(offsetOf(screen->seasonList()), second);
        advance(600);
        QCOMPARE(offsetOf(screen->seasonList()), second);
    }

    // A held Down walks the seasons with auto-repeats: one scroll follows the
    // last of them, with no queue of scrolls behind it.
    void aHeldKeyQueuesNothing() {
        SeriesDetailScreen* screen = open();
        QVERIFY(screen);
        focusOn("season_0");
        for (int i = 0; i < 6; ++i) {
            repeatPress(Qt::Key_Down);
            pump();
            advance(30);
        }
        QCOMPARE(focusedKey(), QStringLiteral("season_6"));
        QCOMPARE(screen->state().selectedSeason(), 6);
        advance(300);
        QCOMPARE(offsetOf(screen->seasonList()), seasonPlace(*screen, 6));
        advance(600);
        QCOMPARE(offsetOf(screen->seasonList()), seasonPlace(*screen, 6));
    }

    // An episode is placed like a season; its card and the one that lost the
    // focus change their decoration over 200 ms.
    void episodesScrollAndChangeTheirLook() {
        SeriesDetailScreen* screen = open();
        QVERIFY(screen);
        focusOn("season_0");
        focusOn("episode_0");
        advance(300);
        auto* first = qobject_cast<EpisodeTile*>(screen->episodeGrid()->tileAt(0));
        QVERIFY(first);
        QCOMPARE(first->litLevel(), 1.0);
        QCOMPARE(first->focusLevel(), 1.0);
        const int columns = screen->episodeColumns();
        const int index = 3 * columns;
        focusOn("episode_" + QString::number(index));
        QCOMPARE(screen->state().selectedEpisode(), index);
        auto* card = qobject_cast<EpisodeTile*>(screen->episodeGrid()->tileAt(index));
        QVERIFY(card);
        advance(100);
        QVERIFY(card->litLevel() > 0.3 && card->litLevel() < 0.7);
        QVERIFY(card->focusLevel() > 0.3 && card->focusLevel() < 0.7);
        QVERIFY(first->litLevel() > 0.3 && first->litLevel() < 0.7);
        const int target = episodePlace(*screen, index);
        QVERIFY(target > 0);
        const int mid = offsetOf(screen->episodeGrid());
        QVERIFY(mid > 0 && mid < target);
        advance(100);
        QCOMPARE(card->litLevel(), 1.0);
        QCOMPARE(card->focusLevel(), 1.0);
        QCOMPARE(first->litLevel(), 0.0);
        // The glow: accent at 35 %, blur 8, 2 down.
        auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
        QVERIFY(glow && glow->isEnabled());
        QCOMPARE(glow->color().alpha(), int(std::lround(0.35 * 255)));
        QCOMPARE(glow->blurRadius(), 8.0);
        QCOMPARE(glow->offset(), QPointF(0, 2));
        QVERIFY(!qobject_cast<QGraphicsDropShadowEffect*>(first->graphicsEffect())->isEnabled());
        advance(100);
        QCOMPARE(offsetOf(screen->episodeGrid()), target);
        // Another season starts its grid at the top at once.
        focusOn("season_0");
        focusOn("season_1");
        QCOMPARE(offsetOf(screen->episodeGrid()), 0);
        advance(300);
        QCOMPARE(offsetOf(screen->episodeGrid()), 0);
    }

    // The compact page's chips fade between their looks over 200 ms; with
    // reduced motion they change at once.
    void seasonChipsFadeTheirColours() {
        SeriesDetailScreen* screen = open(QSize(540, 960));
        QVERIFY(screen);
        auto* chip0 = screen->findChild<SeasonChip*>(QStringLiteral("season_chip_0"));
        auto* chip3 = screen->findChild<SeasonChip*>(QStringLiteral("season_chip_3"));
        QVERIFY(chip0 && chip3);
        QCOMPARE(chip0->selectedness(), 1.0);
        QCOMPARE(chip3->selectedness(), 0.0);
        QTest::mouseClick(chip3, Qt::LeftButton, {}, chip3->rect().center());
        pump();
        QCOMPARE(screen->state().selectedSeason(), 3);
        advance(100);
        QVERIFY(chip3->selectedness() > 0.3 && chip3->selectedness() < 0.7);
        QVERIFY(chip0->selectedness() > 0.3 && chip0->selectedness() < 0.7);
        advance(100);
        QCOMPARE(chip3->selectedness(), 1.0);
        QCOMPARE(chip0->selectedness(), 0.0);
        // The page rebuilds its chips when reduced motion is turned on.
        setReduceMotion(true);
        pump();
        chip0 = screen->findChild<SeasonChip*>(QStringLiteral("season_chip_0"));
        chip3 = screen->findChild<SeasonChip*>(QStringLiteral("season_chip_3"));
        QVERIFY(chip0 && chip3);
        QTest::mouseClick(chip0, Qt::LeftButton, {}, chip0->rect().center());
        pump();
        QCOMPARE(chip0->selectedness(), 1.0);
        QCOMPARE(chip3->selectedness(), 0.0);
    }

    // On the compact page the page itself brings a focused card up to 20 %.
    void compactEpisodesScrollThePage() {
        SeriesDetailScreen* screen = open(QSize(540, 960));
        QVERIFY(screen);
        focusOn("series_watch_btn");
        focusOn("episode_0");
        advance(300);
        focusOn("episode_12");
        FocusTile* card = screen->episodeGrid()->tileAt(12);
        QVERIFY(card);
        QScrollArea* page = screen->pageScroll();
        const int target = placedAt(page, card->mapTo(page->widget(), QPoint(0, 0)).y());
        QVERIFY(target > 0);
        advance(100);
        QVERIFY(offsetOf(page) < target);
        advance(200);
        QCOMPARE(offsetOf(page), target);
    }
};

KVIO_WIDGET_TEST_MAIN(SeasonMotionTest)
#include "test_season_motion.moc"
