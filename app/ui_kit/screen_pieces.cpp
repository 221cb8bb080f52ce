/*
 * Builds the sliding options sheet and the small helpers for the top bar clock, channel rows and
 * route animations. The sheet holds a card with an optional header, a scroll area for the rows and
 * a hint bar; its slide animation only changes the progress m_t, and layoutCard turns that into a
 * position. Content can be swapped inside the same card, with the scroll controller detached
 * before the old rows are deleted. The clock runs a timer only between show and hide, and the
 * guide and animation helpers tie their callbacks to their own lifetime.
 */
#include "ui_kit/screen_pieces.h"

#include "core/settings_store.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_card_scope.h"

#include <QDateTime>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kvio {

// For a card 720 px wide the offset is 57.6 px at t = 0, 28.8 px at t = 0.5 and nothing at t = 1.
QPointF slideInOffset(double t, QSizeF childSize) {
    return {(1 - t) * 0.08 * childSize.width(), 0};
}

class OptionsSheetFrame::Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintDialogCard(painter, rect(), dialogMetrics(this), true);
    }
};

// The icon, the title and the close circle over the rows.
class OptionsSheetFrame::Header : public QWidget {
public:
    explicit Header(OptionsSheetHeader header, QWidget* parent = nullptr) : QWidget(parent), m_header(std::move(header)) {
        m_close = new DialogCloseButton(
            [this] {
                if (m_header.onClose) {
                    // The handler is copied to the stack because running it may replace the header
                    // through setContent, which deletes this object and the function stored in it.
                    const auto onClose = m_header.onClose;
                    onClose();
                }
            },
            m_header.closeKey, this);
        if (!m_header.closeKey) {
            m_close->setFocusPolicy(Qt::NoFocus);
        }
    }
    const QString& title() const { return m_header.title; }
    QSize sizeHint() const override {
        // The height is the taller of the close circle and the text line, plus a gap to the rows.
        // With a circle of 40, a text size of 20 and a gap of 8 that is max(40, 24) + 8 = 48. The
        // width is only a nominal hint, as the column stretches the header.
        const auto m = dialogMetrics(this);
        const int close = m_close->sizeHint().height();
        return {200, int(std::ceil(std::max<double>(close, std::ceil(m.textSize * 1.2)) + m.smallGap))};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const QSize hint = m_close->sizeHint();
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        m_close->setGeometry(rtl ? 0 : width() - hint.width(), 0, hint.width(), hint.height());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto m = dialogMetrics(this);
        const double line = m_close->sizeHint().height();
        double left = 0;
        if (m_header.icon) {
            m_header.icon(painter, QRectF(0, (line - m.iconSize) / 2, m.iconSize, m.iconSize), palette::kAccent);
            left = m.iconSize + m.smallGap;
        }
        const double right = width() - m_close->width() - m.smallGap;
        drawStyledText(painter, QRectF(left, 0, std::max(1.0, right - left), line), m_header.title,
                       KvTextStyle{kitFont(m.textSize, QFont::DemiBold), palette::kWhite}, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    OptionsSheetHeader m_header;
    DialogCloseButton* m_close = nullptr;
};

OptionsSheetFrame::OptionsSheetFrame(QWidget* rows, QString backHint, QWidget* parent)
    : QWidget(parent), m_scroll(std::make_unique<ScrollController>()) {
    m_card = new Card(this);
    auto* inside = new QWidget();
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    m_area = new QScrollArea();
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setFocusPolicy(Qt::NoFocus);
    m_area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_area->setWidget(rows);
    // The stretch of 1 gives the rows all height that the header and the hint bar leave over.
    column->addWidget(m_area, 1);
    m_hints = new SheetHintBar(std::move(backHint));
    column->addWidget(m_hints);
    fillWith(m_card, new ModalCardScope(inside));
    m_scroll->attach(m_area);
    m_slide.setStartValue(0.0);
    m_slide.setEndValue(1.0);
    m_slide.setEasingCurve(QEasingCurve::BezierSpline);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment has to end at (1, 1) for the curve to finish at full progress.
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1, 1));
    m_slide.setEasingCurve(curve);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_t = v.toDouble();
        layoutCard();
    });
}

OptionsSheetFrame::OptionsSheetFrame(QWidget* rows, QString backHint, OptionsSheetHeader header, QWidget* parent)
    : OptionsSheetFrame(rows, std::move(backHint), parent) {
    // Null rows make setContent skip the rows and the hint bar, so the empty hint is ignored and
    // only the header is added.
    setContent(nullptr, {}, std::move(header));
}

// Null rows keep the present rows and hint bar, and then backHint is not used; a missing header
// keeps the present header. New rows always come with a new hint bar. The frame takes ownership of
// the rows passed in.
void OptionsSheetFrame::setContent(QWidget* rows, QString backHint, std::optional<OptionsSheetHeader> header) {
    // The cast relies on the constructor having put the scroll area into a widget whose layout is
    // a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(m_area->parentWidget()->layout());
    if (rows) {
        // Detaching stops a running scroll and clears its pending target, so neither carries over
        // to the new rows.
        m_scroll->detach();
        // The old rows go at once: their focus keys must not outlive them.
        delete m_area->takeWidget();
        m_area->setWidget(rows);
        m_scroll->attach(m_area);
        delete m_hints;
        m_hints = new SheetHintBar(std::move(backHint));
        // Appending puts the bar back below the scroll area, and inserting the header at index 0
        // keeps it on top, whichever of the two is replaced.
        column->addWidget(m_hints);
    }
    if (header) {
        delete m_header;
        m_header = new Header(std::move(*header));
        column->insertWidget(0, m_header);
    }
    layoutCard();
}

