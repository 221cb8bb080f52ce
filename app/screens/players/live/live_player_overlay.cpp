/*
 * Lays out and paints the layer of controls over a live picture: a top bar with the channel name
 * and badges, and a bottom panel with title, programme times, progress, control rows and a key
 * hint. New inputs first refresh the focusable controls, matched by focus key, then go through
 * relayout, which measures the texts, picks one or two rows and stores the boxes that paintEvent
 * reads. A change that alters a text or a badge therefore needs relayout before update. The
 * controls read the overlay's metrics through a pointer, and a focused control asks the row it
 * sits in to scroll it into view. Engine signals matter here just for the quality badge.
 */
#include "screens/players/live/live_player_overlay.h"

#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/paint_cache.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kvio {

namespace {

// Passed through reducedMotionDuration before use; when that yields zero, the row jumps instead of
// gliding.
constexpr int kScrollMs = 160;

// Gives a square centred in the box, its side the shorter edge times share. A 100 by 60 box with
// share 0.5 gives a side of 30 at x 35, y 15 from the box's corner.
QRectF squareIn(const QRectF& box, double share = 1) {
    const double side = std::min(box.width(), box.height()) * share;
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

// The round backing of an overlay control: an accent ring and wash while focused.
void paintControlPill(QPainter& painter, const QRectF& box, bool focused, double scale) {
    // The accent colour serves twice: opaque for the ring and at 28% for the wash, so the video
    // still shows through a focused control.
    if (focused) {
        QColor fill = palette::kAccent;
        fill.setAlphaF(0.28);
        painter.setPen(QPen(palette::kAccent, std::max(2.0, 3 * scale)));
        painter.setBrush(fill);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 28));
    }
    // A radius of half the height gives full round ends, and a square box comes out as a circle,
    // as for the back button and for controls without a label.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

// A round arrow (forward turns clockwise) with the step's seconds inside.
void drawStepGlyph(QPainter& painter, const QRectF& b, const QColor& color, bool forward, int seconds) {
    // Vertical measures are taken from the width too, so the box has to be square; drawOverlayIcon
    // passes one.
    const double w = b.width();
    QPen pen(color, std::max(1.5, w * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The inset leaves room for the arrow head, which rises 0.16 * 0.7 = 0.112 of the width above
    // the ring and so just stays within the 0.12 margin.
    const QRectF ring = b.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12);
    // Open at the top, where the arrow head sits.
    const int start = forward ? 60 : 120;
    // Angles run anticlockwise from three o'clock. Forward goes from 60 by -300 to -240, which is
    // the same place as 120, so the gap lies between 60 and 120 degrees; the backward arc covers
    // the same stretch from the other end.
    const int span = forward ? -300 : 300;
    // Qt takes arc angles in sixteenths of a degree, hence the factor 16.
    painter.drawArc(ring, start * 16, span * 16);
    const QPointF tip(ring.center().x() + (forward ? 0.06 : -0.06) * w, ring.top());
    const double head = w * 0.16;
    // The sign is turned round once more in the path: forward gives -(-1) * head, so the point
    // lies to the right of the base, as a clockwise turn needs at the top of the ring.
    const double dir = forward ? -1 : 1;
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath arrow;
    arrow.moveTo(tip + QPointF(-dir * head, 0));
    arrow.lineTo(tip + QPointF(0, -head * 0.7));
    arrow.lineTo(tip + QPointF(0, head * 0.7));
    arrow.closeSubpath();
    painter.drawPath(arrow);
    QFont font = kitFont(w * 0.3, QFont::Bold);
    // The digits are centred in the ring rather than in the whole box, which has the same centre
    // because the inset is equal on all four sides.
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(ring, Qt::AlignCenter, QString::number(seconds));
}

// Two triangles pointing the same way (fast forward, or rewind mirrored).
void drawDoubleTriangle(QPainter& painter, const QRectF& b, const QColor& color, bool forward) {
    const double w = b.width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (int i = 0; i < 2; ++i) {
        // The left edges fall at 0.1 and 0.5 of the width. With each triangle 0.4 wide, the pair
        // fills 0.1 to 0.9 and touches in the middle.
        const double left = b.left() + w * (0.1 + 0.4 * i);
        QPainterPath tri;
        if (forward) {
            tri.moveTo(left, b.top() + w * 0.22);
            tri.lineTo(left + w * 0.4, b.center().y());
            tri.lineTo(left, b.bottom() - w * 0.22);
        } else {
            tri.moveTo(left + w * 0.4, b.top() + w * 0.22);
            tri.lineTo(left, b.center().y());
            tri.lineTo(left + w * 0.4, b.bottom() - w * 0.22);
        }
        tri.closeSubpath();
        painter.drawPath(tri);
    }
}

// A triangle against a bar: skip to the next (or previous) episode.
void drawSkipGlyph(QPainter& painter, const QRectF& b, const QColor& color, bool next) {
    const double w = b.width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath tri;
    // The two branches are mirror images. For next, the triangle runs from 0.2 to 0.66 and the bar
    // from 0.68 to 0.8; for previous, the bar takes 0.2 to 0.32 and the triangle 0.34 to 0.8,
    // leaving the same 0.02 gap.
    if (next) {
        tri.moveTo(b.left() + w * 0.2, b.top() + w * 0.2);
        tri.lineTo(b.left() + w * 0.66, b.center().y());
        tri.lineTo(b.left() + w * 0.2, b.bottom() - w * 0.2);
        painter.drawRect(QRectF(b.left() + w * 0.68, b.top() + w * 0.2, w * 0.12, w * 0.6));
    } else {
        tri.moveTo(b.right() - w * 0.2, b.top() + w * 0.2);
        tri.lineTo(b.right() - w * 0.66, b.center().y());
        tri.lineTo(b.right() - w * 0.2, b.bottom() - w * 0.2);
        painter.drawRect(QRectF(b.left() + w * 0.2, b.top() + w * 0.2, w * 0.12, w * 0.6));
    }
    tri.closeSubpath();
    painter.drawPath(tri);
}

} // namespace

// Draws one icon as large as the box allows. Shapes are given as shares of the square's side, so
// they scale without tables of sizes. The painter's state is saved and put back, so pens, brushes
// and fonts set in a case don't reach the caller. Of the cases, guide alone reads mirrored.
void drawOverlayIcon(QPainter& painter, OverlayIcon icon, const QRectF& box, const QColor& color, bool mirrored) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF b = squareIn(box);
    const double w = b.width();
    // Shared by the cases that draw with strokes. The floor of 1.5 keeps lines visible when the
    // icon is smaller than about 17 pixels.
    QPen pen(color, std::max(1.5, w * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (icon) {
    case OverlayIcon::none:
        break;
    case OverlayIcon::back:
        drawKitIcon(painter, KitIcon::back, b, color);
        break;
    case OverlayIcon::favourite:
        drawKitIcon(painter, KitIcon::heartOutline, b, color);
        break;
    case OverlayIcon::favouriteSet:
        drawKitIcon(painter, KitIcon::heart, b, color);
        break;
    case OverlayIcon::options:
        drawKitIcon(painter, KitIcon::settings, b, color);
        break;
    case OverlayIcon::lastChannel:
        drawKitIcon(painter, KitIcon::refresh, b, color);
        break;
    case OverlayIcon::channelList: {
        painter.setPen(pen);
        for (int i = 0; i < 3; ++i) {
            const double y = b.top() + w * (0.25 + 0.25 * i);
            // The pen's round cap turns this point into a dot as wide as the pen, which makes the
            // bullet in front of each line.
            painter.drawPoint(QPointF(b.left() + w * 0.15, y));
            painter.drawLine(QPointF(b.left() + w * 0.35, y), QPointF(b.right() - w * 0.1, y));
        }
        break;
    }
    case OverlayIcon::guide: {
        painter.setPen(pen);
        const QRectF page = b.adjusted(w * 0.12, w * 0.16, -w * 0.12, -w * 0.12);
        painter.drawRoundedRect(page, w * 0.06, w * 0.06);
        painter.drawLine(QPointF(page.left(), page.top() + w * 0.2), QPointF(page.right(), page.top() + w * 0.2));
        // The text lines stop short at the end of the reading direction: 0.28 of the side is left
        // free on the right, or on the left when mirrored, against 0.12 at the starting side.
        const double lineLeft = mirrored ? page.left() + w * 0.28 : page.left() + w * 0.12;
        const double lineRight = mirrored ? page.right() - w * 0.12 : page.right() - w * 0.28;
        painter.drawLine(QPointF(lineLeft, page.top() + w * 0.4), QPointF(lineRight, page.top() + w * 0.4));
        painter.drawLine(QPointF(lineLeft, page.top() + w * 0.56), QPointF(lineRight, page.top() + w * 0.56));
        break;
    }
    case OverlayIcon::audio: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath speaker;
        speaker.moveTo(b.left() + w * 0.12, b.top() + w * 0.38);
        speaker.lineTo(b.left() + w * 0.3, b.top() + w * 0.38);
        speaker.lineTo(b.left() + w * 0.52, b.top() + w * 0.18);
        speaker.lineTo(b.left() + w * 0.52, b.top() + w * 0.82);
        speaker.lineTo(b.left() + w * 0.3, b.top() + w * 0.62);
        speaker.lineTo(b.left() + w * 0.12, b.top() + w * 0.62);
        speaker.closeSubpath();
        painter.drawPath(speaker);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Both sound waves start at -50 degrees and span 100, so they lie evenly above and below
        // three o'clock. Their outer edges reach 0.72 and 0.9 of the width.
        painter.drawArc(QRectF(b.left() + w * 0.42, b.top() + w * 0.32, w * 0.3, w * 0.36), -50 * 16, 100 * 16);
        painter.drawArc(QRectF(b.left() + w * 0.4, b.top() + w * 0.16, w * 0.5, w * 0.68), -50 * 16, 100 * 16);
        break;
    }
    case OverlayIcon::subtitles: {
        painter.setPen(pen);
        const QRectF screen = b.adjusted(w * 0.08, w * 0.2, -w * 0.08, -w * 0.2);
        painter.drawRoundedRect(screen, w * 0.08, w * 0.08);
        // Two strokes stand for a line of text. Their ends are 0.12 of the width apart, but the
        // round caps of a 0.09 pen eat half a pen width on each side, so about 0.03 stays visibly
        // open.
        const double y1 = screen.bottom() - w * 0.2;
        painter.drawLine(QPointF(screen.left() + w * 0.16, y1), QPointF(screen.center().x() - w * 0.04, y1));
        painter.drawLine(QPointF(screen.center().x() + w * 0.08, y1), QPointF(screen.right() - w * 0.16, y1));
        break;
    }
    case OverlayIcon::aspectStretch:
        drawKitIcon(painter, KitIcon::aspectStretch, b, color);
        break;
    case OverlayIcon::aspectFit:
        drawKitIcon(painter, KitIcon::aspectFit, b, color);
        break;
    case OverlayIcon::aspectFill:
        drawKitIcon(painter, KitIcon::aspectFill, b, color);
        break;
    case OverlayIcon::aspectOriginal:
        drawKitIcon(painter, KitIcon::aspectOriginal, b, color);
        break;
    case OverlayIcon::aspectZoom:
        drawKitIcon(painter, KitIcon::aspectZoom, b, color);
        break;
    case OverlayIcon::play:
        drawKitIcon(painter, KitIcon::play, b, color);
        break;
    case OverlayIcon::pause:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The bars cover 0.22 to 0.42 and 0.58 to 0.78, so they are equally far from the centre.
        painter.drawRoundedRect(QRectF(b.left() + w * 0.22, b.top() + w * 0.18, w * 0.2, w * 0.64), w * 0.04, w * 0.04);
        painter.drawRoundedRect(QRectF(b.right() - w * 0.42, b.top() + w * 0.18, w * 0.2, w * 0.64), w * 0.04,
                                w * 0.04);
        break;
    case OverlayIcon::picture: {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF frame = b.adjusted(w * 0.08, w * 0.18, -w * 0.08, -w * 0.18);
        painter.drawRoundedRect(frame, w * 0.06, w * 0.06);
        QPainterPath hills;
        hills.moveTo(frame.left() + w * 0.08, frame.bottom() - w * 0.08);
        hills.lineTo(frame.left() + w * 0.34, frame.top() + w * 0.3);
        hills.lineTo(frame.left() + w * 0.52, frame.bottom() - w * 0.2);
        hills.lineTo(frame.left() + w * 0.64, frame.top() + w * 0.38);
        hills.lineTo(frame.right() - w * 0.08, frame.bottom() - w * 0.08);
        painter.drawPath(hills);
        break;
    }
    case OverlayIcon::replay5:
    case OverlayIcon::replay10:
    case OverlayIcon::replay30:
    case OverlayIcon::forward5:
    case OverlayIcon::forward10:
    case OverlayIcon::forward30: {
        const bool forward = icon == OverlayIcon::forward5 || icon == OverlayIcon::forward10 ||
                             icon == OverlayIcon::forward30;
        // The seconds come from the icon value itself; after the checks for 5 and 10, the two
        // 30-second icons are what is left of the six cases.
        const int seconds = icon == OverlayIcon::replay5 || icon == OverlayIcon::forward5     ? 5
                            : icon == OverlayIcon::replay10 || icon == OverlayIcon::forward10 ? 10
                                                                                              : 30;
        drawStepGlyph(painter, b, color, forward, seconds);
        break;
    }
    case OverlayIcon::fastRewind:
    case OverlayIcon::fastForward:
        drawDoubleTriangle(painter, b, color, icon == OverlayIcon::fastForward);
        break;
    case OverlayIcon::previousEpisode:
    case OverlayIcon::nextEpisode:
        drawSkipGlyph(painter, b, color, icon == OverlayIcon::nextEpisode);
        break;
    case OverlayIcon::quality: {
        // Three rising bars.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (int i = 0; i < 3; ++i) {
            // Heights are 0.3, 0.5 and 0.7 of the side. The top is found by taking the height off
            // a common base line, so the bars grow upwards; the last one ends at 0.66 + 0.18 =
            // 0.84.
            const double h = w * (0.3 + 0.2 * i);
            painter.drawRoundedRect(QRectF(b.left() + w * (0.14 + 0.26 * i), b.bottom() - w * 0.14 - h, w * 0.18, h),
                                    w * 0.04, w * 0.04);
        }
        break;
    }
    case OverlayIcon::speed: {
        // A gauge with its needle.
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The arc shows just the upper half of this rectangle, so its centre, at 0.6 of the
        // height, is the foot of both the dial and the needle. That is why the lower edge may
        // reach a little past the icon box.
        const QRectF dial = b.adjusted(w * 0.1, w * 0.18, -w * 0.1, w * 0.02);
        painter.drawArc(dial, 0, 180 * 16);
        painter.drawLine(QPointF(dial.center().x(), dial.center().y()),
                         QPointF(dial.center().x() + w * 0.22, dial.center().y() - w * 0.22));
        break;
    }
    case OverlayIcon::soundOn:
        drawKitIcon(painter, KitIcon::soundOn, b, color);
        break;
    case OverlayIcon::soundOff:
        drawKitIcon(painter, KitIcon::soundOff, b, color);
        break;
    case OverlayIcon::sleep: {
        // A crescent moon.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath moon;
        moon.addEllipse(b.adjusted(w * 0.14, w * 0.14, -w * 0.14, -w * 0.14));
        QPainterPath bite;
        // The bite is a circle of the same 0.72 size, moved 0.2 right and 0.1 up. Subtracting it
        // leaves the crescent on the left and lower side.
        bite.addEllipse(b.adjusted(w * 0.34, w * 0.04, w * 0.06, -w * 0.24));
        painter.drawPath(moon.subtracted(bite));
        break;
    }
    case OverlayIcon::subtitleSize: {
        // A small and a large letter.
        QFont font = painter.font();
        font.setBold(true);
        // QFont refuses a pixel size of zero or less, which a very small box would otherwise
        // produce after the cut to int.
        font.setPixelSize(std::max(1, int(w * 0.38)));
        painter.setFont(font);
        painter.setPen(color);
        // The small letter's box is centred at 0.6 of the height and the large one's at 0.5, which
        // brings their feet closer to one line.
        painter.drawText(QRectF(b.left(), b.top() + w * 0.3, w * 0.45, w * 0.6), Qt::AlignCenter, QStringLiteral("A"));
        font.setPixelSize(std::max(1, int(w * 0.62)));
        painter.setFont(font);
        painter.drawText(QRectF(b.left() + w * 0.38, b.top() + w * 0.1, w * 0.6, w * 0.8), Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    case OverlayIcon::subtitleBackground: {
        painter.setPen(Qt::NoPen);
        QColor box = color;
        box.setAlphaF(0.45);
        painter.setBrush(box);
        painter.drawRoundedRect(b.adjusted(w * 0.08, w * 0.52, -w * 0.08, -w * 0.14), w * 0.06, w * 0.06);
        painter.setPen(pen);
        // The backing spans 0.52 to 0.86 of the height, so a stroke at 0.69 runs through its
        // middle.
        painter.drawLine(QPointF(b.left() + w * 0.22, b.top() + w * 0.69), QPointF(b.right() - w * 0.22, b.top() + w * 0.69));
        painter.drawRoundedRect(b.adjusted(w * 0.08, w * 0.12, -w * 0.08, -w * 0.52), w * 0.06, w * 0.06);
        break;
    }
    }
    painter.restore();
}

// Darkens the top and bottom of the picture so white text stays readable. Each shade reaches zero
// alpha at the edge facing the middle of the picture, so no seam shows there. The alphas are 0 to
// 255.
void paintOverlayShades(QPainter& painter, const QRectF& top, int topAlpha, const QRectF& bottom, int middleAlpha) {
    QLinearGradient topShade(top.topLeft(), top.bottomLeft());
    topShade.setColorAt(0, QColor(0, 0, 0, topAlpha));
    topShade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(top, topShade);
    QLinearGradient bottomShade(bottom.topLeft(), bottom.bottomLeft());
    bottomShade.setColorAt(0, QColor(0, 0, 0, 0));
    // This stop makes the shade rise quickly and then level out. With a middle alpha of 170 it is
    // 85 at 17.5% of the height, 170 at 35%, and 200 halfway from there to the bottom.
    bottomShade.setColorAt(0.35, QColor(0, 0, 0, middleAlpha));
    bottomShade.setColorAt(1, QColor(0, 0, 0, 230));
    painter.fillRect(bottom, bottomShade);
}

// Derives the sizes of the control bar from the view. Measuring, layout and painting share this
// one set, so a width planned by planOverlayBar is the width paintControl fills.
OverlayMetrics overlayMetricsFor(QSizeF view) {
    OverlayMetrics m;
    const double s = uiScaleOf(view);
    m.scale = s;
    m.compact = isCompactLayout(view);
    m.edge = screenEdgePadding(view);
    // The floor keeps controls large enough to hit on small views: at scale 0.5 the product is 34,
    // so 44 is used. Paddings and gaps have no floor and shrink with the scale.
    m.controlHeight = std::max(44.0, 68 * s);
    m.labelPadding = 26 * s;
    m.iconSize = std::max(16.0, 34 * s);
    m.iconGap = 12 * s;
    m.gap = 16 * s;
    m.groupGap = 24 * s;
    m.labelStyle = KvTextStyle{kitFont(scaled(view, 24), QFont::DemiBold), palette::kWhite};
    return m;
}

// Width of one control in its three forms: text alone, icon alone, or icon with label. At scale 1
// with a text 100 wide, w is 104, giving 52 + 104 = 156 for text alone, 68 for an icon alone and
// 52 + 34 + 12 + 104 = 202 for both. The choice of form has to match setLabelShown and
// paintControl.
double overlayControlWidth(const OverlayMetrics& m, const OverlayControlLook& look, bool labelsShown) {
    // Whole pixels and the border's width, so a label never meets its own ellipsis.
    const double w = std::ceil(textWidth(look.label, m.labelStyle.font)) + 4;
    // Without an icon the text is all there is to show, so labelsShown is ignored here. The floor
    // keeps a short text at least as wide as the control is high.
    if (look.icon == OverlayIcon::none) {
        return std::max(m.controlHeight, 2 * m.labelPadding + w);
    }
    if (look.iconOnly || !labelsShown) {
        return m.controlHeight;
    }
    return std::max(m.controlHeight, 2 * m.labelPadding + m.iconSize + m.iconGap + w);
}

double overlayGroupWidth(const OverlayMetrics& m, const QList<OverlayControlLook>& group, bool labelsShown) {
    double total = 0;
    for (const OverlayControlLook& look : group) {
        total += overlayControlWidth(m, look, labelsShown);
    }
    // There is one gap fewer than there are controls: three of 68 with gaps of 16 take 204 + 32 =
    // 236. The max stops an empty group from counting as minus one gap.
    return total + m.gap * std::max<qsizetype>(0, group.size() - 1);
}

// Decides how the two groups share the given width. labelsFit says whether everything fits fully
// labelled and steers the channel group's labels; labelledMain counts how many controls of the
// main group, from the front, may show theirs; singleRow puts both groups into one scrolling row.
OverlayBarPlan planOverlayBar(const OverlayMetrics& m, const QList<OverlayControlLook>& mainGroup,
                              const QList<OverlayControlLook>& channelGroup, double width) {
    OverlayBarPlan plan;
    plan.labelsFit =
        overlayGroupWidth(m, mainGroup, true) + m.groupGap + overlayGroupWidth(m, channelGroup, true) <= width;
    // Two rows make sense only if at least one bare control of the main group fits beside the
    // channel group. With a channel group of 412, a group gap of 24 and a control of 68, any width
    // under 504 gives a single row.
    plan.singleRow = overlayGroupWidth(m, channelGroup, plan.labelsFit) + m.groupGap + m.controlHeight > width;
    // A bar a little too wide (one more control after a zap) loses the labels
    // at its end, not every label at once.
    double total = overlayGroupWidth(m, mainGroup, false) + m.groupGap + overlayGroupWidth(m, channelGroup, true);
    plan.labelledMain = 0;
    for (const OverlayControlLook& look : mainGroup) {
        // Starts from the bare main group and adds what each label costs. From 1008 with 134 for
        // each label and a width of 1400, the totals are 1142, 1276 and 1410, so two labels are
        // kept. An icon-only control costs nothing here but still counts as a place in the order.
        total += overlayControlWidth(m, look, true) - overlayControlWidth(m, look, false);
        if (total > width) {
            break;
        }
        ++plan.labelledMain;
    }
    return plan;
}

// Picks the badge from the picture height alone: 2160 gives 4K, 1440 and 1080 give FHD, 720 gives
// HD and 576 gives SD. There is no badge before the first frame or while the height isn't
// positive.
std::optional<QString> qualityBadgeText(const PlayerEngineState& state) {
    if (!state.firstFrame || state.height <= 0) {
        return std::nullopt;
    }
    if (state.height > 2159) {
        return QStringLiteral("4K");
    }
    if (state.height > 1079) {
        return QStringLiteral("FHD");
    }
    if (state.height > 719) {
        return QStringLiteral("HD");
    }
    return QStringLiteral("SD");
}

// Share of the programme that has passed at now, from 0 to 1. From 20:00 to 21:00, a now of 20:15
// gives 900 / 3600 = 0.25; times before the start give 0 and times after the end give 1.
double programmeProgress(const OverlayProgramme& programme, const QDateTime& now) {
    const qint64 span = programme.start.secsTo(programme.end);
    // Covers an end at or before the start, and also invalid dates, for which secsTo returns 0. It
    // keeps the division below from meeting a zero.
    if (span < 1) {
        return 0;
    }
    return std::clamp(double(programme.start.secsTo(now)) / double(span), 0.0, 1.0);
}

// ---- controls ----

class OverlayControl final : public FocusTile {
public:
    // The base class is initialised before the members, so the focus key is read before look is
    // moved from. The metrics stay the caller's and have to outlive the control.
    OverlayControl(OverlayControlLook look, const OverlayMetrics* metrics, QWidget* parent)
        : FocusTile(look.focusKey, parent), m_look(std::move(look)), m_metrics(metrics) {
        setCursor(Qt::PointingHandCursor);
        // The action is looked up at the moment of selection, so setLook can replace it without
        // registering a new handler.
        setOnSelect([this] {
            if (m_look.action) {
                m_look.action();
            }
        });
    }
    // Takes over a new look for the same focus key. The look is stored even if nothing visible
    // changed, because its action may be a new one; the repaint is saved in that case, since it
    // would also repaint the video below.
    void setLook(OverlayControlLook look) {
        const bool looksSame = look.icon == m_look.icon && look.label == m_look.label && look.colour == m_look.colour;
        m_look = std::move(look);
        setAutofocus(m_look.autofocus);
        if (!looksSame) {
            update();
        }
    }
    const OverlayControlLook& look() const { return m_look; }
    bool labelShown() const { return m_labelShown; }
    // Settles which form is painted: a control without an icon keeps its text whatever is asked,
    // and an icon-only one never shows it. overlayControlWidth applies the same rule to the width.
    void setLabelShown(bool shown) {
        m_labelShown = m_look.icon == OverlayIcon::none || (!m_look.iconOnly && shown);
        update();
    }
    // Set by syncControls to scroll the control into view; it may be empty.
    std::function<void(OverlayControl*)> onFocused;

protected:
    void focusedChanged(bool focused) override {
        FocusTile::focusedChanged(focused);
        if (focused && onFocused) {
            onFocused(this);
        }
        update();
    }
    void paintTile(QPainter& painter, bool showFocus) override {
        // Kept as a picture: the controls lie over the video and are repainted with each of its frames.
        const OverlayMetrics& m = *m_metrics;
        // Either sign of focus is enough to light the control: the flag handed in or the widget's
        // own keyboard focus.
        const bool focusShown = showFocus || hasFocus();
        const QColor colour = m_look.colour.value_or(palette::kWhite);
        // Holds the values the picture depends on. Anything new that paintControl reads has to be
        // added here, or the cached picture would go on being shown after that value changed.
        const std::size_t key =
            qHashMulti(0, focusShown, m_labelShown, int(m_look.icon), m_look.label, colour.rgba(), m.scale,
                       m.iconSize, m.labelPadding, m.iconGap, m.labelStyle.font.key(), m.labelStyle.color.rgba(),
                       int(layoutDirection()));
        m_picture.draw(painter, *this, key, [&](QPainter& p) { paintControl(p, focusShown); });
    }

private:
    void paintControl(QPainter& painter, bool focusShown) {
        const OverlayMetrics& m = *m_metrics;
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        paintControlPill(painter, box, focusShown, m.scale);
        const QColor colour = m_look.colour.value_or(palette::kWhite);
        if (m_look.icon == OverlayIcon::none) {
            // The look's own colour applies to icons; labels, here and beside an icon, take the
            // style from the metrics.
            drawStyledText(painter, box, m_look.label, m.labelStyle, Qt::AlignCenter);
            return;
        }
        if (!m_labelShown) {
            // Takes the square of the control's height and trims half the excess off each side. A
            // box 66 high with an icon of 34 loses 16 at each edge, which leaves exactly 34,
            // centred.
            drawOverlayIcon(painter, m_look.icon, squareIn(box).adjusted((box.height() - m.iconSize) / 2,
                                                                         (box.height() - m.iconSize) / 2,
                                                                         -(box.height() - m.iconSize) / 2,
                                                                         -(box.height() - m.iconSize) / 2),
                            colour, layoutDirection() == Qt::RightToLeft);
            return;
        }
        const QRectF iconBox(box.left() + m.labelPadding, box.center().y() - m.iconSize / 2, m.iconSize, m.iconSize);
        drawOverlayIcon(painter, m_look.icon, iconBox, colour, layoutDirection() == Qt::RightToLeft);
        // The label gets what remains between icon and right padding. In a control 202 wide the
        // box runs from 1 to 201, the icon from 27 to 61 and the label from 73 to 175. That is 102
        // for a text of up to 100, so the extra 4 in overlayControlWidth pays for the border and
        // leaves 2 spare.
        const QRectF labelBox(iconBox.right() + m.iconGap, box.top(), box.right() - m.labelPadding - iconBox.right() -
                                                                          m.iconGap,
                              box.height());
        drawStyledText(painter, labelBox, m_look.label, m.labelStyle, Qt::AlignLeft | Qt::AlignVCenter);
    }

    OverlayControlLook m_look;
    // Points at the overlay's own metrics, which relayout overwrites in place, so new sizes arrive
    // without telling each control.
    const OverlayMetrics* m_metrics;
    bool m_labelShown = true;
    PaintCache m_picture;
};

// A row of controls that clips and scrolls sideways, bringing a focused
// control to its centre.
class OverlayScrollRow final : public QWidget {
public:
    explicit OverlayScrollRow(QWidget* parent) : QWidget(parent) {
        m_scroll.setEasingCurve(QEasingCurve::OutCubic);
        // Each animation step writes the offset and places the controls again; the animation
        // itself knows nothing of the widgets.
        QObject::connect(&m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_offset = v.toDouble();
            place();
        });
    }
    // Takes the controls in display order with widths[i] belonging to controls[i]. The row should
    // already have its new geometry, because the scroll limit is worked out from its width. The
    // lists are stored before any control is moved, as regaining focus can lead into reveal, which
    // reads them.
    void setControls(QList<OverlayControl*> controls, QList<double> widths, double gap) {
        m_controls = std::move(controls);
        m_widths = std::move(widths);
        m_gap = gap;
        for (OverlayControl* control : m_controls) {
            if (control->parentWidget() != this) {
                // Has to be read before setParent: changing the parent hides the widget and takes
                // its focus away. That is also why the control is shown again and then focused.
                const bool hadFocus = control->hasFocus();
                control->setParent(this);
                control->show();
                if (hadFocus) {
                    control->setFocus(Qt::OtherFocusReason);
                }
            }
        }
        // The new content may be narrower than the old, which would leave the row scrolled past
        // its end.
        m_offset = std::clamp(m_offset, 0.0, maxOffset());
        place();
    }
    double contentWidth() const {
        double total = 0;
        for (double w : m_widths) {
            total += w;
        }
        return total + m_gap * std::max<qsizetype>(0, m_widths.size() - 1);
    }
    // Scrolls so that the control's centre meets the row's centre, as far as the ends allow. In a
    // row of 600 with 1000 of content, a control at 500 with width 100 gives 550 - 300 = 250,
    // while one at 850 would give 600 and is held at 400.
    void reveal(OverlayControl* control) {
        const int i = int(m_controls.indexOf(control));
        // A control that isn't in this row is ignored.
        if (i < 0) {
            return;
        }
        double x = 0;
        for (int k = 0; k < i; ++k) {
            x += m_widths[k] + m_gap;
        }
        const double target = std::clamp(x + m_widths[i] / 2 - width() / 2.0, 0.0, maxOffset());
        // Ends a glide that is still running, so the next one starts from wherever the row has got
        // to and quick focus moves stay smooth.
        m_scroll.stop();
        const auto duration = reducedMotionDuration(std::chrono::milliseconds(kScrollMs));
        // A move of less than half a pixel isn't worth an animation, and a zero duration means
        // motion is turned down.
        if (duration.count() == 0 || std::abs(target - m_offset) < 0.5) {
            m_offset = target;
            place();
            return;
        }
        m_scroll.setDuration(int(duration.count()));
        m_scroll.setStartValue(m_offset);
        m_scroll.setEndValue(target);
        m_scroll.start();
    }
    double offset() const { return m_offset; }

protected:
    void resizeEvent(QResizeEvent*) override {
        m_offset = std::clamp(m_offset, 0.0, maxOffset());
        place();
    }

private:
    // Zero when the content fits, so such a row can't be scrolled.
    double maxOffset() const { return std::max(0.0, contentWidth() - width()); }
    // Lays the controls out from the current offset. Content of 400 in a row of 600 starts at 100;
    // wider content starts at minus the offset.
    void place() {
        // Narrower content than the row is centred.
        double x = contentWidth() < width() ? (width() - contentWidth()) / 2 : -m_offset;
        for (int i = 0; i < m_controls.size(); ++i) {
            // Only the rectangle is rounded to whole pixels. The running x keeps its fraction, so
            // rounding errors don't add up along the row.
            m_controls[i]->setGeometry(QRectF(x, 0, m_widths[i], height()).toRect());
            x += m_widths[i] + m_gap;
        }
    }

    QList<OverlayControl*> m_controls;
    // Runs parallel to m_controls; both are replaced together in setControls.
    QList<double> m_widths;
    double m_gap = 0;
    // How many pixels the content is shifted to the left.
    double m_offset = 0;
    QVariantAnimation m_scroll;
};

// ---- the overlay ----

LivePlayerOverlay::LivePlayerOverlay(QWidget* parent) : QWidget(parent) {
    // A first set of sizes for the children created below; relayout replaces it once the real size
    // is known.
    m_metrics = overlayMetricsFor(viewSizeOf(this));
    m_back = new FocusTile(QStringLiteral("back_button"), this);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setAccessibleName(translate(u"common.back"));
    m_back->setToolTip(translate(u"common.back"));
    // Reads the callback from the inputs when pressed, so the button follows each setInputs and
    // does nothing while no callback is set.
    m_back->setOnSelect([this] {
        if (m_inputs.onBack) {
            m_inputs.onBack();
        }
    });
    // Runs at each paint of the button and takes the scale from m_metrics then, so a resize needs
    // no new painter.
    m_back->setPainter([this](QPainter& painter, const QRect& rect, bool showFocus) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect).adjusted(1, 1, -1, -1);
        paintControlPill(painter, box, showFocus || m_back->hasFocus(), m_metrics.scale);
        drawOverlayIcon(painter, OverlayIcon::back, squareIn(box, 0.48), palette::kWhite);
    });
    m_logo = new AppLogo(50, false, this);
    m_mainRow = new OverlayScrollRow(this);
    m_channelRow = new OverlayScrollRow(this);
}

