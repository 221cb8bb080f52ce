/*
 * Translates Qt key codes into the kit's own small set of keys and phases, so that screens need
 * not know which physical key was used. kitKeyOf() is the single mapping that the event conversion
 * and the back key helpers build on. A deferred call helper stands beside them.
 */
#include "ui_kit/kit_keys.h"

#include <QKeyEvent>
#include <QTimer>

namespace kvio {

KitKey kitKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Up:
        return KitKey::up;
    case Qt::Key_Down:
        return KitKey::down;
    case Qt::Key_Left:
        return KitKey::left;
    case Qt::Key_Right:
        return KitKey::right;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return KitKey::ok;
    case Qt::Key_Escape:
    case Qt::Key_Back:
        return KitKey::back;
    case Qt::Key_MediaTogglePlayPause:
        return KitKey::playPause;
    case Qt::Key_MediaPlay:
        return KitKey::play;
    case Qt::Key_MediaPause:
        return KitKey::pause;
    case Qt::Key_AudioRewind:
        return KitKey::rewind;
    case Qt::Key_AudioForward:
        return KitKey::fastForward;
    // A keyboard's page keys are the remote's channel step.
    case Qt::Key_ChannelUp:
    case Qt::Key_PageUp:
        return KitKey::channelUp;
    case Qt::Key_ChannelDown:
    case Qt::Key_PageDown:
        return KitKey::channelDown;
    case Qt::Key_MediaLast:
        return KitKey::lastChannel;
    case Qt::Key_VolumeMute:
        return KitKey::mute;
    default:
        return KitKey::other;
    }
}

KitKeyEvent kitKeyEventOf(const QKeyEvent& event) {
    KitKeyEvent out;
    out.key = kitKeyOf(event.key());
    // The original code is kept because the mapping loses detail: Escape and Back both become
    // back, and unmapped keys all become other.
    out.qtKey = event.key();
    out.modifiers = event.modifiers();
    out.text = event.text();
    // Repeat is tested before the event type; otherwise the release half of a repeat pair would
    // look like the key being let go.
    if (event.isAutoRepeat()) {
        // Auto-repeat comes as release/press pairs: both are repeats.
        out.phase = KeyPhase::repeat;
    } else {
        out.phase = event.type() == QEvent::KeyRelease ? KeyPhase::release : KeyPhase::press;
    }
    return out;
}

bool isBackKey(const QKeyEvent& event) {
    return kitKeyOf(event.key()) == KitKey::back;
}

bool isBrowserBackKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Back;
}

// This set differs from KitKeyEvent::isNavigation(): Tab counts here, and the back keys do not.
bool isNavigationKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        return true;
    default:
        return false;
    }
}

QString directionName(KitKey key) {
    switch (key) {
    case KitKey::up:
        return QStringLiteral("up");
    case KitKey::down:
        return QStringLiteral("down");
    case KitKey::left:
        return QStringLiteral("left");
    case KitKey::right:
        return QStringLiteral("right");
    // Keys that are not arrows give an empty string.
    default:
        return {};
    }
}

std::optional<bool> takeBackKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return std::nullopt;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isBackKey(*key)) {
        return std::nullopt;
    }
    // Repeats and releases are accepted too, so they don't travel on to a parent after the press
    // was taken. Callers should act only on true, which comes once per held key.
    key->accept();
    return event->type() == QEvent::KeyPress && !key->isAutoRepeat();
}

void afterFrame(QObject* context, std::function<void()> callback) {
    // The callback runs from the event loop, never inside this call, and is dropped if context is
    // destroyed first.
    QTimer::singleShot(0, context, std::move(callback));
}

} // namespace kvio
