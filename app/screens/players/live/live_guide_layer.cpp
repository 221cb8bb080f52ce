// The guide layers of the live player: the guide panel of the playing
// channel, all its programmes by day and its catch-up list, and the pieces
// they share (buttons, programme cards, day tabs, headers, messages).

#include "screens/players/live/live_guide_layer.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/live/live_layout_metrics.h"
#include "screens/players/live/live_player_state.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/scroll_controller.h"
#include "ui_kit/scroll_reveal.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace kvio {

namespace {

// A missing key and a null value both come back as an empty string, so callers need only one
// isEmpty() test before they put a fallback in place.
QString textOf(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// The panel's veil shows through a scroll area.
void seeThrough(QScrollArea* area) {
    QPalette colours = area->palette();
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Base, Qt::transparent);
    area->setPalette(colours);
    // The viewport is a widget with a palette of its own, so it gets the transparent colours as
    // well; with the area alone changed it could still fill its background over the veil.
    area->viewport()->setPalette(colours);
    area->setAutoFillBackground(false);
}

// Gives a tile its four neighbours by focus key. The keys are captured by value because callers
// pass a temporary GuideKeys, while the handler runs much later. Any direction word other than
// left, right and up is read as down.
void applyKeys(FocusTile* tile, const GuideKeys& keys) {
    tile->setNeighbours(keys.left, keys.right, keys.up, keys.down);
    // No neighbour in a direction: the focus stays where it is.
    tile->setOnDirection([keys](const QString& direction) {
        const std::optional<QString>& to = direction == u"left"    ? keys.left
                                           : direction == u"right" ? keys.right
                                           : direction == u"up"    ? keys.up
                                                                   : keys.down;
        // True reports the direction as dealt with, which holds the focus on this tile; false lets
        // the move to the named neighbour go ahead.
        return !to.has_value();
    });
}

// Sizes are design units, scaled through the widget given. The same call can answer another font
// once that widget has joined a window, so styles are built anew for each measuring and painting
// instead of being stored.
KvTextStyle styleOf(const QWidget* w, double size, QColor color, int weight = QFont::Normal) {
    return KvTextStyle{kitFont(scaled(w, size), weight), color};
}

// A small clock: a ring and two hands.
void drawClockGlyph(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is a tenth of the box but never thinner than one pixel: a box of 22 gives 2.2,
    // while a box of 8 would give 0.8 and is raised to 1.
    QPen pen(color, std::max(1.0, box.width() * 0.1));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The inset of a tenth leaves room for the outer half of the stroke. In a box of 22 the ring
    // moves in by 2.2 and the pen reaches 1.1 beyond it, so nothing is cut off at the edge.
    const QRectF ring = box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, -box.height() * 0.1);
    painter.drawEllipse(ring);
    const QPointF c = ring.center();
    // One hand points straight up for a quarter of the ring's height, the other to the right for
    // 0.22 of its width, so the glyph reads three o'clock.
    painter.drawLine(c, QPointF(c.x(), ring.top() + ring.height() * 0.25));
    painter.drawLine(c, QPointF(c.x() + ring.width() * 0.22, c.y()));
    painter.restore();
}

// A rounded chip with a text; answers its width.
double drawChip(QPainter* painter, double x, double y, double height, const QString& text, const KvTextStyle& style,
                const QColor& fill, const QColor& border = QColor()) {
    // The side padding is 0.45 of the height, so a chip 28 high is 25.2 wider than its text. With
    // a null painter nothing is drawn and only the width is answered; the layout functions use
    // that to measure and to paint with the same numbers.
    const double pad = height * 0.45;
    const double width = textWidth(text, style.font) + 2 * pad;
    if (painter) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(border.isValid() ? QPen(border, 1.5) : Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(x, y, width, height), height / 2, height / 2);
        painter->restore();
        drawStyledText(*painter, QRectF(x, y, width, height), text, style, Qt::AlignCenter, 1);
    }
    return width;
}

// Focus wins over the border: a focused box gets a white ring of 3, an unfocused one its border at
// 1.5, and an invalid border colour means no outline at all. The rectangle is drawn in by half the
// pen width, 1.5 for the focus ring, because a stroke is centred on its path and would otherwise
// be clipped by the widget's edge.
void paintTileBox(QPainter& painter, const QRectF& box, bool focused, QColor fill, QColor border, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = focused ? 3 : (border.isValid() ? 1.5 : 0);
    painter.setPen(width > 0 ? QPen(focused ? palette::kWhite : border, width) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);
    painter.restore();
}

// ---- small pieces ----

// A day tab: the label over the count; the chosen day is filled.
class GuideDayTab final : public FocusTile {
public:
    GuideDayTab(const QString& key, QString label, QString count, bool selected, QWidget* parent)
        : FocusTile(key, parent), m_label(std::move(label)), m_count(std::move(count)), m_selected(selected) {
        // On focus the tab scrolls to the middle of the strip, which keeps the days on both sides
        // of it in view.
        setOnFocus([this] { revealFocusedRow(this, 0.5); });
        fit();
    }
    // Sized by the window it shows in.
    void fit() {
        // Takes the wider of the two texts plus 20 units on each side. The font sizes and weights
        // must stay the same as in paintTile(), or a label is cut off. Tabs are created without a
        // parent, so the constructor's measurement is provisional and refit() calls this again
        // once the tab is in the window.
        const double pad = scaled(this, 20);
        const double width = std::max(textWidth(m_label, styleOf(this, 22, Qt::white, QFont::Bold).font),
                                      textWidth(m_count, styleOf(this, 16, Qt::white).font));
        setFixedSize(int(std::ceil(width + 2 * pad)), int(scaled(this, 76)));
    }
    bool selected() const { return m_selected; }

protected:
    void paintTile(QPainter& painter, bool showFocus) override {
        const QRectF box(rect());
        paintTileBox(painter, box, showFocus, m_selected ? palette::kAccent : QColor(255, 255, 255, 26), QColor(),
                     scaled(this, 14));
        const QColor ink = m_selected ? palette::kOnAccent : palette::kWhite;
        const QColor sub = m_selected ? palette::kOnAccent : palette::kTextBody;
        // The two lines meet near the middle: the label sits on the half line and the count hangs
        // 2 units under it. At scale 1 the tab is 76 high, so the label has 8 to 38 and the count
        // 40 to 64.
        const double half = box.height() / 2;
        drawStyledText(painter, QRectF(0, half - scaled(this, 30), box.width(), scaled(this, 30)), m_label,
                       styleOf(this, 22, ink, QFont::Bold), Qt::AlignHCenter | Qt::AlignBottom, 1);
        drawStyledText(painter, QRectF(0, half + scaled(this, 2), box.width(), scaled(this, 24)), m_count,
                       styleOf(this, 16, sub), Qt::AlignHCenter | Qt::AlignTop, 1);
    }

private:
    QString m_label;
    QString m_count;
    // Fixed at construction and without a setter, so choosing another day shows only when the tabs
    // are built again.
    bool m_selected;
};

