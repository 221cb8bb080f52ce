/*
 * Shows the Live tab and arranges its views over a LiveSection. The section's changed() refreshes
 * the panel and header contents, while relayout() decides the arrangement, creates the views it
 * needs and places them. User actions travel back through callbacks into the section's parts, and
 * keys left over by the child widgets reach the tab's key handler through event(). The body also
 * remembers the last focused tile, to restore it when the window loses and regains focus. The
 * functions at the end plug the tab into the main screen.
 */
#include "screens/live/live_tab_body.h"

#include "core/ui_texts.h"
#include "screens/browse/category_search_field.h"
#include "screens/live/live_channel_column.h"
#include "screens/live/live_channel_grid.h"
#include "screens/live/live_preview_pane.h"
#include "screens/live/live_tab_keys.h"
#include "screens/live/live_view_layout.h"
#include "screens/browse/section_header_row.h"
#include "screens/main/main_screen.h"
#include "screens/main/main_screen_state.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/layout_scale.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace kvio {

namespace {
const QString kPrefix = QStringLiteral("live");
const QString kExitKey = QStringLiteral("tab_1");
const QString kToggleKey = kLiveCategoriesToggleKey;

// A long press on a category asks for a haptic tap; this platform has none.
void mediumHapticFeedback() {}
} // namespace

LiveTabBody::LiveTabBody(MainScreenState& state, QWidget* parent)
    : QWidget(parent), m_state(&state),
      m_section(std::make_unique<LiveSection>(liveSectionInputsOf(state, parent), LiveSectionHooks{}, state.clock())) {
    build();
}

// Takes a ready section and sets no main screen state, which is why refreshInputs() tests m_state
// before using it.
LiveTabBody::LiveTabBody(std::unique_ptr<LiveSection> section, QWidget* parent)
    : QWidget(parent), m_section(std::move(section)) {
    build();
}

LiveTabBody::~LiveTabBody() {
    // Goes first: deleting the children below can move the focus, and followFocus() must not run
    // on a body that is being taken apart.
    disconnect(m_focusListener);
    m_submitTimer.reset();
    m_section->close();
    // The views hold the section by reference: they go while it still exists.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void LiveTabBody::build() {
    setFocusPolicy(Qt::NoFocus);
    m_section->setHostWidget(this);
    // The search field is looked up at each use, since it counts only while the sidebar is
    // visible.
    m_keys = std::make_unique<LiveTabKeys>(
        *m_section, [this] { return categorySearchInput(); }, &m_section->context().timerClock());
    m_sidebar = new CategorySidebar(this);
    m_chipBar = new CategoryChipBar(this);
    m_chipBar->hide();
    m_sidebar->hide();
    // Only contents are refreshed here; positions change in relayout(). The wide and grid views do
    // not exist yet, as relayout() makes them when their arrangement first comes up.
    connect(m_section.get(), &LiveSection::changed, this, [this] {
        refreshPanel();
        refreshHeader();
    });
    m_focusListener =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) { followFocus(old, now); });
    connect(&m_section->previewState(), &LivePreviewState::previewChannelChanged, this,
            [this] { keepFocusThroughPreview(); });
    // Texts and motion follow the language and reduce-motion settings.
    onAppearanceChanged(this, [this] {
        // A hidden body can skip this, because showEvent() lays it out anyway.
        if (isVisible()) {
            relayout();
        }
    });
}

void LiveTabBody::keepFocusThroughPreview() {
    // The video view is no control: the remote never lands on it.
    if (const std::shared_ptr<PreviewPlayer>& player = m_section->previewState().previewPlayer()) {
        if (QWidget* view = player->previewVideoView()) {
            view->setFocusPolicy(Qt::NoFocus);
        }
    }
}

