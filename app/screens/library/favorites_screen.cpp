/*
 * Shows three lists of favourites as tabs over one pooled grid. loadFavoritesTabs fills m_tabs and
 * calls showBody, which updates the chips, picks the spinner, empty state or grid, and has
 * relayoutBody compute m_metrics before the grid rebinds; bindCard then reads m_tabs, m_currentTab
 * and m_metrics. A change reported by the manager starts another load, so removing an item never
 * edits m_tabs directly. The coroutines hold a QPointer to the screen and test it with m_closed
 * after a wait, because the screen may be gone by then.
 */
#include "screens/library/favorites_screen.h"

#include "core/clock.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "library/favorites_manager.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/input_mode_tracker.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_controller.h"
#include "ui_kit/toast.h"

#include <QEvent>
#include <QPointer>

#include <algorithm>

namespace kvio {

namespace {

// Unscaled height; updateInset multiplies it by the UI scale, so a scale of 0.5 lifts toasts by
// 47.
constexpr double kToastInset = 94;

QList<KeyHint> favoritesKeyHints() {
    return {{translate(u"hint.key_ok"), translate(u"fav.hint_open")},
            {translate(u"hint.key_ok_long"), translate(u"fav.hint_remove")},
            {translate(u"hint.key_back"), translate(u"fav.hint_return")}};
}

// The index is a position in the current tab, so after a tab change or reload the same key can
// name another favourite.
QString itemKey(int index) {
    return QStringLiteral("fav_item_%1").arg(index);
}

QString tabKey(int tab) {
    return QStringLiteral("fav_tab_%1").arg(tab);
}

} // namespace

// m_manager is initialised from m_args, so m_args has to stay declared before it in the class.
FavoritesScreen::FavoritesScreen(FavoritesScreenArgs args, std::function<bool()> syncAvailable, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)), m_manager(m_args.favorites),
      m_syncAvailable(std::move(syncAvailable)) {
    setObjectName(QStringLiteral("FavoritesScreen"));
    m_body = new QWidget();
    m_body->installEventFilter(this);
    m_chipRow = new QWidget(m_body);
    for (int i = 0; i < 3; ++i) {
        auto* chip = new FavoritesTabChip(i, m_chipRow);
        // Moving focus onto a chip is enough to switch tabs; pressing it afterwards finds the tab
        // already current and does nothing.
        chip->setOnFocus([this, i] { selectFavoritesTab(i); });
        chip->setOnSelect([this, i] { selectFavoritesTab(i); });
        m_chips[i] = chip;
    }
    m_area = new QWidget(m_body);
    m_spinner = new KitSpinner(56, m_area);
    m_empty = new FavoritesEmptyState(m_area);
    m_grid = new LazyFocusView([this](QWidget* parent) { return makeCard(parent); },
                               [this](FocusTile* tile, int index) { bindCard(tile, index); }, m_body);
    m_scroll = new ScrollController(this);
    m_scroll->attach(m_grid);

    m_frame = new ScreenFrame({.title = translate(u"menu.favorites"),
                               .subtitle = subtitleText(),
                               .body = m_body,
                               .keyHints = favoritesKeyHints()});
    m_inset = new ToastBottomInset(m_frame, 0, this);
    updateInset();
    connect(&InputModeTracker::instance(), &InputModeTracker::keyboardNavigationChanged, this,
            [this] { updateInset(); });
    onAppearanceChanged(this, [this] {
        m_frame->setTitle(translate(u"menu.favorites"));
        m_frame->setSubtitle(subtitleText());
        m_frame->keyHintBar()->setHints(favoritesKeyHints(), {});
        // The layout comes before the rebind so that the cards are bound with the new metrics.
        relayoutBody();
        m_grid->rebind();
        update();
    });
    // Nothing is loaded yet, so this first call shows the spinner.
    showBody();

    if (m_manager) {
        // Passes false so that a background change does not pull focus to the first card.
        connect(m_manager, &FavoritesManager::changeCountChanged, this,
                [this] { startDetached(loadFavoritesTabs(false)); });
    }
    // Also runs without a manager: the load then ends with three empty lists and the empty state
    // replaces the spinner.
    startDetached(loadFavoritesTabs(true));
    if (FavoritesManager* manager = m_manager) {
        startQuietly(manager->resumeFavoritesSync(), QStringLiteral("Favourites: resume sync"));
    }
}