LivePlayerOverlay::~LivePlayerOverlay() {
    // Cut here, while the members still exist. The base class would drop the connection too, but
    // only after they are gone.
    disconnect(m_engineConnection);
}

// Describes the first group of controls from the current inputs. The order matters in three ways:
// it is the order on screen, the order of left and right focus moves, and the order in which
// planOverlayBar hands out labels. The keys have to be unique across both groups, because controls
// are matched by them.
QList<OverlayControlLook> LivePlayerOverlay::mainGroup() const {
    // Wraps a callback so that an unset one does nothing when its control is pressed. The callback
    // is captured by value, so a look stays usable after the inputs are replaced.
    const auto run = [](const std::function<void()>& action) {
        return [action] {
            if (action) {
                action();
            }
        };
    };
    const LivePlayerOverlayInputs& in = m_inputs;
    return {
        {QStringLiteral("sidebar_toggle"), OverlayIcon::channelList, translate(u"lp.channels"), run(in.onToggleSidebar),
         false, true, std::nullopt},
        {QStringLiteral("epg_more_button"), OverlayIcon::guide, translate(u"lp.guide"), run(in.onGuide), false, false,
         std::nullopt},
        {QStringLiteral("live_ctl_favorite"), in.isFavourite ? OverlayIcon::favouriteSet : OverlayIcon::favourite,
         translate(u"detail.favorite"), run(in.onFavourite), false, false,
         in.isFavourite ? std::optional<QColor>(palette::kAccent) : std::nullopt},
        {QStringLiteral("live_ctl_audio"), OverlayIcon::audio, translate(u"popt.audio"), run(in.onAudio), false, false,
         std::nullopt},
        {QStringLiteral("live_ctl_subtitles"), OverlayIcon::subtitles, translate(u"popt.subtitles"),
         run(in.onSubtitles), false, false, std::nullopt},
        {QStringLiteral("aspect_ratio_button"), in.aspectIcon, translate(u"lp.format"), run(in.onAspect), false, false,
         std::nullopt},
        {QStringLiteral("options_button"), OverlayIcon::options, translate(u"popt.title"), run(in.onOptions), true,
         false, std::nullopt},
    };
}

