/*
 * Exercises small screen widgets and helpers from construction through display to destruction,
 * with fakes in place of time, the channel guide and image loading. The guide and poster fakes run
 * callbacks at a moment the test knows. The reduced-motion setting and the poster source are
 * process-wide, so a slot that changes one puts it back further down.
 */
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "kit_test_helpers.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/screen_pieces.h"

#include <QPropertyAnimation>
#include <QTest>

#include <memory>

using namespace kvio;
using namespace kvio::test;

namespace {
// Keeps the row's change callback so a test can fire it by hand, and logs channel ids in call
// order.
struct FakeGuide : ChannelGuideSource {
    QStringList requested, withdrawn;
    std::function<void()> changed;
    void listen(const QString&, QObject*, std::function<void()> c) override { changed = std::move(c); }
    void requestNowNext(const QString& id) override { requested.append(id); }
    void dequeueGuideRequest(const QString& id) override { withdrawn.append(id); }
};

// Calls done with a null QImage before loadImage returns, so a failed load needs no event loop.
struct FailingSource : PosterImageSource {
    int asked = 0;
    void loadImage(const QString&, int, QObject*, std::function<void(QImage)> done) override {
        ++asked;
        done(QImage());
    }
};
} // namespace

class ScreenPiecesTest : public QObject {
    Q_OBJECT

private slots:
    void clockFollowsTheTimeWhileShown() {
        ScopedFakeClock clock;
        int minute = 0;
        QWidget window;
        auto* face =
            new TopBarClock([&] { return QStringLiteral("12:%1").arg(minute, 2, 10, QLatin1Char('0')); }, &window);
        QVERIFY(showActive(window, QSize(800, 600)));
        QCOMPARE(face->shownText(), QStringLiteral("12:00"));
        minute = 1;
        // The text is read again 20 s after showing: 19999 ms leaves 12:00, one more brings 12:01.
        clock->advance(Millis(19999));
        QCOMPARE(face->shownText(), QStringLiteral("12:00"));
        clock->advance(Millis(1));
        QCOMPARE(face->shownText(), QStringLiteral("12:01"));
        face->hide();
        QVERIFY(!face->isTicking());
        minute = 2;
        // Twice the tick period passes while hidden, yet the text stays at 12:01 although the
        // callback would now give 12:02.
        clock->advance(Millis(40000));
        QCOMPARE(face->shownText(), QStringLiteral("12:01"));
        delete face;
        clock->advance(Millis(40000)); // a closed clock's timer never fires
    }

    void channelRowWithdrawsItsRequestWhenClosed() {
        FakeGuide guide;
        int changes = 0;
        auto row = std::make_unique<ChannelRowGuide>(&guide, QStringLiteral("ch7"), [&] { ++changes; });
        QCOMPARE(guide.requested, QStringList({QStringLiteral("ch7")}));
        guide.changed();
        QCOMPARE(changes, 1);
        // Destroying the row must withdraw the request made by its constructor, or the guide would
        // keep work for a closed row.
        row.reset();
        QCOMPARE(guide.withdrawn, QStringList({QStringLiteral("ch7")}));
    }

    void previewListenerStopsWithItsOwner() {
        QObject target;
        QPropertyAnimation first(&target, "objectName");
        int seen = 0;
        auto listener =
            std::make_unique<PreviewRouteListener>(&first, nullptr, [&](QAbstractAnimation::State) { ++seen; });
        first.setDuration(10);
        first.start();
        // start() and stop() each change the state once, to Running and then to Stopped, hence the
        // count of 2.
        first.stop();
        QCOMPARE(seen, 2);
        listener.reset();
        first.start();
        first.stop();
        QCOMPARE(seen, 2);
    }

    void optionsSheetSlidesInUnlessMotionIsReduced() {
        QCOMPARE(slideInOffset(0, QSizeF(500, 300)), QPointF(40, 0));
        QCOMPARE(slideInOffset(1, QSizeF(500, 300)), QPointF(0, 0));
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), true));
        QWidget window;
        auto* frame = new OptionsSheetFrame(new QWidget(), translate(u"hint.back"), &window);
        frame->resize(1920, 1080);
        QVERIFY(showActive(window, QSize(1920, 1080)));
        // No time has been given for a slide, so full progress here shows that the setting skips
        // it.
        QCOMPARE(frame->slideProgress(), 1.0);
        // QRect::right() is left + width - 1, so 1 is added to get the true edge, 1904, which
        // leaves a 16 px margin.
        QCOMPARE(frame->cardGeometry().right() + 1, 1920 - 16);
        QVERIFY(frame->findChild<SheetHintBar*>()->isVisible());
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), false));
    }

    void panels() {
        SheetHintBar bar(QStringLiteral("Close"));
        QCOMPARE(bar.texts(), QStringList({translate(u"common.ok"), translate(u"hint.select"), translate(u"hint.back"),
                                           QStringLiteral("Close")}));
        PosterWithFallback tall(std::nullopt, 300, 450);
        QCOMPARE(tall.fallbackIconSize(), 48.0);
        PosterWithFallback tiny(QString(), 10, 12);
        // In proportion to the 300 px poster this icon would be under 2 px; 14 shows that the size
        // does not simply scale down.
        QCOMPARE(tiny.fallbackIconSize(), 14.0);
        FailingSource source;
        setPosterImageSource(&source);
        QWidget window;
        auto* failing = new PosterWithFallback(QStringLiteral("https://img.invalid/p.jpg"), 200, 300, &window);
        QVERIFY(showActive(window, QSize(800, 600)));
        QCOMPARE(source.asked, 1);
        QVERIFY(failing->showsFallback());
        // The source is a local registered by address, so it is unregistered before it goes out of
        // scope.
        setPosterImageSource(nullptr);
        BuildErrorPanel error;
        QCOMPARE(error.layoutDirection(), Qt::LeftToRight);
    }
};

KVIO_WIDGET_TEST_MAIN(ScreenPiecesTest)
#include "test_screen_pieces.moc"
