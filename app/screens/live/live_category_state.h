#pragma once

#include "screens/live/live_section_context.h"
#include "ui_kit/focus_list_controller.h"

#include <QString>

#include <memory>
#include <optional>

namespace kvio {

class CategorySectionBase;
class LiveChannelState;

// The Live tab's category panel: the list with its filter, the focus list
// over it, what each entry shows, and the choice of a category, which the
// channel state then loads.
class LiveCategoryState final {
public:
    // layout: the tab's category layout (whether the panel shows).
    LiveCategoryState(LiveSectionContext& context, LiveChannelState& channels, const CategorySectionBase& layout);
    ~LiveCategoryState();
    LiveCategoryState(const LiveCategoryState&) = delete;
    LiveCategoryState& operator=(const LiveCategoryState&) = delete;

    const UiRows& categories() const { return m_categories; }
    bool filterActive() const { return m_filterActive; }
    QString categorySearchText() const { return m_searchText; }
    FocusListController& categoryList() { return *m_categoryList; }
    // The favourites pseudo category was chosen: the main screen opens it.
    bool favoritesMode() const { return m_favoritesMode; }

    // The list made again from the main screen's categories.
    void rebuildCategoryList();
    void setCategorySearchText(const QString& text);
    void filterLiveCategories();

    void autoSelectLiveCategory();
    void selectLiveCategory(const QString& id, const QString& title, int index);
    // The main screen's search opens a live result's category.
    void selectLiveCategoryById(const QString& id, const QString& title);
    void onLiveCategoryRowSelected(int index);
    void retryLiveCategory();
    void applyLiveFavoritesSelection(bool inPlace = false);
    // The main screen's selected item changed from previous (new inputs).
    void followSelectedItem(const std::optional<UiRow>& previous);

    struct CategoryEntry {
        QString label;
        bool heart = false;
        bool selected = false;
        std::optional<int> count;
    };
    CategoryEntry liveCategoryEntry(int index);
    std::optional<int> liveCategoryCount(const UiRow& entry);
    bool isParentalFilterActive() const;

    void focusLiveCategoryList();

private:
    int selectedPositionInCategories() const;
    std::optional<int> shownSelectedPosition() const;
    void keepFocusAfterRefresh(int length);

    LiveSectionContext& m_context;
    LiveChannelState& m_channels;
    const CategorySectionBase& m_layout;
    QString m_searchText;
    UiRows m_categories;
    bool m_filterActive = false;
    bool m_favoritesMode = false;
    std::unique_ptr<FocusListController> m_categoryList;
};

} // namespace kvio
