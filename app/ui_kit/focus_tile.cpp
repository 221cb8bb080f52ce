#include "ui_kit/focus_tile.h"

#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/route_scope.h"
#include "ui_kit/tv_form_field.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleHints>

namespace kvio {

namespace {

// The OK press not yet released. A screen may make its rows again while OK
// is held (a value changed meanwhile): the new tile of the same key then
// takes the release, so the key is not lost with the old tile.
struct HeldSelect {
    QPointer<FocusTile> tile;
    QString key;
    qint64 downAt = 0;
    bool held = false;
};

HeldSelect& heldSelect() {
    static HeldSelect held;
    return held;
}

} // namespace

FocusTile::FocusTile(QString focusKey, QWidget* parent) : QWidget(parent), m_focusKey(std::move(focusKey)) {
    // Tab reaches tiles; mouse focus follows our own rule, not Qt's click focus.
    setFocusPolicy(Qt::TabFocus);
    connect(&InputModeTracker::instance(), &InputModeTracker::highlightModeChanged, this, [this] {
        if (isAttached() && m_focused) {
            update();
            emit showFocusChanged(showFocus());
        }
    });
}

FocusTile::~FocusTile() {
    auto& registry = FocusRegistry::instance();
    if (registry.mouseFocusedTile() == this) {
        registry.setMouseFocusedTile(nullptr);
    }
    m_longPressTimer.reset();
    m_resetTimer.reset();
    m_pointerTimer.reset();
    if (m_registered) {
        registry.unregisterFocusTile(m_focusKey, this);
    }
}

void FocusTile::setFocusKey(const QString& key) {
    if (key == m_focusKey) {
        return;
    }
    if (m_registered) {
        FocusRegistry::instance().unregisterFocusTile(m_focusKey, this);
        m_focusKey = key;
        FocusRegistry::instance().registerFocusTile(m_focusKey, this);
    } else {
        m_focusKey = key;
    }
}

void FocusTile::setNeighbours(std::optional<QString> left, std::optional<QString> right, std::optional<QString> up,
                              std::optional<QString> down) {
    m_leftKey = std::move(left);
    m_rightKey = std::move(right);
    m_upKey = std::move(up);
    m_downKey = std::move(down);
}

void FocusTile::setPainter(Painter painter) {
    m_painter = std::move(painter);
    update();
}

bool FocusTile::isAttached() const {
    return isVisible();
}

bool FocusTile::showFocus() const {
    return m_focused && !InputModeTracker::instance().touchHighlight();
}

bool FocusTile::focusInsideDescendant() const {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus != this && isAncestorOf(focus);
}

void FocusTile::updateFocused() {
    if (!isAttached() && m_focused == false) {
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    const bool now = focus && (focus == this || isAncestorOf(focus));
    if (now == m_focused) {
        return;
    }
    m_focused = now;
    update();
    auto& registry = FocusRegistry::instance();
    if (now) {
        registry.setLastFocusedKey(m_focusKey);
    } else {
        if (registry.lastFocusedKey() == m_focusKey) {
            registry.setLastFocusedKey(std::nullopt);
        }
        resetPressState();
    }
    focusedChanged(now);
    emit showFocusChanged(showFocus());
    if (now && m_onFocus) {
        QPointer<FocusTile> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->isAttached() && self->m_focused && self->m_onFocus) {
                    self->m_onFocus();
                }
            },
            Qt::QueuedConnection);
    }
}

void FocusTile::focusedChanged(bool) {}

void FocusTile::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A shown tile is (again) the newest registration of its key, which also
    // honours a pending request for it.
    m_registered = true;
    FocusRegistry::instance().registerFocusTile(m_focusKey, this);
    if (m_autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        QPointer<FocusTile> self(this);
        afterFrame(this, [self] {
            if (!self || !self->isAttached()) {
                return;
            }
            // A route covered meanwhile gets its focus back when uncovered.
            if (auto* route = routeScopeOf(self); route && !route->isTopmostRoute()) {
                return;
            }
            QWidget* scope = dynamic_cast<QWidget*>(routeScopeOf(self));
            if (!scope) {
                scope = self->window();
            }
            // The route itself holds the focus until one of its tiles takes it.
            QWidget* focus = QApplication::focusWidget();
            if (!focus || !scope->isAncestorOf(focus) || focus->focusPolicy() == Qt::NoFocus) {
                self->setFocus(Qt::OtherFocusReason);
            }
        });
    }
}

bool FocusTile::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool handled = isAttached() && handleKey(kitKeyEventOf(*keyEvent));
        keyEvent->setAccepted(handled);
        if (handled) {
            return true;
        }
        // Let Qt's own Tab handling run (once: the move accepts the key);
        // everything else travels up.
        if (event->type() == QEvent::KeyPress &&
            (keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab) &&
            !(keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            keyEvent->accept();
        }
        return QWidget::event(event);
    }
    return QWidget::event(event);
}

