/*
 * Builds the shared parts of the panel pages: card painting, scaled texts, the page with its
 * header, back button, badge and text field. panelCardDecoration() picks a card's colours and
 * paintPanelCard() turns them into stacked rounded shapes. A change of size starts at
 * PanelPage::resizeEvent(), whose applySizes() sets fonts and margins and passes the change on to
 * the labels and buttons below. Keys go the other way: a back key left unhandled by the focused
 * child climbs to PanelPageFrame.
 */
#include "ui_kit/panel_kit.h"

#include "core/ui_texts.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/scroll_reveal.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

// A selected card has its border inside and, with focus, a white ring around it; other cards have
// the border outside, 3 wide with focus and 1 without, plus a glow for focus. A given fill
// replaces the focused and the plain colour alike.
PanelCardDecoration panelCardDecoration(bool focused, bool selected, double radius, std::optional<QColor> fill) {
    PanelCardDecoration d;
    d.radius = radius;
    d.fill = fill.value_or(focused ? QColor(0x1E, 0x2B, 0x38) : QColor(0x16, 0x20, 0x2A));
    if (selected) {
        d.borderWidth = 2;
        d.border = focused ? palette::kPageBackground : QColor(Qt::transparent);
        d.shadow = focused ? PanelCardDecoration::Shadow::ring : PanelCardDecoration::Shadow::none;
    } else {
        d.borderOutside = true;
        d.borderWidth = focused ? 3 : 1;
        d.border = focused ? QColor(Qt::white) : QColor(255, 255, 255, 15);
        d.shadow = focused ? PanelCardDecoration::Shadow::glow : PanelCardDecoration::Shadow::none;
    }
    return d;
}

// Paints from back to front: shadow, outer border, fill, inner border. Shadow and outer border
// reach beyond the box, up to 10 pixels for the glow, so the caller must leave room for what
// should be seen. save() and restore() keep the caller's pen, brush and hints.
void paintPanelCard(QPainter& painter, const QRectF& box, const PanelCardDecoration& d) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (d.shadow == PanelCardDecoration::Shadow::glow) {
        QColor glow = palette::kAccent;
        // Five layers of alpha 0.07, from 10 pixels out down to 2. They overlap, so the glow fades
        // outwards: all five cover the innermost band, about 0.30 together, and one the outermost.
        for (int i = 5; i >= 1; --i) {
            glow.setAlphaF(0.35 / 5);
            painter.setPen(Qt::NoPen);
            painter.setBrush(glow);
            painter.drawRoundedRect(box.adjusted(-i * 2, -i * 2, i * 2, i * 2), d.radius + i * 2, d.radius + i * 2);
        }
    } else if (d.shadow == PanelCardDecoration::Shadow::ring) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(box.adjusted(-3, -3, 3, 3), d.radius + 3, d.radius + 3);
    }
    painter.setPen(Qt::NoPen);
    if (d.borderOutside && d.borderWidth > 0) {
        painter.setBrush(d.border);
        const double w = d.borderWidth;
        painter.drawRoundedRect(box.adjusted(-w, -w, w, w), d.radius + w, d.radius + w);
    }
    painter.setBrush(d.fill);
    painter.drawRoundedRect(box, d.radius, d.radius);
    if (!d.borderOutside && d.borderWidth > 0 && d.border.alpha() > 0) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(d.border, d.borderWidth));
        // A pen is centred on its path; moving the path in by half its width keeps the whole line
        // inside the box.
        const double h = d.borderWidth / 2;
        painter.drawRoundedRect(box.adjusted(h, h, -h, -h), d.radius, d.radius);
    }
    painter.restore();
}

double panelSize(const QWidget* widget, double shortSize, double regularSize, double designSize) {
    // Short is tested before compact because a short screen may also be compact. For sizes 22, 30
    // and 56 a roomy layout gives max(30, 28) = 30 at scale 0.5 and 56 at scale 1.
    if (isShortScreen(widget)) {
        return shortSize;
    }
    if (isCompactLayout(widget)) {
        return regularSize;
    }
    return std::max(regularSize, designSize * uiScaleOf(widget));
}

PanelTextLabel::PanelTextLabel(const QString& text, QColor color, QWidget* parent)
    : QLabel(text, parent), m_color(std::move(color)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    restyle();
}

void PanelTextLabel::restyle() {
    const KvTextStyle style = bodyTextStyle(this);
    setFont(style.font);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_color);
    setPalette(p);
}

