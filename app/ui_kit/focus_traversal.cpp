#include "ui_kit/focus_traversal.h"

#include <QApplication>
#include <QKeyEvent>

#include <limits>

namespace kvio {

namespace {
bool isCandidate(QWidget* w, QWidget* from) {
    if (w == from || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) {
        return false;
    }
    if (from && (w->isAncestorOf(from) || from->isAncestorOf(w))) {
        return false;
    }
    return w->focusProxy() == nullptr;
}
} // namespace

QWidget* nearestInDirection(QWidget* from, KitKey direction, QWidget* scope) {
    if (!from || !scope) {
        return nullptr;
    }
    const QRect origin(from->mapTo(scope, QPoint(0, 0)), from->size());
    const QPointF o = QRectF(origin).center();
    QWidget* best = nullptr;
    double bestScore = std::numeric_limits<double>::max();
    for (QWidget* w : scope->findChildren<QWidget*>()) {
        if (!isCandidate(w, from)) {
            continue;
        }
        const QRect r(w->mapTo(scope, QPoint(0, 0)), w->size());
        const QPointF c = QRectF(r).center();
        double along = 0;
        double across = 0;
        bool ahead = false;
        switch (direction) {
        case KitKey::up:
            ahead = r.bottom() <= origin.top() || c.y() < o.y() - 0.5;
            along = o.y() - c.y();
            across = std::abs(c.x() - o.x());
            break;
        case KitKey::down:
            ahead = r.top() >= origin.bottom() || c.y() > o.y() + 0.5;
            along = c.y() - o.y();
            across = std::abs(c.x() - o.x());
            break;
        case KitKey::left:
            ahead = r.right() <= origin.left() || c.x() < o.x() - 0.5;
            along = o.x() - c.x();
            across = std::abs(c.y() - o.y());
            break;
        case KitKey::right:
            ahead = r.left() >= origin.right() || c.x() > o.x() + 0.5;
            along = c.x() - o.x();
            across = std::abs(c.y() - o.y());
            break;
        default:
            return nullptr;
        }
        if (!ahead || along <= 0) {
            continue;
        }
        // Staying in line matters more than being close.
        const double score = along + 2.0 * across;
        if (score < bestScore) {
            bestScore = score;
            best = w;
        }
    }
    return best;
}

FocusTraversalScope::FocusTraversalScope(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

bool FocusTraversalScope::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const KitKey kit = kitKeyOf(key->key());
        QWidget* from = QApplication::focusWidget();
        if (kit <= KitKey::right && from && isAncestorOf(from)) {
            if (QWidget* to = nearestInDirection(from, kit, this)) {
                to->setFocus(Qt::OtherFocusReason);
                key->accept();
                return true;
            }
        }
    }
    return QWidget::event(event);
}

} // namespace kvio