// Describes the channel controls, which relayout sets at the right or appends to a single row. The
// two channel steps have no icon, so they stay readable when labels are dropped.
QList<OverlayControlLook> LivePlayerOverlay::channelGroup() const {
    const auto run = [](const std::function<void()>& action) {
        return [action] {
            if (action) {
                action();
            }
        };
    };
    QList<OverlayControlLook> group;
    // Without a callback the control is left out altogether, which is why setInputs compares
    // whether this callback is present.
    if (m_inputs.onLastChannel) {
        group.append({QStringLiteral("last_channel_button"), OverlayIcon::lastChannel, translate(u"popt.last_channel"),
                      run(m_inputs.onLastChannel), true, false, std::nullopt});
    }
    group.append({QStringLiteral("live_ctl_ch_down"), OverlayIcon::none, translate(u"lp.ch_down"),
                  run(m_inputs.onChannelDown), false, false, std::nullopt});
    group.append({QStringLiteral("live_ctl_ch_up"), OverlayIcon::none, translate(u"lp.ch_up"),
                  run(m_inputs.onChannelUp), false, false, std::nullopt});
    return group;
}

void LivePlayerOverlay::setInputs(LivePlayerOverlayInputs inputs) {
    // Compared before the inputs are moved into place; afterwards the old engine would no longer
    // be known.
    const bool engineChanged = inputs.engine != m_inputs.engine;
    // The screen sets its inputs on every change of its own; the overlay is
    // laid out and painted again only when what it shows changed (each
    // repaint also repaints the picture under it).
    const auto programmeOf = [](const LivePlayerOverlayInputs& in) {
        return in.programme ? std::make_tuple(in.programme->title, in.programme->start, in.programme->end)
                            : std::make_tuple(QString(), QDateTime(), QDateTime());
    };
    // The first call counts as a change, since m_shown is still unset. One translated text stands
    // in for the interface language, so switching languages also brings a new layout. The other
    // callbacks aren't compared because they don't alter what is seen.
    const bool looksSame = m_shown && !engineChanged && inputs.channelName == m_inputs.channelName &&
                           programmeOf(inputs) == programmeOf(m_inputs) && inputs.isFavourite == m_inputs.isFavourite &&
                           inputs.aspectIcon == m_inputs.aspectIcon && inputs.upKey == m_inputs.upKey &&
                           bool(inputs.onLastChannel) == bool(m_inputs.onLastChannel) &&
                           translate(u"lp.channels") == m_shownLanguageProbe;
    m_inputs = std::move(inputs);
    m_shown = true;
    m_shownLanguageProbe = translate(u"lp.channels");
    if (looksSame) {
        // Even with nothing new to see, the controls have to receive the actions built from the
        // new callbacks.
        syncControls();
        return;
    }
    if (engineChanged) {
        // The old engine is let go first, so its signals can't change the badge of the new one.
        // With no engine set, nothing is connected.
        disconnect(m_engineConnection);
        if (m_inputs.engine) {
            m_engineConnection =
                connect(m_inputs.engine.data(), &PlayerEngine::stateChanged, this, [this] { onEngineState(); });
        }
    }
    // Read at once rather than on the next signal, so the layout below already reserves room for
    // the badge.
    m_quality = m_inputs.engine ? qualityBadgeText(m_inputs.engine->state()) : std::nullopt;
    // The last neighbour is the way down. An element named by upKey lies between the back button
    // and the controls: down from here leads to it, and up from the controls leads to it as well.
    // Without one, the two are linked directly.
    m_back->setNeighbours(QStringLiteral("back_button"), QStringLiteral("back_button"), QStringLiteral("back_button"),
                          m_inputs.upKey.value_or(QStringLiteral("sidebar_toggle")));
    // The order counts: relayout sizes and distributes the controls that syncControls has just
    // brought up to date, and the repaint needs the boxes relayout stores.
    syncControls();
    relayout();
    update();
}

