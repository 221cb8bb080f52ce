/*
 * Draws the Movies or Series tab around one VodSection, which holds the state, while the widgets
 * here only mirror it. The section's changed signal leads to refresh, which pushes new inputs into
 * the category view, the header and the content area. Showing, resizing or a change in the
 * header's height leads to relayout, which first lets the section choose between chip bar and side
 * panel and then places everything. User input runs the other way: widget callbacks and handleKey
 * call the section's operations, and its signals bring the result back. The views refer to the
 * section, so they have to be destroyed before it. The last functions enter both tabs into the
 * main screen's table.
 */
#include "screens/vod/vod_tab_body.h"

#include "catalog/catalog_sort.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/browse/category_search_field.h"
#include "screens/browse/section_header_row.h"
#include "screens/main/main_screen.h"
#include "screens/main/main_screen_state.h"
#include "screens/vod/vod_tiles.h"
#include "ui_kit/content_grid.h"
#include "ui_kit/empty_list_state.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/type_to_search.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// Maps each sort mode to the text key of its name; refreshHeader translates it and puts it into
// the sort button's label.
QString sortLabelKey(CatalogSort mode) {
    switch (mode) {
    case CatalogSort::provider:
        return QStringLiteral("sort.default");
    case CatalogSort::recent:
        return QStringLiteral("sort.recent");
    case CatalogSort::az:
        return QStringLiteral("sort.az");
    case CatalogSort::za:
        return QStringLiteral("sort.za");
    case CatalogSort::year:
        return QStringLiteral("sort.year");
    case CatalogSort::rating:
        return QStringLiteral("sort.rating");
    }
    // Reached only with a value outside the enumerators handled above, which then reads as the
    // provider's order.
    return QStringLiteral("sort.default");
}

// The grid's items: the shown list's rows, each with the provider's fields
// of the row it came from; only the tiles in view ask.
class VodGridSource final : public ContentGridSource {
public:
    // Shares ownership of the list, so the rows stay alive for the grid even after the section has
    // moved on to another list.
    VodGridSource(RowList list, const VodSection& section) : m_list(std::move(list)), m_section(section) {}
    int count() const override { return int(m_list->size()); }
    QVariantMap itemAt(int index) const override {
        // The index has to lie within count(). An entry may be null and then gives an empty map;
        // the index is passed on as a hint for finding the provider's row.
        const RowPtr& row = m_list->at(index);
        return row ? m_section.fullItemOf(*row, index) : QVariantMap();
    }

private:
    RowList m_list;
    // Not owned: the source must not be asked for items once the section is gone, which the tab
    // ensures by deleting its views first.
    const VodSection& m_section;
};

} // namespace

// ---------------------------------------------------------------------------

VodTabBody::VodTabBody(MainScreenState& state, const VodTabSpec& kind, QWidget* parent)
    : QWidget(parent), m_state(&state),
      m_section(std::make_unique<VodSection>(kind, vodSectionInputsOf(state, kind, this), VodSectionHooks{},
                                             state.clock())) {
    build();
}

// Takes over a section made elsewhere. No main screen state is stored here, and refreshInputs does
// nothing while m_state is null.
VodTabBody::VodTabBody(std::unique_ptr<VodSection> section, QWidget* parent)
    : QWidget(parent), m_section(std::move(section)) {
    build();
}