FavoritesScreen::~FavoritesScreen() {
    // QPointers to this screen clear only when the base destructor runs, so the flag covers a
    // coroutine that resumes before that.
    m_closed = true;
    m_scroll->detach();
}

QString FavoritesScreen::subtitleText() const {
    const bool synced = m_syncAvailable && m_syncAvailable();
    return translate(synced ? u"fav.subtitle_synced" : u"fav.subtitle_local");
}

bool FavoritesScreen::shown() const {
    return !m_closed && isMountedWidget(this);
}

QWidget* FavoritesScreen::toastContext() const {
    // The frame inside the inset while it is mounted, so toasts stand above the hints.
    return m_frame && isMountedWidget(m_frame) ? static_cast<QWidget*>(m_frame)
                                                : const_cast<FavoritesScreen*>(this);
}

// With the key hints hidden the offset drops to 0, as there is no hint bar to clear. Both the
// input mode and the scale feed into it, hence the calls on resize and on a keyboard mode change.
void FavoritesScreen::updateInset() {
    m_inset->setOffset(showKeyHints(this) ? kToastInset * uiScaleOf(this) : 0);
}

void FavoritesScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_inset->setGeometry(rect());
    updateInset();
    relayoutBody();
}

bool FavoritesScreen::eventFilter(QObject* watched, QEvent* event) {
    // The frame sizes the body after this screen's own resize.
    if (watched == m_body && event->type() == QEvent::Resize) {
        relayoutBody();
        m_grid->rebind();
    }
    return QWidget::eventFilter(watched, event);
}

// Calls may overlap. Each takes a new generation number, and an older call that wakes up later
// sees the mismatch and drops its results. The lists are gathered in a local array and stored
// together, so the screen does not show a mix of two loads. A tab whose read returns no value ends
// up empty.
QCoro::Task<> FavoritesScreen::loadFavoritesTabs(bool focusFirst) {
    QPointer self(this);
    const int generation = ++m_loadGeneration;
    std::array<QList<FavoriteItem>, 3> lists;
    QPointer<FavoritesManager> manager = m_manager;
    for (int tab = 0; tab < 3; ++tab) {
        // The manager can vanish between two tabs; the remaining lists stay empty and the load
        // still completes.
        if (!manager) {
            break;
        }
        const auto groups = co_await manager->listFavoriteGroups(favoritesTabs().at(tab).type);
        if (!self || m_closed || generation != m_loadGeneration) {
            co_return;
        }
        if (groups.value) {
            lists[tab] = favoritesInDisplayOrder(*groups.value);
        }
    }
    if (!self || m_closed || generation != m_loadGeneration) {
        co_return;
    }
    // Read before the new lists unbind the focused card.
    const std::optional<QString> lastKey = focusRegistry().lastFocusedKey();
    m_tabs = lists;
    m_loaded = true;
    // Until the user picks a tab, an empty current one gives way to the first tab with items. With
    // sizes 0, 3 and 5 tab 1 is shown; with all three empty the current tab stays. The scroll and
    // remembered card restart because they belonged to the other list.
    if (!m_tabChosenByUser && m_tabs.at(m_currentTab).isEmpty()) {
        for (int tab = 0; tab < 3; ++tab) {
            if (!m_tabs.at(tab).isEmpty()) {
                m_currentTab = tab;
                m_rememberedItem = 0;
                m_scroll->jumpTo(0);
                break;
            }
        }
    }
    showBody();
    const int n = int(m_tabs.at(m_currentTab).size());
    std::optional<QString> focus;
    // A reload moves focus only if a card was focused last and its index no longer exists. With
    // card 7 remembered and 7 items left, focus goes to card 6; with none left it goes to the tab
    // chip. If the index still exists, no focus request is made here.
    if (focusFirst) {
        focus = n > 0 ? itemKey(0) : tabKey(m_currentTab);
    } else if (lastKey && lastKey->startsWith(QStringLiteral("fav_item_")) && m_rememberedItem >= n) {
        focus = n > 0 ? itemKey(n - 1) : tabKey(m_currentTab);
        if (n > 0) {
            m_rememberedItem = n - 1;
            scrollFavoritesRowIntoView(n - 1, true);
        }
    }
    if (focus) {
        // Focus waits for the next frame so the grid can settle after the rebind and scroll. By
        // then the screen may be closed or unmounted, hence the second check.
        afterFrame(this, [self, key = *focus] {
            if (self && self->shown()) {
                focusByKey(key);
            }
        });
    }
}

