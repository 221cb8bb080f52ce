/*
 * Shows the start-up screen: the brand beside or above a card with the steps, a progress bar and,
 * after a failure or a time limit, the Continue and Retry buttons. New step states come in through
 * setStepStates, and redraw() rebuilds m_steps, from which the rows paint and the visibility of
 * the buttons and the spinner is decided. Sizes follow the view's scale, and updateComposition()
 * lays out the parts again whenever the size or content changes. Choices leave as signals, sent
 * after the current frame. The time limit starts with the first showing, not with construction.
 */
#include "screens/main/startup_overlay.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/scroll_reveal.h"

#include <QBoxLayout>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kvio {

namespace {

// The state words expected in the stepStates map. Any other word, including the "pending" that
// stands in for a missing entry, is shown as waiting.
const QString kReady = QStringLiteral("ready");
const QString kFailed = QStringLiteral("failed");
const QString kLoading = QStringLiteral("loading");

QString stateOf(const QMap<QString, QString>& states, const QString& name) {
    return states.value(name, QStringLiteral("pending"));
}

// Rounds to the nearest pixel with halves away from zero: 2.5 becomes 3.
int px(double v) {
    return int(std::lround(v));
}

} // namespace

// The first step is ready from the start and never looks at the map; the others take their state
// by name. The rows address this list by position with at(), so its length must match the loop
// that makes the rows in build().
QList<StartupStep> startupSteps(const QMap<QString, QString>& stepStates) {
    return {
        {QStringLiteral("startup.secure"), kReady, QStringLiteral("startup.ready_f")},
        {QStringLiteral("startup.home"), stateOf(stepStates, QStringLiteral("home")), QStringLiteral("startup.ready")},
        {QStringLiteral("startup.live"), stateOf(stepStates, QStringLiteral("live")), QStringLiteral("startup.ready")},
    };
}

QString startupStepTextKey(const StartupStep& step) {
    if (step.state == kReady) {
        return step.readyTextKey;
    }
    if (step.state == kFailed) {
        return QStringLiteral("startup.failed");
    }
    if (step.state == kLoading) {
        return QStringLiteral("startup.loading");
    }
    return QStringLiteral("startup.waiting");
}