// The order matters. The pending search focus step is dropped first, then the section closes, then
// the child widgets go. Left to the QWidget destructor, the children would be deleted after
// m_section, a member, had already been destroyed.
VodTabBody::~VodTabBody() {
    m_searchFocusTimer.reset();
    m_section->close();
    // The views hold the section by reference: they go while it still exists.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

// Runs once, from either constructor. It creates the views hidden and wires them up; which of them
// show, and where, is decided later by relayout and refreshContent.
void VodTabBody::build() {
    setFocusPolicy(Qt::NoFocus);
    VodSection& section = *m_section;
    const VodTabSpec& kind = section.kind();
    section.setHostWidget(this);
    m_sidebar = new CategorySidebar(this);
    m_chipBar = new CategoryChipBar(this);
    m_sidebar->hide();
    m_chipBar->hide();
    m_main = new QWidget(this);
    m_header = new SectionHeaderRow(kind.prefix + QStringLiteral("_categories_toggle"), m_main);
    // The callbacks below capture this guarded pointer instead of a bare this, because a detached
    // task or a queued key can still reach them after the tab has been deleted.
    QPointer<VodTabBody> self(this);
    FocusButtonConfig sort;
    sort.focusKey = kind.sortKey();
    sort.label = translate(u"sort.title");
    sort.icon = KitIcon::sort;
    sort.tone = KvTone::secondary;
    sort.upKey = kind.tabKey;
    sort.downKey = kind.contentKey(0);
    sort.leftKey = kind.categoryKey(0);
    // The sheet is a question, not work under way: the button shows no
    // spinner while it is open.
    sort.action = [self]() -> QCoro::Task<> {
        if (self) {
            startDetached(self->m_section->openSortSheet());
        }
        co_return;
    };
    m_sort = new FocusButton(sort, m_main);
    m_sort->hide();
    m_content = new QWidget(m_main);

    ContentGridConfig grid;
    grid.controller = &section.grid();
    // Only the starting value: refreshContent hands the grid a new column count whenever the
    // section's layout gives another one.
    grid.columns = section.gridColumns();
    grid.upKey = kind.tabKey;
    const bool series = kind.series;
    grid.posterBuilder = [series](const QVariantMap& item, int decodeHeight) {
        return vodPosterFor(item, decodeHeight, series);
    };
    grid.posterRebinder = [series](QWidget* poster, const QVariantMap& item, int decodeHeight) {
        return rebindVodPoster(poster, item, decodeHeight, series);
    };
    // The guard is checked before the await only, so nothing after it may touch the tab: opening a
    // title can outlast it.
    grid.onSelect = [self](const QVariantMap& item, int index) -> QCoro::Task<> {
        if (self) {
            co_await self->m_section->openTitle(item, index);
        }
    };
    grid.onLeftEdge = [self] { return self && self->m_section->moveFocusToCategories(); };
    grid.onLongPress = [self](const QVariantMap& item) {
        if (self) {
            startDetached(self->m_section->toggleTitleFavorite(item));
        }
    };
    // Looks the item's "id" up in the section's favourite ids when the badge is built. A null
    // result means no badge, and favoriteIdsChanged makes the grid build its badges again.
    grid.badgeBuilder = [self](const QVariantMap& item) -> QWidget* {
        if (!self || !self->m_section->favoriteIds().contains(item.value(QStringLiteral("id")).toString())) {
            return nullptr;
        }
        return new FavoriteBadge;
    };
    grid.onFocus = [self](int) {
        if (self) {
            self->m_section->noteGridFocused();
        }
    };
    grid.titleOf = [](const QVariantMap& item) { return item.value(QStringLiteral("display")).toString(); };
    m_grid = new ContentGrid(std::move(grid), m_content);
    m_grid->hide();

    m_empty = new QLabel(m_content);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    QPalette dim = m_empty->palette();
    QColor white = palette::kWhite;
    white.setAlphaF(0.54f);
    dim.setColor(QPalette::WindowText, white);
    m_empty->setPalette(dim);
    m_empty->hide();
    m_noFavorites = new NoFavoritesState(m_content);
    m_noFavorites->hide();
    m_spinner = new KitSpinner(56, m_content);
    m_spinner->hide();
    // These two panels exist only on the Series tab. On the Movies tab both pointers stay null,
    // which is why their later uses test them first.
    if (series) {
        m_errorPanel = new VodErrorPanel(section, m_content);
        m_errorPanel->hide();
        m_loadingPanel = new VodLoadingPanel(m_content);
        m_loadingPanel->hide();
    }

    // Three signals of different weight: changed refreshes all views, favoriteIdsChanged touches
    // only the badges, so the tiles need no new source, and categoryCursorChanged only moves the
    // key neighbours.
    connect(&section, &VodSection::changed, this, [this] { refresh(); });
    connect(&section, &VodSection::favoriteIdsChanged, this, [this] { m_grid->refreshBadges(); });
    connect(&section, &VodSection::categoryCursorChanged, this, [this] { placeNeighbours(); });
    // Texts and motion follow the language and reduce-motion settings.
    onAppearanceChanged(this, [this] {
        // A hidden tab can skip this, since showEvent lays it out again before it is seen.
        if (isVisible()) {
            relayout();
        }
    });
}

// The search field on screen now, or null. The sidebar's field counts while the sidebar is
// visible, the chip bar's only while its search is open, so a caller has to open that search
// first.
QLineEdit* VodTabBody::categorySearchInput() const {
    if (m_sidebar->isVisible()) {
        return m_sidebar->searchInput();
    }
    if (m_chipBar->isVisible() && m_chipBar->searchOpen()) {
        return m_chipBar->searchInput();
    }
    return nullptr;
}

void VodTabBody::refreshInputs() {
    if (m_state) {
        m_section->replaceInputs(vodSectionInputsOf(*m_state, m_section->kind(), this));
    }
}

bool VodTabBody::focusSectionEntry() {
    return m_section->isOpen() && m_section->focusSectionEntry();
}

// The nearest control above the grid: the sort button if sorting is offered, else the categories
// toggle if the header has one, else the tab bar's entry.
std::optional<QString> VodTabBody::gridUpKey() const {
    const VodSection& section = *m_section;
    if (section.sortEnabled()) {
        return section.kind().sortKey();
    }
    if (m_header->hasToggle()) {
        return m_header->toggle()->focusKey();
    }
    return section.kind().tabKey;
}

// The counts, width and search text are copied as they stand now, while the callbacks read the
// live section when called. The inputs therefore have to be set again after each change of the
// categories, which refreshPanel does.
CategorySidebarInputs VodTabBody::sidebarInputs() {
    VodSection& section = *m_section;
    QPointer<VodTabBody> self(this);
    CategorySidebarInputs in;
    in.width = section.panelWidth();
    in.keyPrefix = section.kind().prefix;
    in.exitKey = section.kind().tabKey;
    in.categoryCount = int(section.categories().size());
    in.realCategoryCount = section.realCategoryCount();
    in.entryAt = [self](int index) {
        CategoryRailEntry entry;
        if (!self) {
            return entry;
        }
        const VodSection& s = *self->m_section;
        // An index outside the list yields an empty row, which ends up as an entry labelled
        // "Unknown" instead of an error.
        const UiRow row = s.categories().value(index);
        entry.label = row.value(QStringLiteral("title")).toString();
        if (entry.label.isEmpty()) {
            entry.label = QStringLiteral("Unknown");
        }
        entry.heart = row.value(QStringLiteral("type")).toString() == QLatin1String("favorites");
        entry.selected = s.isSelectedEntry(row);
        entry.count = s.categoryEntryCount(row);
        return entry;
    };
    in.onSelect = [self](int index) {
        if (self) {
            self->m_section->selectCategoryAt(index);
        }
    };
    in.onFocus = [self](int index) {
        if (self) {
            self->m_section->onCategoryRowFocused(index);
        }
    };
    // With an empty grid there is no first tile to move to, so no key is given rather than one
    // that leads nowhere.
    in.rightKeyFor = [self](int) -> std::optional<QString> {
        if (!self || self->m_section->displayedList()->isEmpty()) {
            return std::nullopt;
        }
        return self->m_section->kind().contentKey(0);
    };
    in.searchText = section.categorySearchText();
    in.onSearchChanged = [self](const QString& text) {
        if (self) {
            self->m_section->setCategorySearchText(text);
        }
    };
    in.onSearchSubmitted = [self] {
        if (self) {
            self->m_section->submitCategoryFilter();
        }
    };
    in.focusSelectedRow = !isTelevision(this);
    in.listController = &section.categoryList();
    // Right goes through the section, which enters the grid at its selected tile rather than
    // always at the first. Any other direction returns false and is left to the list.
    in.onDirection = [self](int, const QString& direction) {
        return self && direction == QLatin1String("right") && self->m_section->enterGrid();
    };
    return in;
}

// The chip bar's counterpart of sidebarInputs, used in the narrow layout. Here the category rows
// are copied whole, and only the callbacks look at the live section.
CategoryChipBarInputs VodTabBody::chipBarInputs() {
    VodSection& section = *m_section;
    QPointer<VodTabBody> self(this);
    CategoryChipBarInputs in;
    in.keyPrefix = section.kind().prefix;
    in.exitKey = section.kind().tabKey;
    // Left unset while nothing is displayed, as there would be no tile below the chips to receive
    // the focus.
    if (!section.displayedList()->isEmpty()) {
        in.downKey = section.kind().contentKey(0);
    }
    in.categories = section.categories();
    // Takes the first matching row; if none matches, the selected id keeps its default.
    for (const UiRow& row : section.categories()) {
        if (section.isSelectedEntry(row)) {
            in.selectedId = row.value(QStringLiteral("id")).toString();
            break;
        }
    }
    in.onSelect = [self](const QString&, const QString&, int index) {
        if (self) {
            self->m_section->selectCategoryAt(index);
        }
    };
    in.searchText = section.categorySearchText();
    in.onSearchChanged = [self](const QString& text) {
        if (self) {
            self->m_section->setCategorySearchText(text);
        }
    };
    in.base = &section;
    in.rebuild = [self] {
        if (self) {
            self->relayout();
        }
    };
    return in;
}

// Brings all views up to the section's state without moving the outer areas. Calls that arrive
// while relayout is placing widgets are dropped, because relayout refreshes the header and content
// itself before it ends.
void VodTabBody::refresh() {
    if (m_layingOut) {
        return;
    }
    refreshPanel();
    refreshHeader();
    if (isVisible() && m_header->height() != m_header->preferredHeight()) {
        // The count line came or went: the header's height changes.
        relayout();
        return;
    }
    refreshContent();
    placeNeighbours();
    if (isVisible()) {
        placeContent(m_content->rect());
    }
}

// Feeds only the category view in use. With a wide layout and a panel width of zero neither is
// shown, so neither gets inputs.
void VodTabBody::refreshPanel() {
    if (m_section->narrowLayout()) {
        m_chipBar->setInputs(chipBarInputs());
    } else if (m_section->panelWidth() > 0) {
        m_sidebar->setInputs(sidebarInputs());
    }
}

void VodTabBody::refreshHeader() {
    VodSection& section = *m_section;
    QPointer<VodTabBody> self(this);
    const bool sort = section.sortEnabled();
    // The label is computed only when the button will show. The header's trailing widget is set
    // along with its visibility, so a hidden button takes no part in the header.
    if (sort) {
        const QString name = translate(sortLabelKey(sortModeFor(section.kind().sectionType)));
        m_sort->setLabel(translate(u"sort.button", {{QStringLiteral("name"), name}}));
    }
    m_sort->setVisible(sort);
    m_header->setTrailingWidget(sort ? m_sort : nullptr);
    // Laid out with the button's new label.
    m_header->setHeader(section.headerTitle(), section.countLine(), &section, [self] {
        if (self) {
            self->relayout();
        }
    });
}

// Decides what the content area shows: tiles, a spinner, a message, the no-favourites state or, on
// the Series tab, the error or loading panel. The conditions are worked out together up front, so
// that a message or spinner does not appear along with the panel that replaces it.
void VodTabBody::refreshContent() {
    VodSection& section = *m_section;
    const RowList shown = section.displayedList();
    const bool loading = section.loadingShown();
    const bool favorites = section.favoritesShowing();
    // Compares the shared pointers, not the rows. As long as the section returns the same list
    // object the grid keeps its source; a new object means a new source even if the rows are
    // equal.
    if (shown != m_shownList) {
        m_shownList = shown;
        m_grid->setSource(std::make_shared<VodGridSource>(shown, section));
    }
    if (m_shownColumns != section.gridColumns()) {
        m_shownColumns = section.gridColumns();
        m_grid->setColumns(m_shownColumns);
    }
    if (const std::optional<QString> up = gridUpKey()) {
        m_grid->setUpKey(*up);
    }
    const bool hasTitles = !shown->isEmpty();
    // The error waits until the section is no longer loading and is not shown over the favourites,
    // which do not come from the failed category load.
    const bool errorShown = m_errorPanel && !favorites && section.loadError() && !section.loading();
    // The Series tab's own loading panel, with its text, stands in for the plain spinner while
    // titles load and the catalogue has no series yet.
    const bool seriesWait = m_loadingPanel && loading && section.loading() && !favorites &&
                            section.seriesCatalogueEmpty();
    m_grid->setVisible(hasTitles && !loading);
    QString empty;
    bool noFavorites = false;
    // Exactly one case applies once loading is over and no titles are there. On the Series tab a
    // load error leaves the text empty, because the error panel fills the area instead.
    if (!hasTitles && !loading) {
        if (favorites) {
            noFavorites = true;
        } else if (!section.kind().series) {
            empty = translate(u"section.select_category");
        } else if (!section.selectedCategoryId()) {
            empty = translate(u"section.select_category");
        } else if (!section.loadError()) {
            empty = translate(u"section.category_empty");
        }
    }
    m_empty->setText(empty);
    m_empty->setVisible(!empty.isEmpty() && !errorShown);
    m_noFavorites->setVisible(noFavorites);
    m_spinner->setVisible(loading && !seriesWait && !errorShown);
    if (m_errorPanel) {
        m_errorPanel->setVisible(errorShown);
        // Also refreshed while hidden, so its left key and spinner are already right when it
        // appears.
        m_errorPanel->refresh();
    }
    if (m_loadingPanel) {
        m_loadingPanel->setVisible(seriesWait);
    }
}

// Visibility is asked relative to this tab, so the answer also holds while the tab itself is
// hidden. The text is empty when the label is not shown.
QString VodTabBody::emptyText() const {
    return m_empty->isVisibleTo(this) ? m_empty->text() : QString();
}

bool VodTabBody::spinnerShown() const {
    return m_spinner->isVisibleTo(const_cast<VodTabBody*>(this));
}

bool VodTabBody::noFavoritesShown() const {
    return m_noFavorites->isVisibleTo(const_cast<VodTabBody*>(this));
}

// Sets the sort button's left neighbour and the toggle's direction handler from the current
// layout. It has to run again whenever the layout, the header or the category cursor changes.
void VodTabBody::placeNeighbours() {
    VodSection& section = *m_section;
    const VodTabSpec& kind = section.kind();
    const bool panel = !section.narrowLayout() && section.panelWidth() > 0;
    const bool toggle = m_header->hasToggle();
    // The row where the focus last stood in the categories: with the cursor at 3 on the Movies tab
    // this is "movies_cat_3".
    const QString category = kind.categoryKey(section.categoryCursor());
    m_sort->setLeftKey(toggle ? std::optional<QString>(m_header->toggle()->focusKey())
                              : panel ? std::optional<QString>(category) : std::nullopt);
    if (toggle) {
        // Reached from the sort button or the first row, it leads back to
        // them, left to the categories and up to the tab bar.
        QPointer<VodTabBody> self(this);
        // The handler reads the section at the moment of the key press, so it copes with lists
        // that changed since. While the tab lives it returns true for every direction, even
        // without a target: Down above an empty grid leaves the focus where it is.
        m_header->toggle()->setOnDirection([self](const QString& direction) {
            if (!self) {
                return false;
            }
            VodSection& s = *self->m_section;
            std::optional<QString> target;
            if (direction == u"down") {
                if (!s.displayedList()->isEmpty()) {
                    target = s.kind().contentKey(0);
                }
            } else if (direction == u"right") {
                if (s.sortEnabled()) {
                    target = s.kind().sortKey();
                }
            } else if (direction == u"left") {
                if (s.panelWidth() > 0 && !s.categories().isEmpty()) {
                    // Goes through the list controller rather than by focus key, using the index
                    // the controller already has selected.
                    s.categoryList().selectListIndex(s.categoryList().selectedIndex());
                    return true;
                }
            } else if (direction == u"up") {
                target = s.kind().tabKey;
            }
            if (target) {
                focusByKey(*target);
            }
            return true;
        });
    }
}

// Places the whole tab in a fixed order: section layout, category view, main area, header,
// content. Each step uses sizes settled by the one before it.
void VodTabBody::relayout() {
    if (m_layingOut) {
        return;
    }
    // Setting geometry, inputs or the header can call back into relayout or refresh. The flag
    // turns those nested calls into no-ops until the outer areas are placed.
    m_layingOut = true;
    VodSection& section = *m_section;
    // Must come first: narrowLayout, panelWidth and gridColumns are read after it and depend on
    // the width given here. A compact layout passes 0 in place of the interface scale.
    section.layoutCategorySection(width(), VodSection::kCellWidth, isShortScreen(this),
                                  isCompactLayout(this) ? 0 : uiScaleOf(this));
    const bool narrow = section.narrowLayout();
    const bool panel = !narrow && section.panelWidth() > 0;
    m_chipBar->setVisible(narrow);
    m_sidebar->setVisible(panel);
    int top = 0;
    int left = 0;
    if (narrow) {
        m_chipBar->setInputs(chipBarInputs());
        top = m_chipBar->preferredHeight();
        m_chipBar->setGeometry(0, 0, width(), top);
    } else if (panel) {
        left = int(section.panelWidth());
        m_sidebar->setGeometry(0, 0, left, height());
        m_sidebar->setInputs(sidebarInputs());
    }
    // The main area takes what the category view leaves. In a tab 1280 wide and 700 high, a panel
    // of 260 gives it x 260 and width 1020, while a chip bar 50 high gives it y 50 and height 650.
    // The lower bound of zero keeps a tiny tab from producing negative sizes.
    m_main->setGeometry(left, top, std::max(0, width() - left), std::max(0, height() - top));
    // Before the height is read below, since the title, count line, toggle and sort button all go
    // into the header here.
    refreshHeader();
    section.setCategoriesToggleShown(m_header->hasToggle());
    const int headerHeight = m_header->preferredHeight();
    m_header->setGeometry(0, 0, m_main->width(), headerHeight);
    m_content->setGeometry(0, headerHeight, m_main->width(), std::max(0, m_main->height() - headerHeight));
    // Cleared before the content is refreshed, as the outer geometry is now final.
    m_layingOut = false;
    refreshContent();
    placeNeighbours();
    placeContent(m_content->rect());
}

// Gives the alternative views the same area, since refreshContent picks among them by visibility.
// The message keeps a margin of 24 on both sides.
void VodTabBody::placeContent(const QRect& area) {
    m_grid->setGeometry(area);
    m_empty->setGeometry(area.adjusted(24, 0, -24, 0));
    m_noFavorites->setGeometry(area);
    // Scales with the interface but not below half size: 56 pixels at scale 1, and 28 at scale 0.5
    // or less.
    const int spin = int(std::lround(56 * std::max(0.5, uiScaleOf(this))));
    m_spinner->setGeometry(area.center().x() - spin / 2, area.center().y() - spin / 2, spin, spin);
    if (m_errorPanel) {
        m_errorPanel->setGeometry(area);
    }
    if (m_loadingPanel) {
        m_loadingPanel->setGeometry(area);
    }
    QFont font = m_empty->font();
    // The message has its own floor: scale 1 gives 26 pixels, while scale 0.5 would give 13 and is
    // raised to 14.
    font.setPixelSize(int(std::lround(std::max(14.0, 26 * uiScaleOf(this)))));
    m_empty->setFont(font);
}

// Returns true when the key was used up here. A focused search field comes first, so that typing
// an "s" into it is not taken for the shortcut below.
bool VodTabBody::handleKey(const QKeyEvent& event) {
    VodSection& section = *m_section;
    const VodTabSpec& kind = section.kind();
    QLineEdit* input = categorySearchInput();
    if (input && input->hasFocus()) {
        const bool narrow = section.narrowLayout();
        // Stays empty without categories, so the search handler gets no place to go down to.
        std::function<void()> onDown;
        if (!section.categories().isEmpty()) {
            QPointer<VodTabBody> self(this);
            onDown = [self, narrow] {
                if (!self) {
                    return;
                }
                if (narrow) {
                    focusByKey(self->m_section->chipKey(0));
                } else {
                    self->m_section->categoryList().selectListIndex(0);
                }
            };
        }
        const QString back = narrow ? kind.prefix + QStringLiteral("_chip_search") : kind.searchKey();
        return typeToSearchKeyHandler(event, input, onDown, [back] { focusByKey(back); }) !=
               TypeToSearchResult::ignored;
    }
    // Below this point only a fresh press counts; releases and the repeats of a held key are left
    // to others.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) {
        return false;
    }
    // S with Ctrl, Alt or Meta is left alone for other shortcuts. Shift is not in the mask, so a
    // capital S works as well.
    const Qt::KeyboardModifiers chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (event.key() == Qt::Key_S && !(event.modifiers() & chords)) {
        QPointer<VodTabBody> self(this);
        // The focus moves only after kSearchFocusDelay, 100 ms, so the key press has been dealt
        // with before the field can receive text. The tab may close or be deleted in the meantime,
        // hence the checks inside. Another S replaces the stored timer.
        m_searchFocusTimer = section.timerClock().after(VodSection::kSearchFocusDelay, [self] {
            if (!self || !self->m_section->isOpen()) {
                return;
            }
            // The chip bar's search has to be open before the field is looked up, because
            // categorySearchInput returns null for a closed one.
            if (self->m_section->narrowLayout() && !self->m_chipBar->searchOpen()) {
                self->m_chipBar->toggleSearch();
            }
            if (QLineEdit* field = self->categorySearchInput(); field && field->isVisible()) {
                field->setFocus(Qt::ShortcutFocusReason);
            }
        });
        return true;
    }
    // The browser back key is the app's; Back inside the tab returns to the tab bar.
    if (isBackKey(event) && !isBrowserBackKey(event) && !isTelevision(this)) {
        focusByKey(kind.tabKey);
        return true;
    }
    return false;
}

