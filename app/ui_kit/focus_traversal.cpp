/*
 * Moves keyboard and remote focus among the controls below one container widget. Keys that the
 * focused control leaves unhandled travel up to the scope's event(), which either focuses the
 * default control or picks the best neighbour by geometry. Tab takes a separate path through
 * focusNextPrevChild, which walks the controls in reading order. The paths share one test of what
 * may take the focus and compare positions in the scope's own coordinates. Nothing is cached: each
 * move searches the widget tree afresh, so controls may come and go between keys.
 */
#include "ui_kit/focus_traversal.h"

#include "ui_kit/focus_registry.h"
#include "ui_kit/tv_form_field.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace kvio {

namespace {
// Ancestors and descendants of from are left out because their rectangles overlap it: a field
// wrapped by a tile would otherwise move to its own wrapper.
bool isCandidate(QWidget* w, QWidget* from) {
    if (w == from || !isFocusableControl(w)) {
        return false;
    }
    return !from || !(w->isAncestorOf(from) || from->isAncestorOf(w));
}
} // namespace

// Scores each control ahead of from and keeps the lowest score. from must lie inside scope, since
// mapTo needs an ancestor to map to.
QWidget* nearestInDirection(QWidget* from, KitKey direction, QWidget* scope) {
    if (!from || !scope) {
        return nullptr;
    }
    const QRect origin(from->mapTo(scope, QPoint(0, 0)), from->size());
    const QPointF o = QRectF(origin).center();
    QWidget* best = nullptr;
    double bestScore = std::numeric_limits<double>::max();
    int bestStart = 0;
    // The gap between two spans on the cross axis; zero when they overlap.
    auto gap = [](double a0, double a1, double b0, double b1) { return std::max(0.0, std::max(a0, b0) - std::min(a1, b1)); };
    for (QWidget* w : scope->findChildren<QWidget*>()) {
        if (!isCandidate(w, from)) {
            continue;
        }
        // Mapping to scope makes controls under different parents comparable.
        const QRect r(w->mapTo(scope, QPoint(0, 0)), w->size());
        const QPointF c = QRectF(r).center();
        double along = 0;
        double across = 0;
        bool ahead = false;
        const bool vertical = direction == KitKey::up || direction == KitKey::down;
        switch (direction) {
        case KitKey::up:
            // The centre test also admits a control that partly overlaps from, as long as its
            // centre lies more than half a pixel further on.
            ahead = r.bottom() <= origin.top() || c.y() < o.y() - 0.5;
            along = o.y() - c.y();
            break;
        case KitKey::down:
            ahead = r.top() >= origin.bottom() || c.y() > o.y() + 0.5;
            along = c.y() - o.y();
            break;
        case KitKey::left:
            ahead = r.right() <= origin.left() || c.x() < o.x() - 0.5;
            along = o.x() - c.x();
            break;
        case KitKey::right:
            ahead = r.left() >= origin.right() || c.x() > o.x() + 0.5;
            along = c.x() - o.x();
            break;
        default:
            return nullptr;
        }
        if (!ahead || along <= 0) {
            continue;
        }
        across = vertical ? gap(r.left(), r.right(), origin.left(), origin.right())
                          : gap(r.top(), r.bottom(), origin.top(), origin.bottom());
        // Staying in line matters more than being close; among equals the
        // first in reading order wins (a row of buttons under a wide field).
        const double score = along + 2.0 * across;
        const int start = vertical ? r.left() : r.top();
        // Scores within half a pixel count as equal, and then the smaller left edge (up, down) or
        // top edge (left, right) decides.
        if (score < bestScore - 0.5 || (score < bestScore + 0.5 && start < bestStart)) {
            bestScore = score;
            bestStart = start;
            best = w;
        }
    }
    return best;
}

// The policy is tested as a bit, so StrongFocus passes and ClickFocus does not. isVisible is also
// false for a control whose parent is hidden.
bool isFocusableControl(const QWidget* w) {
    // A scroll area holds controls; it is not one (Qt gives it the focus on
    // its own when a window opens).
    return w && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
           !qobject_cast<const QAbstractScrollArea*>(w);
}

