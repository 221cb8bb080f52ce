/*
 * Paints two stacked cards for the focused channel, what is on now and what comes next, or one
 * card saying the guide is unavailable. follow() ties the strip to that channel's guide entry; a
 * change of the entry or a clock tick then just asks for a repaint. The texts and cards are worked
 * out afresh through pair() from the entry and the current clock, so no programme data is stored
 * here. Card heights come from LiveLayoutMetrics and nowCardHeight(), which the preview column
 * also uses to size this widget, so drawing offsets and those sums must change together.
 */
#include "screens/live/live_guide_strip.h"

#include "core/ui_texts.h"
#include "screens/live/live_preview_layout.h"
#include "screens/live/live_rows.h"
#include "screens/live/live_section.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

const QColor kCardFill{0x0E, 0x10, 0x14};

// The size is used as it is, so callers apply scaleText() first. The default 1.2 is the same
// factor scaledLineHeight() uses for one-line boxes.
KvTextStyle styleOf(double size, int weight, QColor color, double lineHeight = 1.2) {
    return KvTextStyle{kitFont(size, weight), std::move(color), lineHeight};
}

// Takes the size before text scaling, since scaledLineHeight() applies it; a size already passed
// through scaleText() would be scaled twice.
double lineOf(const LiveLayoutMetrics& m, double size) {
    return m.scaledLineHeight(size);
}

