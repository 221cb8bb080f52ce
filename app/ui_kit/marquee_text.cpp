/*
 * Shows one line or a few of text and, when the text is too wide and the label is active, slides
 * it to its far end and back. Changes of text, style, size, focus, app state, appearance or route
 * tickers lead to evaluate(), which measures the overflow anew and decides between scrolling and
 * standing still. A scroll has two stages: m_startTimer runs the delay, then m_animation writes
 * m_offset for paintEvent(). pauseMarquee() undoes both stages at once.
 */
#include "ui_kit/marquee_text.h"

#include "core/settings_store.h"
#include "ui_kit/app_lifecycle.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/route_scope.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kvio {

MarqueeText::MarqueeText(QString text, KvTextStyle style, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The signal below reports changes only, so the state at construction is read here.
    m_appActive = AppLifecycle::instance().state() == AppLifecycleState::resumed;
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        const bool active = state == AppLifecycleState::resumed;
        if (active == m_appActive) {
            return;
        }
        m_appActive = active;
        if (!active) {
            pauseMarquee();
        }
        evaluate();
    });
    onAppearanceChanged(this, [this] { evaluate(); });
    // Only a move into or out of this label's own focus node can start or
    // stop its scroll: the rest of the screen's labels stay as they are (a
    // grid's every move changes the focus under forty titles).
    m_focusListener = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // With focus scrolling off, isActive() ignores the focus, so there is nothing to decide
        // again.
        if (!m_scrollWhenFocused) {
            return;
        }
        QWidget* node = focusNode();
        const auto inside = [node](QWidget* w) { return w && node && (w == node || node->isAncestorOf(w)); };
        // A waiting or running scroll is checked too, even when both widgets lie outside the node,
        // so that it cannot outlive the focus that started it.
        if (inside(old) || inside(now) || m_started || m_startTimer) {
            evaluate();
        }
    });
}

MarqueeText::~MarqueeText() {
    // The base widget's teardown can move the focus after this label is gone.
    disconnect(m_focusListener);
    // The timer and animation callbacks capture this, so both end before the members go.
    m_startTimer.reset();
    m_animation.stop();
}

void MarqueeText::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    // evaluate() leaves a running scroll alone, so without this pause the new text would go on
    // with the old text's cycle and offset.
    pauseMarquee();
    evaluate();
}

void MarqueeText::setStyle(const KvTextStyle& style) {
    // Owners set the style from their paint: an unchanged one must not
    // repaint again (that loops) nor restart the scroll.
    if (style.font == m_style.font && style.color == m_style.color && style.lineHeight == m_style.lineHeight) {
        return;
    }
    m_style = style;
    pauseMarquee();
    evaluate();
}

void MarqueeText::setMaxLines(int lines) {
    // Zero and negative counts become one line before the comparison, so setMaxLines(0) on a
    // one-line label changes nothing.
    if (std::max(1, lines) == m_maxLines) {
        return;
    }
    m_maxLines = std::max(1, lines);
    evaluate();
}

void MarqueeText::setAlwaysScroll(bool on) {
    m_alwaysScroll = on;
    evaluate();
}

void MarqueeText::setScrollWhenFocused(bool on) {
    m_scrollWhenFocused = on;
    evaluate();
}

bool MarqueeText::isActive() const {
    bool focusedHere = false;
    if (m_scrollWhenFocused) {
        if (QWidget* w = focusNode()) {
            QWidget* focus = QApplication::focusWidget();
            focusedHere = focus && (focus == w || w->isAncestorOf(focus));
        }
    }
    // The second is only a probe: a duration cut to zero is read as reduced motion.
    const bool reduceMotion = reducedMotionDuration(Millis(1000)).count() == 0;
    return (m_alwaysScroll || focusedHere) && m_appActive && !reduceMotion && tickersEnabledFor(this);
}

QWidget* MarqueeText::focusNode() const {
    // The nearest enclosing focus node: the tile (or focusable widget) around it.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (qobject_cast<FocusTile*>(w) || w->focusPolicy() != Qt::NoFocus) {
            return w;
        }
    }
    return nullptr;
}

// Counts letters by code point and goes by the majority: two Hebrew letters and one Latin one give
// true. A tie, or a text of digits alone, gives false.
bool MarqueeText::isRightToLeftText(const QString& text) {
    int rtl = 0;
    int ltr = 0;
    for (char32_t c : text.toUcs4()) {
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) {
            ++rtl;
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x00C0 && c <= 0x024F) ||
                   (c >= 0x0370 && c <= 0x04FF)) {
            ++ltr;
        }
    }
    return rtl > ltr;
}

bool MarqueeText::isRightToLeft() const {
    return isRightToLeftText(m_text);
}