void FavoritesScreen::selectFavoritesTab(int tab) {
    // Returning from a card to the current tab's chip also arrives here; leaving early keeps the
    // scroll position and the remembered card.
    if (tab == m_currentTab || tab < 0 || tab > 2) {
        return;
    }
    m_currentTab = tab;
    m_tabChosenByUser = true;
    m_rememberedItem = 0;
    m_scroll->jumpTo(0);
    showBody();
}

void FavoritesScreen::showBody() {
    const int n = int(m_tabs.at(m_currentTab).size());
    for (int i = 0; i < 3; ++i) {
        m_chips[i]->setState(int(m_tabs.at(i).size()), i == m_currentTab);
        const bool hasItems = !m_tabs.at(i).isEmpty();
        // The outer chips name themselves as their sideways neighbour, so focus stops at the ends.
        // A tab without items points down to itself, since no card 0 exists there.
        m_chips[i]->setNeighbours(tabKey(std::max(0, i - 1)), tabKey(std::min(2, i + 1)), tabKey(i),
                                  hasItems ? itemKey(0) : tabKey(i));
    }
    // Exactly one of the three is visible: the spinner before the first load, then the empty state
    // or the grid.
    m_spinner->setVisible(!m_loaded);
    m_empty->setTab(m_currentTab);
    m_empty->setVisible(m_loaded && n == 0);
    m_grid->setVisible(m_loaded && n > 0);
    // Must precede the rebind: the metrics depend on whether the live tab is shown, and bindCard
    // hands them to the cards.
    relayoutBody();
    m_grid->rebind();
}

