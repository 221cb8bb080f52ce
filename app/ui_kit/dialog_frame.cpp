/*
 * Sizes, paints and lays out a dialog card together with its close button and button row. The
 * constructor nests a back-handling scope, a surface, the card and a scroll area around one column
 * that holds header, texts, content and buttons. Pixel sizes are not stored: dialogMetrics derives
 * them again from the current view whenever something is painted or measured. On show and on
 * resize applyStyles first turns them into fonts and margins, and layoutCard then measures the
 * column and centres the card, because the margins are part of the measured height.
 */
#include "ui_kit/dialog_frame.h"

#include "core/ui_texts.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/back_scope.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_card_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kvio {

// Compact views get fixed pixel values, while larger views multiply the design sizes by the scale.
// The text sizes take another path in both cases and go through scaled() with a design size per
// layout.
DialogMetrics dialogMetrics(const QWidget* widget) {
    const QSizeF view = viewSizeOf(widget);
    DialogMetrics m;
    m.compact = isCompactLayout(view);
    m.scale = uiScaleOf(view);
    const double s = m.scale;
    if (m.compact) {
        m.radius = 16;
        m.padH = 18;
        m.padV = 14;
        m.iconSize = 22;
        m.rowRadius = 10;
        m.smallGap = 4;
        m.focusBorder = 2;
    } else {
        m.radius = 28 * s;
        m.padH = m.padV = 36 * s;
        m.iconSize = 40 * s;
        m.rowRadius = 18 * s;
        m.smallGap = 12 * s;
        // Clamped so the ring stays visible on small views and moderate on large ones: scale 0.4
        // gives 2 instead of 1.6, scale 1 gives 4, scale 2 gives 5 instead of 8.
        m.focusBorder = std::clamp(4 * s, 2.0, 5.0);
    }
    m.titleSize = scaled(view, m.compact ? 38 : 44);
    m.textSize = scaled(view, m.compact ? 27 : 30);
    m.messageSize = scaled(view, m.compact ? 23 : 26);
    return m;
}

void paintDialogCard(QPainter& painter, const QRectF& box, const DialogMetrics& metrics, bool translucent) {
    QColor fill = palette::kSurface;
    if (translucent) {
        fill.setAlphaF(0.97);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette::kBorder, 1));
    painter.setBrush(fill);
    // The pen is centred on the outline, so half a pixel of inset keeps the whole 1-pixel border
    // inside the box.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), metrics.radius, metrics.radius);
}

// ---------------------------------------------------------------------------

DialogCloseButton::DialogCloseButton(std::function<void()> action, std::optional<QString> focusKey, QWidget* parent)
    : FocusTile(focusKey.value_or(QString()), parent) {
    setOnSelect(std::move(action));
    setAccessibleName(translate(u"common.close"));
    setCursor(Qt::PointingHandCursor);
    if (focusKey) {
        // Naming the button as its own neighbour in the four directions is what holds the focus
        // here.
        setNeighbours(focusKey, focusKey, focusKey, focusKey);
    } else {
        // Pointer only: the remote closes the dialog with the back key.
        setFocusPolicy(Qt::NoFocus);
    }
}

QSize DialogCloseButton::sizeHint() const {
    const auto m = dialogMetrics(this);
    const int d = int(std::lround(m.compact ? 44 : 72 * m.scale));
    return {d, d};
}

