/*
 * Paints the up-next card and keeps two real button widgets lined up with the painted box. New
 * content goes through follow(), which works out the target box again and either jumps to it or
 * moves there. paintEvent() and place() both take their box from cardBox(), so text, border and
 * buttons stay together while m_move runs between m_from and m_to. The fade is separate: m_appear
 * drives the opacity effect, and appear() starts it after the box has jumped to its target.
 */
#include "screens/players/vod/up_next_card.h"

#include "core/ui_texts.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
const QString kNextNowKey = QStringLiteral("next_now");
const QString kNextCancelKey = QStringLiteral("next_cancel");

QRectF mixBoxes(const QRectF& a, const QRectF& b, double t) {
    return QRectF(a.left() + (b.left() - a.left()) * t, a.top() + (b.top() - a.top()) * t,
                  a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t);
}
} // namespace

// Both level callbacks use members that the body sets (m_fade, the buttons), so neither level may
// fire before the constructor is done. The neighbour keys name just the card's own two buttons,
// which is what holds the focus inside. The actions look up m_onNow and m_onCancel at the press,
// so setContent() can swap the callbacks on a tick without making new buttons.
UpNextCard::UpNextCard(QWidget* parent)
    : SwallowingLayer(parent), m_appear([this] {
          m_fade->setOpacity(m_appear.value());
          // Only while fading: the effect paints the whole layer off screen.
          m_fade->setEnabled(m_appear.value() < 1);
      }),
      m_move([this] {
          place();
          update();
      }) {
    m_now = new FocusButton({.focusKey = kNextNowKey,
                             .label = translate(u"player.play_now"),
                             .icon = KitIcon::play,
                             .action = [this] { return runNow([this] { if (m_onNow) m_onNow(); }); },
                             .tone = KvTone::primary,
                             .upKey = kNextNowKey,
                             .downKey = kNextNowKey,
                             .leftKey = kNextNowKey,
                             .rightKey = kNextCancelKey,
                             .expand = true},
                            this);
    m_cancel = new FocusButton({.focusKey = kNextCancelKey,
                                .label = translate(u"common.cancel"),
                                .action = [this] { return runNow([this] { if (m_onCancel) m_onCancel(); }); },
                                .tone = KvTone::secondary,
                                .upKey = kNextCancelKey,
                                .downKey = kNextCancelKey,
                                .leftKey = kNextNowKey,
                                .rightKey = kNextCancelKey,
                                .expand = true},
                               this);
    m_fade = new QGraphicsOpacityEffect(this);
    m_fade->setEnabled(false);
    setGraphicsEffect(m_fade);
}

void UpNextCard::setContent(int seconds, QString line, std::function<void()> onNow,
                            std::function<void()> onCancel) {
    m_seconds = seconds;
    m_line = std::move(line);
    m_onNow = std::move(onNow);
    m_onCancel = std::move(onCancel);
    // A card on screen moves to its new size; a hidden one jumps, so it never shows up in
    // mid-move.
    follow(isVisible());
    // Needed besides follow(), which returns early when the box is unchanged, while the countdown
    // text may still differ.
    update();
}

void UpNextCard::appear() {
    // The move level is put at its end first, so cardBox() gives m_to and the fade starts on a
    // card at rest.
    m_move.setTarget(1, kChange, false);
    m_to = targetBox();
    place();
    m_appear.setTarget(0, kChange, false);
    // Opacity goes to 0 before the effect is enabled, so no frame shows the card at full strength
    // before the fade.
    m_fade->setOpacity(0);
    m_fade->setEnabled(true);
    m_appear.setTarget(1, kChange);
}

QString UpNextCard::countdownText() const {
    return translate(u"player.next_in", {{"n", m_seconds}});
}