// A replayable programme: play icon, title, time and length, a chevron.
class ReplayRow final : public FocusTile {
public:
    ReplayRow(GuideProgrammePtr programme, const QString& key, QWidget* parent)
        : FocusTile(key, parent), m_programme(std::move(programme)) {
        // The row's top goes to a fifth of the way down the viewport, so part of the row before it
        // stays visible when moving through the list.
        setOnFocus([this] { revealFocusedRow(this, 0.2); });
    }
    // The height follows from the width, because title and time may wrap. It comes from the same
    // layout() that paints, run without a painter. refit() calls this once the list's viewport has
    // its real width.
    void fitWidth(int width) { setFixedSize(width, int(std::ceil(layout(nullptr, width)))); }

protected:
    void paintTile(QPainter& painter, bool showFocus) override {
        paintTileBox(painter, QRectF(rect()), showFocus,
                     showFocus ? palette::kSurfaceFocused : QColor(palette::kSurface.red(), palette::kSurface.green(),
                                                                   palette::kSurface.blue(), 235),
                     palette::kBorder, scaled(this, 14));
        layout(&painter, width());
    }

private:
    // Measures with a null painter and paints with a real one, and answers the height in both
    // cases. Each step must move y on whether or not it draws; a step that does so only while
    // painting would make the fixed height and the drawn content disagree.
    double layout(QPainter* painter, double width) {
        const double pad = scaled(this, 16);
        const double icon = scaled(this, 52);
        const double chevron = scaled(this, 28);
        const double textX = pad + icon + pad;
        // What is left between the icon and the chevron, with a pad around each. At scale 1 a row
        // 600 wide gives 600 - 84 - 16 - 28 - 16 = 456. The floor of 10 keeps the text measuring
        // on a positive width in a very narrow row.
        const double textW = std::max(10.0, width - textX - pad - chevron - pad);
        const QString title = m_programme->title.isEmpty() ? translate(u"epg.programme") : m_programme->title;
        const KvTextStyle titleStyle = styleOf(this, 24, palette::kWhite, QFont::Bold);
        const KvTextStyle timeStyle = styleOf(this, 19, palette::kAccent, QFont::DemiBold);
        const KvTextStyle chipStyle = styleOf(this, 16, palette::kWhite);
        double y = pad;
        const double titleH = styledTextHeight(title, titleStyle, textW, 4);
        if (painter) {
            drawStyledText(*painter, QRectF(textX, y, textW, titleH), title, titleStyle, Qt::AlignLeft | Qt::AlignTop,
                           4);
        }
        y += titleH + scaled(this, 6);
        const QString time = programmeTimeText(*m_programme);
        const QString duration = programmeDurationText(*m_programme);
        const double chipH = scaled(this, 28);
        // The same width drawChip() arrives at, since 0.9 of the height is its two side pads of
        // 0.45. If that padding changes, this has to follow.
        const double chipW = duration.isEmpty() ? 0 : textWidth(duration, chipStyle.font) + chipH * 0.9;
        // The time takes its natural width plus 2 for rounding, but gives way to the duration
        // chip. The cap keeps back the chip and a whole pad while the chip starts 0.75 of a pad
        // after the time, so at the cap it still ends a quarter pad before the text column does.
        const double timeW = std::max(10.0, std::min(textWidth(time, timeStyle.font) + 2, textW - chipW - pad));
        // A time squeezed by the chip may wrap to two lines; the line then grows beyond the chip's
        // height and the chip is centred on it.
        const double timeH = std::max(chipH, styledTextHeight(time, timeStyle, timeW, 2));
        if (painter) {
            drawStyledText(*painter, QRectF(textX, y, timeW, timeH), time, timeStyle, Qt::AlignLeft | Qt::AlignVCenter,
                           2);
            if (!duration.isEmpty()) {
                drawChip(painter, textX + timeW + pad * 0.75, y + (timeH - chipH) / 2, chipH, duration, chipStyle,
                         QColor(255, 255, 255, 30));
            }
        }
        y += timeH + pad;
        // Short texts never make the row lower than the icon with its pads, 52 + 32 = 84 at scale
        // 1. The icon and the chevron are drawn after this point because they are centred in the
        // final height.
        const double height = std::max(y, icon + 2 * pad);
        if (painter) {
            const QRectF square(pad, (height - icon) / 2, icon, icon);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            QColor tint = palette::kAccent;
            tint.setAlpha(46);
            painter->setBrush(tint);
            painter->drawRoundedRect(square, scaled(this, 12), scaled(this, 12));
            painter->restore();
            drawKitIcon(*painter, KitIcon::play, square.adjusted(icon * 0.25, icon * 0.25, -icon * 0.25, -icon * 0.25),
                        palette::kAccent);
            drawKitIcon(*painter, KitIcon::chevron, QRectF(width - pad - chevron, (height - chevron) / 2, chevron, chevron),
                        palette::kTextBody);
        }
        return height;
    }

    GuideProgrammePtr m_programme;
};

// A large grey icon, a centred text and, when given, a control under it.
class PanelMessage final : public QWidget {
public:
    PanelMessage(KitIcon icon, QString text, QWidget* control, QWidget* parent)
        : QWidget(parent), m_icon(icon), m_text(std::move(text)) {
        // PanelLoading carries the same object name: shownMessage() searches for this name and
        // then tells the two classes apart by cast.
        setObjectName(QStringLiteral("guide_panel_message"));
        auto* column = new QVBoxLayout(this);
        column->addStretch(1);
        // The icon and text are painted rather than laid out, so the layout has to hold their
        // place free above the control. At scale 1 with a height of 600, a control 56 high starts
        // at 172 + 200 = 372, while the painted text area ends at 367. This spacing and the sizes
        // in paintEvent() must be changed together.
        column->addSpacing(int(scaled(this, 200)));
        if (control) {
            // The layout makes the control a child of this widget, so a button created without a
            // parent is owned from here on and goes with the panel.
            column->addWidget(control, 0, Qt::AlignHCenter);
        }
        column->addStretch(1);
    }
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const double icon = scaled(this, 72);
        const double textH = scaled(this, 110);
        // The block of icon and text is centred and then lifted by 40 units, which leaves the
        // space under it for the control. At a height of 600 and scale 1 the icon starts at 300 -
        // 91 - 40 = 169.
        const double top = height() / 2.0 - (icon + textH) / 2 - scaled(this, 40);
        drawKitIcon(painter, m_icon, QRectF((width() - icon) / 2, top, icon, icon), palette::kTextCaption);
        drawStyledText(painter, QRectF(scaled(this, 40), top + icon + scaled(this, 16), width() - scaled(this, 80), textH),
                       m_text, styleOf(this, 24, palette::kTextBody), Qt::AlignHCenter | Qt::AlignTop, 4);
    }

private:
    KitIcon m_icon;
    QString m_text;
};

