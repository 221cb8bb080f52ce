/*
 * Builds the popup panel that hangs under the top right corner of the view and reports the entry
 * chosen in it. Free functions work out the header's data, the panel's geometry and the focus
 * neighbours from plain values, and ProfileMenu::relayout applies them to the widgets on
 * construction and on every resize. The painted panel holds no logic of its own: relayout writes
 * rectangles into its fields and asks for a repaint. A choice runs from a tile's select callback
 * through select() to closeWith(), which removes the route with the action as its result.
 */
#include "screens/main/profile_menu_panel.h"

#include "core/ui_texts.h"
#include "lines/account_status.h"
#include "lines/line_session.h"
#include "lines/provider_replies.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <variant>

namespace kvio {

// A null line or one without user info leaves the status empty, which gives an inactive header
// without a status text. The word is lowered first, so "Active" and "ACTIVE" both count as active.
ProfileMenuHeader buildMenuHeader(const LineSession* line) {
    QString status;
    if (line && line->userInfo) {
        status = jsonTextForm(line->userInfo->value(QLatin1String("status"))).toLower();
    }
    ProfileMenuHeader header;
    header.active = status == QLatin1String("active");
    if (!status.isEmpty()) {
        // Left unset for an empty status, and ProfileMenu then makes no status label and draws no
        // dot.
        header.statusText = accountStatusText(status);
    }
    return header;
}

// Works from the view size and text scale alone, so it can be called without a widget. With ui 1,
// a 1920 by 1080 non-compact view and text scale 1: top 80, maxHeight 970, header 120, gap 26,
// which leaves 824 for the entries. One column of 8 then gets rows of 84 and a panel 818 high.
ProfileMenuLayout profileMenuLayout(QSizeF view, double textScale) {
    ProfileMenuLayout l;
    l.compact = isCompactLayout(view);
    const double ui = uiScaleOf(view);
    const double w = view.width();
    const double h = view.height();
    // No system insets on this desktop: the top edge inset is 0.
    if (l.compact) {
        l.topOffset = h < 500 ? 50 : 60;
    } else {
        l.topOffset = 80 * ui;
    }
    l.maxHeight = h - l.topOffset - (l.compact ? 8 : 30 * ui);
    // The header grows with the text only up to 1.4 times. relayout clamps the header's fonts to
    // the same range, so change both together.
    l.headerHeight = (l.compact ? 50 : 120 * ui) * std::clamp(textScale, 1.0, 1.4);
    l.entryGap = l.compact ? 10 : 26 * ui;
    const double space = l.maxHeight - l.headerHeight - l.entryGap;
    const double minEntry = 32 * textScale;
    // Two columns are used only when a single one cannot hold every entry at its smallest height.
    // With ui 0.5, height 540 and text scale 2 the space is 388 but 8 * 64 = 512 is needed, so the
    // entries go into two columns of 4. A compact view keeps one column and scrolls instead.
    l.twoColumns = !l.compact && kProfileMenuEntries * minEntry > space;
    l.rowsPerColumn = l.twoColumns ? (kProfileMenuEntries + 1) / 2 : kProfileMenuEntries;
    if (l.twoColumns) {
        l.width = std::clamp(w / 2, 300.0, 400.0);
    } else if (l.compact) {
        l.width = std::clamp(0.27 * w, 244.0, 320.0);
    } else {
        l.width = std::clamp(0.255 * w, 300.0, 600.0);
    }
    // Never wider than the view leaves beside its edges.
    l.width = std::min(l.width, std::max(0.0, w - 2 * screenEdgePadding(view).right()));
    // The max keeps the upper bound from falling below minEntry, which std::clamp requires on the
    // next line.
    const double largest = std::max(minEntry, (l.compact ? 46 : 84 * ui) * textScale);
    // Entries share the space evenly within the bounds. When even minEntry is too much, they keep
    // that height and run past the panel's end, where the scroll area takes over.
    l.entryHeight = std::clamp(space / l.rowsPerColumn, minEntry, largest);
    const double height = std::min(l.maxHeight, l.headerHeight + l.entryGap + l.rowsPerColumn * l.entryHeight);
    const double right = w - screenEdgePadding(view).right();
    l.panel = QRectF(right - l.width, l.topOffset, l.width, std::max(0.0, height));
    return l;
}

// The tiles register under this key and the neighbour lookup names them by it, so both must go
// through this function.
QString profileMenuItemKey(int index) {
    return QStringLiteral("menu_item_") + QString::number(index);
}

// Entries run down the first column, then down the second. With 8 entries in rows of 4, index 5 is
// column 1, row 1: up is 4, down is 6, left is 1, and right stays on itself. Index 2 has 6 to its
// right.
ProfileMenuNeighbours profileMenuNeighbours(int index, int count, int rows) {
    // Guards the division and the remainder below against zero rows.
    rows = std::max(1, rows);
    const int column = index / rows;
    const int row = index % rows;
    // The last column may be shorter: 7 entries in rows of 4 leave 3 in the second column, so
    // index 6 is its bottom.
    const int columnSize = std::min(rows, count - column * rows);
    const QString self = profileMenuItemKey(index);
    ProfileMenuNeighbours n;
    // The top entry of either column leads up to the sign-out button in the header.
    n.up = row == 0 ? ProfileMenu::kSignOutKey : profileMenuItemKey(index - 1);
    n.down = row == columnSize - 1 ? self : profileMenuItemKey(index + 1);
    n.left = column > 0 ? profileMenuItemKey(index - rows) : self;
    // The count check matters when the second column is shorter: index 3 of 7 has nothing beside
    // it and keeps the focus.
    n.right = column == 0 && index + rows < count ? profileMenuItemKey(index + rows) : self;
    return n;
}

// Glyphs are drawn in a unit square, 0 to 1 both ways, fitted to the shorter side of the box and
// centred in it, so a box that is not square does not distort them. The painter's pen, brush and
// hints are put back at the end.
void drawProfileGlyph(QPainter& p, ProfileGlyph glyph, const QRectF& box, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
    auto at = [&](double x, double y) { return QPointF(r.left() + x * s, r.top() + y * s); };
    // The stroke is 9% of the size but at least 1.5: a glyph of 20 gets 1.8, one of 10 gets 1.5.
    // The round cap is also what turns the drawPoint calls below into round dots.
    QPen pen(color, std::max(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case ProfileGlyph::person: {
        p.drawEllipse(QRectF(at(0.34, 0.14), at(0.66, 0.46)));
        QPainterPath shoulders;
        shoulders.moveTo(at(0.16, 0.86));
        shoulders.cubicTo(at(0.18, 0.6), at(0.34, 0.55), at(0.5, 0.55));
        shoulders.cubicTo(at(0.66, 0.55), at(0.82, 0.6), at(0.84, 0.86));
        p.drawPath(shoulders);
        break;
    }
    case ProfileGlyph::playlists:
        for (int i = 0; i < 3; ++i) {
            const double y = 0.28 + 0.22 * i;
            p.drawLine(at(0.36, y), at(0.84, y));
            p.drawPoint(at(0.18, y));
        }
        break;
    case ProfileGlyph::order: {
        for (int i = 0; i < 3; ++i) {
            const double y = 0.28 + 0.22 * i;
            // Each line is shorter than the one above it, ending at 0.86, 0.76 and 0.66.
            p.drawLine(at(0.44, y), at(0.86 - 0.1 * i, y));
        }
        QPainterPath arrows;
        arrows.moveTo(at(0.24, 0.18));
        arrows.lineTo(at(0.24, 0.82));
        arrows.moveTo(at(0.12, 0.3));
        arrows.lineTo(at(0.24, 0.18));
        arrows.lineTo(at(0.36, 0.3));
        arrows.moveTo(at(0.12, 0.7));
        arrows.lineTo(at(0.24, 0.82));
        arrows.lineTo(at(0.36, 0.7));
        p.drawPath(arrows);
        break;
    }
    case ProfileGlyph::info:
        p.drawEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        p.drawLine(at(0.5, 0.46), at(0.5, 0.7));
        p.drawPoint(at(0.5, 0.32));
        break;
    case ProfileGlyph::signOut: {
        // A power sign: an open ring and its stroke.
        p.drawArc(QRectF(at(0.18, 0.2), at(0.82, 0.84)), 120 * 16, 300 * 16);
        p.drawLine(at(0.5, 0.12), at(0.5, 0.48));
        break;
    }
    }
    p.restore();
}

namespace {

using MenuIcon = std::variant<KitIcon, ProfileGlyph>;

struct EntryLook {
    AccountMenuAction action;
    const char16_t* label;
    MenuIcon icon;
};

// The position in this table is the entry's index, so it sets the order on screen, the focus key
// and the neighbours. Keep the number of rows equal to kProfileMenuEntries: a shorter list would
// still compile, with null labels and the refresh action in the rest.
const EntryLook kEntries[kProfileMenuEntries] = {
    {AccountMenuAction::refresh, u"pmenu.refresh", KitIcon::refresh},
    {AccountMenuAction::account, u"pmenu.account", ProfileGlyph::person},
    {AccountMenuAction::playlists, u"pmenu.playlists", ProfileGlyph::playlists},
    {AccountMenuAction::bouquet, u"pmenu.bouquet", ProfileGlyph::order},
    {AccountMenuAction::favorites, u"pmenu.favorites", KitIcon::heartOutline},
    {AccountMenuAction::settings, u"pmenu.settings", KitIcon::settings},
    {AccountMenuAction::help, u"pmenu.help", KitIcon::help},
    {AccountMenuAction::about, u"pmenu.about", ProfileGlyph::info},
};

void drawMenuIcon(QPainter& p, const MenuIcon& icon, const QRectF& box, const QColor& color) {
    if (const auto* kit = std::get_if<KitIcon>(&icon)) {
        drawKitIcon(p, *kit, box, color);
    } else {
        drawProfileGlyph(p, std::get<ProfileGlyph>(icon), box, color);
    }
}

// The panel's own drawing: its card, the header's avatar, the status dot
// and the line under the header.
class MenuPanel : public QWidget {
public:
    using QWidget::QWidget;
    // These fields are in the panel's own coordinates and are plain data: setting them repaints
    // nothing, so relayout ends with an update(). An empty avatar or dot is simply not drawn.
    QRectF avatar;
    QRectF dot;
    QColor dotColor;
    double headerHeight = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double radius = std::clamp(18 * uiScaleOf(this), 10.0, 22.0);
        p.setPen(QPen(palette::kBorder, 1));
        p.setBrush(palette::kSurface);
        // Moved in by half a pixel so that the 1 wide border lies wholly inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.setPen(QPen(palette::kBorder, 1));
        p.drawLine(QPointF(0, headerHeight), QPointF(width(), headerHeight));
        if (!avatar.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(palette::kSurfaceFocused);
            p.drawEllipse(avatar);
            p.setPen(QPen(palette::kAccent, std::max(1.5, avatar.width() * 0.04)));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(avatar.adjusted(1, 1, -1, -1));
            const double inset = avatar.width() * 0.2;
            drawProfileGlyph(p, ProfileGlyph::person, avatar.adjusted(inset, inset, -inset, -inset), palette::kAccent);
        }
        if (!dot.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(dotColor);
            p.drawEllipse(dot);
        }
    }
};

// The header's round sign-out button.
class SignOutTile : public FocusTile {
public:
    using FocusTile::FocusTile;

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        p.setRenderHint(QPainter::Antialiasing);
        // The kit's ring (white, its width) around a round button.
        const TileDecoration kit = tileDecoration(this, showFocus);
        const double ring = kit.borderWidth;
        // A pen is centred on its outline, so the circle moves in by half the ring plus half a
        // pixel. A ring of 3 gives an inset of 2, and the ring is not cut at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(ring / 2 + 0.5, ring / 2 + 0.5, -ring / 2 - 0.5, -ring / 2 - 0.5);
        QColor fill = palette::kError;
        fill.setAlphaF(showFocus ? 0.28 : 0.14);
        p.setBrush(fill);
        p.setPen(QPen(kit.border, ring));
        p.drawEllipse(box);
        const double inset = box.width() * 0.26;
        drawProfileGlyph(p, ProfileGlyph::signOut, box.adjusted(inset, inset, -inset, -inset),
                         showFocus ? palette::kWhite : palette::kError);
    }
};

} // namespace