void FavoritesScreen::relayoutBody() {
    if (!m_body) {
        return;
    }
    const double s = uiScaleOf(this);
    const bool compact = isCompactLayout(this);
    const QRect body = m_body->rect();
    // The chip row, moved sideways so that the focused or shown chip stays in view.
    const double chipGap = (compact ? 8 : 16) * s;
    int x = 0;
    int rowHeight = 0;
    QList<QRect> chipBoxes;
    for (FavoritesTabChip* chip : m_chips) {
        const QSize size = chip->sizeHint();
        chipBoxes << QRect(x, 0, size.width(), size.height());
        x += size.width() + int(chipGap);
        rowHeight = std::max(rowHeight, size.height());
    }
    // x has one gap too many after the last chip. Widths 100, 120 and 110 with a gap of 16 leave x
    // at 378, so the row is 362 wide.
    const int rowWidth = std::max(0, x - int(chipGap));
    int shift = 0;
    if (rowWidth > body.width()) {
        const QRect shownChip = chipBoxes.at(m_currentTab);
        // QRect::right() is the last pixel inside, hence the extra 1. In a body 300 wide, a third
        // chip ending at pixel 361 gives a shift of -62 and so touches the right edge; a chip that
        // already fits gives 0.
        shift = std::min(0, body.width() - shownChip.right() - 1);
    }
    m_chipRow->setGeometry(shift, 0, std::max(rowWidth, body.width()), rowHeight);
    for (int i = 0; i < 3; ++i) {
        m_chips[i]->setGeometry(chipBoxes.at(i));
    }
    const int top = rowHeight + int(24 * s);
    const QRect area(0, top, body.width(), std::max(0, body.height() - top));
    m_area->setGeometry(area);
    m_spinner->setGeometry(m_area->rect());
    m_empty->setGeometry(m_area->rect());

    m_metrics = favoritesGridMetrics(this, m_currentTab == 0, area.width());
    const int padding = int(std::lround(m_metrics.padding));
    // The grid is wider than the area by the padding on both sides, and sidePadding moves the
    // cards back in. With padding 12 the grid starts at -12 and its first column at 0, in line
    // with the chips.
    m_grid->setGeometry(area.left() - padding, area.top(), area.width() + 2 * padding, area.height());
    LazyFocusView::Geometry geometry;
    geometry.itemCount = int(m_tabs.at(m_currentTab).size());
    geometry.columns = m_metrics.columns;
    geometry.rowExtent = m_metrics.rowStride();
    geometry.tileHeight = m_metrics.cardHeight;
    geometry.topPadding = m_metrics.padding;
    geometry.columnGap = m_metrics.columnGap;
    geometry.sidePadding = m_metrics.padding;
    m_grid->setGeometryOf(geometry);
}

// Handlers are set once per pooled card, so they ask the card for its index and item when they
// fire; captured values would go stale at the next bind.
FocusTile* FavoritesScreen::makeCard(QWidget* parent) {
    auto* card = new FavoriteCard(parent);
    QPointer<FavoriteCard> guard(card);
    card->setOnFocus([this, guard] {
        if (guard) {
            m_rememberedItem = guard->index();
            scrollFavoritesRowIntoView(guard->index(), false);
        }
    });
    card->setOnSelect([this, guard] {
        if (guard) {
            // The coroutine takes the item by value, so rebinding the card during the wait does
            // not change what is opened.
            startDetached(openFavoriteItem(guard->item()));
        }
    });
    card->setOnLongPress([this, guard] {
        if (guard) {
            startDetached(confirmRemoveFavorite(guard->item()));
        }
    });
    card->setOnDirection([this, guard](const QString& direction) {
        return guard && moveFrom(guard->index(), direction);
    });
    return card;
}

void FavoritesScreen::bindCard(FocusTile* tile, int index) {
    // The cast relies on makeCard being the grid's only source of tiles.
    auto* card = static_cast<FavoriteCard*>(tile);
    const QList<FavoriteItem>& items = m_tabs.at(m_currentTab);
    if (index < 0 || index >= items.size()) {
        return;
    }
    card->bind(items.at(index), index, m_currentTab == 0, m_metrics, appClock().now());
}

// Returns true when the arrow has been dealt with, including a consumed one that moves nothing.
// Only a direction that moveFavoritesFocus does not recognise returns false.
bool FavoritesScreen::moveFrom(int index, const QString& direction) {
    const FavoritesMove move =
        moveFavoritesFocus(index, direction, m_metrics.columns, int(m_tabs.at(m_currentTab).size()));
    switch (move.kind) {
    case FavoritesMove::Kind::none:
        return false;
    case FavoritesMove::Kind::consumed:
        return true;
    case FavoritesMove::Kind::toTab:
        focusByKey(tabKey(m_currentTab));
        return true;
    case FavoritesMove::Kind::toItem:
        scrollFavoritesRowIntoView(move.target, false);
        focusByKey(itemKey(move.target));
        return true;
    }
    return false;
}

