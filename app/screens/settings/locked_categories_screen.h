#pragma once

#include "screens/main/category_rows.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <array>

namespace kvio {

class FocusTile;
class LazyFocusView;
class ScreenFrame;

struct LockedCategoryRow {
    QString id;
    QString name;
    bool locked = false;
};

// The rows of one category list: the ids and names of map entries, in the
// order given (an entry that is no map gives an empty row).
QList<LockedCategoryRow> lockedCategoryRows(const UiRows& categories, const QString& scope, const QString& type);

// Which live, movie and series categories of the playlist in use need the
// parental PIN: three tabs and a switch per category. Every flip goes to the
// parental store, which refuses it once the PIN's grace has run out; the
// page then closes.
class LockedCategoriesScreen : public QWidget {
    Q_OBJECT

public:
    // The lock types of the tabs: "live", "movie", "series".
    static QString lockTypeOf(int tab);

    LockedCategoriesScreen(QString scope, UiRows live, UiRows movies, UiRows series, QWidget* parent = nullptr);
    ~LockedCategoriesScreen() override;

    int selectedTab() const { return m_selectedTab; }
    const UiRows& categoriesOfTab(int tab) const { return m_lists.at(tab); }
    QList<LockedCategoryRow> rowsOfSelectedTab() const;
    bool showsEmptyText() const;

    void selectTab(int tab);
    QCoro::Task<> toggleCategoryLock(QString id);

private:
    class TabTile;
    class CategoryRowTile;
    void rebuild();
    void relayout();
    bool moveFromRow(int index, const QString& direction);
    void revealRow(int index);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QString m_scope;
    std::array<UiRows, 3> m_lists;
    QList<LockedCategoryRow> m_rows;
    int m_selectedTab = 0;
    bool m_closed = false;
    ScreenFrame* m_frame = nullptr;
    QWidget* m_body = nullptr;
    std::array<TabTile*, 3> m_tabs{};
    QWidget* m_empty = nullptr;
    LazyFocusView* m_list = nullptr;
};

} // namespace kvio
