/*
 * Lays out and paints a page with its back button, title, body and key hints. The constructor
 * builds the child widgets once; resizes, the setters and input mode changes then all go through
 * relayout, which places the children and stores the title and subtitle boxes. paintEvent draws
 * the texts into those stored boxes, so anything that changes a text or its space must run
 * relayout first. The back button calls goBack, which tries the configured action before it turns
 * to the navigator.
 */
#include "ui_kit/screen_frame.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/back_scope.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>

#include <cmath>

namespace kvio {

namespace {
KvTextStyle frameTitleStyle(const QWidget* w) {
    auto style = titleTextStyle(w);
    const double size = isCompactLayout(w) ? scaled(w, 46) : 54 * uiScaleOf(w);
    return style.withSize(size).withWeight(QFont::ExtraBold);
}
} // namespace

ScreenFrame::ScreenFrame(ScreenFrameConfig config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
    setFocusPolicy(Qt::NoFocus);
    m_page = new QWidget();
    m_scope = new BackScope(m_page, m_config.backAction, this);
    m_logo = new AppLogo(58, true, m_page);
    m_back = new FocusIconButton(
        QString::fromLatin1(kBackFocusKey), KitIcon::back, translate(u"hint.back"),
        [this]() -> QCoro::Task<> {
            goBack();
            co_return;
        },
        FocusIconButton::Shape::square, m_page);
    // Reparenting hands the caller's widgets over to m_page, which deletes them along with itself.
    if (m_config.headerAction) {
        m_config.headerAction->setParent(m_page);
    }
    if (m_config.body) {
        m_config.body->setParent(m_page);
    }
    m_hints = new KeyHintBar(m_config.keyHints, m_config.iconHints, m_page);
    connect(&InputModeTracker::instance(), &InputModeTracker::keyboardNavigationChanged, this, &ScreenFrame::relayout);
    onAppearanceChanged(this, [this] {
        // The button keeps the text it was given at construction, so the translation is fetched
        // again here.
        m_back->setToolTip(translate(u"hint.back"));
        update();
    });
}

// An absent action and one that answers false both fall through to the navigator; outside a
// navigator nothing happens. The scope passed along was built with the same action.
void ScreenFrame::goBack() {
    if (m_config.backAction && m_config.backAction()) {
        return;
    }
    if (auto* navigator = navigatorOf(this)) {
        navigator->maybePopLater(m_scope);
    }
}

void ScreenFrame::setTitle(const QString& title) {
    m_config.title = title;
    relayout();
}

void ScreenFrame::setSubtitle(std::optional<QString> subtitle) {
    m_config.subtitle = std::move(subtitle);
    relayout();
}

void ScreenFrame::setKeyboardInset(double inset) {
    m_keyboardInset = inset;
    relayout();
}

bool ScreenFrame::isSqueezed() const {
    // With a height of 720 and an inset of 420, 300 px remain, which is under 320, so the frame
    // counts as squeezed. Without an inset even a very low window does not.
    return m_keyboardInset > 0 && height() - m_keyboardInset < 320;
}

void ScreenFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ScreenFrame::relayout() {
    m_scope->setGeometry(rect());
    const double s = uiScaleOf(this);
    const bool compact = isCompactLayout(this);
    const bool shortScreen = isShortScreen(this);
    const bool squeezed = isSqueezed();
    const QRectF area =
        QRectF(0, 0, width(), height() - m_keyboardInset).marginsRemoved(screenEdgePadding(viewSizeOf(this)));
    // x moves right past the logo and the back button while right moves left past the header
    // action; the title gets the span left between them.
    double x = area.left();
    const KvTextStyle title = frameTitleStyle(this);
    // On a wide layout at scale 1 the title size is 54, so 54 * 1.25 = 67.5 wins over 64 and sets
    // the row height.
    const double rowHeight = std::max(title.pixelSize() * 1.25, 64 * s);
    const double top = area.top();
    m_logo->setVisible(!compact);
    if (!compact) {
        const QSize logo = m_logo->sizeHint();
        m_logo->setGeometry(int(x), int(top + (rowHeight - logo.height()) / 2), logo.width(), logo.height());
        x += logo.width() + 36 * s;
    }
    // At scale 0.5 the side would be 32; the floor of 44 keeps the button large enough to hit.
    const int backSide = std::max(44, int(std::lround(64 * s)));
    m_back->setGeometry(int(x), int(top + (rowHeight - backSide) / 2), backSide, backSide);
    x += backSide + 18 * s;
    double right = area.right();
    if (m_config.headerAction) {
        const QSize action = m_config.headerAction->sizeHint();
        m_config.headerAction->setGeometry(int(right - action.width()), int(top + (rowHeight - action.height()) / 2),
                                           action.width(), action.height());
        right -= action.width() + 24 * s;
    }
    const int titleLines = shortScreen ? 1 : 2;
    // A title that needs more than the row makes its box taller and pushes the subtitle and body
    // down, while the logo and buttons stay centred on the first row.
    const double titleHeight = std::max(rowHeight, styledTextHeight(m_config.title, title, right - x, titleLines));
    m_titleBox = QRectF(x, top, std::max(0.0, right - x), titleHeight);
    double y = top + titleHeight;
    // Cleared first, because an empty box is what tells paintEvent that there is no subtitle to
    // draw.
    m_subtitleBox = QRectF();
    if (m_config.subtitle && !squeezed) {
        const double indent = compact ? (shortScreen ? 64 : 76) * s : 0;
        const KvTextStyle body = bodyTextStyle(this);
        const double w = area.width() - indent;
        const double h = styledTextHeight(*m_config.subtitle, body, w, shortScreen ? 1 : 3);
        m_subtitleBox = QRectF(area.left() + indent, y + 6 * s, w, h);
        y += h + 6 * s;
    }
    y += squeezed ? 4 * s : shortScreen ? 14 * s : 28 * s;
    const QSize hints = m_hints->sizeHint();
    const double hintsHeight = hints.height();
    // At scale 1 a hint bar 30 px high takes 44 px from the body, its height plus the gap. An
    // empty bar or a squeezed frame adds no gap.
    const double bottomGap = hintsHeight > 0 && !squeezed ? 14 * s : 0;
    const double bodyBottom = area.bottom() - hintsHeight - bottomGap;
    if (m_config.body) {
        m_config.body->setGeometry(QRectF(area.left(), y, area.width(), std::max(0.0, bodyBottom - y)).toRect());
    }
    m_hints->setGeometry(QRectF(area.left(), area.bottom() - hintsHeight, area.width(), hintsHeight).toRect());
    update();
}

void ScreenFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette::kPageBackground);
    // The line limits here and for the subtitle must match those relayout measured with, or the
    // text will not fit its box.
    drawStyledText(p, m_titleBox, m_config.title, frameTitleStyle(this), Qt::AlignLeft | Qt::AlignVCenter,
                   isShortScreen(this) ? 1 : 2);
    if (!m_subtitleBox.isEmpty()) {
        drawStyledText(p, m_subtitleBox, *m_config.subtitle, bodyTextStyle(this), Qt::AlignLeft | Qt::AlignTop,
                       isShortScreen(this) ? 1 : 3);
    }
}

} // namespace kvio

#include "moc_screen_frame.cpp"