// Splits the cycle into rest, slide out, rest, slide back. With 72 px of overflow at 36 px/s a
// slide takes 2000 ms and the cycle 7000 ms, so p is about 0.214 and h about 0.286: the slide out
// ends at t = 0.5 and the way back begins near 0.714.
double MarqueeText::offsetAt(double t, qint64 cycleMs, qint64 edgePauseMs, double overflow) {
    const double p = double(edgePauseMs) / double(std::max<qint64>(1, cycleMs));
    const double h = (1 - 2 * p) / 2;
    static const QEasingCurve ease = easeInOutCubic();
    if (t < p) {
        return 0;
    }
    if (t < p + h) {
        return ease.valueForProgress((t - p) / h) * overflow;
    }
    if (t < 2 * p + h) {
        return overflow;
    }
    return (1 - ease.valueForProgress(std::clamp((t - 2 * p - h) / h, 0.0, 1.0))) * overflow;
}

QSize MarqueeText::sizeHint() const {
    QFontMetricsF metrics(m_style.font);
    // lineHeight is a factor of the pixel size; zero or less falls back to the font's own spacing.
    const double line = m_style.lineHeight > 0 ? m_style.pixelSize() * m_style.lineHeight : metrics.lineSpacing();
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))), int(std::ceil(line * m_maxLines)));
}

void MarqueeText::evaluate() {
    const double box = width();
    const double full = textWidth(m_text, m_style.font);
    // Half a pixel of tolerance keeps rounding from starting a scroll: 200.4 px still fits a box
    // of 200.
    bool fits = full <= box + 0.5;
    // Several lines fit when the wrapped text is low enough and no unbreakable word sticks out
    // sideways. The huge height leaves the wrapping unlimited downwards.
    if (!fits && m_maxLines > 1) {
        QFontMetricsF metrics(m_style.font);
        const QRectF bound = metrics.boundingRect(QRectF(0, 0, box, 1e6), Qt::TextWordWrap, m_text);
        fits = bound.height() <= metrics.lineSpacing() * m_maxLines + 0.5 && bound.width() <= box + 0.5;
    }
    // Measured against the unwrapped width even for several lines, because a scrolling text is
    // painted as one line.
    m_overflow = fits ? 0 : std::max(0.0, full - box);
    const bool shouldScroll = isActive() && !fits && isVisible();
    // A scroll that already waits or runs is not started again, so repeated calls do not push the
    // delay back.
    if (shouldScroll && !m_startTimer && !m_started) {
        m_startTimer = appClock().after(kStartDelay, [this] { start(); });
    } else if (!shouldScroll && (m_startTimer || m_started)) {
        pauseMarquee();
    }
    update();
}

void MarqueeText::start() {
    m_startTimer.reset();
    if (!isVisible() || m_overflow <= 0) {
        return;
    }
    // evaluate() sets an overflow only above 0.5 px, so the move time never rounds to zero and
    // offsetAt() has a slide to divide by.
    const qint64 moveMs = std::llround(m_overflow / kPixelsPerSecond * 1000);
    m_cycle = Millis(2 * moveMs + 2 * kEdgePause.count());
    m_started = true;
    const qint64 cycle = m_cycle.count();
    m_animation.start(
        m_cycle, QEasingCurve(QEasingCurve::Linear),
        [this, cycle](double t) {
            m_offset = offsetAt(t, cycle, kEdgePause.count(), m_overflow);
            update();
        },
        {}, true);
    update();
}

void MarqueeText::pauseMarquee() {
    m_startTimer.reset();
    m_animation.stop();
    m_offset = 0;
    m_started = false;
    update();
}

void MarqueeText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    evaluate();
}

void MarqueeText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The label may be shown again, perhaps in another route; dropping the old connection keeps a
    // single one.
    disconnect(m_tickerConnection);
    if (auto* route = routeViewOf(this)) {
        m_tickerConnection = connect(route, &RouteView::tickersChanged, this, [this] { evaluate(); });
    }
    evaluate();
}

void MarqueeText::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pauseMarquee();
}

void MarqueeText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = isRightToLeft();
    if (m_started) {
        p.setClipRect(rect());
        p.setFont(m_style.font);
        p.setPen(m_style.color);
        const double full = textWidth(m_text, m_style.font) + 2;
        const double sign = rtl ? 1 : -1;
        // A left-to-right text moves left from 0. A right-to-left one starts with its right edge
        // on the box's: 272 px of text in a box of 200 gives x = -74, and the offset of 72 brings
        // it to -2, where the 2 spare pixels lie outside.
        const double x = (rtl ? width() - full : 0) + sign * m_offset;
        p.drawText(QRectF(x, 0, full, height()), int(Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft)),
                   m_text);
        return;
    }
    // Used during the start delay as well, since m_started is still false then.
    m_still.draw(p, rect(), m_text, m_style, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), m_maxLines);
}

} // namespace kvio

#include "moc_marquee_text.cpp"