// Catches both presses and releases before QWidget sees them, so its own Tab key focus change does
// not run here either. An unused key is marked ignored, which lets Qt offer it to the parent
// widget.
bool VodTabBody::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_section->isOpen() && handleKey(*key)) {
            key->accept();
            return true;
        }
        key->ignore();
        return false;
    }
    return QWidget::event(event);
}

// The section starts first, so the layout that follows already reads its state. The layout runs on
// every show, as appearance changes are skipped while the tab is hidden.
void VodTabBody::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_section->firstShown();
    relayout();
}

void VodTabBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// ---------------------------------------------------------------------------

VodErrorPanel::VodErrorPanel(VodSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    // The retry button runs while the panel may be deleted around it, so its action holds a
    // guarded pointer and touches nothing after the await.
    QPointer<VodErrorPanel> self(this);
    FocusButtonConfig retry;
    retry.focusKey = section.kind().retryKey();
    retry.label = translate(u"common.retry");
    retry.icon = KitIcon::refresh;
    retry.tone = KvTone::primary;
    // Up, down and right lead back to the button itself and keep the focus on it; only left leads
    // out, to the target set in refresh.
    retry.upKey = retry.focusKey;
    retry.downKey = retry.focusKey;
    retry.rightKey = retry.focusKey;
    retry.action = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->m_section.retryOpenCategory();
        }
    };
    m_retry = new FocusButton(retry, this);
    m_spinner = new KitSpinner(48, this);
    m_spinner->hide();
}

