/*
 * Draws the main screen's top and bottom bars and turns presses on their tiles into the callbacks
 * they were given. Neither bar changes the tab by itself: a press reports an index, and the
 * highlight moves only when apply() or setSelectedTab() brings that index back. The top bar
 * repaints its tiles for a plain tab change and rebuilds its whole row when the shape, padding,
 * window size or Home state differs. The bottom bar builds its four destinations once. Both take
 * labels and glyphs from the same tables, indexed by tab.
 */
#include "screens/main/main_top_bar.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/screen_pieces.h"
#include "ui_kit/scroll_reveal.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <cmath>

namespace kvio {

namespace {

// The position is the tab index, in the order of kTabGlyphs below. Both tables are read without a
// range check, so an index must stay within 0 to 3.
const char* const kTabTexts[] = {"nav.home", "nav.live", "nav.movies", "nav.series"};
const BarGlyph kTabGlyphs[] = {BarGlyph::home, BarGlyph::live, BarGlyph::movies, BarGlyph::series};

QString tabLabel(int index) {
    return translate(QString::fromLatin1(kTabTexts[index]));
}

void setNeighboursOf(FocusTile* tile, const BarNeighbours& n) {
    tile->setNeighbours(n.left, n.right, n.up, n.down);
}

QFont tabFont(const QWidget* w) {
    return kitFont(std::max(13.0, scaled(w, 26)), QFont::DemiBold);
}

} // namespace

void drawBarGlyph(QPainter& p, BarGlyph glyph, const QRectF& box, const QColor& color) {
    switch (glyph) {
    case BarGlyph::live:
        drawKitIcon(p, KitIcon::live, box, color);
        return;
    case BarGlyph::movies:
        drawKitIcon(p, KitIcon::movie, box, color);
        return;
    case BarGlyph::series:
        drawKitIcon(p, KitIcon::series, box, color);
        return;
    case BarGlyph::search:
        drawKitIcon(p, KitIcon::search, box, color);
        return;
    default:
        break;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The remaining glyphs are drawn on a 24 by 24 grid fitted to the shorter side and centred. A
    // 48 by 30 box gives u = 1.25, so the grid is 30 pixels wide and starts 15 pixels left of the
    // centre.
    const double u = std::min(box.width(), box.height()) / 24.0;
    p.translate(box.center().x() - 12 * u, box.center().y() - 12 * u);
    p.scale(u, u);
    // The width is in grid units and grows with the glyph: at u = 1.25 the stroke is 2.5 pixels.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (glyph == BarGlyph::home) {
        QPainterPath house;
        house.moveTo(3, 11);
        house.lineTo(12, 3.5);
        house.lineTo(21, 11);
        house.moveTo(5.5, 9.5);
        house.lineTo(5.5, 20.5);
        house.lineTo(18.5, 20.5);
        house.lineTo(18.5, 9.5);
        house.moveTo(10, 20.5);
        house.lineTo(10, 14.5);
        house.lineTo(14, 14.5);
        house.lineTo(14, 20.5);
        p.drawPath(house);
    } else if (glyph == BarGlyph::playlists) {
        p.drawLine(QPointF(3.5, 6), QPointF(15.5, 6));
        p.drawLine(QPointF(3.5, 11), QPointF(15.5, 11));
        p.drawLine(QPointF(3.5, 16), QPointF(10.5, 16));
        QPainterPath play;
        play.moveTo(14, 14);
        play.lineTo(20.5, 17.5);
        play.lineTo(14, 21);
        play.closeSubpath();
        // Only the small triangle is filled; the list lines are already drawn, and restore() drops
        // this brush with the rest of the painter's state.
        p.setBrush(color);
        p.drawPath(play);
    } else if (glyph == BarGlyph::account) {
        p.drawEllipse(QPointF(12, 8.5), 4, 4);
        QPainterPath shoulders;
        shoulders.moveTo(4.5, 20.5);
        shoulders.cubicTo(5.5, 15, 18.5, 15, 19.5, 20.5);
        p.drawPath(shoulders);
    }
    p.restore();
}

// ---- tab tile ----

MainTabTile::MainTabTile(int index, bool withIcon, QWidget* parent)
    : FocusTile(top_bar_keys::tab(index), parent), m_index(index), m_withIcon(withIcon) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tabLabel(index));
}

