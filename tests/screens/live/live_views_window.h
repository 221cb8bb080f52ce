#pragma once

// The Live tab's views in an active window, laid out as the tab lays them
// out: the wide arrangement (channel column and preview column) or the grid
// with its states, over a LiveWorld, with a stand-in "tab_1" above them.

#include "screens/live/live_channel_column.h"
#include "screens/live/live_channel_grid.h"
#include "screens/live/live_channel_list.h"
#include "screens/live/live_guide_strip.h"
#include "screens/live/live_preview_pane.h"
#include "screens/live/live_view_layout.h"
#include "screens/live/live_world.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_test_helpers.h"

#include <QPointer>
#include <QWidget>

namespace kvio::test {

struct LiveViewsWindow {
    // A scope that moves by position where a tile leaves an arrow unhandled, as a screen does.
    FocusTraversalScope window;
    // Where the views go: the window, or a route of a navigator.
    QWidget* root = &window;
    FocusTile* tab = nullptr;
    LiveChannelColumn* column = nullptr;
    LivePreviewColumn* preview = nullptr;
    LiveRefreshBanner* banner = nullptr;
    LiveChannelGrid* grid = nullptr;
    LiveContentStack* stack = nullptr;

    // The views go before the section they show, as in the tab's body.
    ~LiveViewsWindow() {
        const QList<QPointer<QWidget>> views{tab, column, preview, banner, grid, stack};
        for (const QPointer<QWidget>& view : views) {
            delete view.data();
        }
    }

    // The wide arrangement over the whole window below the tab bar.
    void buildWide(LiveSection& section, QSize size = QSize(1920, 1080)) {
        tab = new FocusTile(QStringLiteral("tab_1"), root);
        column = new LiveChannelColumn(section, root);
        preview = new LivePreviewColumn(section, root);
        root->resize(size);
        const int top = 60;
        const LiveBodyLayout l = layoutLiveSectionBody(section, QSizeF(size.width(), size.height() - top),
                                                       liveLayoutMetricsOf(QSizeF(size)), isShortScreen(QSizeF(size)));
        tab->setGeometry(0, 0, 200, top);
        const int x = int(l.columns.categories);
        column->setGeometry(x, top, int(l.columns.channels), size.height() - top);
        preview->setGeometry(x + int(l.columns.channels), top, size.width() - x - int(l.columns.channels),
                             size.height() - top);
    }

    // The banner over the grid and its states, as the narrow and medium arrangements stack them.
    void buildGrid(LiveSection& section, QSize size = QSize(700, 900)) {
        tab = new FocusTile(QStringLiteral("tab_1"), &window);
        banner = new LiveRefreshBanner(section, &window);
        grid = new LiveChannelGrid(section);
        stack = new LiveContentStack(section, grid, &window);
        window.resize(size);
        section.layoutCategorySection(size.width(), 112, false);
        section.context().setPreviewLayout(false);
        placeGrid();
        QObject::connect(banner, &LiveRefreshBanner::shownChanged, &window, [this] { placeGrid(); });
    }
    void placeGrid() {
        const int w = window.width();
        tab->setGeometry(0, 0, 200, 60);
        int y = 60;
        if (!banner->isHidden()) {
            banner->setGeometry(0, y, w, banner->heightForWidth(w));
            y += banner->height();
        }
        stack->setGeometry(0, y, w, window.height() - y);
        grid->reload();
    }

    bool show() {
        QPalette dark = window.palette();
        dark.setColor(QPalette::Window, palette::kPageBackground);
        window.setPalette(dark);
        window.setAutoFillBackground(true);
        return showActive(window, window.size());
    }
};

} // namespace kvio::test
