#include "ui_kit/key_repeat_joiner.h"

#include "ui_kit/kit_keys.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace kvio {

KeyRepeatJoiner& KeyRepeatJoiner::instance() {
    static auto* joiner = new KeyRepeatJoiner();
    return *joiner;
}

void KeyRepeatJoiner::install() {
    if (m_installed || !QCoreApplication::instance()) {
        return;
    }
    m_installed = true;
    QCoreApplication::instance()->installEventFilter(this);
}

void KeyRepeatJoiner::deliver(QWindow* window, QEvent::Type type, const HeldRelease& held, bool autoRepeat) {
    if (!window) {
        return;
    }
    QKeyEvent event(type, held.key, held.modifiers, held.scanCode, held.virtualKey, held.nativeModifiers, held.text,
                    autoRepeat);
    event.setTimestamp(held.timestamp);
    m_delivering = true;
    QCoreApplication::sendEvent(window, &event);
    m_delivering = false;
}

void KeyRepeatJoiner::flush() {
    m_timer.reset();
    if (!m_held) {
        return;
    }
    const HeldRelease held = *std::exchange(m_held, std::nullopt);
    deliver(held.window, QEvent::KeyRelease, held, false);
}

bool KeyRepeatJoiner::eventFilter(QObject* watched, QEvent* event) {
    if (m_delivering || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
        return false;
    }
    // Only the delivery to the window is looked at: the widgets' own
    // deliveries (and keys a test sends to a widget) pass untouched.
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (m_held && event->type() == QEvent::KeyPress && key->key() == m_held->key && m_held->timestamp != 0 &&
        key->timestamp() == m_held->timestamp && window == m_held->window) {
        // The other half of an auto-repeat pair: both become repeats.
        m_timer.reset();
        HeldRelease held = *std::exchange(m_held, std::nullopt);
        deliver(window, QEvent::KeyRelease, held, true);
        held.modifiers = key->modifiers();
        held.text = key->text();
        deliver(window, QEvent::KeyPress, held, true);
        return true;
    }
    // Anything else lets a held release go first, in order.
    flush();
    // The remote's keys and Space (a player's play/pause): a held one is one
    // press however the platform delivers it; typing keeps its own rhythm.
    const bool remote = kitKeyOf(key->key()) != KitKey::other || key->key() == Qt::Key_Space;
    if (event->type() != QEvent::KeyRelease || key->isAutoRepeat() || !remote) {
        return false;
    }
    m_held = HeldRelease{
        window,           key->key(),  key->nativeScanCode(), key->nativeVirtualKey(), key->nativeModifiers(),
        key->modifiers(), key->text(), key->timestamp()};
    m_timer = appClock().after(Millis(kPairWaitMs), [this] { flush(); });
    return true;
}

void installKeyRepeatJoiner() {
    KeyRepeatJoiner::instance().install();
}

} // namespace kvio

#include "moc_key_repeat_joiner.cpp"