void DialogCloseButton::paintTile(QPainter& painter, bool showFocus) {
    const auto m = dialogMetrics(this);
    // Inset by half the ring's width, since the pen straddles the ellipse and its outer half would
    // otherwise be cut off at the widget's edge.
    const QRectF box =
        QRectF(rect()).adjusted(m.focusBorder / 2, m.focusBorder / 2, -m.focusBorder / 2, -m.focusBorder / 2);
    if (showFocus) {
        painter.setPen(QPen(palette::kAccent, m.focusBorder));
        painter.setBrush(mixColors(palette::kSurfaceFocused, palette::kAccent, 0.10));
        painter.drawEllipse(box);
    }
    // The cross spans 55 % of the icon size: at scale 1 that is 22 pixels with a stroke of 40 /
    // 12, about 3.3. In compact layout 22 / 12 would be 1.8, so the lower limit of 2 applies.
    const double icon = m.iconSize * 0.55;
    const QPointF c = box.center();
    painter.setPen(QPen(showFocus ? palette::kWhite : palette::kTextBody, std::max(2.0, m.iconSize / 12), Qt::SolidLine,
                        Qt::RoundCap));
    painter.drawLine(c + QPointF(-icon / 2, -icon / 2), c + QPointF(icon / 2, icon / 2));
    painter.drawLine(c + QPointF(icon / 2, -icon / 2), c + QPointF(-icon / 2, icon / 2));
}

// ---------------------------------------------------------------------------

DialogButtonRow::DialogButtonRow(QList<QWidget*> buttons, QWidget* parent)
    : QWidget(parent), m_buttons(std::move(buttons)) {
    // The row becomes the parent of the buttons, so they are deleted with it and their geometry is
    // relative to it.
    for (auto* b : m_buttons) {
        b->setParent(this);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

double DialogButtonRow::gap(bool across) const {
    const auto m = dialogMetrics(this);
    if (across) {
        return m.compact ? 10 : 24 * m.scale;
    }
    return m.compact ? 8 : 16 * m.scale;
}

bool DialogButtonRow::sideBySide(int width) const {
    const int n = int(m_buttons.size());
    // A single button takes the stacked path, where it gets the full width of the row.
    if (n < 2) {
        return false;
    }
    const auto m = dialogMetrics(this);
    const double each = m.compact ? 120 : 300 * m.scale;
    // At scale 1 two buttons need 2 * 300 + 24 = 624 pixels and three need 948. A default card of
    // 820 with 36 of padding per side leaves 748, so two stand side by side and three are stacked.
    return width >= n * each + (n - 1) * gap(true);
}

// Must use the same arrangement test and gaps as resizeEvent, or the space reserved by the layout
// would not match the placed buttons. Three stacked buttons of height 60 at scale 1 need 180 + 2 *
// 16 = 212.
int DialogButtonRow::heightForWidth(int width) const {
    int tallest = 0;
    int sum = 0;
    for (auto* b : m_buttons) {
        tallest = std::max(tallest, b->sizeHint().height());
        sum += b->sizeHint().height();
    }
    // Without this exit an empty row would count minus one gap and report a negative height.
    if (m_buttons.isEmpty()) {
        return 0;
    }
    if (sideBySide(width)) {
        return tallest;
    }
    return sum + int(std::lround(gap(false) * double(m_buttons.size() - 1)));
}

QSize DialogButtonRow::sizeHint() const {
    // The height depends on the width, so 600 stands in as long as the row has none.
    return {width() > 0 ? width() : 600, heightForWidth(width() > 0 ? width() : 600)};
}

void DialogButtonRow::resizeEvent(QResizeEvent*) {
    const int n = int(m_buttons.size());
    if (n == 0) {
        return;
    }
    if (sideBySide(width())) {
        const double g = gap(true);
        // The gaps are taken off first and the rest is shared equally: a width of 748 with two
        // buttons and a gap of 24 gives 362 each, the second starting at 386.
        const double each = (width() - g * (n - 1)) / n;
        for (int i = 0; i < n; ++i) {
            const int x = int(std::lround(i * (each + g)));
            m_buttons[i]->setGeometry(x, 0, int(std::lround(each)), m_buttons[i]->sizeHint().height());
        }
        return;
    }
    // The position stays fractional and is rounded per button, so rounding errors do not add up
    // down the stack.
    double y = 0;
    for (auto* b : m_buttons) {
        const int h = b->sizeHint().height();
        b->setGeometry(0, int(std::lround(y)), width(), h);
        y += h + gap(false);
    }
}

// ---------------------------------------------------------------------------

class DialogFrame::Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintDialogCard(painter, rect(), dialogMetrics(this));
    }
};

