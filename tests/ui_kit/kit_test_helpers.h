#pragma once

#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/key_repeat_joiner.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <functional>

namespace kvio::test {

// The folder beside the test binary where the gallery tests save their pictures.
inline QString galleryFolder() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/ui_kit-gallery");
    QDir().mkpath(folder);
    return folder;
}

// "en-1920x1080-name": the file name of one gallery picture.
inline QString galleryShotName(const char* language, QSize size, const char* what) {
    return QStringLiteral("%1-%2x%3-%4")
        .arg(QLatin1String(language))
        .arg(size.width())
        .arg(size.height())
        .arg(QLatin1String(what));
}

// Shows a top-level test window and makes it the active one, so that it
// takes the keyboard focus offscreen.
inline bool showActive(QWidget& window, QSize size = QSize(1280, 720)) {
    window.resize(size);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// Real key events through the focused window, as the platform delivers them.
inline void press(Qt::Key key) {
    QTest::keyPress(static_cast<QWidget*>(nullptr), key);
}
inline void release(Qt::Key key) {
    QTest::keyRelease(static_cast<QWidget*>(nullptr), key);
}
inline void click(Qt::Key key) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key);
}
// An auto-repeat press, as a held key produces.
inline void repeatPress(Qt::Key key) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(target, &event);
}

// A key held for holdMs as an X display delivers it to the focused window:
// the first repeat after 660 ms, then one every 40 ms, each a release and a
// press of the same time; marked as repeats, or not (the platform missed the
// pair). advance moves the test's clock.
inline void holdKeyAtWindow(Qt::Key key, int holdMs, bool marked, const std::function<void(int ms)>& advance) {
    const auto send = [key](QEvent::Type type, int at, bool repeat) {
        QWidget* focus = QApplication::focusWidget();
        QWindow* window = focus ? focus->window()->windowHandle() : nullptr;
        if (!window) {
            return;
        }
        QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
        event.setTimestamp(quint64(100000 + at));
        QApplication::sendEvent(window, &event);
    };
    send(QEvent::KeyPress, 0, false);
    int at = 0;
    for (int next = 660; next < holdMs; next += 40) {
        advance(next - at);
        at = next;
        send(QEvent::KeyRelease, at, marked);
        send(QEvent::KeyPress, at, marked);
    }
    advance(holdMs - at);
    send(QEvent::KeyRelease, holdMs, false);
    advance(int(KeyRepeatJoiner::kPairWaitMs));
}

// The focus key of the tile holding the focus, or "" when no tile has it.
inline QString focusedKey() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<FocusTile*>(w)) {
            return tile->focusKey();
        }
    }
    return {};
}

// Lets posted work run: zero-time timers, resumed coroutines, deletions.
inline void pump() {
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The root navigator in an active 1920 x 1080 window, its base screen
// holding one focused button.
struct RootWindow {
    AppNavigator navigator;
    QWidget* screen = new QWidget();
    FocusButton* base = nullptr;
    explicit RootWindow(const QString& baseKey = QStringLiteral("base_btn")) {
        appNavigatorKey().attach(&navigator);
        base = new FocusButton({.focusKey = baseKey, .label = baseKey}, screen);
        base->resize(300, 80);
        navigator.pushRoute(screen, QStringLiteral("/"));
        showActive(navigator, QSize(1920, 1080));
        base->setFocus();
        pump();
    }
    int dialogCount() const {
        int n = 0;
        for (auto* r : navigator.routes()) {
            n += r->kind() == RouteKind::dialog ? 1 : 0;
        }
        return n;
    }
};

} // namespace kvio::test