// A spinner in the accent colour above a text.
class PanelLoading final : public QWidget {
public:
    PanelLoading(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {
        setObjectName(QStringLiteral("guide_panel_message"));
        m_spinner = new KitSpinner(56, this);
    }
    const QString& text() const { return m_text; }

protected:
    void resizeEvent(QResizeEvent*) override {
        // Placed here because size and scale are known only once the widget has been laid out. The
        // spinner's lower edge lies on the middle line and the text starts 16 units below it: with
        // a height of 600, the spinner spans 228 to 300 and the text begins at 316.
        const int size = int(scaled(this, 72));
        m_spinner->setGeometry((width() - size) / 2, height() / 2 - size, size, size);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawStyledText(painter, QRectF(0, height() / 2.0 + scaled(this, 16), width(), scaled(this, 40)), m_text,
                       styleOf(this, 22, palette::kTextBody), Qt::AlignHCenter | Qt::AlignTop, 1);
    }

private:
    QString m_text;
    KitSpinner* m_spinner = nullptr;
};

// A bold title with a grey subtitle under it, each at most two lines.
class TitleBlock final : public QWidget {
public:
    TitleBlock(QString title, QString subtitle, double titleSize, QWidget* parent)
        : QWidget(parent), m_title(std::move(title)), m_subtitle(std::move(subtitle)), m_size(titleSize) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Reserves one and a half times the title size, and 30 more for a subtitle: a title of 30
        // asks for 45 alone and 75 with a subtitle, before scaling. It is a minimum only, so the
        // layout may give more room for wrapped lines.
        setMinimumHeight(int(scaled(this, m_subtitle.isEmpty() ? m_size * 1.5 : m_size * 1.5 + 30)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const KvTextStyle title = styleOf(this, m_size, palette::kWhite, QFont::Bold);
        const KvTextStyle sub = styleOf(this, 18, palette::kTextCaption);
        const double subH = m_subtitle.isEmpty() ? 0 : styledTextHeight(m_subtitle, sub, width(), 2);
        // The subtitle's height is taken first and the title has to fit in the rest, so when a
        // long name wraps in a low header it is the title that gives way and the two texts do not
        // overlap.
        const double titleH = std::min(styledTextHeight(m_title, title, width(), 2), height() - subH);
        const double top = (height() - titleH - subH) / 2;
        drawStyledText(painter, QRectF(0, top, width(), titleH), m_title, title, Qt::AlignLeft | Qt::AlignTop, 2);
        if (!m_subtitle.isEmpty()) {
            drawStyledText(painter, QRectF(0, top + titleH, width(), subH), m_subtitle, sub,
                           Qt::AlignLeft | Qt::AlignTop, 2);
        }
    }

private:
    QString m_title;
    QString m_subtitle;
    double m_size;
};

// A fixed square with one icon in the accent colour. The size is in design units and is scaled
// once, through the parent it is built in.
class IconBox final : public QWidget {
public:
    IconBox(KitIcon icon, double size, QWidget* parent) : QWidget(parent), m_icon(icon) {
        setFixedSize(int(scaled(this, size)), int(scaled(this, size)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawKitIcon(painter, m_icon, QRectF(rect()), palette::kAccent);
    }

private:
    KitIcon m_icon;
};

// The header of the all-programmes panel and the replay list: an icon,
// title and subtitle, and the buttons at the right end; a line under it.
QWidget* panelHeader(KitIcon icon, const QString& title, const QString& subtitle, const QList<QWidget*>& buttons,
                     const QString& key, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(key);
    auto* row = new QHBoxLayout(header);
    const int pad = int(scaled(parent, 16));
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(pad);
    row->addWidget(new IconBox(icon, 40, header), 0, Qt::AlignVCenter);
    // The title is the only piece with a stretch, so it takes the spare width and pushes the
    // buttons to the right end.
    row->addWidget(new TitleBlock(title, subtitle, 30, header), 1);
    for (QWidget* button : buttons) {
        // The callers create the buttons without a parent, as the header does not exist yet at
        // that point; here it becomes their owner. Their size was measured before they joined the
        // window, which is why refit() measures them again.
        button->setParent(header);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    return header;
}

// A translucent white rule, one pixel high on every scale, between a panel's header and its
// content.
class HeaderLine final : public QWidget {
public:
    explicit HeaderLine(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(255, 255, 255, 38));
    }
};

// Only exactly one uses the singular text. Zero goes through the counted text with n = 0, which
// the day tabs need for days that have nothing to show.
QString countText(int n) {
    return n == 1 ? translate(u"epg.count_one") : translate(u"epg.count", {{QStringLiteral("n"), n}});
}

// A horizontal scrolling row of day tabs.
QWidget* dayTabRow(const QString& key, const QList<GuideDayTab*>& tabs, QWidget* parent) {
    auto* strip = new QWidget;
    auto* row = new QHBoxLayout(strip);
    // The margins of 4 above and below and a tab's height of 76 add up to the 84 the scroll area
    // is fixed to further down. Changing one of the three without the others cuts the tabs or
    // makes the strip scroll vertically.
    row->setContentsMargins(int(scaled(parent, 16)), int(scaled(parent, 4)), int(scaled(parent, 16)),
                            int(scaled(parent, 4)));
    row->setSpacing(int(scaled(parent, 8)));
    for (GuideDayTab* tab : tabs) {
        tab->setParent(strip);
        row->addWidget(tab);
    }
    // Keeps a few tabs together at the left instead of spreading them over the width.
    row->addStretch(1);
    QScrollArea* area = plainScrollArea(strip);
    seeThrough(area);
    area->setParent(parent);
    area->setObjectName(key);
    // With few tabs the strip is stretched to the viewport and cannot scroll; with many it keeps
    // the width they need and the area scrolls sideways, which is how revealFocusedRow()
    // recognises it.
    area->setWidgetResizable(true);
    area->setFixedHeight(int(scaled(parent, 84)));
    return area;
}

// One bold line in the accent colour, used as the date heading over the replay rows. Its height
// comes from fit(), called at construction and again by refit() when the line is in the window.
class AccentText final : public QWidget {
public:
    AccentText(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) { fit(); }
    void fit() { setFixedHeight(int(scaled(this, 40))); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawStyledText(painter, QRectF(rect()), m_text, styleOf(this, 22, palette::kAccent, QFont::Bold),
                       Qt::AlignLeft | Qt::AlignVCenter, 1);
    }

private:
    QString m_text;
};

} // namespace

// ---- revealing a row ----

void revealFocusedRow(QWidget* row, double alignment) {
    // The work is put off until after the frame, when a freshly built panel has its final
    // geometry. A rebuild may delete the row in the meantime, hence the guarded pointer and the
    // check before use.
    QPointer<QWidget> target(row);
    afterFrame(row, [target, alignment] {
        if (!target || !target->isVisible()) {
            return;
        }
        auto* area = findAncestor<QScrollArea>(target->parentWidget());
        if (!area || !area->widget()) {
            return;
        }
        // Measured in the content's own coordinates, so the result does not depend on how far the
        // area is scrolled at the moment.
        const QPoint at = target->mapTo(area->widget(), QPoint(0, 0));
        // Taken as a sideways strip only if it can scroll horizontally and not vertically.
        // Everything else, including a list too short to scroll, takes the vertical path, where
        // the goal is then clamped to 0.
        if (area->horizontalScrollBar()->maximum() > 0 && area->verticalScrollBar()->maximum() == 0) {
            // A row of tabs: the tab's centre at the fraction of the width.
            QScrollBar* bar = area->horizontalScrollBar();
            // A tab at 900 with a width of 160 has its centre at 980; in a viewport of 1000 with
            // alignment 0.5 the goal is 980 - 500 = 480. The clamp keeps the first and last tabs
            // from asking for a position outside the bar's range.
            const double goal = at.x() + target->width() / 2.0 - alignment * area->viewport()->width();
            bar->setValue(std::clamp(int(goal), 0, bar->maximum()));
            return;
        }
        QScrollBar* bar = area->verticalScrollBar();
        // Here the row's top edge counts, not its centre: a row at 1000 in a viewport 500 high
        // with alignment 0.2 gives 900. The first rows come out negative and are clamped to 0, so
        // the list rests at its start.
        const double goal = std::clamp(at.y() - alignment * area->viewport()->height(), 0.0, double(bar->maximum()));
        // Comes back as zero when motion is reduced, and the list then jumps to the same goal
        // without an animation.
        const Millis duration = reducedMotionDuration(Millis(200));
        if (duration.count() == 0) {
            scrollControllerOf(area).jumpTo(goal);
            return;
        }
        // An ease-out curve: the scroll starts at speed and slows down towards the goal.
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        scrollControllerOf(area).animateTo(goal, duration, curve);
    });
}

// ---- GuidePanelButton ----

GuidePanelButton::GuidePanelButton(KitIcon icon, const QString& key, std::function<void()> action,
                                   const QString& label, const GuideKeys& keys, QWidget* parent)
    : FocusTile(key, parent), m_icon(icon), m_label(label) {
    setOnSelect(std::move(action));
    applyKeys(this, keys);
    // A first measurement, made while the button may still be without a window; refit() repeats it
    // with the final scale.
    setFixedSize(sizeHint());
}

// Without a label the button is a square of 56 units. With one it is 22 + 26 + 10 + text + 22,
// that is 80 units plus the text, rounded up. paintTile() places icon and text with the same
// numbers, so both have to change together.
QSize GuidePanelButton::sizeHint() const {
    const double height = scaled(this, 56);
    const double icon = scaled(this, 26);
    if (m_label.isEmpty()) {
        return QSize(int(height), int(height));
    }
    const double text = textWidth(m_label, styleOf(this, 20, Qt::white, QFont::DemiBold).font);
    return QSize(int(std::ceil(scaled(this, 22) * 2 + icon + scaled(this, 10) + text)), int(height));
}

void GuidePanelButton::paintTile(QPainter& painter, bool showFocus) {
    const QRectF box(rect());
    // Focus is shown by the accent fill and dark-on-accent ink rather than by a ring, so the box
    // is always painted as unfocused and loses its border while the focus is on it.
    paintTileBox(painter, box, false, showFocus ? palette::kAccent : QColor(255, 255, 255, 30),
                 showFocus ? QColor() : QColor(255, 255, 255, 50), box.height() / 2);
    const QColor ink = showFocus ? palette::kOnAccent : palette::kWhite;
    const double icon = scaled(this, 26);
    if (m_label.isEmpty()) {
        drawKitIcon(painter, m_icon, QRectF((box.width() - icon) / 2, (box.height() - icon) / 2, icon, icon), ink);
        return;
    }
    const double x = scaled(this, 22);
    drawKitIcon(painter, m_icon, QRectF(x, (box.height() - icon) / 2, icon, icon), ink);
    const double textX = x + icon + scaled(this, 10);
    // The text area is what lies between the icon and the right padding, plus 2, so rounding does
    // not shorten a label that was measured to fit exactly.
    drawStyledText(painter, QRectF(textX, 0, box.width() - textX - x + 2, box.height()), m_label,
                   styleOf(this, 20, ink, QFont::DemiBold), Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// ---- ProgrammeCard ----

ProgrammeCard::ProgrammeCard(GuideProgrammePtr programme, EpgStatus status, QDateTime now, const QString& key,
                             QWidget* parent)
    : FocusTile(key, parent), m_programme(std::move(programme)), m_status(status), m_now(std::move(now)) {}

// A value from 0 to 1 for a running programme with both times known, otherwise none. From 20:00 to
// 21:00 with now at 20:15 it is 900 / 3600 = 0.25. It uses the time handed to the constructor, so
// a card does not advance by itself; the layer makes new cards as time goes on.
std::optional<double> ProgrammeCard::progress() const {
    if (m_status != EpgStatus::live || !m_programme->isTimed()) {
        return std::nullopt;
    }
    const qint64 length = m_programme->start->secsTo(*m_programme->end);
    // An end at or before the start has no meaningful share and would lead to a division by zero
    // or a negative length.
    if (length <= 0) {
        return std::nullopt;
    }
    return std::clamp(double(m_programme->start->secsTo(m_now)) / double(length), 0.0, 1.0);
}

// The card's texts in the order they appear on it. The conditions repeat those of layoutCard(), so
// a text added to or dropped from the card must be changed in both places.
QStringList ProgrammeCard::texts() const {
    QStringList out;
    if (m_status == EpgStatus::live) {
        out << translate(u"live.badge").toUpper();
    } else if (m_status != EpgStatus::unknown) {
        out << programmeStatusLabel(m_status);
    }
    out << programmeTimeText(*m_programme);
    if (const QString duration = programmeDurationText(*m_programme); !duration.isEmpty()) {
        out << duration;
    }
    if (!m_programme->language.isEmpty()) {
        out << m_programme->language;
    }
    out << (m_programme->title.isEmpty() ? translate(u"epg.programme") : m_programme->title);
    if (!m_programme->description.isEmpty()) {
        out << m_programme->description;
    }
    if (const std::optional<double> p = progress(); p && *p > 0) {
        // The percentage is cut, not rounded: 0.999 gives 99, so 100 appears only when the end has
        // been reached. At 0 the line is left out altogether, as on the card.
        out << translate(u"epg.progress") + QLatin1Char(' ') +
                   translate(u"vod.percent", {{QStringLiteral("n"), int(100 * *p)}});
    }
    return out;
}

// Has to run in this order: the badge is made first, because layoutCard() takes its width into
// account when it measures the time, and the height comes from that measurement. Calling it again
// with another width is fine; the old badge is replaced.
void ProgrammeCard::fitWidth(int width) {
    if (m_status == EpgStatus::live) {
        // The badge's size comes from the window the card shows in.
        delete m_liveBadge;
        m_liveBadge = new LiveBadge(scaled(this, 18), false, this);
        // The badge is a child widget lying over the card, so without this a click on it would not
        // reach the card.
        m_liveBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_liveBadge->show();
    }
    setFixedSize(width, int(std::ceil(layoutCard(nullptr, width))));
    // When the size has not changed, Qt sends no resize event, and the new badge would stay in the
    // top left corner. The handler is therefore called by hand to place it.
    QResizeEvent resize(size(), size());
    resizeEvent(&resize);
}

void ProgrammeCard::resizeEvent(QResizeEvent* event) {
    FocusTile::resizeEvent(event);
    if (m_liveBadge) {
        // Uses the same pad of 18 and row height of 30 as layoutCard(), which leaves exactly the
        // badge's width free at this spot. The badge is centred vertically within that first row.
        const double pad = scaled(this, 18);
        const QSize hint = m_liveBadge->sizeHint();
        m_liveBadge->setGeometry(int(pad), int(pad + (scaled(this, 30) - hint.height()) / 2), hint.width(),
                                 hint.height());
    }
}

void ProgrammeCard::paintTile(QPainter& painter, bool showFocus) {
    const bool live = m_status == EpgStatus::live;
    QColor fill = live ? QColor(palette::kAccent.red(), palette::kAccent.green(), palette::kAccent.blue(), 40)
                       : QColor(palette::kSurface.red(), palette::kSurface.green(), palette::kSurface.blue(), 235);
    // A running programme keeps its accent tint under the focus, so it can still be told apart;
    // there the white ring alone shows the focus. The other cards change their fill as well.
    if (showFocus && !live) {
        fill = palette::kSurfaceFocused;
    }
    paintTileBox(painter, QRectF(rect()), showFocus, fill, live ? palette::kAccent : palette::kBorder,
                 scaled(this, 16));
    layoutCard(&painter, width());
}

// Like the replay row's layout, this measures with a null painter and paints with a real one. Both
// passes must advance x and y identically, because fitWidth() fixes the card's height from the
// first and the second draws into it.
double ProgrammeCard::layoutCard(QPainter* painter, double width) {
    const bool live = m_status == EpgStatus::live;
    const double pad = scaled(this, 18);
    const double rowH = scaled(this, 30);
    const double innerW = std::max(10.0, width - 2 * pad);
    const KvTextStyle pillStyle = styleOf(this, 15, palette::kWhite, QFont::Bold);
    const KvTextStyle timeStyle = styleOf(this, 19, palette::kTextBody, QFont::DemiBold);
    const KvTextStyle chipStyle = styleOf(this, 16, palette::kWhite);
    double x = pad;
    double y = pad;

    // The first row: badge, clock, time, length and language.
    if (live) {
        // Only steps over the badge, which paints itself as a child widget. Before fitWidth() has
        // made one, its width counts as 0.
        x += (m_liveBadge ? m_liveBadge->sizeHint().width() : 0) + scaled(this, 10);
    } else if (m_status != EpgStatus::unknown) {
        // Up-next and replay stand out in the accent colour, and up-next also gets a lighter
        // outline; the remaining known states get a pale chip. An unknown state has no chip, and
        // the clock moves to the left edge.
        const bool accent = m_status == EpgStatus::upNext || m_status == EpgStatus::replay;
        const KvTextStyle style = pillStyle.withColor(accent ? palette::kOnAccent : palette::kWhite);
        x += drawChip(painter, x, y + (rowH - scaled(this, 26)) / 2, scaled(this, 26), programmeStatusLabel(m_status),
                      style, accent ? palette::kAccent : QColor(255, 255, 255, 36),
                      m_status == EpgStatus::upNext ? palette::kAccent.lighter(130) : QColor()) +
             scaled(this, 10);
    }
    const double icon = scaled(this, 22);
    if (painter) {
        const QRectF iconBox(x, y + (rowH - icon) / 2, icon, icon);
        if (live) {
            drawKitIcon(*painter, KitIcon::live, iconBox, palette::kAccent);
        } else {
            drawClockGlyph(*painter, iconBox, palette::kTextBody);
        }
    }
    x += icon + scaled(this, 8);
    const QString duration = programmeDurationText(*m_programme);
    const double chipH = scaled(this, 28);
    // The chips are measured before anything is drawn, so the time is given what they leave over.
    // They are never shortened; the time wraps instead.
    double chipsW = 0;
    if (!duration.isEmpty()) {
        chipsW += drawChip(nullptr, 0, 0, chipH, duration, chipStyle, QColor()) + scaled(this, 8);
    }
    const QString language = m_programme->language;
    if (!language.isEmpty()) {
        // Holds back a whole chip height for the globe although it is drawn at 0.6 of that: with a
        // chip of 28 the globe takes 16.8 of the 28 reserved.
        chipsW += drawChip(nullptr, 0, 0, chipH, language, chipStyle, QColor()) + chipH + scaled(this, 8);
    }
    const QString time = programmeTimeText(*m_programme);
    // At scale 1, with a card 600 wide, no status chip and chips of 150, x is 18 + 22 + 8 = 48 and
    // the time may use 600 - 18 - 48 - 150 - 8 = 376. On a crowded card the result stops at 10
    // rather than going negative.
    const double timeW =
        std::max(10.0, std::min(textWidth(time, timeStyle.font) + 2, width - pad - x - chipsW - scaled(this, 8)));
    // A second line of time makes the row higher than 30 units. The chips are centred on the new
    // height, while badge, status chip and icon stay level with the first 30.
    const double timeH = std::max(rowH, styledTextHeight(time, timeStyle, timeW, 2));
    if (painter) {
        drawStyledText(*painter, QRectF(x, y, timeW, timeH), time, timeStyle, Qt::AlignLeft | Qt::AlignVCenter, 2);
    }
    x += timeW + scaled(this, 10);
    if (!duration.isEmpty()) {
        x += drawChip(painter, x, y + (timeH - chipH) / 2, chipH, duration, chipStyle, QColor(255, 255, 255, 30)) +
             scaled(this, 8);
    }
    if (!language.isEmpty()) {
        // The language chip holds a small globe (the live icon's ring) before the code.
        const double w = drawChip(painter, x + chipH * 0.6, y + (timeH - chipH) / 2, chipH, language, chipStyle,
                                  QColor(255, 255, 255, 30));
        if (painter) {
            const QRectF globe(x, y + (timeH - chipH * 0.6) / 2, chipH * 0.6, chipH * 0.6);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(palette::kTextBody, 1.5));
            painter->drawEllipse(globe.adjusted(1, 1, -1, -1));
            painter->drawLine(QPointF(globe.left() + 1, globe.center().y()), QPointF(globe.right() - 1, globe.center().y()));
            // The second, narrower ellipse keeps 40 percent of the width and stands for a
            // meridian; with the circle and the horizontal line it makes the globe.
            painter->drawEllipse(globe.adjusted(globe.width() * 0.3, 1, -globe.width() * 0.3, -1));
            painter->restore();
        }
        x += w;
    }
    y += timeH + scaled(this, 10);

    // Title and description.
    const QString title = m_programme->title.isEmpty() ? translate(u"epg.programme") : m_programme->title;
    // The running programme has the larger title, 30 against 25, so it is found quickly while
    // scrolling.
    const KvTextStyle titleStyle = styleOf(this, live ? 30 : 25, palette::kWhite, QFont::Bold);
    const double titleH = styledTextHeight(title, titleStyle, innerW, 4);
    if (painter) {
        drawStyledText(*painter, QRectF(pad, y, innerW, titleH), title, titleStyle, Qt::AlignLeft | Qt::AlignTop, 4);
    }
    y += titleH;
    if (!m_programme->description.isEmpty()) {
        const KvTextStyle descStyle = styleOf(this, 19, palette::kTextBody);
        y += scaled(this, 6);
        const double descH = styledTextHeight(m_programme->description, descStyle, innerW, 6);
        if (painter) {
            drawStyledText(*painter, QRectF(pad, y, innerW, descH), m_programme->description, descStyle,
                           Qt::AlignLeft | Qt::AlignTop, 6);
        }
        y += descH;
    }

    // The running programme's progress.
    if (const std::optional<double> p = progress(); p && *p > 0) {
        y += scaled(this, 12);
        const KvTextStyle style = styleOf(this, 17, palette::kTextBody);
        const double lineH = scaled(this, 24);
        if (painter) {
            drawStyledText(*painter, QRectF(pad, y, innerW, lineH), translate(u"epg.progress"), style,
                           Qt::AlignLeft | Qt::AlignVCenter, 1);
            // Caption and percentage share one line of the full inner width, one aligned left and
            // the other right, so neither has to be measured.
            drawStyledText(*painter, QRectF(pad, y, innerW, lineH),
                           translate(u"vod.percent", {{QStringLiteral("n"), int(100 * *p)}}),
                           style.withColor(palette::kAccent), Qt::AlignRight | Qt::AlignVCenter, 1);
        }
        y += lineH + scaled(this, 6);
        const double barH = scaled(this, 6);
        if (painter) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(255, 255, 255, 40));
            painter->drawRoundedRect(QRectF(pad, y, innerW, barH), barH / 2, barH / 2);
            painter->setBrush(palette::kAccent);
            // The filled part lies over the pale track from the same left edge. A card 600 wide
            // has an inner width of 564 at scale 1, so a share of 0.25 fills 141.
            painter->drawRoundedRect(QRectF(pad, y, innerW * *p, barH), barH / 2, barH / 2);
            painter->restore();
        }
        y += barH;
    }
    return y + pad;
}

// ---- the layer ----

LiveGuideLayer::LiveGuideLayer(LiveGuidePanels& panels, QWidget* parent) : QWidget(parent), m_panels(panels) {
    // A layer starts out hidden; refresh() shows it when the panels name a layer and hides it
    // again when they name none.
    hide();
}

void LiveGuideLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(5, 6, 9, 246));
}

