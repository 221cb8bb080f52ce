// Pictures of the players' control bar: the replay playing a clip with its
// bar, the replay with a seek target pending (seek hints), the movie and
// episode player's bar over a still, and the trailer page's header, in both
// languages at both reference sizes, saved beside the test binary.

#include "screens/players/replay_world.h"
#include "screens/players/trailer/trailer_screen.h"
#include "screens/players/vod/vod_bar_actions.h"
#include "support/screen_shots.h"

#include <QPainter>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

namespace {

// A still standing in for the picture behind the movie player's bar.
class Still final : public QWidget {
protected:
    // The gradient runs from corner to corner of the current size in fixed colours, so the
    // backdrop is the same on each run.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0, QColor(40, 70, 110));
        g.setColorAt(1, QColor(120, 60, 40));
        p.fillRect(rect(), g);
    }
};

// The trailer page's view as a still picture in place of the site's player.
class StillTrailer final : public TrailerView {
public:
    // Still declares no constructor that takes a parent, so it is attached afterwards; from then
    // on the view owns it.
    StillTrailer() { (new Still)->setParent(this); }
    void togglePlayPause() override {}
    void seekBy(int) override {}

protected:
    // There is no layout, so the still is fitted to the view by hand whenever the size changes.
    void resizeEvent(QResizeEvent*) override { findChild<Still*>()->setGeometry(rect()); }
};

} // namespace

class PlayerBarShotsTest : public QObject {
    Q_OBJECT

    ReplayServers m_servers;

private slots:
    void initTestCase() { m_servers.start(); }
    void cleanupTestCase() { m_servers.stop(); }
    // The focus registry is one instance for the process, so it is emptied before each row to keep
    // keys of the previous row's widgets out of the next.
    void init() { FocusRegistry::instance().resetForTests(); }

    void shots_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("what");
        for (const char* what : {"replay", "replay_seeking", "vod_bar", "trailer"}) {
            for (const char* language : {"en", "fr"}) {
                for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
                    // Four subjects, two languages and two sizes make 16 rows.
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
        await(SettingsStore::instance().writeSetting("ui_language", language));
        // The prefix matches both replay rows, which share one set-up and differ only in the keys
        // pressed before the shot.
        if (what.startsWith(u"replay")) {
            ReplayWorld world(size);
            ReplayPlayerArgs args = m_servers.args();
            args.programme[QStringLiteral("title")] = QStringLiteral("Le grand débat du soir : élections, économie et culture");
            ReplayPlayerScreen& screen = world.open(args);
            QVERIFY(world.started());
            // The duration must be known before the seek keys are sent, and the first frame must
            // be there or the bar would stand over an empty picture.
            QVERIFY(world.waitFor([&] { return screen.state().seek().hasDuration() && screen.state().engine()->state().firstFrame; }));
            if (what == u"replay_seeking") {
                world.key(Qt::Key_Up);
                world.key(Qt::Key_Right);
                world.key(Qt::Key_Right);
            }
            QTest::qWait(150); // the bar fades in on real time
            world.settle();
            QVERIFY(saveShot(world.navigator, "screens_players", language, size, qPrintable(what)));
            return;
        }
        // Both replay rows have returned by now, so this clock covers only the trailer and the
        // movie bar, which have no engine running.
        ScopedFakeClock time;
        if (what == u"trailer") {
            TrailerScreen page(QStringLiteral("abc"), QStringLiteral("Heat — the director's cut with a long name"),
                               new StillTrailer);
            page.resize(size);
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            QVERIFY(saveShot(page, "screens_players", language, size, qPrintable(what)));
            return;
        }
        Still still;
        still.resize(size);
        // With no engine behind the bar, the seek callback finishes at once and moves nothing.
        SeekController controller([](Micros) -> QCoro::Task<> { co_return; }, [] { return 10; });
        // The three values are 7954, 12000 and 8100 seconds, that is 2:12:34, 3:20:00 and 2:15:00,
        // so the picture covers times with an hours part.
        controller.updatePlayback(std::chrono::seconds(2 * 3600 + 754), std::chrono::seconds(3 * 3600 + 1200),
                                  std::chrono::seconds(2 * 3600 + 900));
        // The bar is a child of the still on the stack and is deleted with it.
        auto* bar = new PlayerControlBar(&still);
        bar->setGeometry(still.rect());
        PlayerControlBarInputs in;
        const auto [title, second] = vodBarTitles(QVariantMap{
            {"name", "The Expanse"}, {"season", 2}, {"episode", 5}, {"episode_title", "Home"}});
        in.title = title;
        in.secondLine = second;
        in.hdrLabel = QStringLiteral("HDR10");
        in.seekController = &controller;
        in.playing = true;
        in.focusKeys = vodBarFocusKeys();
        // Two tracks keep the default kind, the second with its own id to tell them apart, and
        // only the third is marked as a subtitle; the actions are built from this mix.
        PlayerTrack audio;
        PlayerTrack audio2;
        audio2.id = QStringLiteral("2");
        PlayerTrack subs;
        subs.kind = PlayerTrackType::subtitle;
        in.actions = buildVodBarActions(VodBarActionInputs{{audio, audio2, subs}, true, true, {}, {}});
        bar->setInputs(in);
        still.show();
        // An exposed window is enough for the trailer, but keyboard focus needs an active one.
        // Focus can also settle a little later, so the key is polled before the shot is taken.
        QVERIFY(QTest::qWaitForWindowActive(&still));
        focusByKey(QStringLiteral("play_pause_button"));
        QTRY_COMPARE(focusedKey(), QStringLiteral("play_pause_button"));
        QVERIFY(saveShot(still, "screens_players", language, size, qPrintable(what)));
    }
};

KVIO_WIDGET_TEST_MAIN(PlayerBarShotsTest)
#include "test_player_bar_shots.moc"