// Example: a tile with key "live_stream_3" has the focus and the window drops it, so now is null
// and the loss is noted. If the focus then lands on something other than a tile of this tab,
// "live_stream_3" is focused again. If it lands on one of the tab's tiles, that tile becomes the
// remembered one and nothing is restored.
void LiveTabBody::followFocus(QWidget* old, QWidget* now) {
    if (now && isAncestorOf(now)) {
        if (const auto* tile = findAncestor<FocusTile>(now)) {
            m_lastTabFocusKey = tile->focusKey();
            m_focusDropped = false;
            return;
        }
    }
    if (!now) {
        // The window itself let go (the first video view turns it into a GL
        // window, which the windowing system may make anew).
        m_focusDropped = old && isAncestorOf(old) && !m_lastTabFocusKey.isEmpty();
        return;
    }
    if (!m_focusDropped) {
        return;
    }
    // The focus came back, but to whatever the window offered first: the
    // tile that held it takes it again.
    m_focusDropped = false;
    const QString key = m_lastTabFocusKey;
    QPointer<LiveTabBody> self(this);
    // This runs inside the focus change itself, so the correction waits for a later frame. By then
    // the body may be deleted, hidden or closed, hence the checks.
    afterFrame(this, [self, key] {
        if (self && self->isVisible() && self->m_section->isOpen()) {
            focusByKey(key);
        }
    });
}

void LiveTabBody::ensureWideViews() {
    // The three wide views are made together, so one pointer stands for all of them.
    if (m_channelColumn) {
        return;
    }
    QPointer<LiveTabBody> self(this);
    m_wideToggle = new CategoriesToggle(kToggleKey, this);
    m_wideToggle->setTabs(m_section->tabsShared());
    m_wideToggle->setOnToggled([self] {
        if (self) {
            self->relayout();
        }
    });
    m_channelColumn = new LiveChannelColumn(*m_section, this);
    m_previewColumn = new LivePreviewColumn(*m_section, this);
    m_wideToggle->hide();
}

void LiveTabBody::ensureGridViews() {
    if (m_grid) {
        return;
    }
    // Header, banner and content sit in one column widget, so relayout() shows or hides them by
    // that column alone.
    m_gridColumn = new QWidget(this);
    m_header = new SectionHeaderRow(kToggleKey, m_gridColumn);
    m_gridBanner = new LiveRefreshBanner(*m_section, m_gridColumn);
    m_grid = new LiveChannelGrid(*m_section);
    m_gridContent = new LiveContentStack(*m_section, m_grid, m_gridColumn);
    // The banner takes height from the channels below it, so its coming and going needs a new
    // layout.
    connect(m_gridBanner, &LiveRefreshBanner::shownChanged, this, [this] { relayout(); });
    refreshHeader();
}

void LiveTabBody::refreshHeader() {
    // changed() also arrives while only the wide views have been made, and then there is no
    // header.
    if (!m_header) {
        return;
    }
    QPointer<LiveTabBody> self(this);
    const LiveSection& section = *m_section;
    m_header->setHeader(section.channelState().selectedCategoryTitle().value_or(translate(u"section.select_category")),
                        liveChannelCountText(section), &section, [self] {
                            if (self) {
                                self->relayout();
                            }
                        });
}

QLineEdit* LiveTabBody::categorySearchInput() const {
    return m_sidebar && m_sidebar->isVisible() ? m_sidebar->searchInput() : nullptr;
}

void LiveTabBody::refreshInputs() {
    if (m_state) {
        m_section->replaceInputs(liveSectionInputsOf(*m_state, parentWidget()));
    }
}

bool LiveTabBody::focusLiveSectionEntry() {
    return m_section->isOpen() && m_keys->focusLiveSectionEntry();
}

