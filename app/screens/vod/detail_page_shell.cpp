/*
 * Builds the frame of a detail page and takes it down again. The backdrop lies behind a key scope
 * around the page, and the page holds the spinner, the scroll area and the back button. The back
 * key and the back button both end in closeScreen, which stops the derived screen's state before
 * it removes the route.
 */
#include "screens/vod/detail_page_shell.h"

#include "screens/vod/detail_page_parts.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/detail_back_button.h"
#include "ui_kit/key_handler_scope.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/route_view.h"
#include "ui_kit/scroll_reveal.h"

#include <QPointer>
#include <QScrollArea>

namespace kvio {

DetailPageShell::DetailPageShell(QString backKey, QString nextKey, QWidget* parent) : QWidget(parent) {
    m_backdrop = new DetailBackdrop(this);
    m_page = new QWidget();
    m_scope = new KeyHandlerScope(m_page, [this](const KitKeyEvent& key) {
        if (key.key == KitKey::back && key.isPress()) {
            closeScreen();
        }
    });
    m_scope->setParent(this);
    m_spinner = new KitSpinner(56, m_page);
    m_body = new QWidget();
    m_scroll = plainScrollArea(m_body);
    // The body is sized by the page's own layout, and the page shows through.
    m_scroll->setWidgetResizable(false);
    m_body->setAutoFillBackground(false);
    m_scroll->setParent(m_page);
    // The button's action holds a guarded pointer, so it does nothing once the page is destroyed.
    QPointer<DetailPageShell> self(this);
    m_back = new DetailBackButton(
        std::move(backKey),
        [self]() -> QCoro::Task<> {
            if (self) {
                self->closeScreen();
            }
            co_return;
        },
        nextKey, nextKey, m_page);
}

void DetailPageShell::closeScreen() {
    if (m_closing) {
        return;
    }
    // Set before anything else runs, so a second back press during the removal returns above.
    m_closing = true;
    stopState();
    if (RouteView* route = routeViewOf(this); route && route->navigator()) {
        route->navigator()->removeRoute(route);
    }
}

void DetailPageShell::layoutShell() {
    const QRect all = rect();
    m_backdrop->setGeometry(all);
    m_scope->setGeometry(all);
    m_page->setGeometry(all);
    m_scroll->setGeometry(all);
    m_back->move(8, 8);
    // The scroll area is a sibling covering the same rectangle, so the button has to stay on top
    // of it.
    m_back->raise();
    // At scale 1 this is 64, which puts the spinner at x 608 on a page 1280 wide.
    const int spinner = int(56 * uiScaleOf(this)) + 8;
    m_spinner->setGeometry((width() - spinner) / 2, (height() - spinner) / 2, spinner, spinner);
}

} // namespace kvio

#include "moc_detail_page_shell.cpp"
