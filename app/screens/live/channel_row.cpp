/*
 * Paints one channel row from three sources: the bound inputs, the loader's guide entry for the
 * channel, and the state object that rows of a list share. bindChannel stores the inputs and makes
 * the guide request and signal connections again when the channel, loader or state differs. Later
 * signals only schedule a repaint, and paintTile reads the current values afresh, so no copy of
 * them can go stale. The logo and marquee are child widgets: placeChildren must run after a change
 * of inputs, metrics or size, while the marquee gets its text and geometry during painting.
 */
#include "screens/live/channel_row.h"

#include "core/ui_texts.h"
#include "screens/live/live_rows.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/marquee_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

KvTextStyle styleOf(double size, int weight, QColor color) {
    return KvTextStyle{kitFont(size, weight), std::move(color), 1.2};
}

} // namespace

ChannelRowState::ChannelRowState(QDateTime clock, QObject* parent) : QObject(parent), m_clock(std::move(clock)) {}

// An equal value emits nothing, so setting the same time again repaints no row. The two setters
// below keep the same rule.
void ChannelRowState::setClock(QDateTime clock) {
    if (clock != m_clock) {
        m_clock = std::move(clock);
        emit clockChanged();
    }
}

void ChannelRowState::setPlayingId(std::optional<QString> id) {
    if (id != m_playingId) {
        m_playingId = std::move(id);
        emit playingIdChanged();
    }
}

void ChannelRowState::setFavoriteIds(QSet<QString> ids) {
    if (ids != m_favoriteIds) {
        m_favoriteIds = std::move(ids);
        emit favoriteIdsChanged();
    }
}