CategorySidebarInputs LiveTabBody::sidebarInputs() {
    LiveSection& section = *m_section;
    QPointer<LiveTabBody> self(this);
    CategorySidebarInputs in;
    in.width = section.panelWidth();
    in.keyPrefix = kPrefix;
    in.exitKey = kExitKey;
    in.categoryCount = int(section.categoryState().categories().size());
    // Counts the provider's own categories apart from the pseudo ones. Favourites, "All channels"
    // and three provider categories give a categoryCount of 5 and a realCategoryCount of 3.
    for (const UiRow& category : section.categoryState().categories()) {
        const QString type = category.value(QStringLiteral("type")).toString();
        if (type != QLatin1String("favorites") && type != QLatin1String("virtual")) {
            ++in.realCategoryCount;
        }
    }
    // Entries are read from the section by index when asked for, so label, count and selection are
    // those of that moment. If the body has gone, a blank entry is returned.
    in.entryAt = [self](int index) {
        CategoryRailEntry entry;
        if (!self) {
            return entry;
        }
        const LiveCategoryState::CategoryEntry live = self->m_section->categoryState().liveCategoryEntry(index);
        entry.label = live.label;
        entry.heart = live.heart;
        entry.selected = live.selected;
        if (live.count) {
            entry.count = *live.count;
        }
        return entry;
    };
    in.onSelect = [self](int index) {
        if (self) {
            self->m_section->categoryState().onLiveCategoryRowSelected(index);
        }
    };
    in.onLongPress = [](int) { mediumHapticFeedback(); };
    in.rightKeyFor = [self](int index) {
        return self ? self->m_section->channelState().liveCategoryRightKey(index) : std::nullopt;
    };
    in.searchText = section.categoryState().categorySearchText();
    in.onSearchChanged = [self](const QString& text) {
        if (self) {
            self->m_section->categoryState().setCategorySearchText(text);
        }
    };
    in.onSearchSubmitted = [self] {
        if (!self) {
            return;
        }
        // The first row is selected 100 ms after the submit, not at once. The tab may close or the
        // list may become empty in that time, so both are checked when the timer fires.
        self->m_submitTimer = self->m_section->context().timerClock().after(LiveSection::kSearchFocusDelay, [self] {
            if (self && self->m_section->isOpen() && !self->m_section->categoryState().categories().isEmpty()) {
                self->m_section->categoryState().categoryList().selectListIndex(0);
            }
        });
    };
    in.focusSelectedRow = !isTelevision(this);
    // An empty list under an active filter says that nothing matched; without a filter it says
    // that there are no categories.
    in.emptyText = translate(section.categoryState().filterActive() ? u"section.no_results" : u"section.no_categories");
    in.listController = &section.categoryState().categoryList();
    // Only "right" is dealt with here, and only if the channel side accepts the move; other
    // directions are reported as not handled.
    in.onDirection = [self](int, const QString& direction) {
        return self && direction == QLatin1String("right") && self->m_section->channelState().moveRightFromCategories();
    };
    return in;
}