void MainTabTile::setSelected(bool selected) {
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

QSize MainTabTile::sizeHint() const {
    const double s = uiScaleOf(this);
    const QFont font = tabFont(this);
    // These minimums must match those in paintTile(), or the label no longer fits the measured
    // width. At scale 1 an icon tile is 24 * 2 + 30 + 12 = 90 pixels plus its text and 60 high. At
    // scale 0.5 the minimums give 12 * 2 + 18 + 6 = 48 plus the text, and a height of 40 instead
    // of 30.
    const double icon = m_withIcon ? std::max(18.0, 30 * s) : 0;
    const double pad = std::max(12.0, 24 * s);
    const double width = pad * 2 + textWidth(tabLabel(m_index), font) + (icon > 0 ? icon + pad * 0.5 : 0);
    return QSize(int(std::ceil(width)), std::max(40, int(std::lround(60 * s))));
}

void MainTabTile::paintTile(QPainter& p, bool showFocus) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = box.height() / 2;
    // A tile holding the keyboard focus itself is filled even when showFocus is false. The ink
    // follows this flag, since white text would vanish on the white fill.
    const bool filled = showFocus || (isFocusedWithin() && hasFocus());
    if (filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kWhite);
        p.drawRoundedRect(box, radius, radius);
    }
    const QColor ink = filled ? palette::kPageBackground : (m_selected ? palette::kWhite : palette::kTextBody);
    const double s = uiScaleOf(this);
    const double pad = std::max(12.0, 24 * s);
    double x = box.left() + pad;
    if (m_withIcon) {
        const double icon = std::max(18.0, 30 * s);
        drawBarGlyph(p, kTabGlyphs[m_index], QRectF(x, box.center().y() - icon / 2, icon, icon), ink);
        x += icon + pad * 0.5;
    }
    const QFont font = tabFont(this);
    const QString label = tabLabel(m_index);
    p.setFont(font);
    p.setPen(ink);
    const QRectF textBox(x, box.top(), box.right() - x, box.height());
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    // The underline marks the current tab only while the tile isn't filled, and it spans the label
    // without the icon. At scale 1 it is 4 pixels thick and starts 6 above the bottom of the box.
    if (m_selected && !filled) {
        const double line = std::max(2.0, 4 * s);
        const double width = textWidth(label, font);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kAccent);
        p.drawRoundedRect(QRectF(x, box.bottom() - line - 2, width, line), line / 2, line / 2);
    }
}

// ---- round icon control ----

BarIconTile::BarIconTile(QString focusKey, BarGlyph glyph, QString tooltip, QWidget* parent)
    : FocusTile(std::move(focusKey), parent), m_glyph(glyph) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fill = value.toDouble();
        update();
    });
}

QSize BarIconTile::sizeHint() const {
    const int side = std::max(40, int(std::lround(60 * uiScaleOf(this))));
    return QSize(side, side);
}

void BarIconTile::focusedChanged(bool focused) {
    // The base class has to see the change as well, since this override adds only the animated
    // fill.
    FocusTile::focusedChanged(focused);
    const double target = focused ? 1.0 : 0.0;
    const int duration = int(reducedMotionDuration(std::chrono::milliseconds(kFocusAnimationMs)).count());
    // Stopped before m_fill is set, as a running animation would overwrite the value on its next
    // step.
    m_animation.stop();
    // With no duration, or while hidden, the tile jumps to its end state, so it is right when next
    // shown.
    if (duration <= 0 || !isVisible()) {
        m_fill = target;
        update();
        return;
    }
    // Starting from the present fill avoids a jump when the focus turns back midway: a tile at 0.4
    // that loses it fades from 0.4 to 0.
    m_animation.setStartValue(m_fill);
    m_animation.setEndValue(target);
    m_animation.setDuration(duration);
    m_animation.start();
}

void BarIconTile::paintTile(QPainter& p, bool showFocus) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Without showFocus the tile is painted unfilled at once, whatever value the animation has
    // reached.
    const double fill = showFocus ? m_fill : 0.0;
    p.setPen(QPen(mixColors(palette::kBorder, palette::kWhite, fill), 1.5));
    p.setBrush(mixColors(palette::kSurface, palette::kWhite, fill));
    p.drawEllipse(box);
    const double icon = box.width() * 0.5;
    drawBarGlyph(p, m_glyph, QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                 mixColors(palette::kWhite, palette::kPageBackground, fill));
}

// ---- top bar ----

