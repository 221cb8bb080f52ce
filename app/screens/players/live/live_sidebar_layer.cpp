/*
 * Places the channel sidebar and an info chip over the player and masks the layer down to those
 * two rectangles. A resize of the parent arrives in eventFilter, sets the layer's geometry and so
 * leads through resizeEvent to relayout(), which asks the chip for its size before placing it. The
 * chip paints its background, name and time itself, while the logos and the badge are child
 * widgets set by placeChildren(). sizeFor(), placeChildren() and paintEvent() each work out the
 * same row from chipSizesOf(), so a change to the row's order or gaps has to be made in all three.
 */
#include "screens/players/live/live_sidebar_layer.h"

#include "screens/live/live_layout_metrics.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// An alpha of 230 out of 255 is about 90 % opaque, so the picture shows through faintly.
const QColor kChipFill(0x05, 0x06, 0x08, 230);

// The design sizes of the chip, scaled.
struct ChipSizes {
    double pad, gap, appLogo, logoWidth, logoHeight, nameSize, clockSize, badgeSize, radius;
};

// Worked out again at each use rather than stored, so a changed UI scale takes effect at the next
// layout or paint. At a scale of 1.5 the padding of 14 becomes 21.
ChipSizes chipSizesOf(const QWidget* widget) {
    const double s = uiScaleOf(widget);
    return ChipSizes{.pad = 14 * s,
                     .gap = 14 * s,
                     .appLogo = 44 * s,
                     .logoWidth = 72 * s,
                     .logoHeight = 44 * s,
                     .nameSize = 26 * s,
                     .clockSize = 26 * s,
                     .badgeSize = 18 * s,
                     .radius = 18 * s};
}

KvTextStyle chipStyle(double size, int weight) {
    return KvTextStyle{kitFont(size, weight), palette::kWhite, 1.2};
}

} // namespace

// ---- the companion chip ----