// One entry: its icon and label, a trailing arrow in one column, a divider
// under it unless it ends its column; ringed in white when focused.
class ProfileMenuItem : public FocusTile {
public:
    ProfileMenuItem(const EntryLook& look, int index, QWidget* parent)
        : FocusTile(profileMenuItemKey(index), parent), m_icon(look.icon), m_label(translate(look.label)) {
        setAccessibleName(m_label);
        setCursor(Qt::PointingHandCursor);
    }
    const QString& label() const { return m_label; }
    // Called by relayout on each pass, since the column count and the place of the dividers can
    // change with the view. It only stores the values and repaints; the geometry is set
    // separately.
    void setShape(bool twoColumns, bool divider, bool compact, double textScale) {
        m_textScale = textScale;
        m_twoColumns = twoColumns;
        m_divider = divider;
        m_compact = compact;
        update();
    }

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        p.setRenderHint(QPainter::Antialiasing);
        const double ui = uiScaleOf(this);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (showFocus) {
            paintDecoration(p, box, tileDecoration(this, true, false, 12));
        }
        const double pad = m_compact ? 10 : 18 * ui;
        // Limited both by the row's height and by a fixed size: a box 80 high at ui 1 and text
        // scale 1 allows 36.8, and the cap makes it 36.
        const double icon = std::min(box.height() * 0.46, (m_compact ? 22.0 : 36 * ui) * m_textScale);
        const QRectF iconBox(box.left() + pad, box.center().y() - icon / 2, icon, icon);
        drawMenuIcon(p, m_icon, iconBox, showFocus ? palette::kWhite : palette::kAccent);
        double right = box.right() - pad;
        // Two columns are narrow, so the arrow is left out there and the label may take two lines
        // instead of one.
        if (!m_twoColumns) {
            const double arrow = icon * 0.7;
            drawKitIcon(p, KitIcon::chevron, QRectF(right - arrow, box.center().y() - arrow / 2, arrow, arrow),
                        showFocus ? palette::kWhite : palette::kTextCaption);
            right -= arrow + pad / 2;
        }
        const double left = iconBox.right() + (m_compact ? 10 : 18 * ui);
        KvTextStyle style = (m_compact ? bodyTextStyle(this) : headingTextStyle(this)).withColor(palette::kWhite);
        style = style.withSize(style.pixelSize() * m_textScale);
        const double room = std::max(0.0, right - left);
        const double natural = textWidth(m_label, style.font);
        if (!m_twoColumns && natural > room && natural > 0) {
            // A long label in a narrow column shrinks a little before it is cut.
            style = style.withSize(style.pixelSize() * std::max(0.8, room / natural));
        }
        drawStyledText(p, QRectF(left, box.top(), room, box.height()), m_label, style, Qt::AlignLeft | Qt::AlignVCenter,
                       m_twoColumns ? 2 : 1);
        if (m_divider && !showFocus) {
            p.setPen(QPen(palette::kBorder, 1));
            p.drawLine(QPointF(box.left() + pad, height() - 0.5), QPointF(box.right() - pad, height() - 0.5));
        }
    }