MainTopBar::MainTopBar(MainBarActions actions, QWidget* parent) : QWidget(parent), m_actions(std::move(actions)) {
    setFocusPolicy(Qt::NoFocus);
    m_row = new QHBoxLayout(this);
    // The gaps differ between parts, so rebuild() adds each one itself. The row stays empty until
    // the first apply().
    m_row->setSpacing(0);
}

bool MainTopBar::isTransparent() const {
    return m_selectedTab == 0;
}

void MainTopBar::apply(const TopBarShape& shape, int selectedTab, QMargins padding) {
    // Crossing to or from Home adds or removes the search control and alters the neighbours, so it
    // needs a rebuild. Going from tab 1 to 2 with all else equal only moves the highlight; going
    // from 0 to 1 rebuilds.
    const bool homeChanged = (m_selectedTab == 0) != (selectedTab == 0);
    // Every size is measured for the window: a new window size lays the bar out again.
    const QSizeF view = viewSizeOf(this);
    if (m_built && shape == m_shape && !homeChanged && padding == m_padding && view == m_view) {
        m_selectedTab = selectedTab;
        for (MainTabTile* tile : std::as_const(m_tabs)) {
            tile->setSelected(tile->index() == selectedTab);
        }
        update();
        return;
    }
    m_shape = shape;
    m_selectedTab = selectedTab;
    m_padding = padding;
    m_view = view;
    rebuild();
}