// A text in a kit style, centred or leading, cut with an ellipsis after
// maxLines; it takes no room while empty.
class StartupOverlay::TextLine : public QWidget {
public:
    using Style = std::function<KvTextStyle(const QWidget*)>;
    // Takes the text as a function, which is asked again at every measuring and painting. After
    // the text has changed, refresh() is still needed to update the visibility and the layout.
    TextLine(std::function<QString()> text, Style style, int maxLines, Qt::Alignment alignment,
             QWidget* parent = nullptr)
        : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)), m_maxLines(maxLines),
          m_alignment(alignment) {
        setFocusPolicy(Qt::NoFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Without this flag the surrounding box layout would not ask heightForWidth, and wrapped
        // lines would not get their height.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        refresh();
    }
    QString text() const { return m_text(); }
    // Room above the text in design units; none while the text is empty.
    void setTopGap(double designGap) {
        m_topGap = designGap;
        updateGeometry();
    }
    void refresh() {
        // Shown again only under a parent: a parentless widget would open a window.
        if (text().isEmpty()) {
            // A box layout skips hidden widgets, so an empty line takes neither its height nor its
            // top gap.
            hide();
        } else if (parentWidget() && isHidden()) {
            show();
        }
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The gap belongs to the widget's own height, and paintEvent takes the same gap() off the
        // top before it draws.
        return gap() + int(std::ceil(styledTextHeight(text(), m_style(this), width, m_maxLines)));
    }
    QSize sizeHint() const override {
        const int w = int(std::ceil(textWidth(text(), m_style(this).font))) + 2;
        return QSize(w, heightForWidth(w));
    }
    // A minimum width of 0 lets the line become narrower than its text and wrap. Before it has a
    // width, the height is measured for 1.
    QSize minimumSizeHint() const override { return QSize(0, heightForWidth(width() > 0 ? width() : 1)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        drawStyledText(p, QRectF(rect()).adjusted(0, gap(), 0, 0), text(), m_style(this),
                       m_alignment | Qt::AlignVCenter, m_maxLines);
    }

private:
    int gap() const { return px(m_topGap * uiScaleOf(this)); }

    double m_topGap = 0;
    std::function<QString()> m_text;
    Style m_style;
    int m_maxLines;
    Qt::Alignment m_alignment;
};

// One step: its mark, its label and its state text, a divider under it.
class StartupOverlay::StepRow : public QWidget {
public:
    // Keeps only its position and reads the step from the overlay while painting, so a new state
    // needs an update() and no setter.
    StepRow(StartupOverlay* overlay, int index, bool divider)
        : m_overlay(overlay), m_index(index), m_divider(divider) {
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(px(320 * uiScaleOf(this)), px(rowHeight())); }
    // A turn of the spinner repaints the mark of a loading step alone: laying
    // out the texts of every row on every frame held the loop while a large
    // line arrived.
    void spinnerTurned() {
        if (m_overlay->m_steps.at(m_index).state == kLoading) {
            // Two pixels wider than the mark on each side for the smoothed edge. paintEvent
            // recognises this region by the same margin, so the two have to change together.
            update(markBox().toAlignedRect().adjusted(-2, -2, 2, 2));
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        const StartupStep& step = m_overlay->m_steps.at(m_index);
        const double mark = 30 * s;
        const QRectF markBox = this->markBox();
        QColor stateColor = palette::kTextCaption;
        if (step.state == kReady) {
            stateColor = palette::kSuccess;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x59, 0xD1, 0x8C, 40));
            p.drawEllipse(markBox);
            drawKitIcon(p, KitIcon::check, markBox.adjusted(mark * 0.18, mark * 0.18, -mark * 0.18, -mark * 0.18),
                        palette::kSuccess);
        } else if (step.state == kFailed) {
            stateColor = palette::kError;
            drawKitIcon(p, KitIcon::error, markBox, palette::kError);
        } else if (step.state == kLoading) {
            stateColor = palette::kTextBody;
            p.setPen(QPen(palette::kBorder, std::max(2.0, 3 * s)));
            p.setBrush(Qt::NoBrush);
            const QRectF ring = markBox.adjusted(3 * s, 3 * s, -3 * s, -3 * s);
            p.drawEllipse(ring);
            p.setPen(QPen(palette::kAccent, std::max(2.0, 3 * s), Qt::SolidLine, Qt::RoundCap));
            // Sixteenths of a degree again, negated so that a growing m_spin turns the arc
            // clockwise: at 90 it starts at six o'clock. The arc covers 100 degrees.
            p.drawArc(ring, int(-m_overlay->m_spin * 16), 100 * 16);
        } else {
            p.setPen(QPen(palette::kBorder, std::max(1.5, 2 * s), Qt::DotLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(markBox.adjusted(3 * s, 3 * s, -3 * s, -3 * s));
        }
        // At scale 1 the mark ends at 30 and the region asked for by spinnerTurned at pixel 31,
        // within the limit of 32. A wider region goes on to draw the texts.
        if (event->rect().right() <= markBox.right() + 2) {
            return; // the spinner's turn: the texts are unchanged
        }
        const KvTextStyle body = bodyTextStyle(this);
        const QString state = translate(startupStepTextKey(step));
        // The state text gets at most 45% of the row and the label the rest. In a row 480 wide at
        // scale 1, a state 100 wide takes 102 and leaves 480 - 50 - 102 - 12 = 316 for the label.
        const double stateWidth = std::min(width() * 0.45, textWidth(state, body.font) + 2);
        const double labelLeft = mark + 20 * s;
        drawStyledText(p, QRectF(labelLeft, 0, width() - labelLeft - stateWidth - 12 * s, height()),
                       translate(step.labelKey), body.withColor(palette::kWhite), Qt::AlignLeft | Qt::AlignVCenter);
        drawStyledText(p, QRectF(width() - stateWidth, 0, stateWidth, height()), state, body.withColor(stateColor),
                       Qt::AlignRight | Qt::AlignVCenter);
        if (m_divider) {
            p.setPen(QPen(palette::kBorder, 1));
            p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
        }
    }

private:
    // At least 36 high however small the scale: 0.5 would give 34 and is raised to 36.
    double rowHeight() const { return std::max(36.0, 68 * uiScaleOf(this)); }
    // Shared by the painting and by the spinner's partial update, so that both mean the same
    // square.
    QRectF markBox() const {
        const double mark = 30 * uiScaleOf(this);
        return QRectF(0, (height() - mark) / 2, mark, mark);
    }

    StartupOverlay* m_overlay;
    int m_index;
    bool m_divider;
};

// The track with its filled part, centred in a taller widget that brings its own spacing. It reads
// the overlay's progress while painting, so redraw() has to update it.
class StartupOverlay::ProgressBar : public QWidget {
public:
    explicit ProgressBar(StartupOverlay* overlay) : m_overlay(overlay) {
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const double s = uiScaleOf(this);
        // Leaves 24 design units above and below the track: at scale 1 the height is 10 + 48 = 58.
        return QSize(px(200 * s), trackHeight() + px(2 * 24 * s));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int h = trackHeight();
        const QRectF track(0, (height() - h) / 2.0, width(), h);
        const double r = track.height() / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kBorder);
        p.drawRoundedRect(track, r, r);
        // A fraction outside 0 to 1 would draw past the track or backwards.
        const double fraction = std::clamp(m_overlay->progress(), 0.0, 1.0);
        if (fraction > 0) {
            // The gradient spans the whole track and not just the filled part, so a given point
            // keeps its colour while the bar grows over it.
            QLinearGradient fill(track.topLeft(), track.topRight());
            fill.setColorAt(0, QColor(0xD9, 0xA8, 0x3A));
            fill.setColorAt(1, palette::kAccent);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * fraction, track.height()), r, r);
        }
    }