void LivePlayerOverlay::onEngineState() {
    const std::optional<QString> quality = m_inputs.engine ? qualityBadgeText(m_inputs.engine->state()) : std::nullopt;
    // State signals that leave the badge as it was cost nothing. When it changes, a new layout is
    // needed, since its width is taken from the room for the channel name.
    if (quality != m_quality) {
        m_quality = quality;
        relayout();
        update();
    }
}

// Makes m_controls match the looks of both groups: controls that are no longer wanted are deleted,
// known ones are updated and missing ones created. The result is in the order of the looks, on
// which relayout relies.
void LivePlayerOverlay::syncControls() {
    QList<OverlayControlLook> looks = mainGroup() + channelGroup();
    QStringList wanted;
    for (const OverlayControlLook& look : looks) {
        wanted << look.focusKey;
    }
    // Controls are kept across rebuilds so the focused one stays focused.
    for (qsizetype i = m_controls.size() - 1; i >= 0; --i) {
        // The loop runs from the end, so taking one out doesn't shift the entries still to be
        // checked.
        if (!wanted.contains(m_controls[i]->focusKey())) {
            delete m_controls.takeAt(i);
        }
    }
    QList<OverlayControl*> ordered;
    for (int i = 0; i < looks.size(); ++i) {
        OverlayControl* control = nullptr;
        for (OverlayControl* existing : std::as_const(m_controls)) {
            if (existing->focusKey() == looks[i].focusKey) {
                control = existing;
            }
        }
        if (!control) {
            // New controls start in the main row; relayout moves those of the channel group to
            // their own row when there are two.
            control = new OverlayControl(looks[i], &m_metrics, m_mainRow);
            control->onFocused = [](OverlayControl* focused) {
                // The row is looked up when the focus arrives, because a control can change rows
                // with the width of the view.
                if (auto* row = dynamic_cast<OverlayScrollRow*>(focused->parentWidget())) {
                    row->reveal(focused);
                }
            };
            // A child added to a parent that is already visible stays hidden until it is shown.
            control->show();
        }
        control->setLook(looks[i]);
        const QString up = m_inputs.upKey.value_or(QStringLiteral("back_button"));
        // The first and last control name themselves at the outer side, so focus stops there
        // instead of wrapping. Between the groups it passes straight from the last main control to
        // the first channel control, and down stays put.
        control->setNeighbours(looks[i > 0 ? i - 1 : i].focusKey, looks[i + 1 < looks.size() ? i + 1 : i].focusKey, up,
                               looks[i].focusKey);
        ordered << control;
    }
    m_controls = ordered;
}