void LiveGuideLayer::resizeEvent(QResizeEvent*) {
    // The content is not in a layout of this widget, so a new size has to go through a rebuild.
    // Width and height are part of the signature, which is why refresh() does not skip it.
    refresh();
}

void LiveGuideLayer::keyPressEvent(QKeyEvent* event) {
    // Arrows that no tile took stay in the panel: the picture's keys are behind it.
    if (kitKeyOf(event->key()) <= KitKey::right) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A fingerprint of what the panels draw from; refresh() rebuilds when it changes. Anything new
// that a panel shows has to be reflected here or in the panels' version, or the screen keeps the
// old state.
QString LiveGuideLayer::signature() const {
    const ChannelGuide& live = m_panels.liveGuide();
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8x%9")
        .arg(int(m_panels.shownLayer()))
        .arg(m_panels.version())
        .arg(quintptr(live.programmes.constData()))
        .arg(live.programmes.size())
        .arg(m_panels.guideFailed())
        .arg(m_panels.guideLoading() && live.isEmpty())
        .arg(m_panels.now().toSecsSinceEpoch() / 30)
        .arg(width())
        .arg(height());
}

// Brings the layer in line with the panels' state and may be called as often as needed: no layer
// means content gone and hidden, an unchanged signature means nothing to do, and anything else
// leads to a full rebuild.
void LiveGuideLayer::refresh() {
    const GuideLayerKind kind = m_panels.shownLayer();
    if (kind == GuideLayerKind::none) {
        m_kind = kind;
        // Cleared so that opening the same layer again is never taken for unchanged.
        m_signature.clear();
        if (m_content) {
            delete m_content;
        }
        hide();
        return;
    }
    const QString next = signature();
    if (next == m_signature && m_content) {
        return;
    }
    m_signature = next;
    m_kind = kind;
    // Shown first: the lists are measured in the laid-out layer.
    if (!isVisible()) {
        show();
        raise();
    }
    rebuildContent();
}

void LiveGuideLayer::rebuildContent() {
    // What had the focus and how far the list was scrolled come back after the rebuild.
    std::optional<QString> focusKey;
    // Focus is brought back only if it was inside the old content; a rebuild does not pull it over
    // from elsewhere in the window.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInside = focus && m_content && m_content->isAncestorOf(focus);
    if (focusInside) {
        if (auto* tile = findAncestor<FocusTile>(focus)) {
            // Remembered by key and not by pointer, since every tile is about to be deleted and a
            // new one with the same key takes its place.
            focusKey = tile->focusKey();
        }
    }
    const QString oldListKey = m_list ? m_listKey : QString();
    const int oldScroll = m_list ? m_list->verticalScrollBar()->value() : 0;
    if (focusInside) {
        // Off the old widgets before they go, so Qt hands the focus nowhere else.
        setFocusPolicy(Qt::StrongFocus);
        setFocus(Qt::OtherFocusReason);
    }
    // The list and the row to open at belong to the old content, so the references to them are
    // dropped with it. The build functions below set them again, through makeList() and in the
    // all-programmes panel.
    delete m_content;
    m_list = nullptr;
    m_listKey.clear();
    m_openRow = nullptr;

    QWidget* content = nullptr;
    switch (m_kind) {
    case GuideLayerKind::guide:
        content = buildGuidePanel();
        break;
    case GuideLayerKind::allProgrammes:
        content = buildAllProgrammesPanel();
        break;
    case GuideLayerKind::replayList:
        content = buildReplayList();
        break;
    case GuideLayerKind::none:
        return;
    }
    m_content = content;
    // The size has to be there before refit(), which reads the list's viewport width to size the
    // cards.
    content->setGeometry(rect());
    content->show();
    refit();
    // The list key names the panel and, for the lists by day, the date. The same key means the
    // same list built again, for example by the half-minute step, so the reader keeps the place;
    // another day starts afresh.
    if (m_list && m_listKey == oldListKey && oldScroll > 0) {
        QPointer<QScrollArea> list = m_list;
        // Brings the content to its full height first. A scroll bar limits a value to its current
        // range, so setting the old position on a range not yet updated would land too high up.
        list->widget()->adjustSize();
        list->verticalScrollBar()->setValue(oldScroll);
        // Set once more after the frame, because later layout passes can still change the range
        // and move the position.
        afterFrame(this, [list, oldScroll] {
            if (list) {
                list->verticalScrollBar()->setValue(oldScroll);
            }
        });
    } else if (m_list && m_listKey != oldListKey && m_openRow) {
        // A list made anew opens with its row at the top.
        QPointer<QScrollArea> list = m_list;
        QPointer<QWidget> row = m_openRow;
        const int pad = int(scaled(this, 16));
        const auto openAtRow = [list, row, pad] {
            if (list && row && list->widget()) {
                list->widget()->adjustSize();
                // The pad leaves the usual gap above the row: a row at 800 with a pad of 16
                // scrolls to 784. It runs now to avoid showing the top of the list first, and
                // again after the frame when the heights are final.
                list->verticalScrollBar()->setValue(row->mapTo(list->widget(), QPoint(0, 0)).y() - pad);
            }
        };
        openAtRow();
        afterFrame(this, openAtRow);
    }
    // Comes after the scrolling is set up, with the new tiles in place. A key that the new panel
    // no longer has, such as a retry button after a successful load, finds nothing.
    if (focusKey && !focusByKey(*focusKey)) {
        focusKey.reset();
    }
    // The layer accepted focus only for the handover during the rebuild; otherwise the tiles are
    // the ones to hold it.
    setFocusPolicy(Qt::NoFocus);
}

// Works from the outside in: first the header pieces and tabs, then the layout, then the list's
// rows, whose width depends on what that layout gave the viewport. Classes without a meta-object
// are found with dynamic_cast, the others with qobject_cast.
void LiveGuideLayer::refit() {
    // Sizes follow the window: the pieces made before they joined it are measured again.
    for (QWidget* child : m_content->findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<GuidePanelButton*>(child)) {
            button->setFixedSize(button->sizeHint());
        } else if (auto* tab = dynamic_cast<GuideDayTab*>(child)) {
            tab->fit();
        } else if (auto* text = dynamic_cast<AccentText*>(child)) {
            text->fit();
        }
    }
    if (m_content->layout()) {
        // Applies the layout at once instead of on the next event, so the viewport width read
        // below already includes the new sizes.
        m_content->layout()->activate();
    }
    if (!m_list) {
        return;
    }
    // Takes off the list's own margins of 16 on each side: a viewport of 1000 leaves 968 at scale
    // 1. The floor of 100 covers a viewport that is still tiny.
    const int width = std::max(100, m_list->viewport()->width() - 2 * int(scaled(this, 16)));
    // Each row gets its fixed height from this width, so rows added to a list without a fitWidth()
    // call here would keep an unmeasured size.
    for (QWidget* child : m_list->widget()->findChildren<QWidget*>()) {
        if (auto* card = qobject_cast<ProgrammeCard*>(child)) {
            card->fitWidth(width);
        } else if (auto* row = dynamic_cast<ReplayRow*>(child)) {
            row->fitWidth(width);
        }
    }
}