void MainTopBar::rebuild() {
    // The control that had the focus gets it back when it is still there.
    std::optional<QString> focused;
    QWidget* focus = QApplication::focusWidget();
    // Read before the old parts are hidden, because hiding the focused widget moves the focus
    // away. A focus outside the bar is left alone.
    if (focus && isAncestorOf(focus)) {
        focused = FocusRegistry::instance().lastFocusedKey();
    }
    for (QWidget* part : std::as_const(m_parts)) {
        part->hide();
        // Deletion waits for the event loop, because a tile's own select handler can lead here
        // through apply() and must still be able to return.
        part->deleteLater();
    }
    m_parts.clear();
    // The tiles belong to the strip's content and go with it, so these pointers are dropped now
    // rather than left dangling.
    m_tabs.clear();
    m_strip = nullptr;
    while (QLayoutItem* item = m_row->takeAt(0)) {
        // takeAt() hands over the layout item, which has to be deleted; this doesn't delete the
        // widget it held.
        delete item;
    }
    m_built = true;

    const double s = uiScaleOf(this);
    const bool slim = m_shape.form == TopBarForm::slim;
    const bool large = m_shape.form == TopBarForm::large;
    const bool onHome = m_selectedTab == 0;
    const int vertical = slim ? 8 : int(std::lround(std::max(8.0, 14 * s)));
    m_row->setContentsMargins(m_padding.left(), vertical, m_padding.right(), vertical);
    const int gap = std::max(8, int(std::lround(16 * s)));

    // Dividing takes the window's scale out of the height: 30 at scale 0.5 is passed as 60. The
    // lower limit of 0.1 keeps the divisor away from zero.
    auto* logo = new AppLogo(m_shape.logoHeight / std::max(0.1, s), m_shape.wordMark, this);
    m_parts << logo;
    m_row->addWidget(logo, 0, Qt::AlignVCenter);

    if (slim) {
        m_row->addStretch(1);
    } else {
        m_row->addSpacing(int(std::lround((m_shape.wideGaps ? 40 : 24) * s)));
        // Made inside the bar so that the tiles measure themselves for this window.
        auto* content = new QWidget(this);
        auto* tabs = new QHBoxLayout(content);
        tabs->setContentsMargins(0, 0, 0, 0);
        tabs->setSpacing(std::max(4, int(std::lround(10 * s))));
        for (int index = 0; index < 4; ++index) {
            // Only the large form shows icons in its tabs; the slim form has no tabs here at all.
            auto* tile = new MainTabTile(index, large, content);
            tile->setSelected(index == m_selectedTab);
            setNeighboursOf(tile, topBarNeighbours(tile->focusKey(), onHome, false));
            // The focus handler goes through a guarded pointer, so it does nothing once the tile
            // is gone.
            QPointer<MainTabTile> guarded(tile);
            tile->setOnSelect([this, index] {
                // Pressing the current tab reports nothing. m_selectedTab is read at the press, so
                // the handler stays right after apply() has moved the highlight without a rebuild.
                if (index != m_selectedTab && m_actions.selectTab) {
                    m_actions.selectTab(index);
                }
            });
            tile->setOnFocus([guarded] {
                if (guarded) {
                    revealInScrollable(guarded);
                }
            });
            tabs->addWidget(tile);
            m_tabs << tile;
        }
        tabs->addStretch(1);
        m_strip = plainScrollArea(content);
        m_strip->setParent(this);
        // The area was made without a window: the tiles measure again inside this one.
        for (MainTabTile* tile : std::as_const(m_tabs)) {
            tile->updateGeometry();
        }
        tabs->invalidate();
        // All three layers have to be transparent, or one of them would cover what lies behind the
        // bar on Home.
        for (QWidget* clear : {static_cast<QWidget*>(m_strip), m_strip->viewport(), content}) {
            QPalette palette = clear->palette();
            palette.setColor(QPalette::Window, Qt::transparent);
            palette.setColor(QPalette::Base, Qt::transparent);
            clear->setPalette(palette);
        }
        // The strip takes its height from a tile, and the minimum width of 0 lets it shrink in a
        // narrow window, with the tabs scrolling inside.
        m_strip->setFixedHeight(m_tabs.first()->sizeHint().height());
        m_strip->setMinimumWidth(0);
        m_parts << m_strip;
        m_row->addWidget(m_strip, 1, Qt::AlignVCenter);
    }

    // Each control brings its own gap before it and is recorded in m_parts, which is what the next
    // rebuild() clears away.
    auto addControl = [this, gap](QWidget* control) {
        m_row->addSpacing(gap);
        m_parts << control;
        m_row->addWidget(control, 0, Qt::AlignVCenter);
    };
    if (!onHome) {
        auto* search = new BarIconTile(top_bar_keys::kSearch, BarGlyph::search, translate(u"nav.search"), this);
        setNeighboursOf(search, topBarNeighbours(search->focusKey(), onHome, slim));
        search->setOnSelect([this] {
            if (m_actions.openSearch) {
                m_actions.openSearch();
            }
        });
        addControl(search);
    }
    const BarNeighbours playlistsNeighbours = topBarNeighbours(top_bar_keys::kPlaylists, onHome, slim);
    if (m_shape.labelledPlaylists) {
        FocusButtonConfig config;
        config.focusKey = top_bar_keys::kPlaylists;
        config.label = translate(u"nav.my_playlists");
        config.icon = KitIcon::navigate;
        config.tone = KvTone::secondary;
        // The button takes the asynchronous action itself, so an empty one is replaced by a task
        // that does nothing. The icon form below takes a plain callback and starts the task
        // detached.
        config.action = m_actions.openPlaylists ? m_actions.openPlaylists : [] { return runNow([] {}); };
        config.leftKey = playlistsNeighbours.left;
        config.rightKey = playlistsNeighbours.right;
        config.upKey = playlistsNeighbours.up;
        addControl(new FocusButton(std::move(config), this));
    } else {
        auto* playlists =
            new BarIconTile(top_bar_keys::kPlaylists, BarGlyph::playlists, translate(u"nav.my_playlists"), this);
        setNeighboursOf(playlists, playlistsNeighbours);
        AsyncAction open = m_actions.openPlaylists;
        playlists->setOnSelect([open] {
            if (open) {
                startDetached(open());
            }
        });
        addControl(playlists);
    }
    if (m_shape.clock && !slim) {
        m_row->addSpacing(int(std::lround((m_shape.wideGaps ? 26 : 14) * s)));
        auto* clock = new TopBarClock(m_actions.clockText, this);
        clock->setFont(kitFont(scaled(this, 28)));
        m_clock = clock;
        m_parts << clock;
        m_row->addWidget(clock, 0, Qt::AlignVCenter);
    } else {
        // The previous clock is among the parts being deleted, so the pointer must not be kept.
        m_clock = nullptr;
    }
    auto* account = new BarIconTile(top_bar_keys::kAccount, BarGlyph::account, translate(u"menu.account"), this);
    setNeighboursOf(account, topBarNeighbours(account->focusKey(), onHome, slim));
    account->setOnSelect([this] {
        if (m_actions.openAccount) {
            m_actions.openAccount();
        }
    });
    addControl(account);

    // Hidden parts would not count in the row's height.
    for (QWidget* part : std::as_const(m_parts)) {
        part->show();
    }
    m_row->invalidate();
    // The large form has a minimum height: at scale 1 a 60 pixel tile with 14 above and below
    // comes to exactly 88. A taller row still wins.
    const int height = large ? std::max(int(std::lround(88 * s)), m_row->sizeHint().height())
                             : m_row->sizeHint().height();
    setFixedHeight(height);
    // Done last, when the new parts exist and are shown. The key may be gone, as the search
    // control's is after a change to Home, and then nothing is focused here.
    if (focused && FocusRegistry::instance().hasFocusKey(*focused)) {
        FocusRegistry::instance().focusByKey(*focused);
    }
}