namespace {
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Titles and messages are shown literally, even when they contain something that looks like
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void styleLabel(QLabel* label, double size, int weight, const QColor& color) {
    label->setFont(kitFont(size, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}
} // namespace

DialogFrame::DialogFrame(DialogFrameConfig config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
    m_surface = new QWidget();
    auto back = m_config.backAction;
    // The handler keeps its own copy of the back action and returns true even when no action was
    // given.
    m_back = new BackScope(m_surface, [back] {
        if (back) {
            back();
        }
        return true;
    });
    fillWith(this, m_back);

    m_card = new Card(m_surface);
    m_scroll = new QScrollArea(m_card);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Focus moves scroll it; the wheel works without a bar.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));

    m_column = new QWidget();
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    m_title = plainLabel(m_column);
    header->addWidget(m_title, 1);
    if (m_config.buttons.isEmpty()) {
        // Without buttons the pointer needs a way out.
        m_close = new DialogCloseButton(m_config.backAction, std::nullopt, m_column);
        header->addWidget(m_close, 0, Qt::AlignTop);
    }
    column->addLayout(header);

    m_message = plainLabel(m_column);
    m_extra = plainLabel(m_column);
    column->addWidget(m_message);
    column->addWidget(m_extra);
    if (m_config.content) {
        // The wrapper's layout carries the gap above the content, which applyStyles sets, so the
        // content's own margins stay untouched.
        m_contentBox = new QWidget(m_column);
        fillWith(m_contentBox, m_config.content);
        column->addWidget(m_contentBox);
    }
    if (!m_config.buttons.isEmpty()) {
        m_rowBox = new QWidget(m_column);
        m_row = new DialogButtonRow(m_config.buttons);
        fillWith(m_rowBox, m_row);
        column->addWidget(m_rowBox);
    }
    // The scroll area stretches the column to at least its viewport; this takes up the spare
    // height and keeps the items together at the top.
    column->addStretch(1);
    // The scroll area takes ownership of the column, which was created without a parent.
    m_scroll->setWidget(m_column);
    // Components that look different inside a modal card find this marker.
    m_scope = new ModalCardScope(m_scroll, m_card);
    // The texts come before the styles because applyStyles picks the margins by which labels are
    // visible.
    setTexts(m_config.title, m_config.message);
    applyStyles();
}

void DialogFrame::setTexts(const QString& title, const std::optional<QString>& message) {
    m_config.title = title;
    m_config.message = message;
    m_title->setText(title);
    m_message->setText(message.value_or(QString()));
    // An empty message hides its label just as a missing one does, so no blank line remains in the
    // column.
    m_message->setVisible(message && !message->isEmpty());
    m_extra->setText(m_config.extraText.value_or(QString()));
    m_extra->setVisible(m_config.extraText && !m_config.extraText->isEmpty());
    layoutCard();
}

void DialogFrame::setExtraText(const std::optional<QString>& extraText) {
    m_config.extraText = extraText;
    setTexts(m_config.title, m_config.message);
    applyStyles();
    // Measured again with the margins of the texts that are left.
    layoutCard();
}

