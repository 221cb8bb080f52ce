#pragma once

#include "screens/main/main_nav.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/screen_pieces.h"

#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;

namespace kvio {


// What the bars' controls do; each may stay empty.
struct MainBarActions {
    std::function<void(int tab)> selectTab;
    std::function<void()> openSearch;
    AsyncAction openPlaylists;
    std::function<void()> openAccount;
    // Down that no control of the top bar took.
    std::function<void()> focusContent;
    std::function<QString()> clockText;
};

// The glyphs of the bars the kit does not draw.
enum class BarGlyph { home, live, movies, series, search, playlists, account };

// A tab of the top bar's strip: icon and label (text only on the compact
// bar), drawn filled while focused and underlined while selected.
class MainTabTile : public FocusTile {
    Q_OBJECT

public:
    MainTabTile(int index, bool withIcon, QWidget* parent = nullptr);
    int index() const { return m_index; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    int m_index;
    bool m_withIcon;
    bool m_selected = false;
};

// The round icon controls of the bars (search, playlists, account): filled
// while focused, the change animated over 110 ms.
class BarIconTile : public FocusTile {
    Q_OBJECT

public:
    static constexpr int kFocusAnimationMs = 110;
    BarIconTile(QString focusKey, BarGlyph glyph, QString tooltip, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;

private:
    BarGlyph m_glyph;
    double m_fill = 0;
    QVariantAnimation m_animation;
};

// The main screen's top bar in its three forms (large, compact, slim): the
// logo, the tab strip (not on the slim bar), the search button (not on
// Home), the playlists button, the clock from 800 wide and the account
// button, with the neighbour keys of each control.
class MainTopBar : public QWidget {
    Q_OBJECT

public:
    explicit MainTopBar(MainBarActions actions, QWidget* parent = nullptr);

    // Lays the bar out again when the shape, the tab or Home changed; the
    // focused control keeps the focus when it is still there.
    void apply(const TopBarShape& shape, int selectedTab, QMargins padding);
    const TopBarShape& shape() const { return m_shape; }
    TopBarClock* clock() const { return m_clock; }
    QList<MainTabTile*> tabTiles() const { return m_tabs; }
    QScrollArea* tabStrip() const { return m_strip; }
    // The bar lets the Home backdrop through.
    bool isTransparent() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    MainBarActions m_actions;
    TopBarShape m_shape;
    int m_selectedTab = -1;
    QMargins m_padding;
    QSizeF m_view;
    bool m_built = false;
    QHBoxLayout* m_row = nullptr;
    QList<QWidget*> m_parts;
    QList<MainTabTile*> m_tabs;
    QScrollArea* m_strip = nullptr;
    QPointer<TopBarClock> m_clock;
};

// The bottom bar of the narrow layout: the four tabs as destinations, 64 high.
class MainBottomBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 64;
    MainBottomBar(std::function<void(int tab)> selectTab, QWidget* parent = nullptr);
    void setSelectedTab(int tab);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<FocusTile*> m_destinations;
    int m_selected = 0;
};

void drawBarGlyph(QPainter& painter, BarGlyph glyph, const QRectF& box, const QColor& color);

} // namespace kvio
