/*
 * Draws the centred box and the spinner of a live stream from one LivePlaybackStatus. setStatus()
 * stores it, shows or hides the retry tile, places it and asks for a repaint; message, button
 * label and box size are worked out from m_status whenever they are needed, so no copy can go
 * stale. boxRect() and place() share their height arithmetic and must change together. The spinner
 * depends on setOverPicture() as well as on the phase, so both setters call updateSpinner().
 */
#include "screens/players/live/live_status_layer.h"

#include "core/ui_texts.h"
#include "player/playback_errors.h"
#include "screens/players/controls/prompt_button.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"

#include <QPainter>

#include <algorithm>

namespace kvio {

namespace {

KvTextStyle messageStyle(const QWidget* w) {
    return KvTextStyle{kitFont(scaled(w, 30), QFont::DemiBold), palette::kWhite};
}

KvTextStyle buttonStyle(const QWidget* w, bool focused) {
    return KvTextStyle{kitFont(scaled(w, 26), QFont::Bold), focused ? QColor(0x1A, 0x1A, 0x1A) : palette::kWhite};
}

} // namespace

LiveStatusLayer::LiveStatusLayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_retry = new FocusTile(QStringLiteral("playback_retry"), this);
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setUpKey(QStringLiteral("back_button"));
    // The label is asked for at paint time, so a failure that switches it from retry to back needs
    // no call on the tile itself.
    m_retry->setPainter([this](QPainter& painter, const QRect& rect, bool showFocus) {
        paintPromptButton(painter, rect, showFocus || m_retry->hasFocus(), buttonLabel(), this);
    });
    m_retry->hide();
    setRetryReturnKey(QStringLiteral("sidebar_toggle"));
    m_spinner = new KitSpinner(64, this);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_spinner->hide();
}

void LiveStatusLayer::setOverPicture(bool overPicture) {
    m_overPicture = overPicture;
    updateSpinner();
}

bool LiveStatusLayer::spinnerShown() const {
    // isHidden() reads the widget's own flag, so the answer holds even while a parent is not on
    // screen, where isVisible() would say false.
    return !m_spinner->isHidden();
}

void LiveStatusLayer::updateSpinner() {
    const bool waiting = m_status.phase == LivePlaybackPhase::opening || m_status.phase == LivePlaybackPhase::buffering;
    // True when the hidden flag equals the wanted visibility, that is when they disagree: hidden
    // while wanted, or shown while not. Otherwise nothing changes and no repaint is asked for.
    if (m_spinner->isHidden() == (m_overPicture && waiting)) {
        m_spinner->setVisible(m_overPicture && waiting);
        update();
    }
}

void LiveStatusLayer::setStatus(const LivePlaybackStatus& status) {
    if (status.phase == m_status.phase && status.attempt == m_status.attempt &&
        status.attemptLimit == m_status.attemptLimit && status.kind == m_status.kind) {
        return;
    }
    m_status = status;
    const bool failed = status.phase == LivePlaybackPhase::failed;
    const bool shown = failed || status.phase == LivePlaybackPhase::reconnecting;
    // Only the box itself takes the pointer; the rest is the picture's.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    m_retry->setVisible(failed);
    updateSpinner();
    place();
    update();
}

void LiveStatusLayer::setRetryActions(std::function<void()> onRetry,
                                      std::function<bool(const QString&)> onDirection) {
    m_retry->setOnSelect(std::move(onRetry));
    m_retry->setOnDirection(std::move(onDirection));
}

void LiveStatusLayer::setRetryReturnKey(const QString& key) {
    m_retry->setLeftKey(key);
    m_retry->setRightKey(key);
    m_retry->setDownKey(key);
}

bool LiveStatusLayer::retryCannotHelp() const {
    return m_status.phase == LivePlaybackPhase::failed && isCertificateRefusal(m_status.kind.value_or(QString()));
}

QString LiveStatusLayer::buttonLabel() const {
    return translate(retryCannotHelp() ? u"common.back" : u"common.retry");
}

QString LiveStatusLayer::messageText() const {
    switch (m_status.phase) {
    case LivePlaybackPhase::reconnecting:
        return translate(u"player.reconnecting",
                         {{QStringLiteral("n"), QString::number(m_status.attempt)},
                          {QStringLiteral("max"), QString::number(m_status.attemptLimit)}});
    case LivePlaybackPhase::failed:
        if (isCertificateRefusal(m_status.kind.value_or(QString()))) {
            return translate(u"player.certificate_refused");
        }
        return translate(u"player.channel_unavailable");
    default:
        return {};
    }
}

QRectF LiveStatusLayer::boxRect() const {
    const double s = uiScaleOf(this);
    const QString text = messageText();
    // At scale 1 and width 1920, a 400 wide text gives textW 408 and a box of 408 + 96 = 504; a
    // 100 wide one is raised to 360 + 96 = 456. Text stops at 80 percent of the width, here 1536.
    const double textW = std::min(width() * 0.8, textWidth(text, messageStyle(this).font) + 8);
    const double w = std::min(width() - 32.0, std::max(textW, 360 * s) + 96 * s);
    const double textH = styledTextHeight(text, messageStyle(this), textW, 3);
    // With a 40 high text at scale 1, a failure needs 48 + 40 + 28 + 72 = 188: 24 above, the text,
    // a gap of 28, the button and 24 below, the same bottom margin place() uses.
    const double h = 48 * s + textH + (m_status.phase == LivePlaybackPhase::failed ? 28 * s + std::max(44.0, 72 * s) : 0);
    return QRectF((width() - w) / 2, (height() - h) / 2, w, h);
}

void LiveStatusLayer::place() {
    const double s = uiScaleOf(this);
    const QRectF box = boxRect();
    const double bh = std::max(44.0, 72 * s);
    // The button is measured with the focused style, whose font equals the unfocused one, so
    // gaining focus does not change its width.
    const double bw = std::max(bh * 2, textWidth(buttonLabel(), buttonStyle(this, true).font) + 96 * s);
    m_retry->setGeometry(QRectF(box.center().x() - bw / 2, box.bottom() - 24 * s - bh, bw, bh).toRect());
}

void LiveStatusLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_spinner->setGeometry(rect());
    place();
}

void LiveStatusLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = uiScaleOf(this);
    // The disc comes before the early return below because opening and buffering have no message
    // text.
    if (!m_spinner->isHidden()) {
        // A dark disc keeps the spinner readable over any picture.
        const double r = 64 * s;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawEllipse(QRectF(rect()).center(), r, r);
    }
    const QString text = messageText();
    if (text.isEmpty()) {
        return;
    }
    const QRectF box = boxRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 191));
    painter.drawRoundedRect(box, 12, 12);
    const QRectF textBox(box.left() + 48 * s, box.top() + 24 * s, box.width() - 96 * s,
                         styledTextHeight(text, messageStyle(this), box.width() - 96 * s, 3));
    drawStyledText(painter, textBox, text, messageStyle(this), Qt::AlignCenter, 3);
}

} // namespace kvio

#include "moc_live_status_layer.cpp"
