/*
 * Runs the account menu from the press of its button until the focus comes back. profileMenuHostOf
 * wraps the main screen's state in callbacks, so the controller asks for the line, catalogue and
 * lists when it needs them. openProfileMenu shows the popup, awaits its result and hands the
 * choice to runAccountMenuAction, which opens a page, sheet or dialog; two flags keep a second
 * opening out until that has ended. The screen may go away during an await, so code that goes on
 * afterwards first checks a QPointer to the controller, and the screen too before it moves the
 * focus.
 */
#include "screens/main/profile_menu.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "library/category_order_controller.h"
#include "lines/account_sheet.h"
#include "lines/line_session.h"
#include "lines/playlists_routes.h"
#include "screens/main/main_account_notices.h"
#include "screens/main/main_catalog.h"
#include "screens/main/main_screen.h"
#include "screens/main/main_screen_state.h"
#include "session/client_facts.h"
#include "session/service_session.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/route_wrapper.h"

#include <QPainter>

#include <cmath>

namespace kvio {

// The callbacks hold QPointers, not references, and test them on each call: once the state or the
// notices are destroyed they give a neutral answer such as null, false or an empty list.
// menuScreens and textScale stay unset here; openMainProfileMenu adds the former.
ProfileMenuHost profileMenuHostOf(MainScreenState& state, MainAccountNotices& notices, QWidget* screen) {
    QPointer<MainScreenState> s(&state);
    QPointer<MainAccountNotices> n(&notices);
    ProfileMenuHost host;
    host.screen = screen;
    host.lineSession = [s]() -> LineSession* { return s ? s->lineSession() : nullptr; };
    host.refreshContentManually = [s]() -> QCoro::Task<bool> {
        if (!s) {
            co_return false;
        }
        // The capture is read before the coroutine suspends and not after it. Keep it so: a lambda
        // coroutine reaches its captures through the closure, which may be destroyed while the
        // refresh still runs.
        co_return co_await s->loads().refreshContentManually();
    };
    host.signOutToLogin = [n]() -> QCoro::Task<> {
        if (n) {
            co_await n->signOutToLogin();
        }
    };
    // False as well while there is no state or no service session, so the sign-out question then
    // uses its local wording.
    host.deviceHasMac = [s] { return s && s->serviceSession() && s->serviceSession()->credentials(); };
    host.catalog = [s]() -> CatalogRepository* { return s && s->catalog() ? s->catalog()->repository() : nullptr; };
    host.categoriesOfTab = [s](int tab) { return s ? s->content().categoriesOfTab(tab) : UiRows{}; };
    host.favorites = [s]() -> FavoritesManager* { return s ? s->favorites() : nullptr; };
    host.lastRefreshText = [s] { return s ? s->loads().lastRefreshText() : QString(); };
    QPointer<QWidget> shown(screen);
    host.openFavoriteItem = [s, shown](FavoriteItem item) -> QCoro::Task<> {
        if (!s) {
            co_return;
        }
        // Completes when the user comes back from the page the item opened.
        AppNavigator* nav = shown ? navigatorOf(shown) : nullptr;
        // The opener returns no route, so the top route before and after the call is compared. If
        // it went from A to B, B's result is awaited; if it is still A, no page was opened and the
        // task completes at once.
        RouteView* before = nav ? nav->topRoute() : nullptr;
        s->openFavoriteItem(item);
        RouteView* opened = nav ? nav->topRoute() : nullptr;
        if (opened && opened != before) {
            co_await opened->result();
        }
    };
    host.makeCategoryOrderController = [s]() -> std::unique_ptr<CategoryOrderController> {
        CategoryOrderLinks links;
        // Without a state the caller still gets a controller, one with default links, and not
        // null.
        if (!s) {
            return std::make_unique<CategoryOrderController>(links);
        }
        if (ServiceSession* session = s->serviceSession()) {
            links.credentials = session->credentials();
            links.build = session->buildValues();
            // The session's credentials come first. The built-in domains are filled in only when
            // there are none and the build has the managed service enabled, so the two are not set
            // together.
            if (!links.credentials && isManagedServiceEnabled(links.build)) {
                links.standaloneApiDomains = builtInApiDomains(links.build);
            }
        }
        if (MainCatalog* catalog = s->catalog()) {
            links.provider = catalog->actionSource();
            if (CatalogRepository* repository = catalog->repository()) {
                links.line = repository->lineSession().get();
            }
        }
        return std::make_unique<CategoryOrderController>(links);
    };
    host.applyCategoryOrder = [s](const CategoryIdLists& orders) {
        // Turns the numeric ids of one type into decimal strings in the same order, since the
        // order is what is being applied: 42, 7 becomes "42", "7".
        const auto ids = [&orders](const QString& type) {
            QStringList out;
            for (const qint64 id : orders.value(type)) {
                out << QString::number(id);
            }
            return out;
        };
        if (s) {
            s->content().applyCategoryOrder(ids(QStringLiteral("live")), ids(QStringLiteral("vod")),
                                            ids(QStringLiteral("series")));
        }
    };
    host.clock = state.clock();
    return host;
}

void openMainProfileMenu(MainScreen& screen) {
    // One controller per screen: it outlives the bars, which are rebuilt on resizes.
    auto* controller = screen.findChild<ProfileMenuController*>(QString(), Qt::FindDirectChildrenOnly);
    if (!controller) {
        ProfileMenuHost host = profileMenuHostOf(screen.state(), screen.accountNotices(), &screen);
        // The builders are copied once, when the controller is made; a later change to the
        // screen's sections does not reach a controller that already exists.
        host.menuScreens = screen.sections().menuScreens;
        // Being a direct child of the screen is what lets findChild above meet it on the next
        // opening, and it makes Qt delete the controller with the screen.
        controller = new ProfileMenuController(std::move(host), &screen);
    }
    // openProfileMenu sets its open flag before its first suspension, so menuOpen() on the next
    // line already tells whether this call was turned away.
    startDetached(controller->openProfileMenu());
    if (!controller->menuOpen()) {
        // The screen moved the focus aside for the menu; without one it goes back.
        focusByKey(ProfileMenuController::kButtonKey);
    }
}

// The clock is chosen from m_host, not from the moved-from parameter, which relies on m_host being
// declared before m_clock. It is fixed here: a clock put into host() later is not picked up.
ProfileMenuController::ProfileMenuController(ProfileMenuHost host, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_clock(m_host.clock ? m_host.clock : &appClock()) {}

bool ProfileMenuController::shown() const {
    return m_host.screen && isMountedWidget(m_host.screen);
}

AppNavigator* ProfileMenuController::navigator() const {
    return m_host.screen ? navigatorOf(m_host.screen) : nullptr;
}

LineSession* ProfileMenuController::line() const {
    return m_host.lineSession ? m_host.lineSession() : nullptr;
}

// Stores the flag before emitting, so a slot that asks menuOpen() sees the new value, and emits
// only on a real change.
void ProfileMenuController::setMenuOpen(bool open) {
    if (m_menuOpen != open) {
        m_menuOpen = open;
        emit menuOpenChanged(open);
    }
}

QCoro::Task<> ProfileMenuController::openProfileMenu(QWidget* button) {
    // Both flags are needed: m_menuOpen covers the popup, m_actionRunning the page or dialog that
    // follows it.
    if (m_menuOpen || m_actionRunning || (button && !button->isVisible()) || !shown()) {
        co_return;
    }
    AppNavigator* nav = navigator();
    if (!nav) {
        co_return;
    }
    QPointer self(this);
    setMenuOpen(true);
    const qint64 openedAt = m_clock->elapsedMs();
    Clock* clock = m_clock;
    const double textScale = m_host.textScale ? m_host.textScale() : routeTextScale();
    // The predicate given to the menu turns true 350 ms after the opening: opened at 1000, it is
    // false at 1349 and true from 1350. It captures the clock and the time by value, so it does
    // not depend on the controller staying alive.
    auto* menu = new ProfileMenu(buildMenuHeader(line()), textScale, [clock, openedAt] {
        return clock->elapsedMs() - openedAt >= kSelectDelay.count();
    });
    m_menu = menu;
    RouteView* route = nav->pushDialog(menu, kRouteName);
    // A light dim: the screen stays readable around the panel.
    route->setBarrierOpacity(0.45);
    const QVariant result = co_await route->result();
    if (!self) {
        co_return;
    }
    // Cleared before the screen is checked; returning first would leave the menu marked open and
    // block later openings.
    setMenuOpen(false);
    if (!shown()) {
        co_return;
    }
    // An invalid result means the popup closed without a choice, so the focus returns here. After
    // a choice, returning it is left to the action.
    if (!result.isValid()) {
        focusByKey(kButtonKey);
        co_return;
    }
    const auto action = static_cast<AccountMenuAction>(result.toInt());
    m_actionRunning = true;
    try {
        // An exception must clear the flag too, or every later opening would be refused. The
        // controller may have been deleted during the action, hence the test of self before the
        // member is written.
        co_await runAccountMenuAction(action);
    } catch (...) {
        if (self) {
            m_actionRunning = false;
        }
        throw;
    }
    if (self) {
        m_actionRunning = false;
    }
}

// Each branch completes when its page, sheet or dialog is done, which is what keeps
// actionRunning() true that long. The refresh is the exception: its branch ends with the question,
// not with the refresh. nav may be null, and the named routes are then skipped.
QCoro::Task<> ProfileMenuController::runAccountMenuAction(AccountMenuAction action) {
    QPointer self(this);
    AppNavigator* nav = navigator();
    switch (action) {
    case AccountMenuAction::refresh:
        co_await confirmRefresh();
        break;
    case AccountMenuAction::account:
        co_await showAccountSheet(m_host.screen, line());
        break;
    case AccountMenuAction::playlists:
        if (nav) {
            // The menus' playlists screen: a change of playlist there goes back to "/home".
            co_await awaitPage(nav->pushNamed(playlist_routes::kMenuPlaylists));
        }
        break;
    case AccountMenuAction::bouquet:
        // The page is built before it is known whether it can be pushed; openPageFromMenu takes it
        // over and deletes it if not.
        co_await openPageFromMenu(buildCategoryOrderScreen({.catalog = m_host.catalog ? m_host.catalog() : nullptr,
                                                            .onSaved = m_host.applyCategoryOrder,
                                                            .makeController = m_host.makeCategoryOrderController},
                                                           m_host.menuScreens.categoryOrder),
                                  menu_routes::kCategoryOrder);
        break;
    case AccountMenuAction::favorites:
        co_await openPageFromMenu(buildFavoritesScreen({.favorites = m_host.favorites ? m_host.favorites() : nullptr,
                                                        .openFavoriteItem = m_host.openFavoriteItem},
                                                       m_host.menuScreens.favorites),
                                  menu_routes::kFavorites);
        break;
    case AccountMenuAction::settings: {
        SettingsScreenArgs args;
        args.line = line();
        // Without the callback the three lists stay empty and the settings still open.
        if (m_host.categoriesOfTab) {
            args.liveCategories = m_host.categoriesOfTab(1);
            args.vodCategories = m_host.categoriesOfTab(2);
            args.seriesCategories = m_host.categoriesOfTab(3);
        }
        args.refreshContentManually = m_host.refreshContentManually;
        args.mainScreen = m_host.screen;
        args.initialSection = 0;
        co_await openPageFromMenu(buildSettingsScreen(args, m_host.menuScreens.settings), menu_routes::kSettings);
        break;
    }
    case AccountMenuAction::help: {
        // The help screen hands the catalogue on to its checks and report.
        QWidget* page = m_host.menuScreens.help ? m_host.menuScreens.help(
                                                      {.line = line(),
                                                       .catalog = m_host.catalog ? m_host.catalog() : nullptr})
                                                : nullptr;
        if (page) {
            co_await openPageFromMenu(page, menu_routes::kHelp);
        } else if (nav) {
            co_await awaitPage(nav->pushNamed(menu_routes::kHelp));
        }
        break;
    }
    case AccountMenuAction::about:
        co_await openPageFromMenu(buildAboutScreen({.line = line()}, m_host.menuScreens.about), menu_routes::kAbout);
        break;
    case AccountMenuAction::signOut:
        co_await confirmSignOut();
        break;
    }
}

QCoro::Task<> ProfileMenuController::confirmRefresh() {
    QPointer self(this);
    const QString when = m_host.lastRefreshText ? m_host.lastRefreshText() : QString();
    ConfirmDialogRequest request{.confirmLabel = translate(u"refresh.confirm"),
                                 .id = QStringLiteral("menu_refresh"),
                                 .title = translate(u"menu.refresh"),
                                 .message = translate(u"refresh.message"),
                                 .restoreFocusKey = kButtonKey,
                                 .cancelLabel = translate(u"common.cancel")};
    // With no earlier refresh the text is empty and the line about it is left out of the question.
    if (!when.isEmpty()) {
        request.extraText = translate(u"refresh.last", {{QStringLiteral("when"), when}});
    }
    const bool confirmed = co_await showConfirmDialog(m_host.screen, std::move(request));
    // The answer may arrive after the controller or the screen has gone, so self is tested first,
    // before any member is read.
    if (!self || !confirmed || !shown() || !m_host.refreshContentManually) {
        co_return;
    }
    // Not awaited: the menu stays usable while the refresh runs; its toasts tell how it ended.
    startDetached(m_host.refreshContentManually());
}

QCoro::Task<> ProfileMenuController::confirmSignOut() {
    QPointer self(this);
    // Asked before the dialog opens because the answer picks its detail text; a missing callback
    // counts as no MAC.
    const bool deviceHasMac = m_host.deviceHasMac && m_host.deviceHasMac();
    const bool confirmed = co_await showConfirmDialog(m_host.screen, {.confirmLabel = translate(u"menu.sign_out"),
                                                                      .id = QStringLiteral("sign_out"),
                                                                      .title = translate(u"signout.title"),
                                                                      .message = translate(u"signout.message"),
                                                                      .restoreFocusKey = kButtonKey,
                                                                      .danger = true,
                                                                      .extraText = translate(
                                                                          deviceHasMac ? u"signout.detail"
                                                                                       : u"signout.detail_local")});
    if (!self || !confirmed || !shown()) {
        co_return;
    }
    dismissPendingChoiceSheets();
    // Signs the line out and shows the sign-in screen at once, whatever the
    // removal of the stored line answers.
    if (m_host.signOutToLogin) {
        // Nothing of this object is used after the await: the sign-out leaves the sign-in screen
        // as the only route, so the main screen and this controller may be gone by then.
        co_await m_host.signOutToLogin();
    }
}

// Takes over page in every case: it is either handed to the navigator or deleted here, so the
// caller must not use it after the call.
QCoro::Task<> ProfileMenuController::openPageFromMenu(QWidget* page, QString name) {
    AppNavigator* nav = navigator();
    if (!nav || !shown()) {
        delete page;
        co_return;
    }
    co_await awaitPage(nav->pushRoute(page, name));
}

// A null route counts as a page already closed: there is no wait and the focus goes straight to
// the account button.
QCoro::Task<> ProfileMenuController::awaitPage(RouteView* route) {
    QPointer self(this);
    if (route) {
        co_await route->result();
    }
    if (!self || !shown()) {
        co_return;
    }
    focusByKey(kButtonKey);
}

ProfileMenuButton::ProfileMenuButton(ProfileMenuController& controller, QWidget* parent)
    : FocusTile(ProfileMenuController::kButtonKey, parent), m_controller(&controller) {
    // Run once now and again on each appearance change, so the tooltip and the accessible name are
    // translated afresh.
    auto retext = [this] {
        setToolTip(translate(u"menu.open"));
        setAccessibleName(translate(u"menu.open"));
    };
    retext();
    onAppearanceChanged(this, retext);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Two of the neighbours are the button's own key, so a move in those directions ends on the
    // button itself.
    setNeighbours(MainAccountNotices::kPlaylistsButtonKey, ProfileMenuController::kButtonKey,
                  ProfileMenuController::kButtonKey, std::nullopt);
    setOnSelect([this] {
        // The controller belongs to the screen and not to this button, so the pointer is tested on
        // each press.
        if (m_controller) {
            startDetached(m_controller->openProfileMenu(this));
        }
    });
    // qOverload picks the update() without parameters. The signal's bool is dropped, as paintTile
    // asks the controller for the state.
    connect(&controller, &ProfileMenuController::menuOpenChanged, this, qOverload<>(&QWidget::update));
}

// 64 at scale 1, with a floor of 44: scale 0.5 would give 32 and is raised to 44, scale 1.5 gives
// 96.
QSize ProfileMenuButton::sizeHint() const {
    const int side = int(std::lround(64 * uiScaleOf(this)));
    return QSize(std::max(44, side), std::max(44, side));
}

void ProfileMenuButton::paintTile(QPainter& p, bool showFocus) {
    p.setRenderHint(QPainter::Antialiasing);
    const bool open = m_controller && m_controller->menuOpen();
    // The focus ring grows with the scale within 2 to 5: 3.5 at scale 1, held at 5 for scale 2 and
    // at 2 for scale 0.5.
    const double ring = showFocus ? std::clamp(3.5 * uiScaleOf(this), 2.0, 5.0) : 2.0;
    const double side = std::min(width(), height());
    // A pen is centred on its outline, so the centred square shrinks by half the ring plus 0.5 on
    // each side to keep the stroke inside the widget. At 64 wide and unfocused the ring is 2, the
    // inset 1.5 and the box 61.
    const QRectF box = QRectF((width() - side) / 2, (height() - side) / 2, side, side)
                           .adjusted(ring / 2 + 0.5, ring / 2 + 0.5, -ring / 2 - 0.5, -ring / 2 - 0.5);
    p.setBrush(showFocus ? palette::kSurfaceFocused : palette::kSurface);
    // Focus wins over the open menu: a focused button has a white ring even while its menu is
    // open, and the accent colour shows only without focus.
    p.setPen(QPen(showFocus ? palette::kWhite : open ? palette::kAccent : palette::kBorder, ring));
    p.drawEllipse(box);
    // The person takes the middle 52% of the circle's box: for a box of 61 the inset is 14.64,
    // leaving about 31.7.
    const double inset = box.width() * 0.24;
    drawProfileGlyph(p, ProfileGlyph::person, box.adjusted(inset, inset, -inset, -inset),
                     open || showFocus ? palette::kWhite : palette::kTextBody);
}

} // namespace kvio

#include "moc_profile_menu.cpp"