private:
    int trackHeight() const { return std::max(4, px(10 * uiScaleOf(this))); }

    StartupOverlay* m_overlay;
};

// Continue and Retry side by side and centred, or one above the other
// when they do not fit.
class StartupOverlay::ActionRow : public QWidget {
public:
    ActionRow() {
        setFocusPolicy(Qt::NoFocus);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Must be called before the row is measured or laid out, since the size methods use both
    // pointers unchecked. The row becomes the buttons' parent and so their owner.
    void setButtons(QWidget* first, QWidget* second) {
        m_first = first;
        m_second = second;
        first->setParent(this);
        second->setParent(this);
    }
    bool hasHeightForWidth() const override { return true; }
    // Buttons of 180 by 56 and 140 by 56 at scale 1 need 336 side by side. A width of 480 gives 30
    // + 56 = 86; a width of 300 stacks them and gives 30 + 56 + 16 + 56 = 158.
    int heightForWidth(int width) const override {
        const QSize a = m_first->sizeHint();
        const QSize b = m_second->sizeHint();
        return top() + (fits(width) ? std::max(a.height(), b.height()) : a.height() + gap() + b.height());
    }
    QSize sizeHint() const override {
        const QSize a = m_first->sizeHint();
        const QSize b = m_second->sizeHint();
        const int w = a.width() + gap() + b.width();
        return QSize(w, heightForWidth(w));
    }
    QSize minimumSizeHint() const override { return QSize(0, heightForWidth(width() > 0 ? width() : 1)); }

protected:
    // Uses the same fits() test as heightForWidth, so the arrangement always matches the height
    // that was asked for.
    void resizeEvent(QResizeEvent*) override {
        const QSize a = fitted(m_first->sizeHint());
        const QSize b = fitted(m_second->sizeHint());
        if (fits(width())) {
            const int left = (width() - a.width() - gap() - b.width()) / 2;
            m_first->setGeometry(left, top(), a.width(), a.height());
            m_second->setGeometry(left + a.width() + gap(), top(), b.width(), b.height());
        } else {
            // One above the other, both as wide as the wider one.
            const int w = std::max(a.width(), b.width());
            m_first->setGeometry((width() - w) / 2, top(), w, a.height());
            m_second->setGeometry((width() - w) / 2, top() + a.height() + gap(), w, b.height());
        }
    }

private:
    int gap() const { return px(16 * uiScaleOf(this)); }
    // The space above the buttons is part of the row, so it goes away with the row when the
    // actions are hidden.
    int top() const { return px(30 * uiScaleOf(this)); }
    bool fits(int width) const { return m_first->sizeHint().width() + gap() + m_second->sizeHint().width() <= width; }
    // Matters for the stacked case, where a button wider than the row is narrowed to the row.
    QSize fitted(QSize size) const { return QSize(std::min(size.width(), width()), size.height()); }

    QWidget* m_first = nullptr;
    QWidget* m_second = nullptr;
};

// The help control at the bottom edge: an icon and its text, outlined
// while focused.
class StartupOverlay::HelpPill : public FocusTile {
public:
    HelpPill() : FocusTile(startup_keys::kHelp) { setCursor(Qt::PointingHandCursor); }
    QSize sizeHint() const override {
        const double s = uiScaleOf(this);
        // Icon 28, gap 12 and a margin of 22 at each end, 84 units besides the text. paintTile
        // starts the text at 62 and keeps 18 free on the right, so the text has 4 units to spare.
        const double w = textWidth(translate(u"startup.help"), style().font) + (28 + 12 + 2 * 22) * s;
        return QSize(int(std::ceil(w)), std::max(36, px(54 * s)));
    }

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        p.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        const double ring = showFocus ? std::clamp(3 * s, 2.0, 4.0) : 1;
        const QRectF box = QRectF(rect()).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2);
        p.setPen(QPen(showFocus ? palette::kWhite : palette::kBorder, ring));
        p.setBrush(showFocus ? palette::kSurfaceFocused : palette::kSurface);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const double icon = 28 * s;
        const QRectF iconBox(22 * s, (height() - icon) / 2, icon, icon);
        drawKitIcon(p, KitIcon::help, iconBox, palette::kWhite);
        const double left = iconBox.right() + 12 * s;
        drawStyledText(p, QRectF(left, 0, width() - left - 18 * s, height()), translate(u"startup.help"), style(),
                       Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    // Used for measuring and for drawing; a different font in either place would make the pill the
    // wrong width.
    KvTextStyle style() const { return captionTextStyle(this).withColor(palette::kWhite).withWeight(600); }
};

namespace {

// The scrolling body: the brand and the card side by side above the
// threshold width, else stacked; centred either way.
class CompositionBody : public QWidget {
public:
    // Takes over both widgets as their parent. There is no QLayout here: relayout() places them by
    // hand.
    CompositionBody(QWidget* brand, QWidget* card) : m_brand(brand), m_card(card) {
        brand->setParent(this);
        card->setParent(this);
        setAutoFillBackground(false);
    }
    bool sideBySide() const { return width() > StartupOverlay::kSideBySideAbove; }
    // Fixes the widths first, then asks each part for its height at that width, then centres the
    // result. Side by side at scale 1 in a non-compact view 1600 wide: avail is 1504, the card
    // takes 560, the brand 720, and the pair starts at (1600 - 720 - 72 - 560) / 2 = 124.
    void relayout() {
        const double s = uiScaleOf(this);
        const double pad = (isCompactLayout(this) ? 20 : 48) * s;
        const int avail = std::max(1, px(width() - 2 * pad));
        const int cardMax = px(560 * std::clamp(s, 0.8, 1.4));
        const int gap = px(72 * s);
        int cardW = std::min(avail, cardMax);
        int brandW = 0;
        if (sideBySide()) {
            // The card takes its width first and the brand gets what is left, at least 1, so a
            // narrow view never yields a negative width.
            brandW = std::min(px(720 * s), std::max(1, avail - gap - cardW));
        } else {
            brandW = std::min(avail, px(720 * s));
        }
        const int brandH = heightOf(m_brand, brandW);
        const int cardH = heightOf(m_card, cardW);
        int contentH = 0;
        if (sideBySide()) {
            contentH = std::max(brandH, cardH);
        } else {
            contentH = brandH + px(40 * s) + cardH;
        }
        const int needed = contentH + px(2 * pad);
        // Raising the minimum height can resize the body and lead straight back into relayout
        // through resizeEvent. Skipping an unchanged value ends that circle.
        if (minimumHeight() != needed) {
            setMinimumHeight(needed);
        }
        // Read after the minimum height is set, because height() may have changed with it. Content
        // taller than the view starts at the padding and scrolls.
        const int top = std::max(px(pad), (height() - contentH) / 2);
        if (sideBySide()) {
            const int left = (width() - brandW - gap - cardW) / 2;
            m_brand->setGeometry(left, top + (contentH - brandH) / 2, brandW, brandH);
            m_card->setGeometry(left + brandW + gap, top + (contentH - cardH) / 2, cardW, cardH);
        } else {
            m_brand->setGeometry((width() - brandW) / 2, top, brandW, brandH);
            m_card->setGeometry((width() - cardW) / 2, top + brandH + px(40 * s), cardW, cardH);
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }
    bool event(QEvent* e) override {
        // With no layout of its own, the body learns only through this event that the brand or the
        // card wants another size.
        if (e->type() == QEvent::LayoutRequest) {
            relayout();
        }
        return QWidget::event(e);
    }

private:
    static int heightOf(QWidget* w, int width) {
        // Negative when a widget's height does not depend on its width; the size hint serves then.
        const int h = w->heightForWidth(width);
        return h >= 0 ? h : w->sizeHint().height();
    }

    QWidget* m_brand;
    QWidget* m_card;
};

// The progress card's rounded surface.
class CardSurface : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double r = 22 * uiScaleOf(this);
        p.setPen(QPen(palette::kBorder, 1));
        p.setBrush(palette::kSurface);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    }
};

} // namespace

