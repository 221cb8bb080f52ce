/*
 * Shows one of three category lists given at construction, with each row's lock read from the
 * parental store. Tab changes and the store's change signal both end in rebuild(), which derives
 * m_rows again, sets the tabs' Down target, lays everything out and rebinds the list. A flip only
 * writes to the store: toggleCategoryLock() leaves m_rows alone, and the rows follow once the
 * change signal fires. Focus travels by key, so the keys made for tabs and rows here must match
 * those used when moving.
 */
#include "screens/settings/locked_categories_screen.h"

#include "core/detached.h"
#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/toggle_switch.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kvio {

namespace {

QString tabKey(int tab) {
    return QStringLiteral("pc_tab_%1").arg(tab);
}

QString rowKey(int index) {
    return QStringLiteral("pc_row_%1").arg(index);
}

// Indexed by tab number, in the same order as m_lists and lockTypeOf(); a change of order has to
// be made in all three.
const char* const kTabLabels[] = {"nav.live", "nav.movies", "nav.series"};

// The floor keeps rows usable on small windows: at scale 1 a row is 96 high, at 0.4 it would be
// 38.4 and becomes 44.
double rowHeightOf(const QWidget* w) {
    return std::max(44.0, 96 * uiScaleOf(w));
}

double rowGapOf(const QWidget* w) {
    return std::max(6.0, 12 * uiScaleOf(w));
}

} // namespace

// A pill of the tab row: gold with dark text when selected.
class LockedCategoriesScreen::TabTile : public FocusTile {
public:
    TabTile(int tab, QWidget* parent) : FocusTile(tabKey(tab), parent), m_tab(tab) {}
    void setSelected(bool selected) {
        m_selected = selected;
        update();
    }
    // The label is measured in the current language each time, with 36 scaled pixels added on both
    // sides. relayout() places the tabs by this size, so a longer translation pushes the later
    // tabs to the right.
    QSize sizeHint() const override {
        const double s = uiScaleOf(this);
        const KvTextStyle style = bodyTextStyle(this);
        const double w = textWidth(translate(QString::fromLatin1(kTabLabels[m_tab])), style.font) + 2 * 36 * s;
        return {int(std::ceil(w)), int(std::max(36.0, 72 * s))};
    }

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        p.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        // Capped at half the height so that the ends stay round: at scale 1 the tile is 72 high,
        // so the radius is 36 and not 40.
        const double radius = std::min(40 * s, height() / 2.0);
        TileDecoration d = tileDecoration(this, showFocus, m_selected, 40);
        d.radius = radius;
        paintDecoration(p, QRectF(rect()), d);
        const KvTextStyle style = bodyTextStyle(this)
                                      .withColor(m_selected ? palette::kOnAccent : palette::kWhite)
                                      .withWeight(m_selected ? QFont::Bold : QFont::DemiBold);
        drawStyledText(p, QRectF(rect()), translate(QString::fromLatin1(kTabLabels[m_tab])), style, Qt::AlignCenter);
    }

private:
    int m_tab;
    bool m_selected = false;
};

