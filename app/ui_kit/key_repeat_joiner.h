#pragma once

#include "core/clock.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <optional>

class QKeyEvent;

namespace kvio {

// A held key auto-repeats as release/press pairs that carry the same time.
// The platform marks them as repeats only when it finds the press already
// queued behind the release; on a busy display it often does not, and the
// pair then looks like the key was let go and pressed again (a held OK
// selects, then presses the next screen's button). The joiner holds back a
// remote key's release at its window for a moment: a press of the same key
// with the same time turns both into repeats; otherwise the release goes on
// unchanged.
class KeyRepeatJoiner : public QObject {
    Q_OBJECT

public:
    // How long a release waits for the press of its pair.
    static constexpr qint64 kPairWaitMs = 30;

    static KeyRepeatJoiner& instance();
    void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct HeldRelease {
        QPointer<QWindow> window;
        int key = 0;
        quint32 scanCode = 0;
        quint32 virtualKey = 0;
        quint32 nativeModifiers = 0;
        Qt::KeyboardModifiers modifiers;
        QString text;
        quint64 timestamp = 0;
    };

    KeyRepeatJoiner() = default;
    void deliver(QWindow* window, QEvent::Type type, const HeldRelease& held, bool autoRepeat);
    void flush();

    bool m_installed = false;
    bool m_delivering = false;
    std::optional<HeldRelease> m_held;
    std::unique_ptr<ClockTimer> m_timer;
};

void installKeyRepeatJoiner();

} // namespace kvio
