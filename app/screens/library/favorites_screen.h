#pragma once

#include "library/favorites_store.h"
#include "screens/library/favorite_card.h"
#include "screens/main/menu_screens.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

namespace kvio {

class FavoritesEmptyState;
class FavoritesManager;
class FavoritesTabChip;
class KitSpinner;
class LazyFocusView;
class ScreenFrame;
class ScrollController;
class ToastBottomInset;

// "My favorites": the active line's favourites in three tabs (live, movies,
// series) as a grid of cards. OK opens a card, a long OK removes it after a
// confirmation, Back returns. Every favourites change reloads the tabs.
class FavoritesScreen : public QWidget {
    Q_OBJECT

public:
    // syncAvailable: whether the process's service session has an API client
    // (the subtitle says the favourites are synced); none reads as false.
    FavoritesScreen(FavoritesScreenArgs args, std::function<bool()> syncAvailable, QWidget* parent = nullptr);
    ~FavoritesScreen() override;

    const QList<FavoriteItem>& tabItems(int tab) const { return m_tabs.at(tab); }
    bool isLoaded() const { return m_loaded; }
    int currentTab() const { return m_currentTab; }
    bool tabChosenByUser() const { return m_tabChosenByUser; }
    int rememberedItem() const { return m_rememberedItem; }
    const FavoritesGridMetrics& gridMetrics() const { return m_metrics; }
    LazyFocusView* grid() const { return m_grid; }
    ScreenFrame* frame() const { return m_frame; }
    ToastBottomInset* toastInset() const { return m_inset; }
    FavoritesEmptyState* emptyState() const { return m_empty; }
    FavoritesTabChip* chip(int tab) const { return m_chips.at(tab); }
    QString subtitleText() const;

    QCoro::Task<> loadFavoritesTabs(bool focusFirst = false);
    void selectFavoritesTab(int tab);
    void scrollFavoritesRowIntoView(int index, bool atOnce);
    QCoro::Task<> openFavoriteItem(FavoriteItem item);
    QCoro::Task<> confirmRemoveFavorite(FavoriteItem item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayoutBody();
    void updateInset();
    void showBody();
    bool moveFrom(int index, const QString& direction);
    FocusTile* makeCard(QWidget* parent);
    void bindCard(FocusTile* tile, int index);
    QWidget* toastContext() const;
    bool shown() const;

    FavoritesScreenArgs m_args;
    // The main screen's manager may go first when the program ends.
    QPointer<FavoritesManager> m_manager;
    std::function<bool()> m_syncAvailable;
    std::array<QList<FavoriteItem>, 3> m_tabs;
    bool m_loaded = false;
    int m_currentTab = 0;
    bool m_tabChosenByUser = false;
    int m_loadGeneration = 0;
    int m_rememberedItem = 0;
    bool m_closed = false;
    FavoritesGridMetrics m_metrics;

    ToastBottomInset* m_inset = nullptr;
    ScreenFrame* m_frame = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_chipRow = nullptr;
    std::array<FavoritesTabChip*, 3> m_chips{};
    QWidget* m_area = nullptr;
    KitSpinner* m_spinner = nullptr;
    FavoritesEmptyState* m_empty = nullptr;
    LazyFocusView* m_grid = nullptr;
    ScrollController* m_scroll = nullptr;
};

} // namespace kvio