// Scrolls just far enough to show the whole row and leaves a fully visible row alone. With 6
// columns, stride 400, padding 12, viewport 900 and offset 0, card 13 is in row 2 with its top at
// 800; its end at 1212 exceeds 900, so the target is 312.
void FavoritesScreen::scrollFavoritesRowIntoView(int index, bool atOnce) {
    if (!m_scroll->hasPosition() || index < 0) {
        return;
    }
    const double stride = m_metrics.rowStride();
    const double rowTop = (index / std::max(1, m_metrics.columns)) * stride;
    const double offset = currentScrollTarget(*m_scroll);
    const double viewport = m_scroll->viewportExtent();
    double target = offset;
    if (rowTop < offset) {
        target = rowTop;
    } else if (rowTop + stride + m_metrics.padding > offset + viewport) {
        target = rowTop + stride + m_metrics.padding - viewport;
    } else {
        return;
    }
    target = std::clamp(target, 0.0, m_scroll->maxScrollExtent());
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
    // A held arrow key jumps, so that animations do not pile up behind the moving focus.
    if (atOnce || focusRegistry().isRepeatMove() || duration.count() <= 0) {
        m_scroll->jumpTo(target);
    } else {
        m_scroll->animateTo(target, duration, QEasingCurve(QEasingCurve::OutCubic));
    }
}

QCoro::Task<> FavoritesScreen::openFavoriteItem(FavoriteItem item) {
    QPointer self(this);
    // Taken before the wait, because a reload meanwhile may change m_rememberedItem.
    int index = m_rememberedItem;
    if (m_args.openFavoriteItem) {
        co_await m_args.openFavoriteItem(item);
    }
    if (!self || m_closed) {
        co_return;
    }
    const int n = int(m_tabs.at(m_currentTab).size());
    // The list may have shrunk while the item was open: index 5 with 4 items left becomes 3. With
    // no items it becomes -1, which is not used because focus goes to the tab chip.
    index = std::min(index, n - 1);
    const QString key = n > 0 ? itemKey(index) : tabKey(m_currentTab);
    if (n > 0) {
        scrollFavoritesRowIntoView(index, true);
    }
    afterFrame(this, [self, key] {
        if (self && self->shown()) {
            focusByKey(key);
        }
    });
}

QCoro::Task<> FavoritesScreen::confirmRemoveFavorite(FavoriteItem item) {
    QPointer self(this);
    const QString title = item.title();
    const bool confirmed =
        co_await showConfirmDialog(this, {.confirmLabel = translate(u"fav.remove"),
                                          .id = QStringLiteral("fav_remove"),
                                          .title = translate(u"fav.remove_title"),
                                          .message = translate(u"fav.remove_named", {{QStringLiteral("name"), title}}),
                                          .cancelLabel = translate(u"common.cancel"),
                                          .danger = true});
    // Read after the dialog closes, as the manager may have gone while it was open.
    QPointer<FavoritesManager> manager = m_manager;
    if (!confirmed || !self || m_closed || !manager) {
        co_return;
    }
    FavoritesResult<bool> result;
    try {
        result = co_await manager->removeFavoriteByOrder(item.order);
    } catch (const std::exception&) {
        // A storage failure reads as a failed removal.
        result = FavoritesResult<bool>::failure(translate(u"fav.remove_failed"));
        logDroppedFailure(QStringLiteral("Favourites: removal"));
    }
    if (!self || m_closed) {
        co_return;
    }
    if (result.ok && result.value) {
        // A successful call that reports false removed nothing, so it ends without a toast.
        if (*result.value) {
            const std::optional<QString> name = item.streamName ? item.streamName : item.serieTitle;
            showFavoriteToggledToast(toastContext(), false, name);
        }
        co_return;
    }
    showFavoriteErrorToast(toastContext(), result.error ? result.error : translate(u"fav.remove_failed"));
}

} // namespace kvio

#include "moc_favorites_screen.cpp"
