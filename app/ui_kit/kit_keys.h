#pragma once

#include <QString>
#include <QWidget>
#include <Qt>

#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace kvio {

// The keys of a remote control, read once from the platform's key codes:
// the four arrows, OK and back move around every screen; the media and
// channel keys mean something to the players only (screens/players keymap).
enum class KitKey {
    up,
    down,
    left,
    right,
    ok,
    back,
    playPause,
    play,
    pause,
    rewind,
    fastForward,
    channelUp,
    channelDown,
    lastChannel,
    mute,
    other
};
enum class KeyPhase { press, repeat, release };

struct KitKeyEvent {
    KitKey key = KitKey::other;
    KeyPhase phase = KeyPhase::press;
    int qtKey = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;

    bool isArrow() const { return key <= KitKey::right; }
    // An arrow, OK or back: the keys that move around a screen.
    bool isNavigation() const { return key <= KitKey::back; }
    bool isPress() const { return phase == KeyPhase::press; }
    bool isRepeat() const { return phase == KeyPhase::repeat; }
    bool isRelease() const { return phase == KeyPhase::release; }
};

KitKey kitKeyOf(int qtKey);
KitKeyEvent kitKeyEventOf(const QKeyEvent& event);
// Escape, Back and browser back; every phase.
bool isBackKey(const QKeyEvent& event);
// The keyboard's browser back key (X11's Back), a back key the app handles as
// a whole where a screen takes only Escape and a remote's back.
bool isBrowserBackKey(const QKeyEvent& event);
// The four arrows, Tab, Return, keypad Enter and Select switch to key navigation.
bool isNavigationKey(int qtKey);
QString directionName(KitKey key);

// For a key event of a back key: true on its press, false on a repeat or a
// release; none for any other event. The event is marked accepted.
std::optional<bool> takeBackKey(QEvent* event);

// After the pending paint: a zero-time single shot bound to context.
void afterFrame(QObject* context, std::function<void()> callback);

// The nearest ancestor (or the widget itself) of type T.
template <typename T> T* findAncestor(const QWidget* widget);

} // namespace kvio

namespace kvio {
template <typename T> T* findAncestor(const QWidget* widget) {
    for (auto* w = const_cast<QWidget*>(widget); w; w = w->parentWidget()) {
        if (auto* found = dynamic_cast<T*>(w)) {
            return found;
        }
    }
    return nullptr;
}
} // namespace kvio
