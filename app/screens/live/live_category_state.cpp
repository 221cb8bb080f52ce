/*
 * Keeps the category list of the Live tab and turns a choice in it into a load by the channel
 * state, which also holds the selected category. The list comes from the main screen's categories,
 * narrowed by the search text. Ordinary choices end in showCategory. Choosing favourites only asks
 * the main screen to open them; a favourites item arriving with new inputs goes through
 * followSelectedItem to showFavoriteChannels. Steps put off with afterFrame check isOpen again,
 * because the section may have closed meanwhile.
 */
#include "screens/live/live_category_state.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "screens/browse/category_section_base.h"
#include "screens/live/live_channel_state.h"
#include "screens/live/live_rows.h"
#include "screens/main/category_rows.h"

namespace kvio {

// The context, channel state and layout are held by reference and must outlive this object. Focus
// keys are built from list positions, not category ids, so after filtering the same key can stand
// for another category.
LiveCategoryState::LiveCategoryState(LiveSectionContext& context, LiveChannelState& channels,
                                     const CategorySectionBase& layout)
    : m_context(context), m_channels(channels), m_layout(layout),
      m_categoryList(
          std::make_unique<FocusListController>([](int i) { return kLiveCategoryKeyPrefix + QString::number(i); })) {}

LiveCategoryState::~LiveCategoryState() = default;

void LiveCategoryState::rebuildCategoryList() {
    m_categories = buildLiveCategoryList(m_context.inputs().sectionCategories);
}

void LiveCategoryState::setCategorySearchText(const QString& text) {
    if (text != m_searchText) {
        m_searchText = text;
        filterLiveCategories();
    }
}

void LiveCategoryState::filterLiveCategories() {
    // Spaces around the text and letter case don't count: " SPO " finds "Sports", and text of
    // spaces alone turns the filter off.
    const QString query = m_searchText.trimmed().toLower();
    const qsizetype before = m_categories.size();
    // Filtering starts from the full list rather than the rows now shown, so deleting a letter
    // brings back rows that the longer text had removed.
    const UiRows all = buildLiveCategoryList(m_context.inputs().sectionCategories);
    if (query.isEmpty()) {
        m_filterActive = false;
        m_categories = all;
    } else {
        m_filterActive = true;
        m_categories.clear();
        for (const UiRow& entry : all) {
            if (rowText(entry, "title").toLower().contains(query)) {
                m_categories.append(entry);
            }
        }
    }
    m_context.rebuild();
    // The list position is reset only when the number of rows changes, as from 12 to 3; a filter
    // step that keeps the count keeps the position.
    if (m_categories.size() != before) {
        m_categoryList->resetListSelection();
    }
}

void LiveCategoryState::autoSelectLiveCategory() {
    // An existing choice is never overridden, so this can be called again whenever the inputs
    // change.
    if (m_channels.selectedCategoryId()) {
        return;
    }
    const std::optional<UiRow>& selected = m_context.inputs().selectedItem;
    // Favourites win only when they have content; with an empty list the first ordinary category
    // is opened instead.
    if (isFavoritesItem(selected) && !contentRows(selected->value(QStringLiteral("content"))).isEmpty()) {
        applyLiveFavoritesSelection(false);
        return;
    }
    const UiRows& source = m_context.inputs().sectionCategories;
    int firstAt = -1;
    for (int i = 0; i < source.size(); ++i) {
        // Either mark, the id or the type, is enough to pass over an entry as favourites.
        if (rowText(source[i], "id") != QLatin1String("favorites_live") &&
            rowText(source[i], "type") != QLatin1String("favorites")) {
            firstAt = i;
            break;
        }
    }
    if (firstAt < 0) {
        return;
    }
    const QString id = rowText(source[firstAt], "id");
    const QString title = rowText(source[firstAt], "title");
    const int listed = positionOfId(m_categories, id);
    // The position in the panel's own list is preferred. When the filter hides the category, its
    // position in the main screen's list stands in.
    m_channels.showCategory(id, title, listed >= 0 ? listed : firstAt, true, false);
}

void LiveCategoryState::selectLiveCategory(const QString& id, const QString& title, int index) {
    // Choosing the shown category again does nothing, which is why retryLiveCategory has to forget
    // the selection first.
    if (m_channels.selectedCategoryId() && id == *m_channels.selectedCategoryId()) {
        return;
    }
    if (id == QLatin1String("favorites_live")) {
        m_favoritesMode = true;
        // Nothing is loaded here. The title is captured by value, since the caller's string may be
        // gone after the frame, and the callback is looked up again at that point because the
        // inputs may have changed.
        m_context.afterFrame([this, title] {
            if (m_context.isOpen() && m_context.inputs().openCategory) {
                m_context.inputs().openCategory(UiRow{{QStringLiteral("id"), QStringLiteral("favorites_live")},
                                                      {QStringLiteral("title"), title},
                                                      {QStringLiteral("type"), QStringLiteral("favorites")},
                                                      {QStringLiteral("contentType"), QStringLiteral("live")}});
            }
        });
        return;
    }
    m_favoritesMode = false;
    m_channels.showCategory(id, title, index, false, true);
    // Favourites are left only after the flag is cleared and the new category shown, so whatever
    // leaveFavorites sets off already finds m_favoritesMode false.
    if (isFavoritesItem(m_context.inputs().selectedItem) && m_context.inputs().leaveFavorites) {
        m_context.inputs().leaveFavorites();
    }
}

void LiveCategoryState::selectLiveCategoryById(const QString& id, const QString& title) {
    // A category that the filter hides is still found in the main screen's list and opened; an id
    // in neither list is ignored.
    int index = positionOfId(m_categories, id);
    const bool listed = index >= 0;
    if (!listed) {
        index = positionOfId(m_context.inputs().sectionCategories, id);
        if (index < 0) {
            return;
        }
    }
    selectLiveCategory(id, title, index);
    // The fallback index counts in the main screen's list, which lacks
    // "All channels": only a listed row is revealed.
    if (listed) {
        m_categoryList->selectListIndexQuietly(index);
    }
}

void LiveCategoryState::onLiveCategoryRowSelected(int index) {
    if (index < 0 || index >= m_categories.size()) {
        return;
    }
    const UiRow entry = m_categories[index];
    if (m_channels.selectedCategoryId() && rowText(entry, "id") == *m_channels.selectedCategoryId()) {
        // Pressing the selected row again moves on to its channels. Only when its load has failed
        // and no new one is running does the press retry.
        if (!m_channels.loadFailed() || m_channels.loading()) {
            m_channels.moveRightFromCategories();
        } else {
            retryLiveCategory();
        }
        return;
    }
    selectLiveCategory(rowText(entry, "id"), rowText(entry, "title"), index);
}

void LiveCategoryState::retryLiveCategory() {
    if (!m_channels.selectedCategoryId() || !m_channels.selectedCategoryTitle()) {
        return;
    }
    focusLiveCategoryList();
    // The id is copied because the next call clears it. The title and index are read after that
    // call, so forgetSelectedCategory has to leave both in place.
    const QString id = *m_channels.selectedCategoryId();
    m_channels.forgetSelectedCategory();
    selectLiveCategory(id, *m_channels.selectedCategoryTitle(), m_channels.selectedCategoryIndex());
}

void LiveCategoryState::applyLiveFavoritesSelection(bool inPlace) {
    if (isFavoritesItem(m_context.inputs().selectedItem)) {
        m_channels.showFavoriteChannels(*m_context.inputs().selectedItem, inPlace);
    }
}

void LiveCategoryState::followSelectedItem(const std::optional<UiRow>& previous) {
    const std::optional<UiRow>& now = m_context.inputs().selectedItem;
    if (now == previous) {
        // With the selected item unchanged, the only work left is to pick a category when there is
        // none yet.
        if (!m_channels.selectedCategoryId()) {
            m_context.afterFrame([this] {
                if (m_context.isOpen()) {
                    autoSelectLiveCategory();
                }
            });
        }
        return;
    }
    const std::optional<QString>& shown = m_channels.selectedCategoryId();
    // The same favourites item has come again, perhaps with new content, while another category is
    // on show. Applying it would pull the user back to favourites, so the shown category stays.
    if (isFavoritesItem(now) && isFavoritesItem(previous) && rowText(*now, "id") == rowText(*previous, "id") &&
        !m_favoritesMode && shown && *shown != rowText(*now, "id")) {
        return;
    }
    const bool refresh = isRefreshRequest(now) && previous && rowText(*now, "id") == rowText(*previous, "id");
    // Called at once rather than after the frame, because it reads the last focused key, which has
    // to be the one from before the list is replaced.
    if (refresh) {
        keepFocusAfterRefresh(int(contentRows(now->value(QStringLiteral("content"))).size()));
    }
    m_context.afterFrame([this, refresh] {
        if (!m_context.isOpen()) {
            return;
        }
        // The selected item is read again here, as it may have changed since the call. When it is
        // gone, a category is picked only if no channels are on show.
        if (m_context.inputs().selectedItem) {
            applyLiveFavoritesSelection(refresh);
        } else if (m_channels.channels().isEmpty()) {
            autoSelectLiveCategory();
        }
    });
}

void LiveCategoryState::keepFocusAfterRefresh(int length) {
    // A refreshed favourites list may be shorter: the focus stays on its last
    // row, else on the selected category, else on the tab.
    const QString last = m_context.lastFocusedKey().value_or(QString());
    bool ok = false;
    const int n = last.startsWith(kLiveStreamKeyPrefix) ? last.mid(kLiveStreamKeyPrefix.size()).toInt(&ok) : -1;
    // Keys that aren't channel rows fail the parse, and rows below the new length still exist, so
    // both keep their focus. With row 7 focused and 5 rows left, the focus goes to row 4.
    if (!ok || n < length) {
        return;
    }
    m_context.afterFrame([this, length] {
        if (!m_context.isOpen()) {
            return;
        }
        if (length > 0) {
            m_context.focusByKey(kLiveStreamKeyPrefix + QString::number(length - 1));
        } else if (const std::optional<int> at = shownSelectedPosition()) {
            m_context.focusByKey(kLiveCategoryKeyPrefix + QString::number(*at));
        } else {
            m_context.focusByKey(kLiveTabKey);
        }
    });
}

LiveCategoryState::CategoryEntry LiveCategoryState::liveCategoryEntry(int index) {
    // An index outside the list gives an empty row, which is then labelled as untitled.
    const UiRow entry = m_categories.value(index);
    CategoryEntry out;
    out.label = rowText(entry, "title");
    if (out.label.isEmpty()) {
        out.label = translate(u"common.untitled");
    }
    out.heart = rowText(entry, "type") == QLatin1String("favorites");
    out.selected = m_channels.selectedCategoryId() && rowText(entry, "id") == *m_channels.selectedCategoryId();
    out.count = liveCategoryCount(entry);
    return out;
}

std::optional<int> LiveCategoryState::liveCategoryCount(const UiRow& entry) {
    CatalogRepository* catalogue = m_context.inputs().catalogue;
    // No value means that no count is known, which differs from a count of 0. An empty catalogue
    // also gives no value, so categories don't all show 0.
    if (rowText(entry, "type") == QLatin1String("favorites") || !catalogue) {
        return std::nullopt;
    }
    const int total = catalogue->countSectionTitles(QStringLiteral("live"));
    if (total == 0) {
        return std::nullopt;
    }
    const QString id = rowText(entry, "id");
    if (id != QLatin1String("__all__")) {
        // A category missing from the counts has 0 titles, since the catalogue itself is known to
        // hold some.
        return catalogue->categoryItemCounts(QStringLiteral("live")).value(id, 0);
    }
    // The total over all channels is withheld while the parental filter is on; single categories
    // keep their counts.
    return isParentalFilterActive() ? std::nullopt : std::optional<int>(total);
}

bool LiveCategoryState::isParentalFilterActive() const {
    // The namespace is needed: the bare name would find this method and call itself without end.
    return kvio::isParentalFilterActive();
}

int LiveCategoryState::selectedPositionInCategories() const {
    const std::optional<QString>& id = m_channels.selectedCategoryId();
    return id ? positionOfId(m_categories, *id) : -1;
}

std::optional<int> LiveCategoryState::shownSelectedPosition() const {
    const int at = selectedPositionInCategories();
    // A panel of zero width isn't shown, so its rows can't take the focus even when the category
    // is in the list.
    return m_layout.panelWidth() > 0 && at >= 0 ? std::optional<int>(at) : std::nullopt;
}

void LiveCategoryState::focusLiveCategoryList() {
    if (m_layout.panelWidth() > 0 && !m_categories.isEmpty()) {
        const int at = selectedPositionInCategories();
        // When the selected category isn't in the list, for example because it is filtered out,
        // the list's own current position is used. With no panel or no rows the focus goes to the
        // tab.
        m_categoryList->selectListIndex(at >= 0 ? at : m_categoryList->selectedIndex());
        return;
    }
    m_context.focusByKey(kLiveTabKey);
}

} // namespace kvio