QWidget* OptionsSheetFrame::rows() const {
    return m_area->widget();
}

QString OptionsSheetFrame::headerTitle() const {
    return m_header ? m_header->title() : QString();
}

QStringList OptionsSheetFrame::hintTexts() const {
    // m_hints is only ever assigned a SheetHintBar, which makes this cast valid.
    return static_cast<SheetHintBar*>(m_hints)->texts();
}

OptionsSheetFrame::~OptionsSheetFrame() {
    // The members are destroyed before QWidget deletes the child widgets, so the slide and the
    // controller let go of the card and the scroll area while these still exist.
    m_slide.stop();
    m_scroll->detach();
}

QRect OptionsSheetFrame::cardGeometry() const {
    return m_card->geometry();
}

void OptionsSheetFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started) {
        return;
    }
    // Set before the duration is checked, so hiding and showing the sheet again does not repeat
    // the slide with or without motion.
    m_started = true;
    const auto duration = reducedMotionDuration(kSlideIn);
    if (duration.count() <= 0) {
        m_t = 1; // reduced motion: in its final place at once
        layoutCard();
        return;
    }
    m_slide.setDuration(int(duration.count()));
    m_slide.start();
}

// Places the card against the right edge with a margin of 16. In a frame of 1280 by 720 at scale 1
// the card is min(1248, 720) = 720 wide and 688 high, with its left edge at 544 when in place and
// at 601 when the slide starts.
void OptionsSheetFrame::layoutCard() {
    const auto m = dialogMetrics(this);
    const double margin = 16;
    const double w = std::min(width() - 2 * margin, 720 * m.scale);
    const double h = height() - 2 * margin;
    const QPointF offset = slideInOffset(m_t, QSizeF(w, h));
    m_card->setGeometry(int(width() - margin - w + offset.x()), int(margin + offset.y()), int(w), int(h));
    // This layout is the one fillWith gave the card in the constructor; the padding is set again
    // on each pass because the metrics can change with the size.
    m_card->layout()->setContentsMargins(int(m.padH), int(m.padV), int(m.padH), int(m.padV));
    m_hints->setVisible(!m.compact);
}

void OptionsSheetFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCard();
}

TopBarClock::TopBarClock(TimeText text, QWidget* parent) : QWidget(parent), m_source(std::move(text)) {
    if (!m_source) {
        m_source = [] { return appClock().now().toString(QStringLiteral("HH:mm")); };
    }
    // Read once up front so that sizeHint has a text to measure before the first show.
    m_text = m_source();
}

TopBarClock::~TopBarClock() {
    m_timer.reset();
}

void TopBarClock::refresh() {
    if (!isVisible()) {
        return;
    }
    m_text = m_source();
    update();
}

void TopBarClock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // No ticks arrive while hidden, so the text is brought up to date at once instead of after the
    // first interval.
    refresh();
    m_timer = appClock().every(kTick, [this] { refresh(); });
}

void TopBarClock::hideEvent(QHideEvent* event) {
    m_timer.reset();
    QWidget::hideEvent(event);
}

QSize TopBarClock::sizeHint() const {
    const auto style = headingTextStyle(this);
    return {int(textWidth(m_text, style.font)) + 4, int(style.pixelSize() * 1.3)};
}

void TopBarClock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawStyledText(p, rect(), m_text, headingTextStyle(this), Qt::AlignRight | Qt::AlignVCenter, 1);
}

ChannelRowGuide::ChannelRowGuide(ChannelGuideSource* source, QString channelId, std::function<void()> changed,
                                 QObject* parent)
    : QObject(parent), m_source(source), m_channelId(std::move(channelId)) {
    // A null source is allowed and leaves the row without guide data. Listening starts before the
    // request, so an answer that comes back immediately is not missed. The source is held as a
    // plain pointer and must outlive this object.
    if (m_source) {
        m_source->listen(m_channelId, this, std::move(changed));
        m_source->requestNowNext(m_channelId);
    }
}

ChannelRowGuide::~ChannelRowGuide() {
    // A request already under way is left to finish.
    if (m_source) {
        m_source->dequeueGuideRequest(m_channelId);
    }
}

PreviewRouteListener::PreviewRouteListener(QAbstractAnimation* animation, QAbstractAnimation* secondary,
                                           std::function<void(QAbstractAnimation::State)> onStatus, QObject* parent)
    : QObject(parent) {
    // Both animations report to the same callback with only their new state, so it cannot tell
    // which of them changed.
    for (QAbstractAnimation* a : {animation, secondary}) {
        if (a) {
            // Bound to this object: the connection ends when the listener does.
            connect(a, &QAbstractAnimation::stateChanged, this,
                    [onStatus](QAbstractAnimation::State now, QAbstractAnimation::State) { onStatus(now); });
        }
    }
}

} // namespace kvio

#include "moc_screen_pieces.cpp"