// The text of the message or loading view now showing; empty when a list is shown or nothing has
// been built.
QString LiveGuideLayer::shownMessage() const {
    if (!m_content) {
        return QString();
    }
    // The pieces carry no meta-object of their own: found by name.
    QWidget* shown = m_content->findChild<QWidget*>(QStringLiteral("guide_panel_message"));
    if (auto* message = dynamic_cast<PanelMessage*>(shown)) {
        return message->text();
    }
    if (auto* loading = dynamic_cast<PanelLoading*>(shown)) {
        return loading->text();
    }
    return QString();
}

// Wraps the content in a scroll area and registers it as the current list, which is what refit()
// and the scroll handling in rebuildContent() work on. There is one such list per panel; a second
// call would replace the first as the current one.
QScrollArea* LiveGuideLayer::makeList(QWidget* content, const QString& listKey) {
    QScrollArea* area = plainScrollArea(content);
    seeThrough(area);
    area->setObjectName(listKey);
    m_list = area;
    m_listKey = listKey;
    // The area is the receiver of the connection, so Qt drops it when the area is deleted, and the
    // captured pointer is not used after that.
    connect(&m_panels, &LiveGuidePanels::listToTop, area, [area] { area->verticalScrollBar()->setValue(0); });
    return area;
}

// ---- the lists shared by the panels ----

