/*
 * Implements the labelled button and runBusy, the guard that lets an action run once at a time.
 * Selecting the button starts press, which runs the configured action under m_busy, and the
 * callback given to runBusy switches the spinner and repaints at both ends of the run. Focus,
 * hover, press and spinner angle are kept as plain members: the handlers store a value and ask for
 * a repaint, and paintTile turns the values into colours, rings and content.
 */
#include "ui_kit/focus_button.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "ui_kit/fitted_label.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_card_scope.h"
#include "ui_kit/scroll_reveal.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
// The window size a button's last size hint was made for.
constexpr const char* kHintViewProperty = "kvio_hint_view";

// A button made before its screen joined the window was measured for a
// window of its own (an unparented widget is its own window); when it is
// shown or painted in another, its layout asks again.
class HintRefresh : public QObject {
public:
    using QObject::QObject;

protected:
    // Asks the layout again only while the window size stored by the last sizeHint differs from
    // the present one, so paints stop causing layout work once the hint is up to date. Returning
    // false lets the event go on to the button.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Paint) {
            auto* button = static_cast<QWidget*>(watched);
            const QVariant hinted = button->property(kHintViewProperty);
            if (hinted.isValid() && hinted.toSizeF() != viewSizeOf(button)) {
                button->updateGeometry();
            }
        }
        return false;
    }
};
} // namespace

// f is taken by value, so the coroutine frame owns it. An exception from f goes to whoever awaits
// the task.
QCoro::Task<> runNow(std::function<void()> f) {
    f();
    co_return;
}

// A call made while busy is set completes at once without running anything. action and changed are
// held by value in the coroutine frame, so the owner may replace its own action during a run. busy
// is a reference, usually to a member of owner, and so lives only as long as the owner does.
QCoro::Task<> runBusy(QObject* owner, bool& busy, AsyncAction action, std::function<void()> changed) {
    if (busy || !action) {
        co_return;
    }
    // Becomes null if owner is deleted while the action runs, for example when the action closes
    // its own screen. Writing busy or calling changed would then touch freed memory.
    QPointer<QObject> self(owner);
    busy = true;
    if (changed) {
        changed();
    }
    // The failure is held until the flag is cleared, then thrown again, so the caller still learns
    // of it and the next press can run.
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        busy = false;
        if (changed) {
            changed();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

FocusButton::FocusButton(FocusButtonConfig config, QWidget* parent)
    : FocusTile(config.focusKey, parent), m_config(std::move(config)) {
    setNeighbours(m_config.leftKey, m_config.rightKey, m_config.upKey, m_config.downKey);
    setAutofocus(m_config.autofocus);
    setOnFocus([this] {
        keepScrollTargetVisible(this, 16 * uiScaleOf(this));
        if (m_config.onFocus) {
            m_config.onFocus();
        }
    });
    connect(&m_focusAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_focusProgress = v.toDouble();
        update();
    });
    setUpSpinner(m_spinner, 900, this, [this](double angle) {
        m_spin = angle;
        update();
    });
    setSizePolicy(m_config.expand ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The filter is a child of the button and is deleted with it.
    installEventFilter(new HintRefresh(this));
    updateSelect();
}

FocusButton::~FocusButton() {
    // Stopped here, before the destruction of the members that the spinner's callback writes to.
    m_spinner.stop();
}

// Has to follow each change of m_config.action, because the select handler and the cursor depend
// on whether there is one. The handler calls press, which reads the action at that moment.
void FocusButton::updateSelect() {
    if (m_config.action) {
        setOnSelect([this] { startDetached(press()); });
        setCursor(Qt::PointingHandCursor);
    } else {
        setOnSelect({});
        setCursor(Qt::ArrowCursor);
    }
}

void FocusButton::setLabel(const QString& label) {
    m_config.label = label;
    // The label's width is part of sizeHint, so a repaint alone would leave the old width.
    updateGeometry();
    update();
}

void FocusButton::setIcon(KitIcon icon) {
    m_config.icon = icon;
    update();
}

void FocusButton::setAction(AsyncAction action) {
    m_config.action = std::move(action);
    updateSelect();
    update();
}

QCoro::Task<> FocusButton::press() {
    // runBusy calls this back with m_busy true before the action and false after it, and the
    // second call stops the spinner. When motion is reduced to zero the spinner is not started,
    // but paintTile still draws its arc, standing still.
    co_await runBusy(this, m_busy, m_config.action, [this] {
        if (m_busy && reducedMotionDuration(std::chrono::milliseconds(900)).count() > 0) {
            m_spinner.start();
        } else {
            m_spinner.stop();
        }
        update();
    });
}

void FocusButton::focusedChanged(bool) {
    m_focusAnimation.stop();
    const double to = showFocus() ? 1 : 0;
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
    if (duration.count() == 0) {
        m_focusProgress = to;
        update();
        return;
    }
    m_focusAnimation.setStartValue(m_focusProgress);
    m_focusAnimation.setEndValue(to);
    m_focusAnimation.setDuration(int(duration.count()));
    m_focusAnimation.start();
}

QSize FocusButton::minimumSizeHint() const {
    const double s = uiScaleOf(this);
    const bool compact = isCompactLayout(this);
    // The compact minimum of 44 does not shrink with the scale, while the other height does: 76 *
    // 0.5 = 38. A minimum width of 0 lets a layout squeeze the button, and paintTile then shrinks
    // the label.
    return QSize(compact ? 44 : 0, int(std::ceil(compact ? 44 : 76 * s)));
}

QSize FocusButton::sizeHint() const {
    // Records which window size this hint was measured for, so that HintRefresh can tell when it
    // is out of date.
    const_cast<FocusButton*>(this)->setProperty(kHintViewProperty, viewSizeOf(this));
    const double s = uiScaleOf(this);
    const bool compact = isCompactLayout(this);
    const double height = compact ? 44 : 76 * s;
    if (m_config.width) {
        return QSize(int(std::max(compact ? 44.0 : 0.0, *m_config.width * s)), int(std::ceil(height)));
    }
    const QFont font = kitFont(scaled(this, 27), 600);
    // Padding, icon and gap use the same numbers as paintTile and have to change together with
    // them. At scale 1 outside compact layouts, a label 100 wide with an icon gives 100 + 60 + 46
    // = 206.
    double w = textWidth(m_config.label, font) + 2 * (compact ? 26 : 30) * s;
    if (m_config.icon != KitIcon::none) {
        w += (32 + 14) * s;
    }
    return QSize(int(std::ceil(w)), int(std::ceil(height)));
}

void FocusButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    FocusTile::enterEvent(event);
}

void FocusButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    m_pressed = false;
    update();
    FocusTile::leaveEvent(event);
}