ChannelRow::ChannelRow(const LiveLayoutMetrics& metrics, QWidget* parent) : FocusTile({}, parent), m_metrics(metrics) {
    // The rounded corners and the vertical margins are left unpainted, so what lies behind the row
    // has to show through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

ChannelRow::~ChannelRow() {
    // The guide is also a QObject child, but its repaint callback captures this row, so it goes
    // here, while the row's members still exist.
    dropGuide();
}

void ChannelRow::setMetrics(const LiveLayoutMetrics& metrics) {
    m_metrics = metrics;
    // Forgetting the URL makes placeChildren build a logo that has a URL anew, because the logo
    // takes its size at construction.
    m_logoFor.reset();
    placeChildren();
    updateGeometry();
    update();
}

void ChannelRow::bindChannel(ChannelRowInputs inputs) {
    const QString id = channelIdOf(inputs.channel);
    // The guide counts too: without one, as after the loader has gone, the row binds again even
    // for the same channel. When all four match, new callbacks or channel data are taken over and
    // the waiting guide request is left undisturbed. The comparison has to come before the inputs
    // are moved away.
    const bool same = id == m_boundId && inputs.loader == m_boundLoader && inputs.state == m_boundState && m_guide;
    m_inputs = std::move(inputs);
    setFocusKey(m_inputs.focusKey);
    setNeighbours(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    setOnDirection(m_inputs.onDirection);
    setOnSelect(m_inputs.onSelect);
    setOnLongPress(m_inputs.onLongPress);
    setOnFocus(m_inputs.onFocus);
    if (!same) {
        rebindGuide();
    }
    // Needed even when the binding is the same, since the channel data may bring another logo URL
    // under an unchanged id.
    placeChildren();
    update();
}

// Gives up the guide request and the signal connections but keeps the child widgets for the next
// bindChannel.
void ChannelRow::unbindChannel() {
    dropGuide();
    m_inputs = {};
    m_boundId.clear();
    setFocusKey({});
    update();
}

// Works on a row with nothing bound as well: disconnecting an empty connection and deleting null
// do nothing. m_boundId stays as it was, and the callers set or clear it themselves.
void ChannelRow::dropGuide() {
    for (const auto& c : std::as_const(m_stateConnections)) {
        disconnect(c);
    }
    m_stateConnections.clear();
    disconnect(m_loaderGone);
    // The guide's destructor withdraws the waiting request from its loader.
    delete std::exchange(m_guide, nullptr);
    m_boundLoader = nullptr;
    m_boundState = nullptr;
}

void ChannelRow::rebindGuide() {
    dropGuide();
    m_boundId = channelIdOf(m_inputs.channel);
    m_boundLoader = m_inputs.loader;
    m_boundState = m_inputs.state;
    // update() only schedules painting, so a clock tick and a favourites change arriving together
    // can end in one paint.
    auto repaint = [this] { update(); };
    if (m_boundLoader) {
        m_guide = new ChannelRowGuide(m_boundLoader.data(), m_boundId, repaint, this);
        // The loader going first drops the binding while the loader can still answer.
        m_loaderGone = connect(m_boundLoader.data(), &NowNextLoader::disposing, this, [this] {
            for (const auto& c : std::as_const(m_stateConnections)) {
                disconnect(c);
            }
            // With the guide gone, the next bindChannel binds afresh even for the same channel,
            // and until then currentProgramme returns nothing.
            delete std::exchange(m_guide, nullptr);
            m_boundLoader = nullptr;
        });
    }
    if (m_boundState) {
        m_stateConnections << connect(m_boundState.data(), &ChannelRowState::clockChanged, this, repaint)
                           << connect(m_boundState.data(), &ChannelRowState::playingIdChanged, this, repaint)
                           << connect(m_boundState.data(), &ChannelRowState::favoriteIdsChanged, this, repaint);
    }
}

// The first non-empty text wins, and a missing key reads as empty: a blank title with the name
// "News" gives "News".
QString ChannelRow::nameText() const {
    for (const char* key : {"title", "name"}) {
        const QString text = m_inputs.channel.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

std::optional<NowNextProgramme> ChannelRow::currentProgramme() const {
    // hasEntry is asked first, so guideEntryFor is called and dereferenced only for an entry the
    // loader already has.
    if (!m_boundLoader || m_boundId.isEmpty() || !m_boundLoader->hasEntry(m_boundId)) {
        return std::nullopt;
    }
    const auto& programmes = m_boundLoader->guideEntryFor(m_boundId)->programmes();
    if (!programmes) {
        return std::nullopt;
    }
    // Without a shared state the system time picks the programme. programmeProgress and the
    // painted bar then stay at 0, so a title can appear beside an empty bar.
    const QDateTime now = m_boundState ? m_boundState->clock() : QDateTime::currentDateTime();
    return pickNowNext(*programmes, now).now;
}

bool ChannelRow::isPlaying() const {
    return m_boundState && m_boundState->playingId() && *m_boundState->playingId() == m_boundId;
}

bool ChannelRow::isFavorite() const {
    return m_boundState && m_boundState->favoriteIds().contains(m_boundId);
}

bool ChannelRow::showsLogoFallback() const {
    return !m_logo || m_logo->showsFallback();
}

QString ChannelRow::programmeRangeText() const {
    const auto current = currentProgramme();
    return current ? guideTimeRange(*current) : QString();
}

double ChannelRow::programmeProgress() const {
    const auto current = currentProgramme();
    return current && m_boundState ? guideProgress(*current, m_boundState->clock()) : 0;
}

QSize ChannelRow::sizeHint() const {
    // The row extent includes the vertical margins, which contentBox and the painted frame take
    // off again.
    return QSize(int(std::ceil(m_metrics.channelLogoWidth * 4)), int(m_metrics.channelRowExtent));
}

QRectF ChannelRow::contentBox() const {
    const auto& m = m_metrics;
    return QRectF(rect()).adjusted(m.channelRowPadH, m.channelRowMarginV + m.channelRowPadV, -m.channelRowPadH,
                                   -(m.channelRowMarginV + m.channelRowPadV));
}

QRectF ChannelRow::textBox() const {
    const auto& m = m_metrics;
    const QRectF content = contentBox();
    // The left edge adds up the columns before the text. With content at 10, a number width of 40,
    // a gap of 16 and a logo width of 60 it is 10 + 40 + 8 + 60 + 16 = 134. placeChildren places
    // the logo with the same leading terms, so a change here has to be made there too.
    const double left = content.left() + m.channelNumberWidth + m.channelGap / 2 + m.channelLogoWidth + m.channelGap;
    return QRectF(left, content.top(), std::max(0.0, content.right() - left), content.height());
}

void ChannelRow::resizeEvent(QResizeEvent* event) {
    FocusTile::resizeEvent(event);
    placeChildren();
}

void ChannelRow::placeChildren() {
    const auto& m = m_metrics;
    const std::optional<QString> url = channelLogoUrl(m_inputs.channel);
    // The logo widget is replaced only when the URL differs, so a resize or a repeated bind moves
    // the existing one and keeps its image.
    if (!m_logo || m_logoFor != url) {
        delete m_logo;
        m_logo = new PosterWithFallback(url, m.channelLogoWidth, m.channelLogoHeight, this);
        // Clicks on the logo have to reach the row beneath it, which handles selection.
        m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Qt leaves a child hidden when it is created after its parent became visible, so it is
        // shown explicitly.
        m_logo->show();
        m_logoFor = url;
    }
    const QRectF content = contentBox();
    const double x = content.left() + m.channelNumberWidth + m.channelGap / 2;
    const double y = content.center().y() - m.channelLogoHeight / 2;
    m_logo->setGeometry(QRectF(x, y, m.channelLogoWidth, m.channelLogoHeight).toRect());

    if (m_inputs.inPlayerSidebar) {
        // Made when a row is first placed for the player sidebar. The empty text is a start value,
        // since paintTile supplies the name, style, line limit and position.
        if (!m_marquee) {
            m_marquee = new MarqueeText({}, styleOf(m.scaleText(m.channelNameSize), 600, palette::kWhite), this);
            m_marquee->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_marquee->setScrollWhenFocused(true);
        }
        m_marquee->show();
    } else if (m_marquee) {
        m_marquee->hide();
    }
}

void ChannelRow::paintTile(QPainter& p, bool showFocus) {
    const auto& m = m_metrics;
    p.setRenderHint(QPainter::Antialiasing);
    const bool playing = isPlaying();
    const bool favorite = isFavorite();
    // Picked once per paint, so that the name's line limit, the vertical centring and the
    // programme block all agree on whether there is a programme.
    const std::optional<NowNextProgramme> current = currentProgramme();

    // Frame.
    const QRectF frame = QRectF(rect()).adjusted(0, m.channelRowMarginV, 0, -m.channelRowMarginV);
    QColor fill = showFocus ? palette::kSurfaceFocused : palette::kSurface;
    // The tint is mixed into whichever fill was chosen, so a row can look focused and playing at
    // once.
    if (playing) {
        fill = mixColors(fill, palette::kAccent, 0.12);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(frame, m.channelRowRadius, m.channelRowRadius);
    if (showFocus) {
        // A pen is centred on its path, so the border is inset by half its width to stay within
        // the frame. A width of 3 insets the path by 1.5 and takes 1.5 off the radius, which keeps
        // the corners parallel to the fill.
        const double w = m.channelFocusBorder;
        p.setPen(QPen(palette::kAccent, w));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(w / 2, w / 2, -w / 2, -w / 2), m.channelRowRadius - w / 2,
                          m.channelRowRadius - w / 2);
    }

    const QRectF content = contentBox();
    const double iconSize = m.channelIconSize;
    const double playingMark = 1.1 * iconSize;

    // Number column.
    const QRectF numberBox(content.left(), content.top(), m.channelNumberWidth, content.height());
    // In the sidebar the playing channel shows the icon in place of its number; elsewhere it keeps
    // the number and the icon follows the name.
    if (m_inputs.inPlayerSidebar && playing) {
        drawKitIcon(p, KitIcon::live,
                    QRectF(numberBox.left(), numberBox.center().y() - playingMark / 2, playingMark, playingMark),
                    palette::kAccent);
    } else {
        double size = m.scaleText(m.channelNumberSize);
        const QString number = numberText();
        // Shrinks in half steps until the number fits. From 8 it tries 7.5, 7, 6.5 and 6, then
        // stops, so a number still too wide at 6 is drawn at that size.
        while (size > 6 && textWidth(number, kitFont(size, 600)) > numberBox.width()) {
            size -= 0.5;
        }
        drawStyledText(p, numberBox, number, styleOf(size, 600, palette::kTextCaption),
                       Qt::AlignLeft | Qt::AlignVCenter);
    }

    // Text column: the name line, then the programme when one is current.
    const QRectF text = textBox();
    const double nameLine = m.scaledLineHeight(m.channelNameSize);
    // A programme takes the room of the second name line. nameLines() repeats this choice, so the
    // two must stay in step.
    const int lines = current ? 1 : 2;
    const KvTextStyle nameStyle =
        styleOf(m.scaleText(m.channelNameSize), 600, playing ? palette::kAccent : palette::kWhite);
    const QString name = nameText();
    // Without a programme the name takes its measured height up to two lines, but at least one
    // line, so an empty name still holds its place.
    const double nameHeight =
        current ? nameLine : std::max(nameLine, styledTextHeight(name, nameStyle, text.width(), 2));
    // Has to equal the steps y makes further down, or the block is no longer centred. With a gap
    // of 2, a title line of 16, a time line of 14 and a bar of 4 it is 2 + 16 + 4 + 14 = 36. A
    // name line of 20 makes 56, so in a text box centred at 40 the name starts at 12.
    const double programmeBlock = current
                                      ? m.programmeGap + m.scaledLineHeight(m.programmeTitleSize) + 2 * m.programmeGap +
                                            std::max(m.scaledLineHeight(m.programmeTimeSize), m.programmeBarHeight)
                                      : 0;
    double y = text.center().y() - (nameHeight + programmeBlock) / 2;

    // Marks after the name, each with half a gap on its left.
    const bool badge = m_inputs.inPlayerSidebar && playing;
    const bool markPlaying = !m_inputs.inPlayerSidebar && playing;
    const QFont badgeFont = kitFont(m.scaleText(m.channelBadgeSize) * 0.8, 800);
    const QString badgeText = translate(u"live.badge").toUpper();
    const double badgeHeight = m.scaleText(m.channelBadgeSize) * 1.3;
    // The extra 1.2 heights hold the dot and the padding. At height 20 with text 30 wide the badge
    // is 54: the dot spans 6 to 12, the text 15 to 45, and 9 remain on the right.
    const double badgeWidth = badge ? textWidth(badgeText, badgeFont) + badgeHeight * 1.2 : 0;
    double marks = 0;
    marks += badge ? m.channelGap / 2 + badgeWidth : 0;
    marks += favorite ? m.channelGap / 2 + iconSize : 0;
    marks += markPlaying ? m.channelGap / 2 + playingMark : 0;
    // The marks get their room first and the name what is left. With a gap of 8 and icons of 16, a
    // favourite that is playing outside the sidebar needs 4 + 16 + 4 + 17.6 = 41.6, so 200 of text
    // width leaves 158.4 for the name.
    const double nameWidth = std::max(0.0, text.width() - marks);
    const QRectF nameBox(text.left(), y, nameWidth, nameHeight);
    if (m_marquee) {
        m_marquee->setStyle(nameStyle);
        m_marquee->setText(name);
        m_marquee->setMaxLines(lines);
        m_marquee->setGeometry(nameBox.toRect());
    } else {
        drawStyledText(p, nameBox, name, nameStyle, Qt::AlignLeft | Qt::AlignVCenter, lines);
    }
    // Marks follow the end of a short name and stop at the edge of the name box for a long one:
    // with a box of 158.4, a name 90 wide puts them at 91 and one 300 wide at 158.4.
    double markX = text.left() + std::min(nameWidth, textWidth(name, nameStyle.font) + 1);
    // More than one and a half lines means the name has wrapped, and the marks then align with its
    // first line. For a line of 20, a height of 40 centres them at y + 10, and a height of 22 at y
    // + 11.
    const double markMid = nameHeight > nameLine * 1.5 ? y + nameLine / 2 : y + nameHeight / 2;
    if (badge) {
        markX += m.channelGap / 2;
        const QRectF box(markX, markMid - badgeHeight / 2, badgeWidth, badgeHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kError);
        p.drawRoundedRect(box, badgeHeight * 0.2, badgeHeight * 0.2);
        p.setBrush(palette::kWhite);
        const double dot = badgeHeight * 0.3;
        p.drawEllipse(QRectF(box.left() + badgeHeight * 0.3, box.center().y() - dot / 2, dot, dot));
        p.setFont(badgeFont);
        p.setPen(palette::kWhite);
        p.drawText(box.adjusted(badgeHeight * 0.75, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, badgeText);
        markX += badgeWidth;
    }
    if (favorite) {
        markX += m.channelGap / 2;
        drawKitIcon(p, KitIcon::heart, QRectF(markX, markMid - iconSize / 2, iconSize, iconSize), palette::kAccent);
        markX += iconSize;
    }
    if (markPlaying) {
        markX += m.channelGap / 2;
        drawKitIcon(p, KitIcon::live, QRectF(markX, markMid - playingMark / 2, playingMark, playingMark),
                    palette::kAccent);
    }
    y += nameHeight;

    if (!current) {
        return;
    }
    // These steps mirror programmeBlock: one gap before the title, two after it.
    y += m.programmeGap;
    const double titleLine = m.scaledLineHeight(m.programmeTitleSize);
    drawStyledText(p, QRectF(text.left(), y, text.width(), titleLine), current->title,
                   styleOf(m.scaleText(m.programmeTitleSize), 400, palette::kTextCaption),
                   Qt::AlignLeft | Qt::AlignVCenter);
    y += titleLine + 2 * m.programmeGap;

    const double lineHeight = std::max(m.scaledLineHeight(m.programmeTimeSize), m.programmeBarHeight);
    // The time gives way so that the bar keeps 16 where the row allows it. With a text width of
    // 100 and a gap of 8 the time gets at most 76, leaving 16 for the bar. In narrower rows the
    // time shrinks to nothing first, then the bar.
    const double timeWidth = std::min(m.programmeTimeWidth(), std::max(0.0, text.width() - m.channelGap - 16));
    const double barWidth = std::max(0.0, text.width() - m.channelGap - timeWidth);
    const double progress = m_boundState ? guideProgress(*current, m_boundState->clock()) : 0;
    const QRectF bar(text.left(), y + (lineHeight - m.programmeBarHeight) / 2, barWidth, m.programmeBarHeight);
    paintProgressTrack(p, bar, progress, isRightToLeft());
    const QString range = guideTimeRange(*current);
    double timeSize = m.scaleText(m.programmeTimeSize);
    // The same shrinking as for the channel number, down to 6, this time against the width the bar
    // has left over.
    while (timeSize > 6 && textWidth(range, kitFont(timeSize)) > timeWidth) {
        timeSize -= 0.5;
    }
    drawStyledText(p, QRectF(text.right() - timeWidth, y, timeWidth, lineHeight), range,
                   styleOf(timeSize, 400, palette::kTextCaption), Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace kvio

#include "moc_channel_row.cpp"