void DialogFrame::applyStyles() {
    const auto m = dialogMetrics(this);
    const double s = m.scale;
    styleLabel(m_title, m.titleSize, QFont::ExtraBold, palette::kWhite);
    styleLabel(m_message, m.textSize, QFont::Normal, palette::kWhite);
    styleLabel(m_extra, m.messageSize, QFont::Normal, palette::kTextBody);
    // Asks whether the labels would show once the column does. Plain isVisible() would be false
    // for both until the dialog is on screen, and the margins would be wrong when measured early.
    const bool hasText = m_message->isVisibleTo(m_column) || m_extra->isVisibleTo(m_column);
    const bool both = m_message->isVisibleTo(m_column) && m_extra->isVisibleTo(m_column);
    m_message->setContentsMargins(0, hasText ? int(m.compact ? 8 : 18 * s) : 0, 0, 0);
    // The larger gap goes above whichever text comes first. At scale 1 a message gets 18 and the
    // extra text below it 10, while extra text standing alone gets the 18 itself.
    m_extra->setContentsMargins(0,
                                both ? int(m.compact ? 6 : 10 * s)
                                     : (hasText && !m_message->isVisibleTo(m_column) ? int(m.compact ? 8 : 18 * s) : 0),
                                0, 0);
    if (m_contentBox) {
        m_contentBox->layout()->setContentsMargins(0, int(m.compact ? 12 : 26 * s), 0, 0);
    }
    if (m_rowBox) {
        m_rowBox->layout()->setContentsMargins(0, int(m.compact ? 16 : 36 * s), 0, 0);
    }
    if (m_close) {
        m_close->setFixedSize(m_close->sizeHint());
        // Relies on the header being the first item of the column; inserting something before it
        // would make this cast wrong.
        static_cast<QHBoxLayout*>(m_column->layout()->itemAt(0)->layout())->setSpacing(int(m.compact ? 4 : 12 * s));
    }
}

QRect DialogFrame::cardGeometry() const {
    return m_card->geometry();
}

void DialogFrame::relayout() {
    layoutCard();
}

// Fixes the width first, then asks the column for its height at that width. At scale 1 on a 1920 x
// 1080 surface the default card is 820 wide with 748 inside; a content height of 400 gives a card
// height of 472 at position (550, 304).
void DialogFrame::layoutCard() {
    if (!m_card) {
        return;
    }
    const auto m = dialogMetrics(this);
    const double margin = 16;
    const double W = width();
    const double H = height();
    const double design = m_config.width.value_or(820);
    double maxW;
    double maxH;
    if (m.compact) {
        // Custom content may use 70 % of its design width up to 520, text-only dialogs up to 440,
        // and both keep 16 pixels free at the sides.
        maxW = m_config.content ? std::min(W - 2 * margin, std::min(520.0, design * 0.7))
                                : std::min(W - 2 * margin, 440.0);
        maxH = H - 2 * margin;
    } else {
        maxW = std::min(design * m.scale, W - 2 * margin);
        maxH = H * 0.86;
    }
    // Before the frame has a real size the subtraction above can go negative; widths of at least 1
    // keep the measuring valid.
    maxW = std::max(maxW, 1.0);
    const int inner = std::max(1, int(maxW - 2 * m.padH));
    m_column->layout()->activate();
    // Wrapped labels and the button row change height with width, so the plain size hint serves
    // just as a fallback.
    const int contentH = m_column->layout()->hasHeightForWidth() ? m_column->layout()->heightForWidth(inner)
                                                                 : m_column->sizeHint().height();
    // Content beyond the limit does not enlarge the card; the scroll area inside it scrolls
    // instead.
    const double cardH = std::min(maxH, contentH + 2 * m.padV);
    const QRect card(int((W - maxW) / 2), int((H - cardH) / 2), int(maxW), int(cardH));
    m_card->setGeometry(card);
    m_scope->setGeometry(int(m.padH), int(m.padV), inner, std::max(1, int(cardH - 2 * m.padV)));
}

void DialogFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The window may change size under an open dialog (a player going full
    // screen): its type follows the new scale.
    applyStyles();
    layoutCard();
}

void DialogFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyStyles();
    layoutCard();
    // Content sized in its own show event is measured again after the frame.
    QPointer<DialogFrame> self(this);
    // The guarded pointer makes the delayed call do nothing if the dialog was deleted in the
    // meantime.
    afterFrame(this, [self] {
        if (self) {
            self->layoutCard();
        }
    });
}

} // namespace kvio

#include "moc_dialog_frame.cpp"