// Works out the metrics, the boxes and the rows for the current size and inputs. It has to run
// after syncControls and after m_quality is set, and it ends by reporting the panel's height if
// that has changed.
void LivePlayerOverlay::relayout() {
    m_metrics = overlayMetricsFor(viewSizeOf(this));
    const OverlayMetrics& m = m_metrics;
    const QSizeF view = size();
    const double s = m.scale;

    // Top bar.
    const double backSide = std::max(44.0, 64 * s);
    const double top = m.edge.top();
    m_back->setGeometry(QRectF(m.edge.left(), top, backSide, backSide).toRect());
    const double logoSide = 50 * s;
    m_logo->setGeometry(QRectF(m.edge.left() + backSide + 20 * s, top + (backSide - logoSide) / 2, logoSide, logoSide)
                            .toRect());
    if (std::abs(m_liveBadgeSize - scaled(this, 24)) > 0.01) {
        // The badge takes its size once: a new one for a new scale.
        delete m_liveBadge;
        m_liveBadgeSize = scaled(this, 24);
        m_liveBadge = new LiveBadge(m_liveBadgeSize, false, this);
        m_liveBadge->show();
    }
    const KvTextStyle nameStyle{kitFont(scaled(this, 32), QFont::Bold), palette::kWhite};
    const KvTextStyle badgeStyle{kitFont(scaled(this, 24), QFont::Bold), palette::kWhite};
    // The 24 is the padding inside the frame, 12 on each side at scale 1.
    const double qualityWidth = m_quality ? textWidth(*m_quality, badgeStyle.font) + 24 * s : 0;
    const QSize live = m_liveBadge->sizeHint();
    const double nameLeft = m_logo->geometry().right() + 20 * s;
    const double right = view.width() - m.edge.right();
    // The name gets what the fixed parts leave over. The 40 covers two gaps of 16 and the rule of
    // 2 between name and live badge, with 6 to spare at scale 1; a quality badge takes its own
    // width and another 16.
    const double nameRoom = std::max(0.0, right - nameLeft - live.width() - 40 * s - (m_quality ? qualityWidth + 16 * s : 0));
    const double nameWidth = std::min(nameRoom, textWidth(m_inputs.channelName, nameStyle.font) + 2);
    // Measured with the same style and the same final 2 as the drawing call in paintEvent; the two
    // must agree or the text won't fit its box. The width is kept at 1 or more for a view with no
    // room left.
    const double nameHeight = styledTextHeight(m_inputs.channelName, nameStyle, std::max(1.0, nameWidth), 2);
    // A name taller than the back button makes the whole row taller, and the name, the rule and
    // both badges are centred on that height.
    const double rowHeight = std::max(backSide, nameHeight);
    m_nameBox = QRectF(nameLeft, top + (rowHeight - nameHeight) / 2, nameWidth, nameHeight);
    m_ruleBox = QRectF(m_nameBox.right() + 16 * s, top + rowHeight / 2 - 16 * s, std::max(1.0, 2 * s), 32 * s);
    m_liveBadge->setGeometry(QRectF(m_ruleBox.right() + 16 * s, top + (rowHeight - live.height()) / 2, live.width(),
                                    live.height())
                                 .toRect());
    m_qualityBox = m_quality ? QRectF(m_liveBadge->geometry().right() + 16 * s,
                                      top + rowHeight / 2 - 20 * s, qualityWidth, 40 * s)
                             : QRectF();
    // The shade reaches 60 scaled pixels below the row, so it fades out under the text rather than
    // through it.
    m_topBox = QRectF(0, 0, view.width(), top + rowHeight + 60 * s);

    // Bottom panel, laid out from the bottom edge up.
    const double innerLeft = m.edge.left();
    const double innerWidth = std::max(1.0, view.width() - m.edge.left() - m.edge.right());
    const KvTextStyle titleStyle{kitFont(scaled(this, 56), QFont::Bold), palette::kWhite};
    const KvTextStyle timeStyle{kitFont(scaled(this, 26)), palette::kTextBody};
    // A compact view drops the hint together with its gap; its box stays empty, which tells
    // paintEvent to skip it.
    const double hintHeight = m.compact ? 0 : std::max(24.0, 44 * s);
    const double hintGap = m.compact ? 0 : 18 * s;
    const double barGap = m.compact ? 20 * s : 28 * s;
    const QString title = titleText();
    const double titleHeight = styledTextHeight(title, titleStyle, innerWidth, 2);
    const double timesHeight = m_inputs.programme ? std::max(20.0, 40 * s) : 0;
    const double timesGap = m_inputs.programme ? 12 * s : 0;
    // At scale 1, outside the compact layout, with a title 70 high and a programme: 70 + 12 + 40 +
    // 28 + 68 + 18 + 44 = 280.
    const double column = titleHeight + timesGap + timesHeight + barGap + m.controlHeight + hintGap + hintHeight;
    // The bottom is what stays put, so a longer title pushes the panel's top upwards. In a view
    // 1080 high with an edge of 40, the 280 column starts at 760.
    double y = view.height() - m.edge.bottom() - column;
    m_titleBox = QRectF(innerLeft, y, innerWidth, titleHeight);
    y += titleHeight + timesGap;
    if (m_inputs.programme) {
        const QString times = timesText().value_or(QString());
        // The extra 24 is the distance between the times and the progress bar, which takes the
        // rest of the line.
        const double tw = textWidth(times, timeStyle.font) + 24 * s;
        m_timesBox = QRectF(innerLeft, y, tw, timesHeight);
        m_progressBox = QRectF(innerLeft + tw, y + timesHeight / 2 - 3 * s, std::max(0.0, innerWidth - tw), 6 * s);
    } else {
        // Cleared so that no boxes remain from an earlier programme.
        m_timesBox = m_progressBox = QRectF();
    }
    y += timesHeight + barGap;

    const QList<OverlayControlLook> mainSpecs = mainGroup();
    const QList<OverlayControlLook> channelSpecs = channelGroup();
    m_plan = planOverlayBar(m, mainSpecs, channelSpecs, innerWidth);
    QList<OverlayControl*> mainControls, channelControls;
    QList<double> mainWidths, channelWidths;
    int mainIndex = 0;
    for (OverlayControl* control : std::as_const(m_controls)) {
        const bool inChannelGroup = std::any_of(channelSpecs.begin(), channelSpecs.end(), [&](const auto& look) {
            return look.focusKey == control->focusKey();
        });
        // mainIndex moves on only for controls of the main group, because the other branch doesn't
        // evaluate it. The count fits the plan since m_controls lists the groups in the order they
        // were planned.
        const bool labelled = inChannelGroup ? m_plan.labelsFit : mainIndex++ < m_plan.labelledMain;
        control->setLabelShown(labelled);
        const double w = overlayControlWidth(m, control->look(), labelled);
        // In a single row the channel controls follow the main ones in the same lists, as
        // m_controls has them last.
        if (inChannelGroup && !m_plan.singleRow) {
            channelControls << control;
            channelWidths << w;
        } else {
            mainControls << control;
            mainWidths << w;
        }
    }
    if (m_plan.singleRow) {
        m_channelRow->hide();
        m_mainRow->setGeometry(QRectF(innerLeft, y, innerWidth, m.controlHeight).toRect());
        m_mainRow->setControls(mainControls, mainWidths, m.gap);
    } else {
        const double channelWidth = overlayGroupWidth(m, channelSpecs, m_plan.labelsFit);
        // Shown before it takes over its controls, since a control inside a hidden parent can't
        // get its focus back at once.
        m_channelRow->show();
        m_channelRow->setGeometry(
            QRectF(innerLeft + innerWidth - channelWidth, y, channelWidth, m.controlHeight).toRect());
        m_channelRow->setControls(channelControls, channelWidths, m.gap);
        // The main row has the space left of the channel group, less the group gap; controls that
        // don't fit are reached by scrolling.
        m_mainRow->setGeometry(QRectF(innerLeft, y, innerWidth - channelWidth - m.groupGap, m.controlHeight).toRect());
        m_mainRow->setControls(mainControls, mainWidths, m.gap);
    }
    y += m.controlHeight + hintGap;
    m_hintBox = m.compact ? QRectF() : QRectF(innerLeft, y, innerWidth, hintHeight);
    const double panelTop = m_titleBox.top();
    // The shade starts 80 scaled pixels above the title and runs to the lower edge. With the title
    // at 760 in a view of 1080 it covers 680 to 1080.
    m_bottomBox = QRectF(0, panelTop - 80 * s, view.width(), view.height() - panelTop + 80 * s);

    // The distance from the title's top to the bottom of the view, 280 + 40 = 320 in the example
    // above.
    const double reported = column + m.edge.bottom();
    if (std::abs(reported - m_bottomHeight) > 0.01) {
        // Stored before the callback runs, so a layout set off by the callback finds the value
        // unchanged and doesn't report it again.
        m_bottomHeight = reported;
        if (m_inputs.onBottomHeight) {
            m_inputs.onBottomHeight(reported);
        }
    }
}

