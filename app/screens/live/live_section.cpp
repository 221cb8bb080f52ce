/*
 * Runs the life of the Live tab: it gathers inputs from the main screen, starts the parts when
 * first shown, passes on replaced inputs and shuts everything down once. The parts share one
 * context, and their rebuild requests come back through it to rebuild(), which sizes both focus
 * lists and then emits changed() for the views. Work runs only between firstShown() and close(); a
 * closed section does not open again.
 */
#include "screens/live/live_section.h"

#include "core/detached.h"
#include "screens/main/main_screen_state.h"
#include "ui_kit/route_view.h"

namespace kvio {

namespace {

constexpr int kLiveTab = 1;

// The arguments are taken by value, because the coroutine may suspend and must own what it still
// needs.
QCoro::Task<UiRows> loadRowsOf(QPointer<MainScreenState> state, QString id) {
    if (!state) {
        co_return UiRows{};
    }
    co_return co_await state->content().loadLiveCategoryRows(std::move(id));
}

} // namespace

LiveSectionInputs liveSectionInputsOf(MainScreenState& state, QWidget* mainFocus) {
    // The callbacks below can be called after the main screen's state has gone, so they capture
    // this guard and do nothing, or give no rows, once it is null.
    QPointer<MainScreenState> guarded(&state);
    LiveSectionInputs inputs;
    inputs.sectionCategories = state.content().categoriesOfTab(kLiveTab);
    inputs.loadCategoryRows = [guarded](QString id) { return loadRowsOf(guarded, std::move(id)); };
    inputs.mainFocus = mainFocus;
    inputs.catalogue = state.catalog() ? state.catalog()->repository() : nullptr;
    inputs.favorites = state.favorites();
    inputs.openCategory = [guarded](UiRow category) {
        if (guarded) {
            startDetached(guarded->content().openCategoryItem(std::move(category)));
        }
    };
    if (state.tabs().selectedTabIndex() == kLiveTab) {
        inputs.selectedItem = state.content().selectedCategory();
    }
    inputs.livePlayer = state.itemScreens().livePlayer;
    inputs.leaveFavorites = [guarded] {
        if (guarded) {
            guarded->content().leaveFavoritesCategory();
        }
    };
    // The panel's hidden flag outlives a rebuilt body and the screen itself.
    inputs.browseTabs = state.browseTabs();
    return inputs;
}

// The base class is initialised before the members, so browseTabs is read before inputs is moved
// into the context.
LiveSection::LiveSection(LiveSectionInputs inputs, LiveSectionHooks hooks, Clock* clock, QObject* parent)
    : QObject(parent), CategorySectionBase(inputs.browseTabs), m_context(std::move(inputs), std::move(hooks), clock),
      m_channels(m_context), m_favorites(m_context), m_preview(m_context, m_channels, m_favorites),
      m_categories(m_context, m_channels, *this) {
    m_context.setRebuild([this] { rebuild(); });
}

LiveSection::~LiveSection() {
    close();
}

void LiveSection::setHostWidget(QWidget* host) {
    m_context.setHostWidget(host);
    if (host) {
        onTickersChanged(host, this, [this](bool enabled) { m_preview.updateSectionVisibility(enabled); });
    }
}

void LiveSection::firstShown() {
    if (m_context.shown() || m_context.closed()) {
        return;
    }
    // Marked first, so the parts already find the tab open while they start.
    m_context.markShown();
    m_preview.start();
    m_channels.start();
    m_categories.rebuildCategoryList();
    startDetached(m_favorites.loadLiveFavoriteIds());
    m_favorites.listenToFavorites();
    m_channels.listenToCatalogue();
    rebuild();
    // The selection waits for a later turn, when the views have had the first changed(). Without a
    // selected item the tab picks a category itself.
    m_context.afterFrame([this] {
        if (!m_context.inputs().selectedItem) {
            m_categories.autoSelectLiveCategory();
        } else {
            m_categories.applyLiveFavoritesSelection(false);
        }
    });
}

void LiveSection::replaceInputs(LiveSectionInputs inputs) {
    // The swap happens even before the tab is shown, so firstShown() starts from the latest
    // inputs; reacting to differences is only for an open tab.
    const LiveSectionInputs old = m_context.replaceInputs(std::move(inputs));
    if (!isOpen()) {
        return;
    }
    const LiveSectionInputs& now = m_context.inputs();
    if (now.favorites != old.favorites) {
        m_favorites.listenToFavorites();
        startDetached(m_favorites.loadLiveFavoriteIds());
    }
    // A new line's catalogue: its signals, not the old one's.
    if (now.catalogue != old.catalogue) {
        m_channels.listenToCatalogue();
    }
    if (now.sectionCategories.size() != old.sectionCategories.size()) {
        m_categories.rebuildCategoryList();
        rebuild();
    }
    m_categories.followSelectedItem(old.selectedItem);
}

void LiveSection::close() {
    if (m_context.closed()) {
        return;
    }
    // Set before the teardown, so rebuild requests and queued steps set off by it do nothing. The
    // destructor's call after an explicit close() returns above.
    m_context.markClosed();
    m_channels.stopListeningToCatalogue();
    m_favorites.stopListening();
    m_preview.close();
    m_channels.close();
    m_context.disposeGuideLoader();
    disposeCategoryScroll();
}

void LiveSection::rebuild() {
    if (m_context.closed()) {
        return;
    }
    // The lists learn their new lengths before changed() goes out, so views refreshing on it meet
    // matching focus lists. The extents are passed back unchanged.
    FocusListController& channels = m_channels.channelList();
    channels.configureFocusList(int(m_channels.channels().size()), channels.itemExtent(), channels.trailingExtent());
    FocusListController& categories = m_categories.categoryList();
    categories.configureFocusList(int(m_categories.categories().size()), categories.itemExtent(),
                                  categories.trailingExtent());
    emit changed();
}

} // namespace kvio

#include "moc_live_section.cpp"
