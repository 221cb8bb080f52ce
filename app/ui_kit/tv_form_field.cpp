/*
 * Lays a transparent QLineEdit over a box its parent widget paints, and keeps it usable by arrow
 * keys and in view while focused. The input's events pass through the event filter first: key
 * presses go to handleKey, which moves the focus out, submits or leaves the key to the input, and
 * focus changes restart the reveal timers. A map shared by all fields finds an input by its focus
 * key. sizeHint, relayout and paintEvent each work out the label and box metrics for themselves,
 * so a change to one has to be made in the others.
 */
#include "ui_kit/tv_form_field.h"

#include "ui_kit/app_root.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_card_scope.h"
#include "ui_kit/route_scope.h"
#include "ui_kit/scroll_reveal.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>

namespace kvio {

namespace {
const char kMainButtonProperty[] = "kvioFormMainButton";

// One map for the whole process. It doesn't own the inputs: a QPointer turns null when its input
// is destroyed, so a leftover entry reads as no field.
QHash<QString, QPointer<QLineEdit>>& nodes() {
    static QHash<QString, QPointer<QLineEdit>> map;
    return map;
}
} // namespace

// An unknown key yields a null pointer. An input inside a hidden ancestor counts as not visible,
// so a caller never focuses a field on a hidden page.
QLineEdit* formFieldNode(const QString& key) {
    QLineEdit* node = nodes().value(key);
    return node && node->isVisible() ? node : nullptr;
}

TvFormField::TvFormField(TvFormFieldConfig config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
    setFocusPolicy(Qt::NoFocus);
    m_input = new QLineEdit(this);
    m_input->setFrame(false);
    m_input->setEnabled(m_config.enabled);
    m_input->setPlaceholderText(m_config.hint.value_or(QString()));
    m_input->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_input->setCursorMoveStyle(Qt::LogicalMoveStyle);
    // The box is painted here; the input itself stays transparent.
    QPalette pal = kitPalette();
    pal.setColor(QPalette::Base, QColor(0, 0, 0, 0));
    m_input->setPalette(pal);
    if (m_config.obscure) {
        m_input->setEchoMode(QLineEdit::Password);
    }
    // The password keyboard type adds no hint of its own; hidden and sensitive input follow from
    // obscure alone.
    Qt::InputMethodHints hints = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
    if (m_config.keyboardType == TVKeyboardType::number) {
        hints |= Qt::ImhDigitsOnly;
    }
    if (m_config.obscure) {
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
    }
    m_input->setInputMethodHints(hints);
    m_input->installEventFilter(this);
    if (m_config.suffix) {
        // Reparenting makes the field the owner of the suffix, which is then deleted with it.
        m_config.suffix->setParent(this);
    }
    // Covers the field and the 14 x scale above it; ignores the pointer.
    m_anchor = new QWidget(this);
    m_anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anchor->setFocusPolicy(Qt::NoFocus);
    // A second field built with the same key takes the entry over from the first.
    nodes()[m_config.focusKey] = m_input;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

TvFormField::~TvFormField() {
    // Both timers' callbacks use this object, so they go before anything else is taken down.
    m_revealTimer.reset();
    m_anchorTimer.reset();
    // The entry is removed only while it still points to this input. When a form is rebuilt, the
    // new field may register the key before the old one is destroyed, and its entry must survive.
    if (nodes().value(m_config.focusKey) == m_input) {
        nodes().remove(m_config.focusKey);
    }
}

void TvFormField::setFocusKey(const QString& key) {
    if (key == m_config.focusKey) {
        return;
    }
    if (nodes().value(m_config.focusKey) == m_input) {
        nodes().remove(m_config.focusKey);
    }
    m_config.focusKey = key;
    nodes()[key] = m_input;
}

void TvFormField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Autofocus applies only when nothing in the application holds the focus, so showing a form
    // doesn't take it from another control.
    if (m_config.autofocus && !QApplication::focusWidget()) {
        m_input->setFocus(Qt::OtherFocusReason);
    }
}

bool TvFormField::focusInside() const {
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

void markFormMainButton(FocusTile* button) {
    button->setProperty(kMainButtonProperty, true);
}

// Returns true when the key is used up here, and false to let the input edit with it. Combinations
// with Control, Alt or Meta go to the input, which keeps its shortcuts such as copy and paste.
bool TvFormField::handleKey(QKeyEvent* key) {
    const KitKey kit = kitKeyOf(key->key());
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    switch (kit) {
    case KitKey::up:
    case KitKey::down:
        // A single-line field has no use for them: never a dead key.
        moveOut(kit, key);
        return true;
    case KitKey::left:
    case KitKey::right: {
        // With "abc", Right leaves the field at cursor position 3 but only moves the caret at 2.
        // An empty text is at both ends at once, so either key leaves. A selection is never at the
        // edge, because the arrow first has to collapse it, and Shift keeps the key for extending
        // the selection.
        const bool atEdge = !m_input->hasSelectedText() &&
                            (kit == KitKey::left ? m_input->cursorPosition() == 0
                                                 : m_input->cursorPosition() == m_input->text().size());
        if (!atEdge || (key->modifiers() & Qt::ShiftModifier)) {
            return false; // the cursor moves inside the text
        }
        moveOut(kit, key);
        return true;
    }
    case KitKey::ok:
        // A held Return is swallowed on its repeats, so one press submits once.
        if (!key->isAutoRepeat()) {
            submitOrMoveOn();
        }
        return true;
    default:
        return false;
    }
}

// Only the nearest enclosing tile is asked, and the climb ends at the route scope. If that tile
// has no move to make, or there is none, the search goes by position from the input within the
// route, or within the window when no scope is found. Finding nothing leaves the focus where it
// is.
void TvFormField::moveOut(KitKey direction, QKeyEvent* key) {
    // A tile wrapping the field answers first with its own neighbours.
    QWidget* scope = dynamic_cast<QWidget*>(routeScopeOf(this));
    for (QWidget* w = parentWidget(); w && w != scope; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<FocusTile*>(w)) {
            if (tile->moveInDirection(kitKeyEventOf(*key))) {
                return;
            }
            break;
        }
    }
    if (QWidget* to = nearestInDirection(m_input, direction, scope ? scope : window())) {
        to->setFocus(Qt::OtherFocusReason);
    }
}

// onSubmit, when set, replaces the whole search. Otherwise the controls are walked in traversal
// order: those up to this input are passed over, then the first one whose direct parent is a
// TvFormField gets the focus, so buttons standing between two fields are skipped.
void TvFormField::submitOrMoveOn() {
    if (m_config.onSubmit) {
        m_config.onSubmit();
        return;
    }
    QWidget* scope = dynamic_cast<QWidget*>(routeScopeOf(this));
    if (!scope) {
        scope = window();
    }
    const auto controls = focusableControls(scope);
    bool after = false;
    for (QWidget* control : controls) {
        if (control == m_input) {
            after = true;
        } else if (after && qobject_cast<TvFormField*>(control->parentWidget())) {
            control->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    // Reached when no field follows. The first visible marked tile is pressed, and without one
    // Return does nothing.
    for (auto* tile : scope->findChildren<FocusTile*>()) {
        if (tile->property(kMainButtonProperty).toBool() && tile->isVisible()) {
            tile->pressSelect();
            return;
        }
    }
}

// The filter sees the event before the input does, and returning true keeps it from the input.
bool TvFormField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    if (watched == m_input && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // Any focus change drops a pending scroll, so passing quickly through several fields
        // scrolls only for the one where the focus rests. The repaint below is needed because the
        // border depends on the input's focus.
        m_revealTimer.reset();
        m_anchorTimer.reset();
        if (event->type() == QEvent::FocusIn) {
            m_revealTimer = appClock().after(kRevealDelay, [this] {
                // Cleared first so that isRevealPending is already false while the reveal runs.
                m_revealTimer.reset();
                reveal();
            });
        }
        update();
    }
    return QWidget::eventFilter(watched, event);
}

// Scrolls in up to two steps. The reveal area comes first, and the field's own anchor follows once
// that scroll has had its 180 ms, so the label has the last word if both don't fit. Visibility and
// focus are tested again before the second step, as either may have changed meanwhile.
void TvFormField::reveal() {
    if (!isVisible() || !focusInside()) {
        return;
    }
    // The anchor spans the label and the 14 x scale above it.
    auto anchorStep = [this] {
        m_anchorTimer.reset();
        if (isVisible() && focusInside()) {
            revealAligned(m_anchor, RevealAlign::start, kRevealScroll);
        }
    };
    if (m_config.revealArea && m_config.revealArea->isVisible()) {
        revealAligned(m_config.revealArea, RevealAlign::end, kRevealScroll);
        m_anchorTimer = appClock().after(kRevealScroll, anchorStep);
    } else {
        anchorStep();
    }
}

QSize TvFormField::sizeHint() const {
    const double s = uiScaleOf(this);
    const double labelH = m_config.label ? scaled(this, 24) * 1.3 + 10 * s : 0;
    const double fieldH = isShortScreen(this) ? scaled(this, 27) + 28 : scaled(this, 27) * 1.4 + 40 * s;
    return QSize(int(600 * s), int(std::ceil(14 * s + labelH + fieldH)));
}

void TvFormField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
    // The window changed (or a keyboard opened): keep the focused field in view.
    if (focusInside()) {
        QPointer<TvFormField> self(this);
        // Queued so that the scroll runs from the event loop, after the resize in progress, and
        // not in the middle of it.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) {
                    self->reveal();
                }
            },
            Qt::QueuedConnection);
    }
}