// Falls back to the channel name when there is no programme or its title is empty. Layout and
// painting both ask here, so the measured text is the drawn one.
QString LivePlayerOverlay::titleText() const {
    if (m_inputs.programme && !m_inputs.programme->title.isEmpty()) {
        return m_inputs.programme->title;
    }
    return m_inputs.channelName;
}

// Both times as 24-hour clock, such as 20:00 — 21:00, or nothing without a programme.
std::optional<QString> LivePlayerOverlay::timesText() const {
    if (!m_inputs.programme) {
        return std::nullopt;
    }
    const auto hm = [](const QDateTime& t) { return t.toString(QStringLiteral("HH:mm")); };
    return hm(m_inputs.programme->start) + QStringLiteral(" — ") + hm(m_inputs.programme->end);
}

std::optional<QString> LivePlayerOverlay::qualityText() const {
    return m_quality;
}

// Keys of the controls that show a label beside an icon. Text-only controls are left out, as they
// have their text in any case.
QStringList LivePlayerOverlay::labelledControls() const {
    QStringList keys;
    for (OverlayControl* control : m_controls) {
        if (control->labelShown() && control->look().icon != OverlayIcon::none) {
            keys << control->focusKey();
        }
    }
    return keys;
}

QStringList LivePlayerOverlay::controlKeys() const {
    QStringList keys;
    for (OverlayControl* control : m_controls) {
        keys << control->focusKey();
    }
    return keys;
}