// The clock and the steps are initialised from m_config, so m_config has to be declared before
// them in the class. A clock passed in is held as a plain pointer and is used at the first
// showing, so it must still exist then.
StartupOverlay::StartupOverlay(StartupOverlayConfig config, QWidget* parent)
    : QWidget(parent), m_config(std::move(config)), m_clock(m_config.clock ? m_config.clock : &appClock()),
      m_steps(startupSteps(m_config.stepStates)) {
    setObjectName(identityKey());
    setFocusPolicy(Qt::NoFocus);
    // Opaque: the spinner's frames and the progress repaint the overlay
    // alone, not the Home page loading beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setUpSpinner(m_spinner, 1000, this, [this](double angle) {
        m_spin = angle;
        for (auto* row : m_rows) {
            row->spinnerTurned();
        }
    });
    build();
    onAppearanceChanged(this, [this] {
        // The buttons keep the label they were given, so it has to be translated and set again.
        // The step rows translate while they paint and need no such call.
        m_continue->setLabel(translate(u"startup.continue"));
        m_retry->setLabel(translate(u"common.retry"));
        for (auto* line : findChildren<TextLine*>()) {
            line->refresh();
        }
        updateComposition();
        update();
    });
    redraw();
}

// Both callbacks use this object, so the timer and the spinner are stopped while the members they
// touch still exist.
StartupOverlay::~StartupOverlay() {
    m_limitTimer.reset();
    m_spinner.stop();
}