bool MainTopBar::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The bar takes no focus itself; Qt passes it the key presses its child tiles leave
        // unhandled. Down then leads into the content, and without that callback the event takes
        // its normal course.
        if (key->key() == Qt::Key_Down && m_actions.focusContent) {
            m_actions.focusContent();
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MainTopBar::paintEvent(QPaintEvent*) {
    // On Home nothing is painted, so whatever lies behind the bar shows through.
    if (!isTransparent()) {
        QPainter p(this);
        p.fillRect(rect(), palette::kPageBackground);
    }
}

// ---- bottom bar ----

namespace {

class BottomDestination : public FocusTile {
public:
    BottomDestination(int index, QWidget* parent)
        : FocusTile(QStringLiteral("bottom_tab_%1").arg(index), parent), m_index(index) {
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(tabLabel(index));
    }
    // A plain flag: whoever sets it must also call update(), as setSelectedTab() does.
    bool selected = false;

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
        // The two states stay distinct: selection fills the box, focus outlines it in white, and a
        // tile with both shows both.
        if (selected || showFocus) {
            p.setPen(showFocus ? QPen(palette::kWhite, 2) : Qt::NoPen);
            p.setBrush(selected ? palette::kSurfaceFocused : Qt::NoBrush);
            p.drawRoundedRect(box, 12, 12);
        }
        const QColor ink = selected ? palette::kAccent : palette::kTextBody;
        const double icon = 22;
        drawBarGlyph(p, kTabGlyphs[m_index], QRectF(box.center().x() - icon / 2, box.top() + 4, icon, icon), ink);
        p.setPen(ink);
        p.setFont(kitFont(12, selected ? QFont::Bold : QFont::Normal));
        // The label is centred in what the icon leaves: a box 52 high gives it 52 - 22 - 4 = 26.
        p.drawText(QRectF(box.left(), box.top() + 4 + icon, box.width(), box.bottom() - box.top() - icon - 4),
                   Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, tabLabel(m_index));
    }

private:
    int m_index;
};

} // namespace

MainBottomBar::MainBottomBar(std::function<void(int tab)> selectTab, QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    for (int index = 0; index < 4; ++index) {
        auto* destination = new BottomDestination(index, this);
        // Tile 2 leads to "bottom_tab_1" and "bottom_tab_3". At either end, and always downwards,
        // the neighbour is the tile's own key; upwards none is named.
        destination->setNeighbours(index > 0 ? std::optional<QString>(QStringLiteral("bottom_tab_%1").arg(index - 1))
                                             : std::optional<QString>(destination->focusKey()),
                                   index < 3 ? std::optional<QString>(QStringLiteral("bottom_tab_%1").arg(index + 1))
                                             : std::optional<QString>(destination->focusKey()),
                                   std::nullopt, destination->focusKey());
        destination->setOnSelect([this, selectTab, index] {
            if (index != m_selected && selectTab) {
                selectTab(index);
            }
        });
        row->addWidget(destination, 1);
        m_destinations << destination;
    }
    // Comes after the loop, since it walks the destinations just made.
    setSelectedTab(0);
}

void MainBottomBar::setSelectedTab(int tab) {
    m_selected = tab;
    for (int index = 0; index < m_destinations.size(); ++index) {
        // The cast holds because the constructor puts nothing but BottomDestination objects in
        // this list.
        static_cast<BottomDestination*>(m_destinations[index])->selected = index == tab;
        m_destinations[index]->update();
    }
}

QSize MainBottomBar::sizeHint() const {
    return QSize(360, kHeight);
}

void MainBottomBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette::kSurface);
    p.setPen(palette::kBorder);
    p.drawLine(rect().topLeft(), rect().topRight());
}

} // namespace kvio

#include "moc_main_top_bar.cpp"