void FocusButton::mousePressEvent(QMouseEvent* event) {
    if (m_config.action && event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    FocusTile::mousePressEvent(event);
}

void FocusButton::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    update();
    FocusTile::mouseReleaseEvent(event);
}

// Goes by the animated m_focusProgress instead of the bool passed in. The button counts as focused
// above 0.5, and the ring keeps growing from there to its full width.
void FocusButton::paintTile(QPainter& p, bool) {
    const double s = uiScaleOf(this);
    const bool enabled = bool(m_config.action);
    const bool compact = isCompactLayout(this);
    const bool inCard = isInsideModalCard(this);
    const bool focused = m_focusProgress > 0.5;

    QColor fill;
    QColor content;
    switch (m_config.tone) {
    case KvTone::primary:
        // Pressed wins over focused, and focused over hovered.
        fill = m_pressed && enabled   ? QColor(0xD9, 0xA8, 0x3A)
               : focused              ? QColor(0xFF, 0xD3, 0x6E)
               : m_hovered && enabled ? QColor(0xF5, 0xCB, 0x63)
                                      : palette::kAccent;
        content = palette::kOnAccent;
        break;
    case KvTone::secondary:
        fill = focused || (m_hovered && enabled) ? palette::kSurfaceFocused : palette::kSurface;
        content = palette::kWhite;
        break;
    case KvTone::danger:
        fill = QColor(0x3A, 0x17, 0x19);
        content = palette::kError;
        break;
    case KvTone::quiet:
        fill = m_hovered && enabled && !focused ? palette::kSurface : QColor(0, 0, 0, 0);
        content = palette::kWhite;
        break;
    }
    if (!enabled) {
        fill = palette::kSurface;
        content = palette::kTextCaption;
    }
    const double radius = inCard ? (compact ? 10 : 18 * s) : 10 * s;
    const double ring = std::clamp(4 * s, 2.0, 6.0) * m_focusProgress;
    QRectF box = QRectF(rect());
    p.setRenderHint(QPainter::Antialiasing);
    if (focused && enabled && m_config.tone == KvTone::primary) {
        // A dark border inside an outer white ring.
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kWhite);
        p.drawRoundedRect(box, radius + ring, radius + ring);
        const QRectF inner = box.adjusted(ring, ring, -ring, -ring);
        // At scale 1 and full focus the white ring is 4 wide and this border 0.75 * 4 = 3, so the
        // fill starts 7 inside the edge. The radii shrink by the same steps to keep the corners
        // parallel.
        const double dark = std::clamp(0.75 * std::clamp(4 * s, 2.0, 6.0), 2.0, 4.0);
        p.setBrush(palette::kPageBackground);
        p.drawRoundedRect(inner, radius, radius);
        p.setBrush(fill);
        p.drawRoundedRect(inner.adjusted(dark, dark, -dark, -dark), std::max(0.0, radius - dark),
                          std::max(0.0, radius - dark));
        box = inner.adjusted(dark, dark, -dark, -dark);
    } else if (focused) {
        const QColor ringColor = inCard && m_config.tone != KvTone::primary ? palette::kAccent : palette::kWhite;
        p.setPen(QPen(ringColor, ring));
        p.setBrush(fill);
        // A pen is centred on its path, so the path moves in by half the ring width. Otherwise the
        // outer half would be clipped at the widget's edge.
        p.drawRoundedRect(box.adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2), radius, radius);
    } else {
        QColor border = m_config.tone == KvTone::danger    ? QColor(0xFF, 0x5D, 0x5D, 153)
                        : m_config.tone == KvTone::primary ? fill
                                                           : palette::kBorder;
        // A quiet button with no fill shows no border either, just its content.
        if (m_config.tone == KvTone::quiet && fill.alpha() == 0) {
            border = QColor(0, 0, 0, 0);
        }
        p.setPen(border.alpha() ? QPen(border, 1) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

    // The content keeps its place whether or not the rings are drawn.
    const double padX = (compact ? 26 : 30) * s;
    const QRectF inner = QRectF(rect()).adjusted(padX, (compact ? 8 : 14) * s, -padX, -(compact ? 8 : 14) * s);
    const KvTextStyle style{kitFont(scaled(this, 27), 600), content, 1.15};
    const bool hasLead = m_busy || m_config.icon != KitIcon::none;
    const double lead = hasLead ? (m_busy ? 28 : 32) * s : 0;
    const double gap = hasLead ? 14 * s : 0;
    // The label gets its own width plus 2 for rounding, but no more than the room beside the icon
    // or spinner. With 140 inside, 32 for the icon and 14 for the gap, 94 are left; a label 120
    // wide then goes to paintFittedText below.
    const double labelW =
        std::max(0.0, std::min(inner.width() - lead - gap, textWidth(m_config.label, style.font) + 2));
    const double total = lead + gap + labelW;
    double x = inner.center().x() - total / 2;
    if (m_busy) {
        const QRectF spinner(x, inner.center().y() - lead / 2, lead, lead);
        p.setPen(QPen(content, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // QPainter counts angles in sixteenths of a degree, anticlockwise. The minus sign makes
        // the three-quarter arc turn clockwise as m_spin grows.
        p.drawArc(spinner.adjusted(2, 2, -2, -2), int(-m_spin * 16), 270 * 16);
    } else if (m_config.icon != KitIcon::none) {
        drawKitIcon(p, m_config.icon, QRectF(x, inner.center().y() - lead / 2, lead, lead), content,
                    layoutDirection() == Qt::RightToLeft && m_config.icon == KitIcon::back);
    }
    x += lead + gap;
    const QRectF labelBox(x, inner.top(), labelW, inner.height());
    // A label wider than a fixed-width button shrinks to fit instead of breaking mid-word.
    if (compact || textWidth(m_config.label, style.font) + 2 > labelBox.width()) {
        paintFittedText(p, labelBox, m_config.label, style);
    } else {
        drawStyledText(p, labelBox, m_config.label, style, Qt::AlignCenter, 2);
    }
}

} // namespace kvio

#include "moc_focus_button.cpp"
