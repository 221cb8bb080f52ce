// The live player's prompt button: a faint white fill and a white label
// until focused, then the amber fill inside the white border.

#include "core/settings_store.h"
#include "screens/players/controls/prompt_button.h"
#include "support/fake_clock.h"
#include "support/test_env.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_test_helpers.h"

#include <QtTest>

using namespace kvio;
using namespace kvio::test;

class PromptButtonTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { await(SettingsStore::instance().loadSettings()); }

    // The prompt's button over a dark layer: a faint white fill with a white
    // label until focused, then the amber fill inside the white ring.
    void faintUntilFocused() {
        await(SettingsStore::instance().writeSetting(QStringLiteral("reduce_motion"), true));
        QWidget window;
        window.setFixedSize(1920, 1080);
        QPalette dark = window.palette();
        dark.setColor(QPalette::Window, Qt::black);
        window.setPalette(dark);
        window.setAutoFillBackground(true);
        auto* other = new FocusButton({.focusKey = QStringLiteral("other"), .label = QStringLiteral("Other")}, &window);
        other->setGeometry(600, 100, 300, 76);
        auto* button = new PromptButton({.focusKey = QStringLiteral("b"),
                                         .label = QStringLiteral("Continue"),
                                         .action = []() -> QCoro::Task<> { co_return; }},
                                        &window);
        button->setGeometry(100, 100, 300, 76);
        QVERIFY(showActive(window, QSize(1920, 1080)));
        focusByKey(QStringLiteral("other"));
        flushEvents();
        const auto inside = [&window, button] {
            const QImage shot = window.grab(button->geometry()).toImage();
            return shot.pixelColor(int(12 * shot.devicePixelRatio()), shot.height() / 2);
        };
        // Grey, faintly lighter than the black behind it: no amber.
        const QColor idle = inside();
        QVERIFY(idle.red() > 10 && idle.red() < 80);
        QCOMPARE(idle.red(), idle.blue());
        focusByKey(QStringLiteral("b"));
        flushEvents();
        const QColor focused = inside();
        QVERIFY(focused.red() > 200 && focused.blue() < 160);
    }
};

KVIO_WIDGET_TEST_MAIN(PromptButtonTest)
#include "test_prompt_button.moc"