LiveSidebarCompanion::LiveSidebarCompanion(QVariantMap channel, Clock* clock, QWidget* parent)
    : QWidget(parent), m_channel(std::move(channel)), m_clock(clock ? *clock : appClock()) {
    setObjectName(QStringLiteral("live_menu_info_chip"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    const ChipSizes c = chipSizesOf(this);
    m_appLogo = new AppLogo(c.appLogo, false, this);
    m_badge = new LiveBadge(c.badgeSize, false, this);
    // The children let the mouse through, so a click on a logo or the badge lands on the chip. The
    // casts give the braced list one common element type.
    for (QWidget* child : {static_cast<QWidget*>(m_appLogo), static_cast<QWidget*>(m_badge)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Filled here so that clockText() has a time even before the chip is first shown.
    m_shownClock = m_clock.now().toString(QStringLiteral("HH:mm"));
    placeChildren();
}

LiveSidebarCompanion::~LiveSidebarCompanion() = default;

void LiveSidebarCompanion::setChannel(QVariantMap channel) {
    if (channel == m_channel) {
        return;
    }
    m_channel = std::move(channel);
    // Fetches another logo if its address changed, but leaves the chip's own size alone:
    // LiveSidebarLayer::updateInputs follows up with relayout() for that.
    placeChildren();
    update();
}

QString LiveSidebarCompanion::titleText() const {
    // The title comes first, and an empty one falls through to the name: an empty title with the
    // name "News" gives "News".
    for (const char* key : {"title", "name"}) {
        const QString text = m_channel.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

QString LiveSidebarCompanion::clockText() const {
    return m_shownClock;
}

QSize LiveSidebarCompanion::sizeFor(double maxWidth) const {
    const ChipSizes c = chipSizesOf(this);
    const KvTextStyle name = chipStyle(c.nameSize, QFont::Bold);
    const KvTextStyle clock = chipStyle(c.clockSize, QFont::DemiBold);
    // Everything except the name. At scale 1 that is 28 padding + 44 + 72 for the logos + 56 for
    // the four gaps = 200, plus the badge and the clock. The clock is measured with the fixed text
    // "00:00" so that the row doesn't shift as the minutes change; the extra 2 pixels are slack
    // for the text.
    const double fixed = 2 * c.pad + c.appLogo + c.logoWidth + 4 * c.gap + m_badge->sizeHint().width() +
                         std::ceil(textWidth(QStringLiteral("00:00"), clock.font)) + 2;
    const double nameWidth = std::ceil(textWidth(titleText(), name.font)) + 2;
    // The name gives way first. With 330 fixed, a name of 200 and a maxWidth of 450, the chip is
    // 450 wide and the name gets 120, to be laid out on at most two lines.
    const double width = std::min(maxWidth, fixed + nameWidth);
    const double nameRoom = std::max(0.0, width - fixed);
    // Measured with a width of at least 1, even when the fixed parts leave the name no room.
    const double textHeight = styledTextHeight(titleText(), name, std::max(1.0, nameRoom), 2);
    const double height = 2 * c.pad + std::max({c.appLogo, c.logoHeight, textHeight});
    return QSize(int(std::ceil(std::max(0.0, width))), int(std::ceil(height)));
}

void LiveSidebarCompanion::placeChildren() {
    const ChipSizes c = chipSizesOf(this);
    const double mid = height() / 2.0;
    m_appLogo->setGeometry(int(std::lround(c.pad)), int(std::lround(mid - c.appLogo / 2)),
                           int(std::lround(c.appLogo)), int(std::lround(c.appLogo)));
    const std::optional<QString> url = channelLogoUrl(m_channel);
    // The null check covers the first call, when a channel without a logo address would match the
    // still empty m_logoFor and no poster would be made. Otherwise the poster is replaced only for
    // another address, so a mere resize keeps it.
    if (!m_logo || m_logoFor != url) {
        delete m_logo;
        m_logo = new PosterWithFallback(url, c.logoWidth, c.logoHeight, this);
        m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_logoFor = url;
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        m_logo->show();
    }
    m_logo->setGeometry(int(std::lround(c.pad + c.appLogo + c.gap)), int(std::lround(mid - c.logoHeight / 2)),
                        int(std::lround(c.logoWidth)), int(std::lround(c.logoHeight)));
    const KvTextStyle clock = chipStyle(c.clockSize, QFont::DemiBold);
    const double clockWidth = std::ceil(textWidth(QStringLiteral("00:00"), clock.font)) + 2;
    const QSize badge = m_badge->sizeHint();
    // Counted from the right edge: padding, clock, gap, badge. The clock width must be the one
    // paintEvent() uses, or the time would run into the badge.
    m_badge->setGeometry(int(std::lround(width() - c.pad - clockWidth - c.gap - badge.width())),
                         int(std::lround(mid - badge.height() / 2.0)), badge.width(), badge.height());
}

void LiveSidebarCompanion::refresh() {
    m_shownClock = m_clock.now().toString(QStringLiteral("HH:mm"));
    update();
}

void LiveSidebarCompanion::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The timer is off while the chip is hidden, so the time may be old by now and is refreshed
    // before the first tick.
    refresh();
    // A new minute can show up to 20 s late: after a refresh at 11:59:45 the chip changes to 12:00
    // at 12:00:05. hideEvent() ends the ticking by resetting this handle.
    m_timer = m_clock.every(kRefresh, [this] { refresh(); });
}

void LiveSidebarCompanion::hideEvent(QHideEvent* event) {
    m_timer.reset();
    QWidget::hideEvent(event);
}

void LiveSidebarCompanion::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void LiveSidebarCompanion::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ChipSizes c = chipSizesOf(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kChipFill);
    painter.drawRoundedRect(QRectF(rect()), c.radius, c.radius);

    const KvTextStyle clock = chipStyle(c.clockSize, QFont::DemiBold);
    const double clockWidth = std::ceil(textWidth(QStringLiteral("00:00"), clock.font)) + 2;
    drawStyledText(painter, QRectF(width() - c.pad - clockWidth, 0, clockWidth, height()), m_shownClock, clock,
                   Qt::AlignRight | Qt::AlignVCenter);
    // At scale 1 the name starts at 14 + 44 + 72 + 28 = 158, just after the channel's logo and its
    // gap.
    const double nameLeft = c.pad + c.appLogo + c.logoWidth + 2 * c.gap;
    // Taken from the badge's actual position, so placeChildren() must have run for the current
    // size; resizeEvent() sees to that.
    const double nameRight = m_badge->geometry().left() - c.gap;
    drawStyledText(painter, QRectF(nameLeft, c.pad, std::max(0.0, nameRight - nameLeft), height() - 2 * c.pad),
                   titleText(), chipStyle(c.nameSize, QFont::Bold), Qt::AlignLeft | Qt::AlignVCenter, 2);
}

// ---- the layer ----

LiveSidebarLayer::LiveSidebarLayer(LiveSidebarInputs inputs, QVariantMap playingChannel, Clock* clock,
                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("live_sidebar_layer"));
    m_sidebar = new LiveChannelSidebar(std::move(inputs), clock, this);
    m_companion = new LiveSidebarCompanion(std::move(playingChannel), clock, this);
    if (parent) {
        // A child gets no event when its parent is resized, so the layer watches the parent to
        // keep covering it.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    // Called directly because Qt holds back the resize event of a widget that isn't visible yet,
    // and without a parent no geometry was set at all.
    relayout();
    raise();
    show();
}

LiveSidebarLayer::~LiveSidebarLayer() {
    if (parentWidget()) {
        parentWidget()->removeEventFilter(this);
    }
}

void LiveSidebarLayer::updateInputs(LiveSidebarInputs inputs, QVariantMap playingChannel) {
    m_sidebar->updateInputs(std::move(inputs));
    if (playingChannel != m_companion->channel()) {
        // Another name may size the chip anew.
        m_companion->setChannel(std::move(playingChannel));
        relayout();
    }
}

void LiveSidebarLayer::setSafeInsets(QMarginsF insets) {
    m_insets = insets;
    relayout();
}

LiveSidebarCompanion* LiveSidebarLayer::companion() const {
    // Visibility is asked relative to this layer: the chip counts as present when relayout() gave
    // it room, even while the layer or the window is hidden.
    return m_companion->isVisibleTo(this) ? m_companion : nullptr;
}

bool LiveSidebarLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The event is only observed; passing it on lets the parent handle its own resize.
    return QWidget::eventFilter(watched, event);
}

void LiveSidebarLayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void LiveSidebarLayer::relayout() {
    const QSizeF view = viewSizeOf(this);
    const double panel = liveSidebarWidth(view, m_insets);
    // The height is held at 0 when the top and bottom insets together exceed the layer's height.
    const QRect panelRect(int(std::lround(m_insets.left())), int(std::lround(m_insets.top())),
                          int(std::lround(panel)),
                          int(std::lround(std::max(0.0, height() - m_insets.top() - m_insets.bottom()))));
    m_sidebar->setGeometry(panelRect);
    // The region starts with the panel and gains the chip only when that is shown, so the corner
    // of a hidden chip doesn't swallow clicks. The mask clips drawing too: anything placed outside
    // these rectangles would be invisible.
    QRegion takesPointer(panelRect);
    if (const std::optional<double> room = liveSidebarCompanionWidth(view, m_insets)) {
        const QSize size = m_companion->sizeFor(*room);
        // Anchored at the right: in a layer 1920 wide without insets, a chip 400 wide starts at x
        // = 1520. The size must be known first, as the left edge follows from it.
        const QRect chip(int(std::lround(width() - m_insets.right())) - size.width(),
                         int(std::lround(m_insets.top())), size.width(), size.height());
        m_companion->setGeometry(chip);
        m_companion->show();
        takesPointer += chip;
    } else {
        m_companion->hide();
    }
    // Clicks beside the panel and the chip reach the picture underneath.
    setMask(takesPointer);
}

} // namespace kvio

#include "moc_live_sidebar_layer.cpp"