CategoryChipBarInputs LiveTabBody::chipBarInputs() {
    LiveSection& section = *m_section;
    QPointer<LiveTabBody> self(this);
    CategoryChipBarInputs in;
    in.keyPrefix = kPrefix;
    in.exitKey = kExitKey;
    // Without channels there is no "live_stream_0" tile, so the down key is left unset.
    if (!section.channelState().channels().isEmpty()) {
        in.downKey = QStringLiteral("live_stream_0");
    }
    in.categories = section.categoryState().categories();
    in.selectedId = section.channelState().selectedCategoryId();
    in.onSelect = [self](const QString& id, const QString& title, int index) {
        if (self) {
            self->m_section->categoryState().selectLiveCategory(id, title, index);
        }
    };
    in.onLongPress = [](int) { mediumHapticFeedback(); };
    in.searchText = section.categoryState().categorySearchText();
    in.onSearchChanged = [self](const QString& text) {
        if (self) {
            self->m_section->categoryState().setCategorySearchText(text);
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

// A panel of zero width gets no inputs, as relayout() supplies them when it shows the sidebar
// again.
void LiveTabBody::refreshPanel() {
    if (m_section->narrowLayout()) {
        m_chipBar->setInputs(chipBarInputs());
    } else if (m_section->panelWidth() > 0) {
        m_sidebar->setInputs(sidebarInputs());
    }
}

void LiveTabBody::relayout() {
    // Steps below can call back into relayout(), for example through the banner's shownChanged or
    // the chip bar's rebuild callback. The flag turns such nested calls into no-ops.
    if (m_layingOut) {
        return;
    }
    m_layingOut = true;
    LiveSection& section = *m_section;
    const LiveBodyLayout l =
        layoutLiveSectionBody(section, QSizeF(size()), liveLayoutMetricsOf(this), isShortScreen(this));
    const bool narrow = l.arrangement == LiveArrangement::narrow;
    const bool wide = l.arrangement == LiveArrangement::wide;
    const bool panel = !narrow && section.panelWidth() > 0;
    // Only the views of the current arrangement are made, so those of the other one may still be
    // null in the visibility steps that follow.
    if (wide) {
        ensureWideViews();
    } else {
        ensureGridViews();
    }
    m_chipBar->setVisible(narrow);
    m_sidebar->setVisible(panel);
    for (QWidget* w : {static_cast<QWidget*>(m_channelColumn), static_cast<QWidget*>(m_previewColumn)}) {
        if (w) {
            w->setVisible(wide);
        }
    }
    if (m_gridColumn) {
        m_gridColumn->setVisible(!wide);
    }
    int top = 0;
    int left = 0;
    if (narrow) {
        // The inputs go in before the height is asked, so the bar is measured with its current
        // chips.
        m_chipBar->setInputs(chipBarInputs());
        top = m_chipBar->preferredHeight();
        m_chipBar->setGeometry(0, 0, width(), top);
    } else if (panel) {
        left = int(section.panelWidth());
        m_sidebar->setGeometry(0, 0, left, height());
        m_sidebar->setInputs(sidebarInputs());
    }
    if (wide) {
        // The categories toggle leads the channel header on short screens only.
        const bool toggle = isShortScreen(this);
        // The header's leading widget is replaced only when the need for the toggle changes, not
        // on each resize.
        if (toggle != m_toggleLeading) {
            m_toggleLeading = toggle;
            m_channelColumn->header()->setLeadingWidget(toggle ? m_wideToggle : nullptr);
            m_wideToggle->setVisible(toggle);
        }
        m_wideToggle->refresh();
        m_section->setCategoriesToggleShown(toggle);
        placeToggleNeighbours(m_wideToggle);
        // The preview takes whatever the panel and channels leave, so the fraction lost in the
        // conversion to int goes to it. Width 1280 with a panel of 300 and channels of 400 leaves
        // 580; a negative rest becomes 0.
        const int channels = int(l.columns.channels);
        m_channelColumn->setGeometry(left, 0, channels, height());
        m_previewColumn->setGeometry(left + channels, 0, std::max(0, width() - left - channels), height());
    } else {
        placeGridColumn(QRect(left, top, std::max(0, width() - left), std::max(0, height() - top)));
    }
    m_layingOut = false;
}

void LiveTabBody::placeToggleNeighbours(CategoriesToggle* toggle) {
    // Reached by Up from the first row (or the refresh banner) below it, it
    // leads back down there, left to the categories and up to the tab bar;
    // read when the key comes, as the list and the banner change meanwhile.
    QPointer<LiveTabBody> self(this);
    toggle->setOnDirection([self](const QString& direction) {
        LiveSection* section = self ? &*self->m_section : nullptr;
        if (!section) {
            return false;
        }
        std::optional<QString> target;
        if (direction == u"down") {
            // The banner lies between the toggle and the rows, so it comes first while shown. With
            // neither banner nor channels there is no target.
            target = liveRefreshBannerShown(*section)               ? QStringLiteral("live_refresh_retry")
                     : section->channelState().channels().isEmpty() ? std::optional<QString>()
                                                                    : std::optional(QStringLiteral("live_stream_0"));
        } else if (direction == u"left") {
            target = liveSelectedCategoryKey(*section);
        } else if (direction == u"up") {
            target = QStringLiteral("tab_1");
        }
        if (target) {
            focusByKey(*target);
        }
        // An arrow without a target, such as "right", still counts as handled, so it does not move
        // the focus elsewhere.
        return true;
    });
}

void LiveTabBody::placeGridColumn(const QRect& area) {
    m_gridColumn->setGeometry(area);
    // Must come before the toggle and the height are read below, since both belong to the header
    // as just filled.
    refreshHeader();
    m_section->setCategoriesToggleShown(m_header->hasToggle());
    placeToggleNeighbours(m_header->toggle());
    const int w = area.width();
    const int headerHeight = m_header->preferredHeight();
    m_header->setGeometry(0, 0, w, headerHeight);
    int y = headerHeight;
    // Visibility is asked relative to the column, because isVisible() would be false while the
    // window or an ancestor is hidden. In an area 700 high, a header of 60 and a banner of 40 put
    // the content at 100 with a height of 600.
    if (m_gridBanner->isVisibleTo(m_gridColumn)) {
        const int bannerHeight = m_gridBanner->heightForWidth(w);
        m_gridBanner->setGeometry(0, y, w, bannerHeight);
        y += bannerHeight;
    }
    m_gridContent->setGeometry(0, y, w, std::max(0, area.height() - y));
}

bool LiveTabBody::event(QEvent* event) {
    // Qt passes key events that a focused child ignored up to its parent, so the tab's handler
    // sees them after the child. Ignored ones go on to the parent. Returning here also keeps
    // QWidget::event() from using Tab to move the focus.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_section->isOpen() && m_keys->liveSectionKeyHandler(*key) != TypeToSearchResult::ignored) {
            key->accept();
            return true;
        }
        key->ignore();
        return false;
    }
    return QWidget::event(event);
}

void LiveTabBody::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Called on every show, but it takes effect only the first time. The layout runs each time, to
    // catch up with appearance changes missed while hidden.
    m_section->firstShown();
    relayout();
}