// One category: the lock icon, the name and a switch showing the lock.
class LockedCategoriesScreen::CategoryRowTile : public FocusTile {
public:
    explicit CategoryRowTile(QWidget* parent) : FocusTile({}, parent) {}
    // Gives the tile the focus key of the row it now stands for. A tile is made with an empty key,
    // so focusByKey() can find a row only after this call.
    void bind(int index, const LockedCategoryRow& row) {
        m_index = index;
        m_row = row;
        setFocusKey(rowKey(index));
        setObjectName(rowKey(index));
        update();
    }
    int index() const { return m_index; }
    const LockedCategoryRow& row() const { return m_row; }

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        p.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        paintDecoration(p, QRectF(rect()), tileDecoration(this, showFocus, false, 14));
        const double pad = std::max(10.0, 28 * s);
        const double icon = std::max(16.0, 36 * s);
        drawKitIcon(p, m_row.locked ? KitIcon::check : KitIcon::radio,
                    QRectF(pad, (height() - icon) / 2, icon, icon),
                    m_row.locked ? palette::kAccent : palette::kTextCaption);
        const QSizeF sw = ToggleSwitch::designSize(s);
        const QRectF switchBox(width() - pad - sw.width(), (height() - sw.height()) / 2, sw.width(), sw.height());
        ToggleSwitch::paintSwitch(p, switchBox, m_row.locked ? 1 : 0, s);
        // A category without a name shows its id, so that the row can still be told apart.
        const QString title = m_row.name.isEmpty() ? m_row.id : m_row.name;
        // The title runs from behind the icon to one pad before the switch; at scale 1 it starts
        // at 28 + 36 + 22.4 = 86.4.
        const double left = pad + icon + pad * 0.8;
        drawStyledText(p, QRectF(left, 0, switchBox.left() - pad - left, height()), title,
                       bodyTextStyle(this).withColor(palette::kWhite), Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    int m_index = -1;
    LockedCategoryRow m_row;
};

// These strings go to the store both when a lock is read and when it is written, so the two sides
// have to use this one mapping. A tab out of range counts as "live".
QString LockedCategoriesScreen::lockTypeOf(int tab) {
    switch (tab) {
    case 1:
        return QStringLiteral("movie");
    case 2:
        return QStringLiteral("series");
    default:
        return QStringLiteral("live");
    }
}

QList<LockedCategoryRow> lockedCategoryRows(const UiRows& categories, const QString& scope, const QString& type) {
    const ParentalStore& store = ParentalStore::instance();
    QList<LockedCategoryRow> rows;
    rows.reserve(categories.size());
    for (const UiRow& entry : categories) {
        LockedCategoryRow row;
        row.id = entry.value(QStringLiteral("category_id")).toString();
        row.name = entry.value(QStringLiteral("category_name")).toString();
        // A snapshot: the row keeps this value until the list is built again.
        row.locked = store.isCategoryLocked(scope, type, row.id);
        rows.append(row);
    }
    return rows;
}

LockedCategoriesScreen::LockedCategoriesScreen(QString scope, UiRows live, UiRows movies, UiRows series,
                                               QWidget* parent)
    : QWidget(parent), m_scope(std::move(scope)), m_lists{std::move(live), std::move(movies), std::move(series)} {
    setObjectName(QStringLiteral("LockedCategoriesScreen"));
    m_body = new QWidget;
    // m_body has no layout of its own, so its resize events drive relayout(). The tabs, the empty
    // text and the list are therefore created before the frame takes m_body over.
    m_body->installEventFilter(this);
    for (int i = 0; i < 3; ++i) {
        auto* tab = new TabTile(i, m_body);
        // The outer tabs name themselves as neighbours, so Left on tab 0 and Right on tab 2 stay
        // put, as does Up on each tab. Down is left open here because rebuild() sets it from the
        // row count.
        tab->setNeighbours(tabKey(std::max(i - 1, 0)), tabKey(std::min(i + 1, 2)), tabKey(i), std::nullopt);
        // Moving focus is enough to switch the list; pressing OK on a tab that has focus then
        // finds it already selected.
        tab->setOnFocus([this, i] { selectTab(i); });
        tab->setOnSelect([this, i] { selectTab(i); });
        tab->setAutofocus(i == 0);
        m_tabs[i] = tab;
    }
    m_empty = new PanelTextLabel(translate(u"settings.no_categories"), palette::kTextBody, m_body);
    m_list = new LazyFocusView(
        [this](QWidget* parent) -> FocusTile* {
            auto* tile = new CategoryRowTile(parent);
            // The callbacks ask the tile for its row when the key is pressed, so they act on the
            // row bound at that moment and not on the one bound first.
            QPointer<CategoryRowTile> guard(tile);
            tile->setOnSelect([this, guard] {
                if (guard) {
                    startDetached(toggleCategoryLock(guard->row().id));
                }
            });
            tile->setOnDirection([this, guard](const QString& direction) {
                return guard && moveFromRow(guard->index(), direction);
            });
            return tile;
        },
        [this](FocusTile* tile, int index) {
            // An index past the current rows leaves the tile as it was instead of reading outside
            // m_rows.
            if (index >= 0 && index < m_rows.size()) {
                static_cast<CategoryRowTile*>(tile)->bind(index, m_rows.at(index));
            }
        },
        m_body);
    m_frame = new ScreenFrame(
        {.title = translate(u"settings.locked_categories"), .subtitle = translate(u"settings.parental_local"), .body = m_body},
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    connect(&ParentalStore::instance(), &ParentalStore::changedSignal, this, [this] { rebuild(); });
    // Tabs and rows look up their texts and colours while painting, so only the frame and the
    // empty text need new strings. The new layout is needed because label widths and the scale may
    // have changed.
    onAppearanceChanged(this, [this] {
        m_frame->setTitle(translate(u"settings.locked_categories"));
        m_frame->setSubtitle(translate(u"settings.parental_local"));
        static_cast<PanelTextLabel*>(m_empty)->setText(translate(u"settings.no_categories"));
        relayout();
        update();
    });
    rebuild();
}

LockedCategoriesScreen::~LockedCategoriesScreen() {
    // Set before the base class deletes the child widgets, so a late rebuild() returns without
    // touching them.
    m_closed = true;
}

bool LockedCategoriesScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

QList<LockedCategoryRow> LockedCategoriesScreen::rowsOfSelectedTab() const {
    return m_rows;
}

bool LockedCategoriesScreen::showsEmptyText() const {
    return m_rows.isEmpty();
}

void LockedCategoriesScreen::selectTab(int tab) {
    // Selecting the current tab again does nothing, which keeps the scroll position when Up leads
    // from the first row back to its tab.
    if (tab < 0 || tab > 2 || tab == m_selectedTab) {
        return;
    }
    m_selectedTab = tab;
    m_list->verticalScrollBar()->setValue(0);
    rebuild();
}

// The order matters: m_rows comes first because the Down keys, the visibility and the item count
// depend on it, and relayout() hands the list its new count before rebind() fills the tiles.
void LockedCategoriesScreen::rebuild() {
    if (m_closed) {
        return;
    }
    m_rows = lockedCategoryRows(m_lists.at(m_selectedTab), m_scope, lockTypeOf(m_selectedTab));
    for (int i = 0; i < 3; ++i) {
        m_tabs[i]->setSelected(i == m_selectedTab);
        // Down leads nowhere while the shown list is empty.
        m_tabs[i]->setDownKey(m_rows.isEmpty() ? std::optional<QString>(tabKey(i)) : rowKey(0));
    }
    m_empty->setVisible(m_rows.isEmpty());
    m_list->setVisible(!m_rows.isEmpty());
    relayout();
    m_list->rebind();
}

void LockedCategoriesScreen::relayout() {
    const QRect body = m_body->rect();
    const double s = uiScaleOf(this);
    const int gap = int(std::max(8.0, 16 * s));
    int x = 0;
    int tabHeight = 0;
    for (TabTile* tab : m_tabs) {
        const QSize size = tab->sizeHint();
        tab->setGeometry(x, 0, size.width(), size.height());
        x += size.width() + gap;
        tabHeight = std::max(tabHeight, size.height());
    }
    const int top = tabHeight + int(24 * s);
    const QRect area(0, top, body.width(), std::max(0, body.height() - top));
    // The area's height cancels out, which leaves a strip of 60 scaled pixels, at least 30, right
    // below the tabs.
    m_empty->setGeometry(area.adjusted(0, 0, 0, -area.height() + int(std::max(30.0, 60 * s))));
    m_list->setGeometry(area);
    LazyFocusView::Geometry geometry;
    geometry.itemCount = int(m_rows.size());
    geometry.columns = 1;
    geometry.tileHeight = rowHeightOf(this);
    // The distance from one row to the next, 96 + 12 = 108 at scale 1. revealRow() computes the
    // same sum and has to stay in step with it.
    geometry.rowExtent = rowHeightOf(this) + rowGapOf(this);
    geometry.topPadding = 4;
    geometry.trailingExtent = 4;
    m_list->setGeometryOf(geometry);
}

// Scrolls just far enough to show the row. At scale 1 with a viewport of 600, row 5 spans 540 to
// 656, so a bar at 0 moves to 56. The extra 8 equals the list's top padding plus its trailing
// extent.
void LockedCategoriesScreen::revealRow(int index) {
    QScrollBar* bar = m_list->verticalScrollBar();
    const double extent = rowHeightOf(this) + rowGapOf(this);
    const int top = int(index * extent);
    const int bottom = int(top + extent + 8);
    const int viewport = m_list->viewport()->height();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + viewport) {
        bar->setValue(bottom - viewport);
    }
}

// Returns true for each of the four arrows, even where focus stays, so Left, Right and Down on the
// last row lead nowhere.
bool LockedCategoriesScreen::moveFromRow(int index, const QString& direction) {
    if (direction == u"left" || direction == u"right") {
        return true;
    }
    if (direction == u"up") {
        if (index == 0) {
            focusByKey(tabKey(m_selectedTab));
            return true;
        }
        // Scrolling comes before focusing, since a row's key exists only while a tile is bound to
        // that row.
        revealRow(index - 1);
        focusByKey(rowKey(index - 1));
        return true;
    }
    if (direction == u"down") {
        if (index + 1 < m_rows.size()) {
            revealRow(index + 1);
            focusByKey(rowKey(index + 1));
        }
        return true;
    }
    return false;
}

// The id is taken by value because the tile may be bound to another row while the store is at
// work. The type is fixed before the wait for the same reason: the tab can change meanwhile.
QCoro::Task<> LockedCategoriesScreen::toggleCategoryLock(QString id) {
    QPointer self(this);
    const QString type = lockTypeOf(m_selectedTab);
    ParentalStore& store = ParentalStore::instance();
    // The new state is the opposite of what the store says now, not of what the row shows.
    const bool locked = store.isCategoryLocked(m_scope, type, id);
    const bool changed = co_await store.setCategoryLock(m_scope, type, id, !locked);
    // self is tested before m_closed, because after the wait the page may be gone and its members
    // with it.
    if (changed || !self || m_closed || !isMountedWidget(this)) {
        co_return;
    }
    // The PIN's grace is over: back to the settings, which ask for it again.
    if (RouteView* route = routeViewOf(this); route && route->navigator()) {
        route->navigator()->removeRoute(route);
    }
}

} // namespace kvio

#include "moc_locked_categories_screen.cpp"