bool VodErrorPanel::spinning() const {
    return m_spinner->isVisibleTo(const_cast<VodErrorPanel*>(this));
}

void VodErrorPanel::refresh() {
    const VodSection& s = m_section;
    // With a category panel that has rows, left goes to the selected row; otherwise it goes to the
    // tab bar, so the focus always has a way out.
    m_retry->setLeftKey(s.panelWidth() > 0 && !s.categories().isEmpty()
                            ? s.kind().categoryKey(const_cast<VodSection&>(s).categoryList().selectedIndex())
                            : s.kind().tabKey);
    m_spinner->setVisible(s.retrying());
    // Called directly because the panel's size may not have changed while the button's size hint
    // has. The null event is fine as the handler does not read it.
    resizeEvent(nullptr);
    update();
}

// Centres a column of icon, text line and button. At scale 1 the text takes 16 * 1.3 = 20.8,
// rounded up to 21, so a button 40 high makes 48 + 16 + 21 + 16 + 40 = 141, and a panel 541 high
// starts the column at 200. paintEvent repeats this sum, and the two must change together.
void VodErrorPanel::resizeEvent(QResizeEvent*) {
    const double k = std::max(0.5, uiScaleOf(this));
    const double icon = 48;
    const double gap = 16;
    const double text = std::ceil(std::max(16.0, 16 * k) * 1.3);
    const QSize button = m_retry->sizeHint();
    const double total = icon + gap + text + gap + button.height();
    const double top = (height() - total) / 2;
    m_spinner->setGeometry(QRectF((width() - icon) / 2, top, icon, icon).toRect());
    m_retry->setGeometry(
        QRectF((width() - button.width()) / 2, top + icon + gap + text + gap, button.width(), button.height())
            .toRect());
}

void VodErrorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette::kPageBackground);
    const double k = std::max(0.5, uiScaleOf(this));
    const double icon = 48;
    const double gap = 16;
    const KvTextStyle style{kitFont(std::max(16.0, 16 * k)), palette::kTextCaption, 1.3};
    const double text = std::ceil(style.pixelSize() * 1.3);
    const double total = icon + gap + text + gap + m_retry->sizeHint().height();
    const double top = (height() - total) / 2;
    // During a retry the spinner sits in exactly this square, so the icon is left out.
    if (!m_section.retrying()) {
        drawKitIcon(p, KitIcon::error, QRectF((width() - icon) / 2, top, icon, icon), palette::kTextCaption);
    }
    drawStyledText(p, QRectF(16, top + icon + gap, width() - 32, text), translate(u"section.error_loading"), style,
                   Qt::AlignCenter, 1);
}

VodLoadingPanel::VodLoadingPanel(QWidget* parent) : QWidget(parent), m_spinner(new KitSpinner(48, this)) {}

QString VodLoadingPanel::text() const {
    return translate(u"section.loading_series_catalog");
}

// Uses fixed sizes without the interface scale: 48 + 16 + 21 makes 85, so a panel 285 high has the
// spinner at 100 and the text at 164. paintEvent works out the same position for the text.
void VodLoadingPanel::resizeEvent(QResizeEvent*) {
    const double spin = 48;
    const double total = spin + 16 + std::ceil(16 * 1.3);
    m_spinner->setGeometry(QRectF((width() - spin) / 2, (height() - total) / 2, spin, spin).toRect());
}

void VodLoadingPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor white = palette::kWhite;
    white.setAlphaF(0.7f);
    const KvTextStyle style{kitFont(16), white, 1.3};
    const double spin = 48;
    const double text = std::ceil(16 * 1.3);
    const double total = spin + 16 + text;
    drawStyledText(p, QRectF(16, (height() - total) / 2 + spin + 16, width() - 32, text), this->text(), style,
                   Qt::AlignCenter, 1);
}

// ---------------------------------------------------------------------------

MainTabSection vodMainTabSection(const VodTabSpec& kind) {
    MainTabSection section;
    // The spec is captured by reference and read whenever the main screen builds the tab, so it
    // has to outlive this table entry. The new widget belongs to the given parent.
    section.build = [&kind](MainScreen& screen, const TabBodyInputs&, QWidget* parent) -> QWidget* {
        return new VodTabBody(screen.state(), kind, parent);
    };
    section.update = [](QWidget* body, const TabBodyInputs&) {
        // The table hands over plain widgets. A null or a widget of another type fails the cast
        // and is skipped.
        if (auto* vod = qobject_cast<VodTabBody*>(body)) {
            vod->refreshInputs();
        }
    };
    section.focusEntry = [](QWidget* body) {
        auto* vod = qobject_cast<VodTabBody*>(body);
        return vod && vod->focusSectionEntry();
    };
    return section;
}

// Fills only the movies and series entries and leaves the rest of the table untouched.
void installVodSections(MainScreenSections& sections) {
    sections.movies = vodMainTabSection(VodTabSpec::movies());
    sections.series = vodMainTabSection(VodTabSpec::seriesTab());
}

} // namespace kvio

#include "moc_vod_tab_body.cpp"