QRectF UpNextCard::targetBox() const {
    if (!parentWidget()) {
        return {};
    }
    const double s = uiScaleOf(parentWidget());
    // At scale 1 the 640 is cut to 480, at 0.5 it stays 320, and at 0.4 the 256 is lifted to 280.
    const double width = std::clamp(640 * s, 280.0, 480.0);
    const double inner = innerMargin();
    const QMarginsF edge = screenEdgePadding(QSizeF(parentWidget()->size()));
    const double textW = width - 2 * inner;
    // The sum must follow what paintEvent() draws and place() puts down: countdown, 4, the line if
    // there is one, 14, button, 12, button, with the margin at both ends. A change in one place
    // needs the same change in the others.
    const double h = inner + std::ceil(scaled(this, 24) * 1.2) + 4 +
                     (m_line.isEmpty() ? 0 : styledTextHeight(m_line, lineStyle(), textW, 4)) + 14 +
                     m_now->sizeHint().height() + 12 + m_cancel->sizeHint().height() + inner;
    return QRectF(parentWidget()->width() - edge.right() - width, parentWidget()->height() - edge.bottom() - h, width,
                  h);
}

QRectF UpNextCard::cardBox() const {
    if (m_to.isNull()) {
        return targetBox();
    }
    return m_move.isAnimating() ? mixBoxes(m_from, m_to, m_move.value()) : m_to;
}

// A new size while the card shows moves there over kChange from where it is.
void UpNextCard::follow(bool animate) {
    const QRectF target = targetBox();
    if (target == m_to) {
        return;
    }
    if (animate && !m_to.isNull()) {
        // Read before m_to changes, because cardBox() mixes towards m_to. A second change in
        // mid-move thus starts from the box now on screen.
        m_from = cardBox();
        m_to = target;
        m_move.setTarget(0, kChange, false);
        m_move.setTarget(1, kChange);
    } else {
        m_to = target;
        m_move.setTarget(1, kChange, false);
    }
    place();
}

void UpNextCard::resizeEvent(QResizeEvent*) {
    // The window changed: the card keeps to its corner at once.
    follow(false);
}

void UpNextCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardBox();
    QColor fill(0x14, 0x17, 0x1d);
    fill.setAlphaF(0.96);
    painter.setBrush(fill);
    painter.setPen(QPen(palette::kBorder, 1));
    // Half a pixel inwards keeps the whole 1-pixel border inside the card's box.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    const double inner = innerMargin();
    double y = card.top() + inner;
    const double textW = card.width() - 2 * inner;
    const KvTextStyle gold{kitFont(scaled(this, 24), QFont::Bold), palette::kAccent};
    const double countH = std::ceil(scaled(this, 24) * 1.2);
    painter.save();
    // While the card grows, its text may be taller than the box reached so far; the clip keeps it
    // inside.
    painter.setClipRect(card);
    drawStyledText(painter, QRectF(card.left() + inner, y, textW, countH), countdownText(), gold,
                   Qt::AlignLeft | Qt::AlignTop);
    y += countH + 4;
    if (!m_line.isEmpty()) {
        drawStyledText(painter, QRectF(card.left() + inner, y, textW, styledTextHeight(m_line, lineStyle(), textW, 4)),
                       m_line, lineStyle(), Qt::AlignLeft | Qt::AlignTop, 4);
    }
    painter.restore();
}

double UpNextCard::innerMargin() const {
    return std::clamp(32 * uiScaleOf(parentWidget()), 16.0, 24.0);
}

KvTextStyle UpNextCard::lineStyle() const {
    return KvTextStyle{kitFont(scaled(this, 28)), palette::kWhite};
}

void UpNextCard::place() {
    if (!parentWidget()) {
        return;
    }
    const QRectF card = cardBox();
    const double inner = innerMargin();
    const double w = card.width() - 2 * inner;
    const int cancelH = m_cancel->sizeHint().height();
    const int nowH = m_now->sizeHint().height();
    // Stacked from the bottom up: with a bottom of 1000, a margin of 24 and buttons 60 high,
    // Cancel starts at 916 and the button above it at 844.
    const double cancelTop = card.bottom() - inner - cancelH;
    m_cancel->setGeometry(QRectF(card.left() + inner, cancelTop, w, cancelH).toRect());
    m_now->setGeometry(QRectF(card.left() + inner, cancelTop - 12 - nowH, w, nowH).toRect());
}

} // namespace kvio