QList<QWidget*> focusableControls(QWidget* scope) {
    struct Placed {
        QPoint at;
        QWidget* widget;
    };
    QList<Placed> placed;
    for (QWidget* w : scope->findChildren<QWidget*>()) {
        if (isFocusableControl(w)) {
            placed.append({w->mapTo(scope, QPoint(0, 0)), w});
        }
    }
    // Rows are compared by exact y: a control at (300,10) comes before one at (0,11). Equal
    // positions keep the order of the widget tree.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.at.y() != b.at.y() ? a.at.y() < b.at.y() : a.at.x() < b.at.x();
    });
    QList<QWidget*> out;
    for (const auto& p : placed) {
        out.append(p.widget);
    }
    return out;
}

namespace {
const char kDefaultFocusProperty[] = "kvioDefaultFocusKey";

// The widget that takes the focus for a key: a text field's input, else a tile.
QWidget* controlForKey(const QString& key, QWidget* scope) {
    QWidget* control = formFieldNode(key);
    // A field with this key outside scope does not hide a tile with the same key inside it; the
    // result must pass the same scope test below.
    if (!control || !scope->isAncestorOf(control)) {
        control = FocusRegistry::instance().findFocusEntry(key);
    }
    if (!control || !scope->isAncestorOf(control) || !control->isVisible() || !control->isEnabled()) {
        return nullptr;
    }
    return control;
}

// True while no control of scope holds the focus (the route's container
// may hold it for its keys).
bool noControlFocused(QWidget* scope) {
    QWidget* focus = QApplication::focusWidget();
    return !focus || !scope->isAncestorOf(focus) || !isFocusableControl(focus);
}
} // namespace

void setDefaultFocusKey(QWidget* screen, const QString& key) {
    // The key is stored on the widget itself and found by searching the scope's descendants, so
    // screen must lie below the scope and not be the scope.
    screen->setProperty(kDefaultFocusProperty, key);
}

QWidget* defaultFocusControl(QWidget* scope) {
    for (QWidget* w : scope->findChildren<QWidget*>()) {
        const QVariant key = w->property(kDefaultFocusProperty);
        if (key.isValid() && w->isVisible()) {
            // A name that leads to no usable control does not end the search; a later visible
            // screen may still supply one.
            if (QWidget* control = controlForKey(key.toString(), scope)) {
                return control;
            }
        }
    }
    const auto controls = focusableControls(scope);
    return controls.isEmpty() ? nullptr : controls.first();
}

FocusTraversalScope::FocusTraversalScope(QWidget* parent) : QWidget(parent) {
    // Without the Tab bit the container is not a focusable control, so holding the focus itself
    // still counts as no control focused.
    setFocusPolicy(Qt::NoFocus);
}

bool FocusTraversalScope::focusDefaultControl() {
    QWidget* control = defaultFocusControl(this);
    if (!control) {
        return false;
    }
    control->setFocus(Qt::OtherFocusReason);
    return true;
}

bool FocusTraversalScope::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const KitKey kit = kitKeyOf(key->key());
        QWidget* from = QApplication::focusWidget();
        // The comparison with right stands for the four arrows and relies on their place in the
        // enum's order.
        if ((kit <= KitKey::right || kit == KitKey::ok) && noControlFocused(this)) {
            // A screen that opened with nothing focused: the first key lands somewhere.
            if (!key->isAutoRepeat() || kit != KitKey::ok) {
                // A repeating OK is consumed without moving the focus, while a repeating arrow
                // still lands on the default.
                focusDefaultControl();
            }
            key->accept();
            return true;
        }
        // from must be a descendant here, as nearestInDirection maps its position to this scope.
        // With no target the key goes on to QWidget::event.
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

bool FocusTraversalScope::focusNextPrevChild(bool next) {
    const auto controls = focusableControls(this);
    if (controls.isEmpty()) {
        return true; // nothing to move to, and never out of the scope
    }
    QWidget* focus = QApplication::focusWidget();
    const qsizetype at = controls.indexOf(focus);
    qsizetype to = 0;
    if (at < 0) {
        to = next ? 0 : controls.size() - 1;
    } else {
        // Adding the size keeps the index from going negative: with three controls, going back
        // from 0 gives (0 - 1 + 3) % 3 = 2.
        to = (at + (next ? 1 : -1) + controls.size()) % controls.size();
    }
    controls[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace kvio

#include "moc_focus_traversal.cpp"