bool FocusTile::handleKey(const KitKeyEvent& key) {
    switch (key.key) {
    case KitKey::left:
        return !key.isRelease() && directionalMove(key, m_leftKey);
    case KitKey::right:
        return !key.isRelease() && directionalMove(key, m_rightKey);
    case KitKey::up:
        return !key.isRelease() && directionalMove(key, m_upKey);
    case KitKey::down:
        return !key.isRelease() && directionalMove(key, m_downKey);
    case KitKey::ok:
        break;
    default:
        return handleOtherKey(key);
    }
    const bool inDescendant = focusInsideDescendant();
    if (!key.isRelease()) {
        if (inDescendant) {
            return false;
        }
        if (key.isRepeat() || m_selectDown) {
            return true;
        }
        m_selectDown = true;
        m_downAt = appClock().elapsedMs();
        heldSelect() = {this, m_focusKey, *m_downAt, true};
        if (m_onLongPress) {
            m_longPressTimer = appClock().after(Millis(kLongPressMs), [this] { onLongPressTimer(); });
        }
        return true;
    }
    HeldSelect& pressed = heldSelect();
    if (!m_selectDown && !inDescendant && pressed.held && pressed.tile != this && !m_focusKey.isEmpty() &&
        pressed.key == m_focusKey) {
        // Pressed on the tile this one replaced; held too long, it selects nothing (below).
        m_selectDown = true;
        m_downAt = pressed.downAt;
    }
    pressed.held = false;
    if (inDescendant && !m_selectDown) {
        return false;
    }
    const qint64 held = m_downAt ? appClock().elapsedMs() - *m_downAt : 0;
    const bool select = m_selectDown && !m_longPressFired && held < kLongPressMs;
    resetPressState();
    if (select && m_onSelect) {
        m_onSelect();
    }
    return true;
}

bool FocusTile::handleOtherKey(const KitKeyEvent&) {
    return false;
}

bool FocusTile::moveInDirection(const KitKeyEvent& key) {
    switch (key.key) {
    case KitKey::left:
        return directionalMove(key, m_leftKey, true);
    case KitKey::right:
        return directionalMove(key, m_rightKey, true);
    case KitKey::up:
        return directionalMove(key, m_upKey, true);
    case KitKey::down:
        return directionalMove(key, m_downKey, true);
    default:
        return false;
    }
}

bool FocusTile::pressSelect() {
    if (!m_onSelect) {
        return false;
    }
    m_onSelect();
    return true;
}

void FocusTile::focusNeighbour(const QString& key) {
    // A neighbour may be a form field: fields are reached through their node.
    if (QLineEdit* field = formFieldNode(key); field && field->isEnabled()) {
        FocusRegistry::instance().setLastFocusedKey(key);
        field->setFocus(Qt::OtherFocusReason);
        return;
    }
    FocusRegistry::instance().focusByKey(key);
}

bool FocusTile::directionalMove(const KitKeyEvent& key, const std::optional<QString>& neighbour, bool handedOn) {
    auto& registry = FocusRegistry::instance();
    registry.setRepeatMove(key.isRepeat());
    struct Reset {
        FocusRegistry& r;
        ~Reset() { r.setRepeatMove(false); }
    } reset{registry};
    QPointer<FocusTile> self(this);
    if (m_onDirection && m_onDirection(directionName(key.key))) {
        // The move may have rebuilt what held this tile: then it was handled.
        if (!self) {
            return true;
        }
        // A key handed on from inside counts as handled; one that travelled up does not.
        return handedOn || !focusInsideDescendant();
    }
    if (!neighbour) {
        return false;
    }
    focusNeighbour(*neighbour);
    return true;
}

void FocusTile::resetPressState() {
    m_selectDown = false;
    m_longPressFired = false;
    m_downAt.reset();
    m_longPressTimer.reset();
}

void FocusTile::onLongPressTimer() {
    // Destroying the timer inside its own callback is allowed; keep it until
    // the press state is reset.
    if (!isAttached() || !m_focused || !m_selectDown || m_longPressFired || !m_onLongPress) {
        return;
    }
    m_longPressFired = true;
    QPointer<FocusTile> self(this);
    m_onLongPress();
    if (!self) {
        return;
    }
    m_resetTimer = appClock().after(Millis(kLongPressResetMs), [this] {
        if (isAttached()) {
            resetPressState();
        }
    });
}

void FocusTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton || (!m_onSelect && !m_onLongPress)) {
        event->ignore();
        return;
    }
    event->accept();
    m_mousePressed = true;
    m_pointerLongPressed = false;
    if (m_onLongPress) {
        // A pointer held as long as the platform's press-and-hold runs the long press.
        const int hold = QGuiApplication::styleHints()->mousePressAndHoldInterval();
        m_pointerTimer = appClock().after(Millis(hold), [this] {
            m_pointerLongPressed = true;
            QPointer<FocusTile> self(this);
            if (m_onLongPress) {
                m_onLongPress();
            }
            if (self) {
                m_pointerTimer.reset();
            }
        });
    }
    if (!m_onSelect) {
        return;
    }
    if (event->source() != Qt::MouseEventNotSynthesized) {
        return; // a touch taps but does not move the focus
    }
    FocusRegistry::instance().setMouseFocusedTile(this);
    if (!hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
}

void FocusTile::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_mousePressed) {
        event->ignore();
        return;
    }
    m_mousePressed = false;
    m_pointerTimer.reset();
    event->accept();
    if (m_pointerLongPressed) {
        m_pointerLongPressed = false;
        return;
    }
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onSelect) {
        m_onSelect();
    }
}

void FocusTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintTile(painter, showFocus());
}

void FocusTile::paintTile(QPainter& painter, bool showFocus) {
    if (m_painter) {
        m_painter(painter, rect(), showFocus);
    }
}

} // namespace kvio

#include "moc_focus_tile.cpp"
