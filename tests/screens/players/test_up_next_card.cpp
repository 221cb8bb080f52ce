// The episode player's up-next card on the fake clock: it fades in over
// 200 ms when the countdown starts and moves to a new size over 200 ms,
// while a new window size places it at once.

#include "core/settings_store.h"
#include "screens/players/vod/up_next_card.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_test_helpers.h"

#include <QGraphicsOpacityEffect>
#include <QtTest>

using namespace kvio;
using namespace kvio::test;

class UpNextCardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }

    void fadesInAndFollowsItsSize() {
        ScopedFakeClock clock;
        QWidget screen;
        screen.setFixedSize(1280, 720);
        auto* card = new UpNextCard(&screen);
        card->setGeometry(screen.rect());
        card->hide();
        QVERIFY(showActive(screen, QSize(1280, 720)));
        card->setContent(10, QStringLiteral("S01E02 · Two"), {}, {});
        card->show();
        card->appear();
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
        QVERIFY(fade && fade->isEnabled());
        QCOMPARE(card->opacity(), 0.0);
        clock->advance(Millis(100));
        QVERIFY(card->opacity() > 0.4 && card->opacity() < 0.6);
        QCOMPARE(fade->opacity(), card->opacity());
        clock->advance(Millis(100));
        QCOMPARE(card->opacity(), 1.0);
        QVERIFY(!fade->isEnabled());

        // A longer line: the card grows upward from the corner over 200 ms.
        const QRectF before = card->cardBox();
        QCOMPARE(before, card->targetBox());
        card->setContent(9, QStringLiteral("S01E02 · ") + QStringLiteral("A much longer title ").repeated(5), {}, {});
        const QRectF after = card->targetBox();
        QVERIFY(after.height() > before.height());
        QCOMPARE(after.bottom(), before.bottom());
        QCOMPARE(card->cardBox(), before);
        clock->advance(Millis(100));
        const QRectF mid = card->cardBox();
        QVERIFY(mid.height() > before.height() && mid.height() < after.height());
        clock->advance(Millis(100));
        QCOMPARE(card->cardBox(), after);
        auto* cancel = card->findChildren<FocusButton*>().last();
        QVERIFY(std::abs(cancel->geometry().bottom() - after.bottom()) < 40);

        // The window changes size: the card keeps to its corner at once.
        screen.setFixedSize(960, 600);
        card->setGeometry(screen.rect());
        flushEvents();
        QCOMPARE(card->cardBox(), card->targetBox());
        QVERIFY(card->cardBox().right() <= 960);
    }
};

KVIO_WIDGET_TEST_MAIN(UpNextCardTest)
#include "test_up_next_card.moc"
