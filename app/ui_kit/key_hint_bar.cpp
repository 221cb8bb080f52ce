/*
 * Draws a centred row of key or icon hints while keys steer the interface. Changes of input mode,
 * appearance or hints only ask for a repaint, and paintEvent() then decides afresh whether to draw
 * and measures the row again. The size doesn't depend on whether hints are showing, only on the
 * layout and its scale.
 */
#include "ui_kit/key_hint_bar.h"

#include "core/ui_texts.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace kvio {

bool showKeyHints(const QWidget* view) {
    return !isCompactLayout(view) && keyboardNavigation();
}

KeyHintBar::KeyHintBar(QList<KeyHint> keyHints, QList<IconHint> iconHints, QWidget* parent)
    : QWidget(parent), m_keyHints(std::move(keyHints)), m_iconHints(std::move(iconHints)) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // With this as the context, the connection ends when the bar is destroyed, which matters
    // because the tracker outlives it.
    connect(&InputModeTracker::instance(), &InputModeTracker::keyboardNavigationChanged, this,
            [this] { update(); });
    onAppearanceChanged(this, [this] { update(); });
}

void KeyHintBar::setHints(QList<KeyHint> keyHints, QList<IconHint> iconHints) {
    m_keyHints = std::move(keyHints);
    m_iconHints = std::move(iconHints);
    update();
}

QList<IconHint> KeyHintBar::effectiveIconHints() const {
    // The default texts are translated on each call instead of being stored, so a repaint after a
    // language change picks up the new words.
    if (!m_iconHints.isEmpty()) {
        return m_iconHints;
    }
    return {{KitIcon::navigate, translate(u"hint.navigate")},
            {KitIcon::select, translate(u"hint.select")},
            {KitIcon::back, translate(u"hint.back")}};
}

QSize KeyHintBar::sizeHint() const {
    // The room is kept while the hints are hidden, so that the page never
    // moves when the first key shows them.
    if (isCompactLayout(this)) {
        return QSize(0, 0);
    }
    // One text line at 1.2 times its size plus padding, rounded up so nothing is cut: a text size
    // of 22 at scale 1 gives 26.4 + 22 = 48.4, so 49.
    return QSize(100, int(std::ceil(scaled(this, 22) * 1.2 + 22 * uiScaleOf(this))));
}

bool KeyHintBar::event(QEvent* event) {
    // Whether the layout is compact can depend on where the bar sits, so the parent layout must
    // ask for the size again.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        updateGeometry();
    }
    return QWidget::event(event);
}

void KeyHintBar::paintEvent(QPaintEvent*) {
    if (!showKeyHints(this)) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = uiScaleOf(this);
    const QFont labelFont = kitFont(scaled(this, 22));
    const QFont capFont = kitFont(scaled(this, 22), QFont::Bold);
    const double h = height();
    const double gap = 36 * s;
    // The row can be centred only once its full width is known, so each item is measured first and
    // painted later at the x it is given. The paint functions refer to locals of this call and
    // must not outlive it; the loop's own values are copied in.
    struct Item {
        double width;
        std::function<void(double x)> paint;
    };
    QList<Item> items;
    // Key hints win: while there is at least one, the icon hints are not drawn.
    if (!m_keyHints.isEmpty()) {
        for (const auto& hint : m_keyHints) {
            const double capW = textWidth(hint.key, capFont) + 28 * s;
            const double labelW = textWidth(hint.label, labelFont);
            items.append({capW + 12 * s + labelW, [&, hint, capW, labelW](double x) {
                              const QRectF cap(x, (h - h * 0.82) / 2, capW, h * 0.82);
                              p.setPen(QPen(QColor(0x7D, 0x84, 0x91), 1));
                              p.setBrush(QColor(255, 255, 255, 12));
                              p.drawRoundedRect(cap, 10 * s, 10 * s);
                              p.setFont(capFont);
                              p.setPen(palette::kWhite);
                              p.drawText(cap, Qt::AlignCenter, hint.key);
                              p.setFont(labelFont);
                              p.setPen(palette::kTextBody);
                              // The 2 extra pixels keep rounding from clipping the last letter.
                              p.drawText(QRectF(cap.right() + 12 * s, 0, labelW + 2, h), Qt::AlignVCenter, hint.label);
                          }});
        }
    } else {
        for (const auto& hint : effectiveIconHints()) {
            const double circle = std::min(h, 40 * s);
            const double labelW = textWidth(hint.label, labelFont);
            items.append({circle + 12 * s + labelW, [&, hint, circle, labelW](double x) {
                              const QRectF c(x, (h - circle) / 2, circle, circle);
                              p.setPen(QPen(QColor(0x7D, 0x84, 0x91), 1));
                              p.setBrush(Qt::NoBrush);
                              p.drawEllipse(c);
                              drawKitIcon(p, hint.icon,
                                          c.adjusted(circle * 0.2, circle * 0.2, -circle * 0.2, -circle * 0.2),
                                          palette::kTextBody, layoutDirection() == Qt::RightToLeft);
                              p.setFont(labelFont);
                              p.setPen(palette::kTextBody);
                              p.drawText(QRectF(c.right() + 12 * s, 0, labelW + 2, h), Qt::AlignVCenter, hint.label);
                          }});
        }
    }
    // Starting at minus one gap cancels the gap added after the last item: three items of 100 with
    // a gap of 36 give -36 + 3 * 136 = 372, which is 300 plus two gaps.
    double total = -gap;
    for (const auto& item : items) {
        total += item.width + gap;
    }
    // A row wider than the bar starts at 0 and runs out on the right, so its first hints stay
    // visible.
    double x = std::max(0.0, (width() - total) / 2);
    for (const auto& item : items) {
        item.paint(x);
        x += item.width + gap;
    }
}

} // namespace kvio

#include "moc_key_hint_bar.cpp"