// Takes padding, icon and suffix off the box from both sides and gives the input what is left,
// centred vertically. At scale 1 on a regular screen with an icon, the text starts at 24 + 34 + 14
// = 72.
void TvFormField::relayout() {
    const double s = uiScaleOf(this);
    const double top = 14 * s;
    const double labelH = m_config.label ? scaled(this, 24) * 1.3 + 10 * s : 0;
    const QRectF box(0, top + labelH, width(), height() - top - labelH);
    const bool dense = isShortScreen(this);
    const double padX = dense ? 12 : 24 * s;
    double left = box.left() + padX;
    if (m_config.icon != KitIcon::none) {
        left += 34 * s + 14 * s;
    }
    double right = box.right() - padX;
    if (m_config.suffix) {
        const QSize suffix = m_config.suffix->sizeHint();
        m_config.suffix->setGeometry(int(right - suffix.width()), int(box.center().y() - suffix.height() / 2.0),
                                     suffix.width(), suffix.height());
        right -= suffix.width() + 8 * s;
    }
    m_input->setFont(kitFont(scaled(this, 27)));
    const double inputH = scaled(this, 27) * 1.5;
    m_input->setGeometry(QRectF(left, box.center().y() - inputH / 2, right - left, inputH).toRect());
    m_anchor->setGeometry(0, 0, width(), height());
}