// Finds the back button or a control by its focus key; an unknown key gives null.
FocusTile* LivePlayerOverlay::control(const QString& key) const {
    if (key == m_back->focusKey()) {
        return m_back;
    }
    for (OverlayControl* control : m_controls) {
        if (control->focusKey() == key) {
            return control;
        }
    }
    return nullptr;
}

void LivePlayerOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void LivePlayerOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Size and scale may have changed while the overlay was hidden, so the boxes are worked out
    // again.
    relayout();
}

// Paints from the stored boxes, the shades first so they lie under the text. The text styles are
// built again here and have to keep the sizes used in relayout: 32 for the name, 24 for the badge,
// 56 for the title and 26 for the times.
void LivePlayerOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = m_metrics.scale;
    paintOverlayShades(painter, m_topBox, 200, m_bottomBox, 170);

    drawStyledText(painter, m_nameBox, m_inputs.channelName,
                   KvTextStyle{kitFont(scaled(this, 32), QFont::Bold), palette::kWhite}, Qt::AlignLeft | Qt::AlignVCenter,
                   2);
    painter.fillRect(m_ruleBox, QColor(255, 255, 255, 110));
    if (m_quality) {
        painter.setPen(QPen(palette::kWhite, std::max(1.0, 2 * s)));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(m_qualityBox, 8 * s, 8 * s);
        drawStyledText(painter, m_qualityBox, *m_quality,
                       KvTextStyle{kitFont(scaled(this, 24), QFont::Bold), palette::kWhite}, Qt::AlignCenter);
    }

    drawStyledText(painter, m_titleBox, titleText(),
                   KvTextStyle{kitFont(scaled(this, 56), QFont::Bold), palette::kWhite}, Qt::AlignLeft | Qt::AlignTop, 2);
    if (m_inputs.programme) {
        drawStyledText(painter, m_timesBox, timesText().value_or(QString()),
                       KvTextStyle{kitFont(scaled(this, 26)), palette::kTextBody}, Qt::AlignLeft | Qt::AlignVCenter);
        const double r = m_progressBox.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 60));
        painter.drawRoundedRect(m_progressBox, r, r);
        // The clock is read at each paint, so the bar is as recent as the last repaint.
        const double share = programmeProgress(*m_inputs.programme, QDateTime::currentDateTime());
        // Nothing is drawn at zero. At 0.25, a bar 1000 wide is filled for 250.
        if (share > 0) {
            painter.setBrush(palette::kAccent);
            painter.drawRoundedRect(QRectF(m_progressBox.topLeft(), QSizeF(m_progressBox.width() * share,
                                                                            m_progressBox.height())),
                                    r, r);
        }
    }
    if (!m_hintBox.isEmpty()) {
        paintKeyHint(painter, m_hintBox);
    }
}