// Generation 3 gives "startup_3", so overlays of different generations can be told apart by object
// name.
QString StartupOverlay::identityKey() const {
    return QStringLiteral("startup_%1").arg(m_config.generation);
}

// Makes the widgets once and wires the focus keys. updateComposition() comes last because it uses
// the help pill, the brand and the card without checking them.
void StartupOverlay::build() {
    const auto body = [](const QWidget* w) { return bodyTextStyle(w); };

    m_brand = new QWidget();
    m_brand->setObjectName(QStringLiteral("startup_brand"));
    auto* brand = new QVBoxLayout(m_brand);
    brand->setContentsMargins(0, 0, 0, 0);
    brand->setSpacing(0);
    brand->addWidget(new AppLogo(76, true), 0, Qt::AlignHCenter);
    auto* tagline = new TextLine([] { return translate(u"startup.tagline"); }, body, 2, Qt::AlignHCenter);
    tagline->setTopGap(20);
    brand->addWidget(tagline);
    auto* title = new TextLine([] { return translate(u"startup.title"); },
                               [](const QWidget* w) { return headlineStyle(w); }, 3, Qt::AlignHCenter);
    title->setTopGap(30);
    brand->addWidget(title);
    m_detail = new TextLine(
        [this] {
            const QString text = m_config.detailText.value_or(QString());
            // Text made up of blanks counts as none, which hides the line. Other text is shown as
            // it came, untrimmed.
            return text.trimmed().isEmpty() ? QString() : text;
        },
        [](const QWidget* w) { return bodyTextStyle(w).withColor(palette::kAccent).withWeight(600); }, 1,
        Qt::AlignHCenter);
    // The gap above the detail is its own, so a missing detail leaves none.
    m_detail->setTopGap(16);
    brand->addWidget(m_detail);

    m_card = new CardSurface();
    m_card->setObjectName(QStringLiteral("startup_card"));
    auto* card = new QVBoxLayout(m_card);
    card->setSpacing(0);
    // One row for each step of startupSteps, in the same order. The last has no divider, as the
    // progress bar follows it.
    for (int i = 0; i < 3; ++i) {
        auto* row = new StepRow(this, i, i < 2);
        m_rows << row;
        card->addWidget(row);
    }
    m_bar = new ProgressBar(this);
    card->addWidget(m_bar);
    card->addWidget(new TextLine([] { return translate(u"startup.background"); },
                                 [](const QWidget* w) { return captionTextStyle(w); }, 3, Qt::AlignHCenter));
    // Up and left keep the focus here, right goes to Retry and down to the help control. Help
    // leads back up to this button only while the actions are shown, which redraw() arranges.
    m_continue = new FocusButton({.focusKey = startup_keys::kContinue,
                                  .label = translate(u"startup.continue"),
                                  .icon = KitIcon::chevron,
                                  .action = [this] { return runNow([this] { request(&StartupOverlay::continueRequested); }); },
                                  .tone = KvTone::primary,
                                  .upKey = startup_keys::kContinue,
                                  .downKey = startup_keys::kHelp,
                                  .leftKey = startup_keys::kContinue,
                                  .rightKey = startup_keys::kRetry});
    m_retry = new FocusButton({.focusKey = startup_keys::kRetry,
                               .label = translate(u"common.retry"),
                               .icon = KitIcon::refresh,
                               .action = [this] { return runNow([this] { request(&StartupOverlay::retryRequested); }); },
                               .tone = KvTone::secondary,
                               .upKey = startup_keys::kRetry,
                               .downKey = startup_keys::kHelp,
                               .leftKey = startup_keys::kContinue,
                               .rightKey = startup_keys::kRetry});
    m_actions = new ActionRow();
    // Before the row joins the card, because the card's layout may ask it for a size from then on.
    m_actions->setButtons(m_continue, m_retry);
    card->addWidget(m_actions);

    auto* composition = new CompositionBody(m_brand, m_card);
    auto* scroll = plainScrollArea(composition);
    // The overlay paints the one opaque surface; setWidget turned the body's filling on.
    composition->setAutoFillBackground(false);

    auto* footer = new QWidget();
    auto* bottom = new QHBoxLayout(footer);
    bottom->setSpacing(0);
    bottom->addWidget(new AppLogo(24, false), 0, Qt::AlignVCenter);
    // The stretch of 1 gives this line the free width and so pushes the help control to the right
    // end.
    bottom->addWidget(new TextLine([] { return translate(u"startup.kept"); },
                                   [](const QWidget* w) { return captionTextStyle(w); }, 1, Qt::AlignLeft),
                      1, Qt::AlignVCenter);
    m_help = new HelpPill();
    m_help->setOnSelect([this] { request(&StartupOverlay::helpRequested); });
    bottom->addWidget(m_help, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(scroll, 1);
    // Outside the scroll area, so the footer stays at the bottom edge while the content above it
    // scrolls.
    column->addWidget(footer);
    updateComposition();
}

// Sets the margins that depend on the scale, then places the brand and the card. It is called
// after any change of size or content, since nothing else keeps these margins in step with the
// view.
void StartupOverlay::updateComposition() {
    const double s = uiScaleOf(this);
    const QMarginsF edge = screenEdgePadding(viewSizeOf(this));
    if (auto* footer = m_help->parentWidget(); footer && footer->layout()) {
        footer->layout()->setContentsMargins(px(edge.left()), px(12 * s), px(edge.right()),
                                             px(std::max(12.0, 30 * s)));
        footer->layout()->setSpacing(px(16 * s));
    }
    const int pad = px((isCompactLayout(this) ? 22 : 40) * s);
    m_card->layout()->setContentsMargins(pad, px(18 * s), pad, pad);
    // The box layouts cache their size hints. Without dropping them, relayout() would place the
    // parts by heights measured for the old scale or text.
    m_brand->layout()->invalidate();
    m_card->layout()->invalidate();
    if (auto* body = m_brand->parentWidget()) {
        // The brand's parent is the CompositionBody, whose constructor adopted it, so the cast
        // holds.
        static_cast<CompositionBody*>(body)->relayout();
    }
}

// Both are told again on every change of the start-up's state, many times a
// second while lists arrive: repainting unchanged rows held the loop.
void StartupOverlay::setStepStates(const QMap<QString, QString>& stepStates) {
    if (stepStates == m_config.stepStates) {
        return;
    }
    m_config.stepStates = stepStates;
    redraw();
}

void StartupOverlay::setDetailText(const std::optional<QString>& detailText) {
    if (detailText == m_config.detailText) {
        return;
    }
    m_config.detailText = detailText;
    // Refreshed first, as this may show or hide the line, and the brand's height is measured after
    // that.
    m_detail->refresh();
    updateComposition();
}

// At least 1, because the first step is always ready.
int StartupOverlay::readyCount() const {
    return int(std::count_if(m_steps.begin(), m_steps.end(), [](const StartupStep& s) { return s.state == kReady; }));
}

// After a failure the buttons last only as long as some step is failed: they go when a retry sets
// it to loading. After the time limit they stay.
bool StartupOverlay::actionsShown() const {
    return m_timedOut ||
           std::any_of(m_steps.begin(), m_steps.end(), [](const StartupStep& s) { return s.state == kFailed; });
}

bool StartupOverlay::isSideBySide() const {
    return width() > kSideBySideAbove;
}

// m_steps is replaced first because the visibility of the actions, the spinner and the painting
// all read it.
void StartupOverlay::redraw() {
    m_steps = startupSteps(m_config.stepStates);
    const bool actions = actionsShown();
    m_actions->setVisible(actions);
    // The focus must not move up to a hidden button, so without actions the help control is its
    // own upper neighbour.
    m_help->setUpKey(actions ? startup_keys::kContinue : startup_keys::kHelp);
    updateSpinner();
    for (auto* row : m_rows) {
        row->update();
    }
    m_bar->update();
    updateComposition();
    // The conditions are tested when this runs after the frame, not now, so an overlay hidden in
    // between takes no focus.
    afterFrame(this, [this] { focusContinueOnce(); });
}

// Moves the focus to Continue a single time, when the actions first appear. It leaves the focus
// alone if the last focused key starts with "startup_" and is not the help key, as the user is
// then already among this screen's controls.
void StartupOverlay::focusContinueOnce() {
    if (!isVisible() || !actionsShown() || m_continueFocused) {
        return;
    }
    const std::optional<QString> last = focusRegistry().lastFocusedKey();
    if (last && last->startsWith(QLatin1String("startup_")) && *last != startup_keys::kHelp) {
        return;
    }
    // Remembered before the focus moves, so later redraws do not pull it back from where the user
    // has taken it.
    m_continueFocused = true;
    focusByKey(startup_keys::kContinue);
}

// Runs only while a step is loading, the overlay is visible and motion is not reduced to nothing.
// Otherwise the arc stands still at its last angle. An already running spinner is not started
// again.
void StartupOverlay::updateSpinner() {
    const bool loading =
        std::any_of(m_steps.begin(), m_steps.end(), [](const StartupStep& s) { return s.state == kLoading; });
    if (loading && isVisible() && reducedMotionDuration(Millis(1000)).count() > 0) {
        if (m_spinner.state() != QAbstractAnimation::Running) {
            m_spinner.start();
        }
    } else {
        m_spinner.stop();
    }
}

// Has no effect while the overlay is hidden. Otherwise it records the timeout and lets redraw()
// bring up the actions.
void StartupOverlay::onTimeLimit() {
    if (!isVisible()) {
        return;
    }
    m_timedOut = true;
    redraw();
}

// Takes the signal as a member pointer, so all the controls share one path. Sending it after the
// frame keeps the receivers from running inside the control's own select handling.
void StartupOverlay::request(void (StartupOverlay::*signal)()) {
    afterFrame(this, [this, signal] { emit(this->*signal)(); });
}

void StartupOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once; the limit counts from the first time and is not
    // started anew.
    if (!m_limitStarted) {
        m_limitStarted = true;
        m_limitTimer = m_clock->after(m_config.timeLimit, [this] { onTimeLimit(); });
    }
    // The spinner does not start while the overlay is invisible, so a step already loading gets
    // its animation here.
    updateSpinner();
    updateComposition();
    // Made with a failed step before it was shown: the actions take the focus now.
    afterFrame(this, [this] { focusContinueOnce(); });
}

void StartupOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateComposition();
}

void StartupOverlay::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    // The pixmap is held in device pixels: 1280 by 720 at a ratio of 1.5 is 1920 by 1080. Both
    // places use the same product, so they round alike and an unchanged size compares equal.
    if (m_background.isNull() || m_background.size() != size() * ratio) {
        // A full-screen gradient takes milliseconds: drawn once per size.
        m_background = QPixmap(size() * ratio);
        // Set before the painter is opened, so the fills below work in the widget's logical
        // coordinates.
        m_background.setDevicePixelRatio(ratio);
        QPainter b(&m_background);
        b.setRenderHint(QPainter::Antialiasing);
        // Covers the whole area with the page colour, as the overlay is declared opaque and Qt
        // does not clear the background beneath it.
        b.fillRect(rect(), palette::kPageBackground);
        // A soft gold glow behind the content.
        QRadialGradient glow(QPointF(width() * 0.5, height() * 0.42), std::max(width(), height()) * 0.55);
        // Fades to fully transparent at the radius, 55% of the longer side: 1056 for a view of
        // 1920 by 1080, around a centre a little above the middle.
        glow.setColorAt(0, QColor(0xF2, 0xC1, 0x4E, 34));
        glow.setColorAt(1, QColor(0xF2, 0xC1, 0x4E, 0));
        b.fillRect(rect(), glow);
    }
    // Clipped to the region being repainted.
    QPainter p(this);
    p.drawPixmap(0, 0, m_background);
}

} // namespace kvio

#include "moc_startup_overlay.cpp"