QWidget* LiveGuideLayer::programmeCards(const QList<GuideProgrammePtr>& programmes, const QString& keyPrefix,
                                        const QString& firstUpKey, const QString& listKey) {
    // The select handlers run long after this function, so they hold a guarded pointer and do
    // nothing once the panels are gone.
    QPointer<LiveGuidePanels> owner(&m_panels);
    // Read once, so all cards of a list are judged against the same moment.
    const QDateTime now = m_panels.now();
    const ChannelArchive archive = m_panels.currentArchiveWindow();
    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    const int pad = int(scaled(this, 16));
    listColumn->setContentsMargins(pad, pad, pad, pad);
    listColumn->setSpacing(int(scaled(this, 12)));
    for (int i = 0; i < programmes.size(); ++i) {
        const QString key = keyPrefix + QString::number(i);
        const GuideProgrammePtr programme = programmes[i];
        auto* card = new ProgrammeCard(programme, guideProgrammeStatus(m_panels.liveGuide(), programme, now, archive),
                                       now, key, list);
        // The cards form a vertical chain: card 1 has card 0 above and card 2 below. The first
        // leads up to the key the panel names, and the last has no way down, nor has any card one
        // to the sides, so the focus stays put there.
        applyKeys(card, GuideKeys{std::nullopt, std::nullopt, i == 0 ? firstUpKey : keyPrefix + QString::number(i - 1),
                                  i + 1 < programmes.size() ? std::optional<QString>(keyPrefix + QString::number(i + 1))
                                                            : std::nullopt});
        // The programme itself is captured, not its position, so the card opens what it shows even
        // if the guide's list has changed since. The key goes along to tell the panels which card
        // was chosen.
        card->setOnSelect([owner, programme, key] {
            if (owner) {
                owner->selectGuideProgramme(programme, key);
            }
        });
        card->setOnFocus([card] { revealFocusedRow(card, 0.2); });
        listColumn->addWidget(card);
    }
    // Keeps a short list at the top instead of spreading the cards over the height.
    listColumn->addStretch(1);
    return makeList(list, listKey);
}

// Days and counts are parallel lists and must be of equal length. All tabs share the same targets
// up and down, whichever day they stand for, because only the shown day has a list under them.
QWidget* LiveGuideLayer::dayTabs(const QString& rowKey, const QString& keyPrefix, const QList<QDate>& days,
                                 const QList<int>& counts, const std::optional<QDate>& shown, const QString& upKey,
                                 const std::optional<QString>& shownDownKey, std::function<void(QDate)> select) {
    const QDateTime now = m_panels.now();
    QList<GuideDayTab*> tabs;
    for (int i = 0; i < days.size(); ++i) {
        // With no shown day the comparison is false for every tab and none is filled.
        const bool selected = days[i] == shown;
        // Created without a parent; dayTabRow() puts the tabs into its strip, which owns them from
        // then on.
        auto* tab = new GuideDayTab(keyPrefix + QString::number(i), guideDayLabel(days[i], now), countText(counts[i]),
                                    selected, nullptr);
        applyKeys(tab, GuideKeys{i > 0 ? std::optional<QString>(keyPrefix + QString::number(i - 1)) : std::nullopt,
                                 i + 1 < days.size() ? std::optional<QString>(keyPrefix + QString::number(i + 1))
                                                     : std::nullopt,
                                 upKey, shownDownKey});
        const QDate tabDay = days[i];
        tab->setOnSelect([select, tabDay] { select(tabDay); });
        tabs << tab;
    }
    return dayTabRow(rowKey, tabs, this);
}

// ---- the guide panel ----