private:
    MenuIcon m_icon;
    QString m_label;
    bool m_twoColumns = false;
    bool m_divider = true;
    bool m_compact = false;
    double m_textScale = 1.0;
};

// Makes the child widgets once; sizes and positions come from relayout. That call has to stay
// last, because it uses the panel, the header's widgets, the scroll area and the entries without
// null checks, apart from the optional status label.
ProfileMenu::ProfileMenu(ProfileMenuHeader header, double textScale, std::function<bool()> selectAllowed,
                         QWidget* parent)
    : QWidget(parent), m_header(std::move(header)), m_textScale(textScale),
      m_selectAllowed(std::move(selectAllowed)) {
    auto* panel = new MenuPanel(this);
    m_panel = panel;
    m_title = new QLabel(translate(u"pmenu.head"), panel);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("menu_title"));
    if (m_header.statusText) {
        // The provider's word: plain text always.
        m_status = new QLabel(*m_header.statusText, panel);
        m_status->setTextFormat(Qt::PlainText);
        m_status->setObjectName(QStringLiteral("menu_status"));
        QPalette colours = m_status->palette();
        // Every status other than "active" takes the error colour, for the text and for the dot
        // beside it.
        colours.setColor(QPalette::WindowText, m_header.active ? palette::kSuccess : palette::kError);
        m_status->setPalette(colours);
        panel->dotColor = m_header.active ? palette::kSuccess : palette::kError;
    }
    m_signOut = new SignOutTile(kSignOutKey, panel);
    m_signOut->setToolTip(translate(u"menu.sign_out"));
    m_signOut->setAccessibleName(translate(u"menu.sign_out"));
    m_signOut->setCursor(Qt::PointingHandCursor);
    // The order of the arguments is left, right, up, down. Only down leaves the button, to the
    // first entry.
    m_signOut->setNeighbours(kSignOutKey, kSignOutKey, kSignOutKey, profileMenuItemKey(0));
    m_signOut->setOnSelect([this] { select(AccountMenuAction::signOut); });

    m_scroll = new QScrollArea(panel);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget hands it to the scroll area, which then owns it. It
    // is not resizable by the scroll area, so relayout must give it its size.
    m_entries = new QWidget();
    m_entries->setAutoFillBackground(false);
    m_scroll->setWidget(m_entries);
    m_scroll->setWidgetResizable(false);
    // The scroll area fills its widget's background unless told otherwise: the panel shows through.
    m_entries->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    for (int i = 0; i < kProfileMenuEntries; ++i) {
        auto* item = new ProfileMenuItem(kEntries[i], i, m_entries);
        const AccountMenuAction action = kEntries[i].action;
        item->setOnSelect([this, action] { select(action); });
        // Entries below a short panel's edge scroll into view as they take the focus.
        item->setOnFocus([this, item] { m_scroll->ensureWidgetVisible(item, 0, 0); });
        m_items << item;
    }
    m_items.first()->setAutofocus(true);
    relayout();
}