void TvFormField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = uiScaleOf(this);
    const double top = 14 * s;
    double y = top;
    if (m_config.label) {
        const KvTextStyle label{kitFont(scaled(this, 24)), palette::kTextBody, 1.3};
        drawStyledText(p, QRectF(0, y, width(), label.pixelSize() * 1.3), *m_config.label, label,
                       Qt::AlignLeft | Qt::AlignVCenter, 1);
        y += label.pixelSize() * 1.3 + 10 * s;
    }
    const QRectF box(0, y, width(), height() - y);
    const bool focused = m_input->hasFocus();
    const double border = focused ? 2 : 1;
    const QColor borderColor =
        focused ? (isInsideModalCard(this) ? palette::kAccent : palette::kWhite) : palette::kBorder;
    p.setPen(QPen(borderColor, border));
    p.setBrush(m_config.enabled ? palette::kSurfaceFocused : palette::kSurface);
    // The pen is centred on the outline, so the box shrinks by half the border width to keep the
    // stroke inside the widget.
    p.drawRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), 10 * s, 10 * s);
    if (m_config.icon != KitIcon::none) {
        const double icon = 34 * s;
        // Has to equal the padding in relayout, which reserves the icon's space in front of the
        // text.
        const double padX = isShortScreen(this) ? 12 : 24 * s;
        drawKitIcon(p, m_config.icon, QRectF(box.left() + padX, box.center().y() - icon / 2, icon, icon),
                    palette::kTextBody);
    }
}

} // namespace kvio

#include "moc_tv_form_field.cpp"