QWidget* LiveGuideLayer::buildGuidePanel() {
    LiveGuidePanels& panels = m_panels;
    const QDateTime now = panels.now();
    const QList<GuideProgrammePtr> rows = guidePanelProgrammes(panels.liveGuide(), now);
    const ChannelArchive archive = panels.currentArchiveWindow();
    // Without rows there is no key to go to, so down from the header buttons keeps the focus where
    // it is instead of naming a tile that does not exist.
    const std::optional<QString> firstRow =
        rows.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("epg_program_0"));

    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    const int side = int(scaled(this, 48));
    column->setContentsMargins(side, int(scaled(this, 32)), side, int(scaled(this, 24)));
    column->setSpacing(int(scaled(this, 12)));

    // Header: logo, name, the two buttons under it, close at the right end.
    auto* header = new QWidget(panel);
    header->setObjectName(QStringLiteral("epg_header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(int(scaled(this, 16)), 0, int(scaled(this, 16)), 0);
    headerRow->setSpacing(int(scaled(this, 16)));
    headerRow->addWidget(new PosterWithFallback(channelLogoUrl(panels.channel()), scaled(this, 90), scaled(this, 60),
                                                header),
                         0, Qt::AlignTop);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(int(scaled(this, 10)));
    QString name = textOf(panels.channel(), "title");
    if (name.isEmpty()) {
        name = translate(u"player.channel");
    }
    middle->addWidget(new TitleBlock(name, QString(), 30, header));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(int(scaled(this, 12)));
    QPointer<LiveGuidePanels> owner(&panels);
    // The header's three buttons are linked left to right: all programmes, replay, close. Each
    // leads down to the first card, and from there up returns to this button.
    buttons->addWidget(new GuidePanelButton(
        KitIcon::sort, QStringLiteral("all_epgs_button"),
        [owner] {
            if (owner) {
                owner->toggleAllProgrammes();
            }
        },
        translate(u"epg.all"), GuideKeys{std::nullopt, QStringLiteral("replay_button"), std::nullopt, firstRow},
        header));
    QString replayLabel = translate(u"player.replay");
    // The length of the catch-up window is added only when there is at least one day; otherwise
    // the label stands alone.
    if (archive.days >= 1) {
        replayLabel += QStringLiteral(" · ") + archiveWindowShortText(archive.days);
    }
    buttons->addWidget(new GuidePanelButton(
        KitIcon::refresh, QStringLiteral("replay_button"),
        [owner] {
            if (owner) {
                owner->toggleReplayList();
            }
        },
        replayLabel,
        GuideKeys{QStringLiteral("all_epgs_button"), QStringLiteral("epg_close_button"), std::nullopt, firstRow},
        header));
    buttons->addStretch(1);
    middle->addLayout(buttons);
    headerRow->addLayout(middle, 1);
    headerRow->addWidget(new GuidePanelButton(
                             KitIcon::close, QStringLiteral("epg_close_button"),
                             [owner] {
                                 if (owner) {
                                     owner->toggleGuidePanel();
                                 }
                             },
                             QString(), GuideKeys{QStringLiteral("replay_button"), std::nullopt, std::nullopt, firstRow},
                             header),
                         0, Qt::AlignTop);
    column->addWidget(header);
    column->addWidget(new HeaderLine(panel));

    // The loading view appears only while loading with an empty guide. When programmes are already
    // there, they stay on screen during a reload.
    if (!panels.guideLoading() || !panels.liveGuide().isEmpty()) {
        // A guide can hold programmes and still give no rows for this panel, so it is the rows
        // that decide between the list and the message.
        if (!rows.isEmpty()) {
            column->addWidget(programmeCards(rows, QStringLiteral("epg_program_"), QStringLiteral("all_epgs_button"),
                                             QStringLiteral("epg_list")),
                              1);
        } else {
            column->addWidget(new PanelMessage(KitIcon::error,
                                               translate(u"epg.no_data") + QLatin1Char('\n') +
                                                   translate(u"epg.none_channel"),
                                               nullptr, panel),
                              1);
        }
    } else {
        column->addWidget(new PanelLoading(translate(u"epg.loading"), panel), 1);
    }
    return panel;
}

// ---- all programmes ----

QWidget* LiveGuideLayer::buildAllProgrammesPanel() {
    LiveGuidePanels& panels = m_panels;
    QPointer<LiveGuidePanels> owner(&panels);
    const QDateTime now = panels.now();
    const ChannelGuide& guide = panels.liveGuide();
    const QList<QDate> days = listGuideDays(guide);
    // May be none, and then there is no list, no tab key and an index of -1 that is not used.
    const std::optional<QDate> day = panels.pickGuideTabDay(days);
    const QList<GuideProgrammePtr> dayProgrammes = day ? listProgrammesOfDay(guide, *day) : QList<GuideProgrammePtr>();
    const int dayIndex = day ? int(days.indexOf(*day)) : -1;
    const std::optional<QString> tabKey =
        day ? std::optional<QString>(QStringLiteral("day_tab_%1").arg(dayIndex)) : std::nullopt;
    // Today opens at the programme on now, and down from its tab goes there.
    int openIndex = 0;
    // For other days, and for today when nothing is running, the index stays 0 and the list opens
    // at its start.
    if (day && *day == now.date()) {
        const ChannelArchive archive = panels.currentArchiveWindow();
        for (int i = 0; i < dayProgrammes.size(); ++i) {
            if (guideProgrammeStatus(guide, dayProgrammes[i], now, archive) == EpgStatus::live) {
                openIndex = i;
                break;
            }
        }
    }

    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    const int side = int(scaled(this, 48));
    column->setContentsMargins(side, int(scaled(this, 24)), side, int(scaled(this, 24)));
    column->setSpacing(int(scaled(this, 10)));

    // The close button leads down to the shown day's tab, else to the retry button if loading
    // failed, else nowhere. Each key is named only when a tile carrying it can be on the panel.
    const std::optional<QString> closeDown =
        tabKey ? tabKey : (panels.guideFailed() ? std::optional<QString>(QStringLiteral("all_epgs_retry")) : std::nullopt);
    auto* replay = new GuidePanelButton(
        KitIcon::refresh, QStringLiteral("all_epgs_replay"),
        [owner, day] {
            if (owner) {
                // Hands over its own key and the day shown here, so the replay list is told where
                // it was opened from and for which day.
                owner->openReplayList(QStringLiteral("all_epgs_replay"), day);
            }
        },
        translate(u"player.replay"), GuideKeys{std::nullopt, QStringLiteral("all_epgs_close"), std::nullopt, tabKey},
        nullptr);
    auto* close = new GuidePanelButton(
        KitIcon::close, QStringLiteral("all_epgs_close"),
        [owner] {
            if (owner) {
                owner->toggleAllProgrammes();
            }
        },
        QString(), GuideKeys{QStringLiteral("all_epgs_replay"), std::nullopt, std::nullopt, closeDown}, nullptr);
    column->addWidget(panelHeader(KitIcon::sort, translate(u"epg.extended"), textOf(panels.channel(), "title"),
                                  {replay, close}, QStringLiteral("all_epgs_header"), panel));
    column->addWidget(new HeaderLine(panel));

    if (!days.isEmpty()) {
        QList<int> counts;
        for (const QDate& tabDay : days) {
            counts << int(listProgrammesOfDay(guide, tabDay).size());
        }
        // Down from any tab goes to the card the list opens at. If the third programme is running,
        // that is all_epg_program_2, which is in view, and not the first card far above it.
        column->addWidget(dayTabs(QStringLiteral("all_epgs_days"), QStringLiteral("day_tab_"), days, counts, day,
                                  QStringLiteral("all_epgs_close"),
                                  dayProgrammes.isEmpty()
                                      ? std::nullopt
                                      : std::optional<QString>(QStringLiteral("all_epg_program_%1").arg(openIndex)),
                                  [owner](const QDate& tabDay) {
                                      if (owner) {
                                          owner->selectGuideTabDay(tabDay);
                                      }
                                  }));
    }

    // A failed load takes over only if the day has nothing to show; programmes loaded earlier are
    // still listed.
    if (panels.guideFailed() && dayProgrammes.isEmpty()) {
        auto* retry = new GuidePanelButton(
            KitIcon::refresh, QStringLiteral("all_epgs_retry"),
            [owner] {
                if (owner) {
                    owner->loadLivePlayerGuide();
                }
            },
            translate(u"common.retry"),
            GuideKeys{std::nullopt, std::nullopt, QStringLiteral("all_epgs_close"), std::nullopt}, nullptr);
        column->addWidget(new PanelMessage(KitIcon::error, translate(u"epg.failed"), retry, panel), 1);
    } else if (!panels.guideLoading() || !guide.isEmpty()) {
        if (dayProgrammes.isEmpty()) {
            column->addWidget(new PanelMessage(KitIcon::info,
                                               translate(guide.isEmpty() ? u"epg.no_data" : u"epg.no_programs"),
                                               nullptr, panel),
                              1);
        } else {
            column->addWidget(programmeCards(dayProgrammes, QStringLiteral("all_epg_program_"),
                                             tabKey.value_or(QStringLiteral("all_epgs_close")),
                                             QStringLiteral("all_epgs_list_") + day->toString(Qt::ISODate)),
                              1);
            // Only for an index above 0, since a new list starts at its first card anyway. The row
            // is just noted here; rebuildContent() scrolls to it once the cards have their sizes.
            if (openIndex > 0 && m_list && m_list->widget()) {
                const QString openKey = QStringLiteral("all_epg_program_%1").arg(openIndex);
                for (auto* card : m_list->widget()->findChildren<FocusTile*>()) {
                    if (card->focusKey() == openKey) {
                        m_openRow = card;
                    }
                }
            }
        }
    } else {
        column->addWidget(new PanelLoading(translate(u"epg.loading"), panel), 1);
    }
    return panel;
}

// ---- the replay list ----

QWidget* LiveGuideLayer::buildReplayList() {
    LiveGuidePanels& panels = m_panels;
    QPointer<LiveGuidePanels> owner(&panels);
    const QDateTime now = panels.now();
    const ChannelGuide& guide = panels.liveGuide();
    const ChannelArchive archive = panels.currentArchiveWindow();
    // These days come from the time and the archive window, not from the guide, so a tab can be
    // there for a day with no programmes.
    const QList<QDate> days = listArchiveDays(now, archive);
    const std::optional<QDate> day = panels.pickGuideDay(days);
    const QList<GuideProgrammePtr> rows =
        day ? listReplayableProgrammesOfDay(guide, *day, now, archive) : QList<GuideProgrammePtr>();
    const std::optional<QString> tabKey =
        day ? std::optional<QString>(QStringLiteral("replay_day_%1").arg(days.indexOf(*day))) : std::nullopt;

    // Failure is checked before loading, and loading shows only with an empty guide. Tabs, message
    // and content below all follow this order, so just one of the views is built.
    const bool loadingView = !panels.guideFailed() && panels.guideLoading() && guide.isEmpty();
    // Stays empty only when there are rows to list, or when the loading or failure view takes
    // over. The list branch depends on this: rows exist only with a day, which is why it may read
    // the day without a test.
    std::optional<QString> message;
    if (!loadingView && !panels.guideFailed()) {
        if (archive.days > 0) {
            if (rows.isEmpty()) {
                if (!day) {
                    message = translate(u"replay.day_empty");
                } else {
                    // Separates two reasons for an empty day. At 18:00, a programme that ended at
                    // 17:30 but is not replayable gives the unavailable text; with only one ending
                    // at 18:30, the day counts as empty. Programmes without an end time are not
                    // taken as ended.
                    bool anyEnded = false;
                    for (const GuideProgrammePtr& p : listProgrammesOfDay(guide, *day)) {
                        anyEnded = anyEnded || (p->end && *p->end <= now);
                    }
                    message = translate(anyEnded ? u"replay.unavailable" : u"replay.day_empty");
                }
            }
        } else {
            message = translate(u"replay.no_catchup");
        }
    }
    // Unlike the all-programmes panel, a failure hides the tabs here even if the guide still holds
    // programmes, and the retry view takes the whole panel.
    const bool showTabs = !loadingView && !panels.guideFailed() && !days.isEmpty();

    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    const int side = int(scaled(this, 48));
    column->setContentsMargins(side, int(scaled(this, 24)), side, int(scaled(this, 24)));
    column->setSpacing(int(scaled(this, 10)));

    QString subtitle = textOf(panels.channel(), "title");
    if (archive.days > 0) {
        subtitle += QStringLiteral(" · ") + archiveWindowText(archive.days);
    }
    // Follows what is built below: the tab row when it is shown, the retry button after a failure,
    // otherwise nothing to go down to.
    const std::optional<QString> closeDown =
        showTabs ? tabKey
                 : (panels.guideFailed() ? std::optional<QString>(QStringLiteral("replay_retry")) : std::nullopt);
    auto* close = new GuidePanelButton(
        KitIcon::close, QStringLiteral("replay_close"),
        [owner] {
            if (owner) {
                owner->closeReplayList();
            }
        },
        QString(), GuideKeys{std::nullopt, std::nullopt, std::nullopt, closeDown}, nullptr);
    column->addWidget(panelHeader(KitIcon::refresh, translate(u"replay.title"), subtitle, {close},
                                  QStringLiteral("replay_header"), panel));
    column->addWidget(new HeaderLine(panel));

    if (showTabs) {
        QList<int> counts;
        for (const QDate& tabDay : days) {
            // Counts only what can be replayed, so the number matches the rows behind the tab and
            // can be 0 for a day full of programmes.
            counts << int(listReplayableProgrammesOfDay(guide, tabDay, now, archive).size());
        }
        column->addWidget(dayTabs(QStringLiteral("replay_days"), QStringLiteral("replay_day_"), days, counts, day,
                                  QStringLiteral("replay_close"),
                                  rows.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("replay_row_0")),
                                  [owner](const QDate& tabDay) {
                                      if (owner) {
                                          owner->selectReplayDay(tabDay);
                                      }
                                  }));
    }

    if (loadingView) {
        column->addWidget(new PanelLoading(translate(u"replay.loading"), panel), 1);
    } else if (panels.guideFailed()) {
        auto* retry = new GuidePanelButton(
            KitIcon::refresh, QStringLiteral("replay_retry"),
            [owner] {
                if (owner) {
                    owner->loadLivePlayerGuide();
                }
            },
            translate(u"common.retry"), GuideKeys{std::nullopt, std::nullopt, QStringLiteral("replay_close"), std::nullopt},
            nullptr);
        column->addWidget(new PanelMessage(KitIcon::error, translate(u"replay.failed"), retry, panel), 1);
    } else if (!message) {
        auto* list = new QWidget;
        auto* listColumn = new QVBoxLayout(list);
        const int pad = int(scaled(this, 16));
        listColumn->setContentsMargins(pad, pad, pad, pad);
        listColumn->setSpacing(int(scaled(this, 12)));
        // The heading is no tile and takes no focus, so the first row leads straight up to the day
        // tab.
        listColumn->addWidget(new AccentText(guideDateText(*day), list));
        for (int i = 0; i < rows.size(); ++i) {
            auto* row = new ReplayRow(rows[i], QStringLiteral("replay_row_%1").arg(i), list);
            applyKeys(row, GuideKeys{std::nullopt, std::nullopt,
                                     i == 0 ? tabKey.value_or(QStringLiteral("replay_close"))
                                            : QStringLiteral("replay_row_%1").arg(i - 1),
                                     i + 1 < rows.size() ? std::optional<QString>(QStringLiteral("replay_row_%1").arg(i + 1))
                                                         : std::nullopt});
            const GuideProgrammePtr programme = rows[i];
            row->setOnSelect([owner, programme] {
                if (owner) {
                    // Starting playback is an asynchronous task. It runs detached, so the key
                    // handler returns at once and nothing here waits for its result.
                    startDetached(owner->playReplayFromGuide(programme));
                }
            });
            listColumn->addWidget(row);
        }
        listColumn->addStretch(1);
        // Keyed by date like the programme list, so a refresh keeps the position and another day
        // starts at the top.
        column->addWidget(makeList(list, QStringLiteral("replay_list_") + day->toString(Qt::ISODate)), 1);
    } else {
        // A channel without catch-up is a plain fact and gets the info icon; a day with nothing to
        // replay on a channel that has catch-up gets the error icon.
        column->addWidget(new PanelMessage(archive.days == 0 ? KitIcon::info : KitIcon::error, *message, nullptr, panel),
                          1);
    }
    return panel;
}

} // namespace kvio

#include "moc_live_guide_layer.cpp"