// The upper-case grey label of a card, letter-spaced.
void paintGuideLabel(QPainter& p, const QRectF& box, const QString& text, double size) {
    KvTextStyle style = styleOf(size, QFont::Bold, palette::kTextCaption);
    // The spacing is in pixels, so it is derived from the size: 24 gives 1.92 between letters.
    style.font.setLetterSpacing(QFont::AbsoluteSpacing, 0.08 * size);
    drawStyledText(p, box, text.toUpper(), style, Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// Rounds up and adds a pixel so a box of this width is not a fraction too narrow for its text.
// Size and weight must match the style the text is drawn with.
double widthOf(const QString& text, double size, int weight = QFont::Normal) {
    return std::ceil(textWidth(text, kitFont(size, weight))) + 1;
}

} // namespace

GuideStrip::GuideStrip(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    connect(&section.channelState(), &LiveChannelState::focusedChannelChanged, this, [this] { follow(); });
    // Progress, minutes left and the choice of programme depend on the clock, so a tick needs a
    // repaint even when the entry is unchanged.
    connect(&section.context().rowState(), &ChannelRowState::clockChanged, this, qOverload<>(&QWidget::update));
    // The signal reports later changes; this call picks up a channel that is already focused.
    follow();
}

// Repaints without resizing; the column sets the geometry that makes room for the lines.
void GuideStrip::setDescriptionLines(int lines) {
    if (lines != m_lines) {
        m_lines = lines;
        update();
    }
}

// Drops the old entry's connection before looking for a new one, so the previous channel's guide
// no longer repaints the strip. With no channel, an empty id or a disposed loader, m_entry stays
// null and pair() reports no answer.
void GuideStrip::follow() {
    disconnect(m_entryListener);
    m_entry = nullptr;
    if (const auto& channel = m_section.channelState().focusedChannel()) {
        const QString id = channelIdOf(*channel);
        if (!id.isEmpty() && !m_section.context().guideLoader().isDisposed()) {
            m_entry = m_section.context().guideLoader().guideEntryFor(id);
            m_entryListener = connect(m_entry.data(), &NowNextEntry::changed, this, qOverload<>(&QWidget::update));
        }
    }
    // Needed even without an entry, because the strip may have to go from cards to blank or to the
    // loading text.
    update();
}

bool GuideStrip::isEmptyStrip() const {
    return !m_section.channelState().focusedChannel();
}

// Callers tell three cases apart: no value means no focused channel or no answer yet, an empty
// pair means an answer without listings, and otherwise now, next or both are set. The pick is made
// on each call against the current clock.
std::optional<NowNextPair> GuideStrip::pair() const {
    if (isEmptyStrip() || !m_entry || !m_entry->programmes()) {
        return std::nullopt;
    }
    return pickNowNext(*m_entry->programmes(), m_section.context().clock());
}

// An unanswered guide gives false, so the two cards stay up with the loading text until an answer
// arrives.
bool GuideStrip::showsUnavailable() const {
    const auto p = pair();
    return p && p->isEmpty();
}

QString GuideStrip::unavailableReasonText() const {
    // Only an answer without listings says the provider has no guide for it.
    return m_entry && m_entry->failed() ? translate(u"pl.unreachable_title") : translate(u"live.no_guide");
}

// Falls back in two steps: an answer without a current programme gives "live.no_now", no answer at
// all gives "live.guide_loading".
QString GuideStrip::nowTitleText() const {
    const auto p = pair();
    if (p && p->now) {
        return p->now->title;
    }
    return p ? translate(u"live.no_now") : translate(u"live.guide_loading");
}

// Blank while loading, so the loading text appears once, on the now card.
QString GuideStrip::nextTitleText() const {
    const auto p = pair();
    if (p && p->next) {
        return p->next->title;
    }
    return p ? translate(u"live.next_unknown") : QString();
}

// Minutes are rounded up, so 61 seconds left reads as 2. An empty result also makes paintNowCard()
// run the progress bar across the full width.
QString GuideStrip::timeLeftText() const {
    const auto p = pair();
    if (!p || !p->now || !p->now->stop) {
        return {};
    }
    const int n = guideMinutesLeft(m_section.context().clock(), *p->now->stop);
    return n > 0 ? translate(u"live.time_left", {{QStringLiteral("n"), n}}) : QString();
}

// m_lines is what the column has room for; this is what gets drawn. Without a description it is 0,
// so the now card shrinks and the next card moves up inside the unchanged widget.
int GuideStrip::shownDescriptionLines() const {
    const auto p = pair();
    return p && p->now && !p->now->description.isEmpty() ? m_lines : 0;
}

void GuideStrip::paintCardFrame(QPainter& p, const QRectF& box, const LiveLayoutMetrics& m) const {
    p.setPen(QPen(palette::kBorder, 1));
    p.setBrush(kCardFill);
    // The half-pixel inset keeps the 1-pixel border inside the box: a box from 0 to 100 is
    // outlined at 0.5 and 99.5, and the stroke covers 0 to 1 and 99 to 100.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), m.guideCardRadius, m.guideCardRadius);
}

void GuideStrip::paintEvent(QPaintEvent*) {
    if (isEmptyStrip()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    if (showsUnavailable()) {
        // One card covers the space of both cards and the gap between them, with no description
        // lines counted.
        const QRectF box(0, 0, width(), m.nowCardBaseHeight + m.sectionGap + m.nextCardHeight);
        paintCardFrame(p, box, m);
        paintUnavailable(p, box, m);
        return;
    }
    // Must use the same line count as paintNowCard(), or the description would run past the frame
    // or leave a hole below it.
    const double nowHeight = nowCardHeight(m, shownDescriptionLines());
    const QRectF nowBox(0, 0, width(), nowHeight);
    const QRectF nextBox(0, nowHeight + m.sectionGap, width(), m.nextCardHeight);
    // Each frame is filled, so it has to be painted before the text that lies on it.
    paintCardFrame(p, nowBox, m);
    paintNowCard(p, nowBox, m);
    paintCardFrame(p, nextBox, m);
    paintNextCard(p, nextBox, m);
}

// Compact screens get label and title on one row with times and bar at the bottom edge. Scaled
// screens stack label and time range, title, bar and description, moving y down by the same steps
// that nowCardBaseHeight adds up.
void GuideStrip::paintNowCard(QPainter& p, const QRectF& card, const LiveLayoutMetrics& m) const {
    const double s = m.scale;
    const double padH = m.scaledLayout ? 24 * s : 8;
    const QRectF box = card.adjusted(padH, m.guideCardPadV, -padH, -m.guideCardPadV);
    const auto pr = pair();
    const std::optional<NowNextProgramme> now = pr ? pr->now : std::nullopt;
    const bool programme = now.has_value();
    // Stays 0 without a current programme; the track is still drawn.
    const double progress = now ? guideProgress(*now, m_section.context().clock()) : 0;
    const QString title = nowTitleText();
    const double titleSize = m.scaleText(m.guideNowTitleSize);
    // A real title is white and heavier, a placeholder message is grey.
    const KvTextStyle titleStyle = programme ? styleOf(titleSize, QFont::DemiBold, palette::kWhite)
                                             : styleOf(titleSize, QFont::Medium, palette::kTextCaption);
    if (!m.scaledLayout) {
        // Label and title share the taller of their two line heights, so both centre on one line:
        // at text scale 1 that is 13.5 * 1.2 rounded up, 17.
        const double top = lineOf(m, std::max(m.guideLabelSize, m.guideNowTitleSize));
        const QString label = translate(u"live.now");
        const double labelWidth = widthOf(label, 11.5, QFont::Bold);
        drawStyledText(p, QRectF(box.left(), box.top(), labelWidth, top), label,
                       styleOf(11.5, QFont::Bold, palette::kAccent), Qt::AlignLeft | Qt::AlignVCenter, 1);
        drawStyledText(p, QRectF(box.left() + labelWidth + 8, box.top(), box.width() - labelWidth - 8, top), title,
                       titleStyle, Qt::AlignLeft | Qt::AlignVCenter, 1);
        const double rowHeight = std::max(lineOf(m, 11), 3.0);
        const QRectF row(box.left(), box.bottom() - rowHeight, box.width(), rowHeight);
        double left = row.left();
        double right = row.right();
        const KvTextStyle clock = styleOf(11, QFont::Normal, palette::kTextCaption);
        // The times take the two ends of the row and push the bar inwards, leaving 8 pixels beside
        // each. Without a programme the bar keeps the whole row.
        if (now) {
            const QString start = formatGuideClock(now->start);
            const QString stop = formatGuideClock(now->stop);
            const double ws = widthOf(start, 11);
            const double we = widthOf(stop, 11);
            drawStyledText(p, QRectF(left, row.top(), ws, rowHeight), start, clock, Qt::AlignLeft | Qt::AlignVCenter);
            drawStyledText(p, QRectF(right - we, row.top(), we, rowHeight), stop, clock,
                           Qt::AlignRight | Qt::AlignVCenter);
            left += ws + 8;
            right -= we + 8;
        }
        // Half of the 3-pixel height is subtracted to centre the bar on the times. The max keeps
        // the width from going negative in a very narrow card.
        paintProgressTrack(p, QRectF(left, row.center().y() - 1.5, std::max(0.0, right - left), 3), progress);
        return;
    }
    double y = box.top();
    const double labelHeight = lineOf(m, m.guideLabelSize);
    double labelRight = box.right();
    // The range is placed before the label because its measured width decides where the label has
    // to end.
    if (now && now->start && now->stop) {
        const QString range = guideTimeRange(*now);
        const double w = widthOf(range, m.scaleText(m.guideTimeSize));
        drawStyledText(p, QRectF(box.right() - w, y, w, labelHeight), range,
                       styleOf(m.scaleText(m.guideTimeSize), QFont::Normal, palette::kTextCaption),
                       Qt::AlignRight | Qt::AlignVCenter);
        labelRight -= w + 24 * s;
    }
    paintGuideLabel(p, QRectF(box.left(), y, std::max(0.0, labelRight - box.left()), labelHeight),
                    translate(u"live.now"), m.scaleText(m.guideLabelSize));
    y += labelHeight + 8 * s;
    const double titleHeight = lineOf(m, m.guideNowTitleSize);
    drawStyledText(p, QRectF(box.left(), y, box.width(), titleHeight), title, titleStyle,
                   Qt::AlignLeft | Qt::AlignVCenter);
    y += titleHeight + 12 * s;
    // The row is as high as the time-left text even when that text is empty, so the bar does not
    // jump when it disappears.
    const double rowHeight = std::max(lineOf(m, 22 * s), 8 * s);
    double barRight = box.right();
    const QString left = timeLeftText();
    if (!left.isEmpty()) {
        const double size = m.scaleText(22 * s);
        const double w = widthOf(left, size);
        drawStyledText(p, QRectF(box.right() - w, y, w, rowHeight), left,
                       styleOf(size, QFont::Normal, palette::kTextCaption), Qt::AlignRight | Qt::AlignVCenter);
        barRight -= w + 24 * s;
    }
    // Centres a bar of height 8 * s in the row: at scale 1 the row is 27 high and the bar starts
    // 9.5 below its top.
    paintProgressTrack(p, QRectF(box.left(), y + rowHeight / 2 - 4 * s, std::max(0.0, barRight - box.left()), 8 * s),
                       progress);
    y += rowHeight;
    const int lines = shownDescriptionLines();
    if (lines > 0 && now) {
        y += 12 * s;
        // The 1.3 line height must match the factor in linesHeight(), and the 12 * s step above
        // matches the extra that nowCardHeight() adds; otherwise the last line could be cut.
        drawStyledText(p, QRectF(box.left(), y, box.width(), m.linesHeight(24 * s, lines)), now->description,
                       styleOf(m.scaleText(24 * s), QFont::Normal, palette::kTextCaption, 1.3),
                       Qt::AlignLeft | Qt::AlignTop, lines);
    }
}

// On compact screens label, title and time range share one row; on scaled ones the title goes
// below the label.
void GuideStrip::paintNextCard(QPainter& p, const QRectF& card, const LiveLayoutMetrics& m) const {
    const double s = m.scale;
    const double padH = m.scaledLayout ? 24 * s : 8;
    const QRectF box = card.adjusted(padH, m.guideCardPadV, -padH, -m.guideCardPadV);
    const auto pr = pair();
    const std::optional<NowNextProgramme> next = pr ? pr->next : std::nullopt;
    const double titleSize = m.scaleText(m.guideNextTitleSize);
    const KvTextStyle titleStyle = next ? styleOf(titleSize, QFont::DemiBold, palette::kWhite)
                                        : styleOf(titleSize, QFont::Medium, palette::kTextCaption);
    const double timeSize = m.scaleText(m.guideTimeSize);
    const KvTextStyle timeStyle = styleOf(timeSize, QFont::Normal, palette::kTextCaption);
    if (!m.scaledLayout) {
        const QString label = translate(u"live.next");
        const double labelWidth = widthOf(label, 11.5, QFont::Bold);
        drawStyledText(p, QRectF(box.left(), box.top(), labelWidth, box.height()), label,
                       styleOf(11.5, QFont::Bold, palette::kTextCaption), Qt::AlignLeft | Qt::AlignVCenter, 1);
        double right = box.right();
        if (next) {
            const QString range = guideTimeRange(*next);
            const double w = widthOf(range, timeSize);
            drawStyledText(p, QRectF(right - w, box.top(), w, box.height()), range, timeStyle,
                           Qt::AlignRight | Qt::AlignVCenter);
            right -= w + 4.8;
        }
        const double left = box.left() + labelWidth + 8;
        // The title gets what the label and range leave over, down to zero width.
        drawStyledText(p, QRectF(left, box.top(), std::max(0.0, right - left), box.height()), nextTitleText(),
                       titleStyle, Qt::AlignLeft | Qt::AlignVCenter, 1);
        return;
    }
    const double labelHeight = lineOf(m, m.guideLabelSize);
    double labelRight = box.right();
    if (next && next->start && next->stop) {
        const QString range = guideTimeRange(*next);
        const double w = widthOf(range, timeSize);
        drawStyledText(p, QRectF(box.right() - w, box.top(), w, labelHeight), range, timeStyle,
                       Qt::AlignRight | Qt::AlignVCenter);
        labelRight -= w + 24 * s;
    }
    paintGuideLabel(p, QRectF(box.left(), box.top(), std::max(0.0, labelRight - box.left()), labelHeight),
                    translate(u"live.next"), m.scaleText(m.guideLabelSize));
    // These offsets follow the sum in nextCardHeight: at scale 1, padding 40, label 29, gap 8,
    // title 34 and 2 spare make 113.
    drawStyledText(p, QRectF(box.left(), box.top() + labelHeight + 8 * s, box.width(), lineOf(m, m.guideNextTitleSize)),
                   nextTitleText(), titleStyle, Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// Puts an icon on the left and centres the title and reason beside it as one block.
void GuideStrip::paintUnavailable(QPainter& p, const QRectF& card, const LiveLayoutMetrics& m) const {
    const double s = m.scale;
    const double padH = m.scaledLayout ? 24 * s : 8;
    const QRectF box = card.adjusted(padH, m.guideCardPadV, -padH, -m.guideCardPadV);
    // 40 percent of the card height, capped at the button size. At text scale 1 a compact card is
    // 86 high and gives 34.4; a scaled one at scale 1 is 283 high, so the cap of 56 applies.
    const double icon = std::min(0.4 * (m.nowCardBaseHeight + m.sectionGap + m.nextCardHeight), m.previewButtonSize);
    drawKitIcon(p, KitIcon::error, QRectF(box.left(), box.center().y() - icon / 2, icon, icon), palette::kTextCaption);
    const double left = box.left() + icon + (m.scaledLayout ? 24 * s : 8);
    const double titleSize = m.scaledLayout ? m.scaleText(30 * s) : m.scaleText(13.5);
    const double bodySize = m.scaledLayout ? m.scaleText(24 * s) : m.scaleText(11);
    const double gap = m.scaledLayout ? 8 * s : 2;
    const double titleHeight = std::ceil(titleSize * 1.2);
    const double bodyHeight = std::ceil(bodySize * 1.2);
    // On a compact card of 86 the block is 17 + 2 + 14 = 33 high, so it starts at 43 - 16.5 =
    // 26.5.
    const double top = box.center().y() - (titleHeight + gap + bodyHeight) / 2;
    const double w = std::max(0.0, box.right() - left);
    drawStyledText(p, QRectF(left, top, w, titleHeight), translate(u"live.guide_unavailable"),
                   styleOf(titleSize, QFont::Bold, palette::kWhite), Qt::AlignLeft | Qt::AlignVCenter, 1);
    drawStyledText(p, QRectF(left, top + titleHeight + gap, w, bodyHeight), unavailableReasonText(),
                   styleOf(bodySize, QFont::Normal, palette::kTextCaption), Qt::AlignLeft | Qt::AlignVCenter, 1);
}

} // namespace kvio

#include "moc_live_guide_strip.cpp"