bool PanelTextLabel::event(QEvent* event) {
    // The constructor may have asked for the style before the label had its final place, so it is
    // taken again once the label is shown or moved to another parent.
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        restyle();
    }
    return QLabel::event(event);
}

void revealInScrollable(QWidget* element) {
    if (element && element->isVisible()) {
        keepScrollTargetVisible(element, 0);
    }
}

PanelPageFrame::PanelPageFrame(QWidget* content, std::function<bool()> onBack, QWidget* parent)
    : QWidget(parent), m_onBack(std::move(onBack)) {
    // The frame never takes focus itself; key presses reach it from a focused child that ignored
    // them.
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, content);
}

bool PanelPageFrame::event(QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return QWidget::event(event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isBackKey(*key)) {
        return QWidget::event(event);
    }
    // Accepted before the callback, so parents do not see the key as well. Repeats of a held key
    // are swallowed, otherwise one long press could leave several pages.
    key->accept();
    if (key->isAutoRepeat()) {
        return true;
    }
    // The callback may delete this frame, so after it the frame is used only while self is still
    // set.
    QPointer<PanelPageFrame> self(this);
    if (m_onBack && m_onBack()) {
        return true;
    }
    if (self) {
        if (auto* navigator = navigatorOf(this)) {
            navigator->maybePopLater();
        }
    }
    return true;
}

PanelBackButton::PanelBackButton(PanelBackButtonConfig config, QWidget* parent) : FocusTile(config.focusKey, parent) {
    setOnSelect(std::move(config.action));
    setNeighbours(std::nullopt, config.rightKey, std::nullopt, config.downKey);
    setAutofocus(config.autofocus);
    setOnFocus([this] { revealInScrollable(this); });
    setCursor(Qt::PointingHandCursor);
    setToolTip(translate(u"hint.back"));
    setAccessibleName(translate(u"common.back"));
}

QSize PanelBackButton::sizeHint() const {
    const int side = int(std::ceil(panelSize(this, 52, 52, 92)));
    return {side, side};
}

void PanelBackButton::paintTile(QPainter& painter, bool showFocus) {
    const double inset = std::max(4.0, 6 * uiScaleOf(this));
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    paintPanelCard(painter, box, panelCardDecoration(showFocus, false, panelSize(this, 10, 10, 16)));
    const double icon = panelSize(this, 22, 28, 44);
    drawKitIcon(painter, KitIcon::back, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                palette::kAccent, layoutDirection() == Qt::RightToLeft);
}

PanelBadge::PanelBadge(QString text, QColor color, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_color(std::move(color)) {}

QSize PanelBadge::sizeHint() const {
    // 16 is 8 pixels on each side of the text; the font must match the one in paintEvent().
    return {int(std::ceil(textWidth(m_text, kitFont(11, QFont::Bold)) + 16)), 20};
}

void PanelBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor back = m_color;
    back.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(rect(), 6, 6);
    p.setFont(kitFont(11, QFont::Bold));
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

namespace {
// The page's fixed device icon, in gold.
class PanelIcon : public QWidget {
public:
    using QWidget::QWidget;
    double size = 30;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The parts are shares of the widget's size, so the icon grows with it: at 56 pixels the
        // screen is 54 wide and 30.8 high, and the stand lies at 47.6.
        const QRectF screen(1, height() * 0.15, width() - 2, height() * 0.55);
        p.setPen(QPen(palette::kAccent, std::max(1.5, width() / 12.0)));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(screen, 2, 2);
        p.drawLine(QPointF(width() * 0.3, height() * 0.85), QPointF(width() * 0.7, height() * 0.85));
    }
};
} // namespace

// The widgets in the config become children of the page once the layouts are attached, so the page
// deletes them. The header must stay the first item of the column, as applySizes() finds it there,
// and icon and title must exist before that call.
PanelPage::PanelPage(PanelPageConfig config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
    auto* column = new QVBoxLayout(this);
    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    if (m_config.backButton) {
        header->addWidget(m_config.backButton, 0, Qt::AlignVCenter);
    }
    m_icon = new PanelIcon(this);
    header->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    m_title = new QLabel(m_config.title, this);
    m_title->setTextFormat(Qt::PlainText);
    texts->addWidget(m_title);
    if (m_config.subtitle) {
        m_subtitle = new QLabel(*m_config.subtitle, this);
        m_subtitle->setTextFormat(Qt::PlainText);
        texts->addWidget(m_subtitle);
    }
    header->addLayout(texts, 1);
    if (m_config.trailing) {
        header->addWidget(m_config.trailing, 0, Qt::AlignVCenter);
    }
    column->addLayout(header);
    if (m_config.body) {
        column->addWidget(m_config.body, 1);
    } else {
        column->addStretch(1);
    }
    applySizes();
}