void LiveTabBody::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

MainTabSection liveMainTabSection() {
    MainTabSection section;
    section.build = [](MainScreen& screen, const TabBodyInputs&, QWidget* parent) -> QWidget* {
        // The parent owns the new body, as usual for Qt widgets.
        return new LiveTabBody(screen.state(), parent);
    };
    section.update = [](QWidget* body, const TabBodyInputs&) {
        // The main screen hands over a plain QWidget, so a null or different body fails the cast
        // and is left alone.
        if (auto* live = qobject_cast<LiveTabBody*>(body)) {
            live->refreshInputs();
        }
    };
    section.focusEntry = [](QWidget* body) {
        auto* live = qobject_cast<LiveTabBody*>(body);
        return live && live->focusLiveSectionEntry();
    };
    return section;
}

bool focusLiveTabCategoryList(QWidget* liveBody) {
    auto* live = qobject_cast<LiveTabBody*>(liveBody);
    // False tells the caller that the focus was not moved, either because the body is no Live tab
    // or because its section is not open.
    if (!live || !live->section().isOpen()) {
        return false;
    }
    live->section().categoryState().focusLiveCategoryList();
    return true;
}

} // namespace kvio

namespace kvio {

// The callbacks receive the body on each call and keep no pointer to it, so they stay valid when
// the tab is rebuilt.
void installLiveSections(MainScreenSections& sections) {
    sections.live = liveMainTabSection();
    sections.focusLiveCategoryList = focusLiveTabCategoryList;
    sections.selectLiveCategory = [](QWidget* body, const QString& id, const QString& title) {
        if (auto* live = qobject_cast<LiveTabBody*>(body)) {
            live->section().categoryState().selectLiveCategoryById(id, title);
        }
    };
    sections.refreshSelectedLiveCategory = [](QWidget* body) {
        if (auto* live = qobject_cast<LiveTabBody*>(body)) {
            live->section().channelState().refreshSelectedLiveCategory();
        }
    };
}

} // namespace kvio

#include "moc_live_tab_body.cpp"