// Entries and the sign-out button both end here. An empty selectAllowed counts as allowed; a
// refused press is dropped and the menu stays open.
void ProfileMenu::select(AccountMenuAction action) {
    // The press that opened the menu may repeat on its first entry.
    if (m_selectAllowed && !m_selectAllowed()) {
        return;
    }
    closeWith(action);
}

// Only the first call that finds a navigator has an effect. m_closed is set after both lookups, so
// a call made outside a route does not block a later one, and before removeRoute, so a call that
// comes back in from there returns at once.
void ProfileMenu::closeWith(std::optional<AccountMenuAction> action) {
    if (m_closed) {
        return;
    }
    RouteView* route = routeViewOf(this);
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    if (!navigator) {
        return;
    }
    m_closed = true;
    // An invalid QVariant means no choice. The receiver has to test for that before reading the
    // number, because toInt() gives 0 for it and 0 is also refresh.
    navigator->removeRoute(route, action ? QVariant(int(*action)) : QVariant());
}

void ProfileMenu::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ProfileMenu::mousePressEvent(QMouseEvent* event) {
    // Accepted wherever it lands, so the press does not travel on to the widgets under the menu.
    event->accept();
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        closeWith(std::nullopt);
    }
}

// Safe to repeat: everything is computed afresh from the view's size. Within it the order counts,
// since later steps read the geometry and fonts that earlier ones have set.
void ProfileMenu::relayout() {
    const QSizeF view = viewSizeOf(this);
    m_layout = profileMenuLayout(view, m_textScale);
    const ProfileMenuLayout& l = m_layout;
    const double ui = uiScaleOf(view);
    m_panel->setGeometry(l.panel.toAlignedRect());
    // The cast holds because the constructor stores nothing but a MenuPanel in m_panel.
    auto* panel = static_cast<MenuPanel*>(m_panel);
    panel->headerHeight = l.headerHeight;

    // Header: the avatar, the title over the status, the sign-out button.
    const double pad = l.compact ? 12 : 24 * ui;
    const double avatar = std::min(l.headerHeight * 0.6, l.compact ? 32 : 68 * ui);
    panel->avatar = QRectF(pad, (l.headerHeight - avatar) / 2, avatar, avatar);
    const double button = std::min(l.headerHeight - 8, std::max(32.0, 60 * ui));
    m_signOut->setGeometry(QRectF(l.width - pad - button, (l.headerHeight - button) / 2, button, button).toRect());
    const double textLeft = panel->avatar.right() + (l.compact ? 10 : 18 * ui);
    // Reads the button's x, so the button must be placed first. With ui 1 and a panel 489.6 wide,
    // the text starts at 24 + 68 + 18 = 110, the button at 406, and 282 remain for the title.
    const double textWidth = std::max(0.0, m_signOut->x() - textLeft - (l.compact ? 8 : 14 * ui));
    const double headerText = std::clamp(m_textScale, 1.0, 1.4);
    const KvTextStyle titleStyle = l.compact ? headingTextStyle(view) : titleTextStyle(view);
    m_title->setFont(titleStyle.withWeight(QFont::Bold).withSize(titleStyle.pixelSize() * headerText).font);
    QPalette titleColours = m_title->palette();
    titleColours.setColor(QPalette::WindowText, palette::kWhite);
    m_title->setPalette(titleColours);
    const double titleHeight = QFontMetricsF(m_title->font()).height();
    if (m_status) {
        const KvTextStyle statusStyle = captionTextStyle(view);
        m_status->setFont(statusStyle.withSize(statusStyle.pixelSize() * headerText).font);
        const double statusHeight = QFontMetricsF(m_status->font()).height();
        // Centres title and status as one block with 2 between them: heights of 40 and 20 in a
        // header of 120 start at 29.
        const double top = (l.headerHeight - titleHeight - statusHeight - 2) / 2;
        m_title->setGeometry(QRectF(textLeft, top, textWidth, titleHeight).toRect());
        const double dot = l.compact ? 8 : std::max(6.0, 12 * ui);
        const double statusTop = top + titleHeight + 2;
        panel->dot = QRectF(textLeft, statusTop + (statusHeight - dot) / 2, dot, dot);
        const double statusLeft = textLeft + dot + (l.compact ? 6 : 10 * ui);
        m_status->setGeometry(
            QRectF(statusLeft, statusTop, std::max(0.0, textLeft + textWidth - statusLeft), statusHeight).toRect());
    } else {
        panel->dot = {};
        m_title->setGeometry(QRectF(textLeft, (l.headerHeight - titleHeight) / 2, textWidth, titleHeight).toRect());
    }

    // Entries: one column, or the first half left and the rest right.
    const double inner = l.compact ? 6 : 12 * ui;
    const int columns = l.twoColumns ? 2 : 1;
    const double columnWidth = (l.width - 2 * inner) / columns;
    const double entriesTop = l.headerHeight + l.entryGap / 2;
    // For an uncapped panel this is exactly the height of the rows: 818 - 133 - 13 = 672 = 8 * 84.
    // When maxHeight caps the panel it is less, and the entries scroll.
    const double visible = std::max(0.0, l.panel.height() - entriesTop - l.entryGap / 2);
    m_scroll->setGeometry(QRectF(inner, entriesTop, l.width - 2 * inner, visible).toRect());
    // Rounded up so that a fractional size does not cut the last row or column.
    m_entries->resize(int(std::ceil(l.width - 2 * inner)), int(std::ceil(l.rowsPerColumn * l.entryHeight)));
    for (int i = 0; i < m_items.size(); ++i) {
        ProfileMenuItem* item = m_items[i];
        // The same column by column numbering as in profileMenuNeighbours; if one changes, the
        // arrow keys no longer match what is on screen.
        const int column = i / l.rowsPerColumn;
        const int row = i % l.rowsPerColumn;
        const int columnSize = std::min(l.rowsPerColumn, int(m_items.size()) - column * l.rowsPerColumn);
        item->setGeometry(
            QRectF(column * columnWidth, row * l.entryHeight, columnWidth, l.entryHeight).toAlignedRect());
        item->setShape(l.twoColumns, row < columnSize - 1, l.compact, m_textScale);
        const ProfileMenuNeighbours n = profileMenuNeighbours(i, int(m_items.size()), l.rowsPerColumn);
        item->setNeighbours(n.left, n.right, n.up, n.down);
    }
    m_panel->update();
}

} // namespace kvio

#include "moc_profile_menu_panel.cpp"