// The subtitle label is made in the constructor or not at all; without it the text is dropped.
void PanelPage::setSubtitle(const QString& subtitle) {
    if (m_subtitle) {
        m_subtitle->setText(subtitle);
    }
}

QString PanelPage::subtitle() const {
    return m_subtitle ? m_subtitle->text() : QString();
}

void PanelPage::applySizes() {
    const double icon = panelSize(this, 22, 30, 56);
    m_icon->setFixedSize(int(icon), int(icon));
    m_title->setFont(kitFont(panelSize(this, 18, 24, 44), QFont::Bold));
    QPalette p = m_title->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    m_title->setPalette(p);
    if (m_subtitle) {
        m_subtitle->setFont(kitFont(panelSize(this, 12.5, 14, 26)));
        // p is still the title's palette; its text colour alone changes, to white at 153 / 255 =
        // 60 percent.
        p.setColor(QPalette::WindowText, QColor(255, 255, 255, 153));
        m_subtitle->setPalette(p);
    }
    const QMarginsF safe = safeAreaInsets(viewSizeOf(this));
    layout()->setContentsMargins(int(safe.left()), int(safe.top()), int(safe.right()), int(safe.bottom()));
    if (auto* header = qobject_cast<QBoxLayout*>(layout()->itemAt(0)->layout())) {
        header->setSpacing(int(panelSize(this, 14, 14, 24)));
    }
    // Texts and buttons of the page follow the window's size.
    for (auto* label : findChildren<PanelTextLabel*>()) {
        label->restyle();
    }
    // The buttons work out their metrics when asked, so it is enough to have the layout ask for
    // the hint again.
    for (auto* button : findChildren<PanelButton*>()) {
        button->updateGeometry();
    }
}

void PanelPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applySizes();
}

void PanelPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, QColor(0x14, 0x1C, 0x26));
    g.setColorAt(1, QColor(0x07, 0x09, 0x0D));
    p.fillRect(rect(), g);
}

} // namespace kvio

namespace kvio {

PanelTextField::PanelTextField(PanelTextFieldConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_label = new QLabel(m_config.label, this);
    m_label->setTextFormat(Qt::PlainText);
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 153));
    m_label->setPalette(p);
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(m_config.hint);
    m_edit->setEnabled(m_config.enabled);
    if (m_config.obscure) {
        m_edit->setEchoMode(QLineEdit::Password);
    }
    m_edit->installEventFilter(this);
    column->addWidget(m_label);
    column->addWidget(m_edit);
    restyle();
}

QString PanelTextField::text() const {
    return m_edit->text();
}

void PanelTextField::restyle() {
    const bool focused = m_edit->hasFocus();
    // Colours only: the sizes come from the font and the layout.
    m_edit->setStyleSheet(
        QStringLiteral("QLineEdit { color: white; background: #16202A; border: %1px solid %2;"
                       " border-radius: 10px; padding: 8px 12px; lineedit-password-character: 8226; }")
            .arg(focused ? 2 : 1)
            .arg(focused ? QStringLiteral("#F2C14E") : QStringLiteral("black")));
    // Set after the sheet, since a new style sheet polishes the edit again and may touch its
    // palette.
    QPalette p = m_edit->palette();
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 77));
    m_edit->setPalette(p);
}

bool PanelTextField::eventFilter(QObject* watched, QEvent* event) {
    // Qt moves the focus before it sends these events, so hasFocus() in restyle() already gives
    // the new state.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        restyle();
    }
    return QWidget::eventFilter(watched, event);
}

void PanelTextField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once per field: showing the page again later must not pull the focus back here. The focus
    // waits for afterFrame(), and by then the edit may be deleted or hidden, hence the QPointer
    // and the visibility test.
    if (m_config.autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        QPointer<QLineEdit> edit(m_edit);
        afterFrame(this, [edit] {
            if (edit && edit->isVisible()) {
                edit->setFocus(Qt::OtherFocusReason);
            }
        });
    }
}

} // namespace kvio

#include "moc_panel_kit.cpp"