// Paints the key hint as one centred line of key caps, words and arrows. The pieces are measured
// first, because the scale and the starting point depend on the total width.
void LivePlayerOverlay::paintKeyHint(QPainter& painter, const QRectF& box) {
    const double s = m_metrics.scale;
    const KvTextStyle style{kitFont(scaled(this, 22)), palette::kTextBody};
    const KvTextStyle capStyle{kitFont(scaled(this, 20), QFont::DemiBold), palette::kWhite};
    struct Piece {
        enum Kind { cap, words, arrows } kind;
        QString text;
    };
    const QList<Piece> pieces{{Piece::cap, translate(u"common.ok")},   {Piece::words, translate(u"lp.controls")},
                              {Piece::words, QStringLiteral("·")},      {Piece::arrows, {}},
                              {Piece::words, translate(u"lp.channels")}, {Piece::words, QStringLiteral("·")},
                              {Piece::cap, translate(u"common.back")}, {Piece::words, translate(u"common.close")}};
    const double capPad = 12 * s;
    const double spacing = 12 * s;
    const double arrowSide = box.height() * 0.6;
    QList<double> widths;
    double total = 0;
    for (const Piece& piece : pieces) {
        // These widths have to match what is drawn below: a cap has padding on both sides of its
        // text, and the arrows are two squares side by side.
        const double w = piece.kind == Piece::cap    ? textWidth(piece.text, capStyle.font) + 2 * capPad
                         : piece.kind == Piece::words ? textWidth(piece.text, style.font)
                                                     : 2 * arrowSide;
        widths << w;
        total += w;
    }
    total += spacing * (pieces.size() - 1);
    // Scaled down, never up, to fit the width.
    const double factor = total > box.width() ? box.width() / total : 1.0;
    painter.save();
    // The shift comes before the scaling, so it counts in the painter's own units. A line of 1200
    // in a box of 900 gets the factor 0.75 and starts 450 left of the centre.
    painter.translate(box.center().x() - total * factor / 2, box.top());
    painter.scale(factor, factor);
    double x = 0;
    const double h = box.height();
    for (int i = 0; i < pieces.size(); ++i) {
        const QRectF cell(x, 0, widths[i], h);
        switch (pieces[i].kind) {
        case Piece::cap: {
            // Trimmed by 12% above and below, so a cap is 76% of the line's height.
            const QRectF pill = cell.adjusted(0, h * 0.12, 0, -h * 0.12);
            painter.setPen(QPen(QColor(255, 255, 255, 160), std::max(1.0, 1.5 * s)));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
            drawStyledText(painter, pill, pieces[i].text, capStyle, Qt::AlignCenter);
            break;
        }
        case Piece::words:
            drawStyledText(painter, cell, pieces[i].text, style, Qt::AlignCenter);
            break;
        case Piece::arrows: {
            const QRectF up(cell.left(), (h - arrowSide) / 2, arrowSide, arrowSide);
            const QRectF down(cell.left() + arrowSide, (h - arrowSide) / 2, arrowSide, arrowSide);
            painter.save();
            // With the origin moved to the middle of the square, the chevron turns on the spot. Qt
            // turns clockwise for positive degrees, so -90 and 90 make a pair of opposite arrows
            // from one icon.
            painter.translate(up.center());
            painter.rotate(-90);
            drawKitIcon(painter, KitIcon::chevron, QRectF(-arrowSide / 2, -arrowSide / 2, arrowSide, arrowSide),
                        palette::kTextBody);
            // Undone before the second arrow; otherwise its shift and turn would be added to those
            // of the first.
            painter.restore();
            painter.save();
            painter.translate(down.center());
            painter.rotate(90);
            drawKitIcon(painter, KitIcon::chevron, QRectF(-arrowSide / 2, -arrowSide / 2, arrowSide, arrowSide),
                        palette::kTextBody);
            painter.restore();
            break;
        }
        }
        x += widths[i] + spacing;
    }
    painter.restore();
}

} // namespace kvio

#include "moc_live_player_overlay.cpp"
