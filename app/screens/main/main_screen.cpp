/*
 * Builds the main screen's widgets around a MainScreenState and keeps them in step with it. User
 * input goes to the state, whose changed signal leads to refresh() and whose overlayChanged signal
 * leads to updateOverlay(); the state reaches back through the hooks made in screenHooks(). Tab
 * bodies come from the plugged-in sections and are cached per tab, so switching tabs mostly
 * changes visibility. The state starts with the first show event. Callbacks that may outlive the
 * screen hold a QPointer to it or to the state and test it first.
 */
#include "screens/main/main_screen.h"

#include "core/async_state.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "lines/delivery_inbox.h"
#include "lines/line_session.h"
#include "screens/main/category_rows.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_top_bar.h"
#include "screens/main/startup_overlay.h"
#include "screens/main/tab_loading_placeholder.h"
#include "session/service_session.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/pin_flows.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/route_view.h"
#include "ui_kit/toast.h"
#include "update/update_dialog.h"
#include "update/update_manager.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

namespace kvio {

namespace {

// Loads an image into the image cache; completes when it arrived or failed.
QCoro::Task<> precacheImage(QPointer<QWidget> context, QString url) {
    // Without an image source or a living widget there is nothing to wait for, so the task
    // completes at once and the caller goes on.
    PosterImageSource* source = posterImageSource();
    if (!source || !context) {
        co_return;
    }
    auto done = makeAsyncState<void>();
    // The callback holds its own copy of the shared state and ignores the image, so an empty one
    // ends the wait just as a loaded one does.
    source->loadImage(url, 1280, context, [done](const QImage&) { done->setValue(); });
    co_await awaitState(done);
}

// The order of the keys is the order of preference; the first one with text wins.
QString firstTextOf(const QVariantMap& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QString text = rowText(map, key);
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

// The key of the tile that holds the focus now; none when no tile does (a
// key the registry remembers may name a control that is gone or disabled).
std::optional<QString> focusedTileKey() {
    // The focus may sit on a widget inside a tile, so the search climbs the parents until it meets
    // one.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<FocusTile*>(w)) {
            return tile->focusKey();
        }
    }
    return std::nullopt;
}

bool focusIsOnATile() {
    return focusedTileKey().has_value();
}

} // namespace

MainScreen::MainScreen(ServiceSession* session, QWidget* parent, MainScreenLinks links, MainScreenSections sections)
    : QWidget(parent), m_session(session), m_sections(std::move(sections)) {
    // What the caller put into links wins over the defaults for the session and the Home feed. The
    // item screens and browse tabs below are always taken from the sections.
    if (!links.session) {
        links.session = session;
    }
    if (!links.makeHomeFeed) {
        links.makeHomeFeed = m_sections.homeFeed;
    }
    // The tabs open the item screens of the sections.
    links.itemScreens = m_sections.itemScreens;
    links.browseTabs = m_sections.browseTabs;
    // The links must be filled in by now, because they are moved into the state here. The hooks
    // are made while the screen is still under construction, so they look up its members only when
    // called.
    m_state = std::make_unique<MainScreenState>(std::move(links), screenHooks(session));
    m_notices = new MainAccountNotices(*this, this);
    setFocusPolicy(Qt::ClickFocus);

    if (m_sections.homeBackdrop) {
        m_backdrop = m_sections.homeBackdrop(*this, this);
    }
    m_tabArea = new QWidget(this);
    m_tabArea->setFocusPolicy(Qt::NoFocus);

    // The bar actions hold this guarded pointer, so a late call after the state is gone does
    // nothing.
    QPointer<MainScreenState> state(m_state.get());
    MainBarActions actions;
    actions.selectTab = [state](int tab) {
        if (state) {
            state->tabs().changeTab(tab);
        }
    };
    actions.openSearch = [this] { openSearch(); };
    actions.openPlaylists = [this] { return openPlaylists(); };
    actions.openAccount = [this] { openProfileMenu(); };
    actions.focusContent = [state] {
        if (state) {
            state->tabs().focusTabContent();
        }
    };
    actions.clockText = [state] {
        // The state's clock is preferred, so that the bar shows the same time as the rest of the
        // screen; the system time only fills in once the state is gone.
        const QDateTime now = state ? state->clock()->now() : QDateTime::currentDateTime();
        return headerClockText(now.time(), !uses24HourClock());
    };
    m_topBar = new MainTopBar(std::move(actions), this);
    m_bottomBar = new MainBottomBar(
        [state](int tab) {
            if (state) {
                state->tabs().changeTab(tab);
            }
        },
        this);
    m_bottomBar->hide();
    // Holds the focus while the profile menu opens.
    m_menuFocusNode = new QWidget(this);
    m_menuFocusNode->setFocusPolicy(Qt::ClickFocus);
    m_menuFocusNode->setGeometry(0, 0, 1, 1);

    connect(m_state.get(), &MainScreenState::changed, this, [this] { refresh(); });
    connect(m_state.get(), &MainScreenState::overlayChanged, this, [this] { updateOverlay(); });

    // The mouse's back button: the screen's own back request while it is on top.
    QPointer<MainScreen> self(this);
    // The observer answers true only when it has handled the press. With the screen gone, hidden
    // or under another route it answers false and leaves the press to others.
    AppNavigator::addPlatformBackObserver([self] {
        if (!self || !self->isScreenShown() || !self->isRouteCurrent() || !self->isVisible()) {
            return false;
        }
        self->handleMainScreenBack();
        return true;
    });
    // Gives the widgets a first layout and content before the state has started.
    refresh();
}

MainScreen::~MainScreen() {
    // The guard is registered under this pointer, so it is taken off the route before the pointer
    // becomes invalid.
    if (m_guardedRoute) {
        m_guardedRoute->removePopGuard(this);
    }
    m_state->dispose();
}

// Collects what the state needs from the widget side without knowing the widget. Hooks that answer
// a question have a fixed reply for a screen that is gone: no PIN granted, no focus taken, route
// not current.
MainScreenHooks MainScreen::screenHooks(ServiceSession* session) {
    MainScreenHooks hooks;
    QPointer<MainScreen> self(this);
    hooks.routeCurrent = [self] { return self && self->isRouteCurrent(); };
    hooks.currentFocusKey = [] { return focusedTileKey(); };
    hooks.askPin = [self](QString message) -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        co_return co_await requestParentalPin(self, message);
    };
    hooks.precacheArtwork = [self](QString url) { return precacheImage(QPointer<QWidget>(self.data()), std::move(url)); };
    QPointer<ServiceSession> guardedSession(session);
    hooks.presentInboxEvents = [self, guardedSession]() -> QCoro::Task<> {
        // Only an inbox that already exists is used; this does not create one.
        DeliveryInbox* inbox = guardedSession ? guardedSession->existingDeliveryInbox() : nullptr;
        if (self && inbox) {
            co_await presentInboxEvents(inbox, self);
        }
    };
    hooks.checkAccountStatus = [self]() -> QCoro::Task<> {
        if (self && self->m_notices) {
            co_await self->m_notices->checkAccountStatus();
        }
    };
    hooks.showPendingNotices = [self]() -> QCoro::Task<> {
        if (self && self->m_notices) {
            co_await self->m_notices->showPendingNotices();
        }
    };
    hooks.openHelp = [self] {
        // The navigator is looked up at the time of the call, as the screen may not be inside a
        // route when the hooks are made.
        if (AppNavigator* navigator = self ? navigatorOf(self) : nullptr) {
            navigator->pushNamed(QStringLiteral("/help"));
        }
    };
    hooks.focusTabEntry = [self](int tab) { return self && self->focusTabEntry(tab); };
    hooks.focusLiveCategoryList = [self] {
        if (!self || !self->m_sections.focusLiveCategoryList) {
            return false;
        }
        // Tab 1 is Live. tabBody gives null for a loading placeholder, so the section never
        // receives a widget it did not build.
        QWidget* body = self->tabBody(1);
        return body && self->m_sections.focusLiveCategoryList(body);
    };
    hooks.refreshSelectedLiveCategory = [self] {
        if (!self || !self->m_sections.refreshSelectedLiveCategory) {
            return;
        }
        if (QWidget* body = self->tabBody(1)) {
            self->m_sections.refreshSelectedLiveCategory(body);
        }
    };
    // Self-update: the service's "check_updates" forces the next check; a
    // check runs after the first load and on each such request.
    hooks.markUpdateRequested = [guardedSession] {
        if (UpdateManager* manager = guardedSession ? existingUpdateManager(*guardedSession) : nullptr) {
            manager->setForceNextCheck(true);
        }
    };
    hooks.checkForUpdateOnHome = [self, guardedSession] {
        UpdateManager* manager = guardedSession ? existingUpdateManager(*guardedSession) : nullptr;
        if (self && manager) {
            startDetached(checkForUpdateOnHome(manager, QPointer<QWidget>(self.data()),
                                               [self] { return self && self->isRouteCurrent(); }));
        }
    };
    // A screen that is gone counts as covered, so a caller waiting for a free screen does not go
    // ahead.
    hooks.modalOnTop = [self] { return !self || !self->isRouteCurrent() || currentModalId().has_value(); };
    hooks.openHomeItem = [self](QVariantMap item, bool playNow) {
        if (!self) {
            return;
        }
        // A section may take over the opening of Home items; otherwise the item screens are opened
        // directly.
        if (self->m_sections.openHomeItem) {
            self->m_sections.openHomeItem(*self, item, playNow);
        } else {
            self->openHomeItemDefault(item, playNow);
        }
    };
    return hooks;
}

bool MainScreen::isScreenShown() const {
    return m_state && m_state->isShown() && isMountedWidget(this);
}

ServiceSession* MainScreen::serviceSession() const {
    return m_session;
}

LineSession* MainScreen::lineSession() const {
    return m_state ? m_state->lineSession() : nullptr;
}

LineSession* MainScreen::playedLine() const {
    return m_state ? m_state->playedLine() : nullptr;
}

// Without a route around it, or without a navigator, the screen has nothing above it and counts as
// current.
bool MainScreen::isRouteCurrent() const {
    RouteView* route = routeViewOf(this);
    if (!route) {
        return true;
    }
    AppNavigator* navigator = route->navigator();
    return !navigator || navigator->isCurrent(route);
}

// The area for the search layer and the start-up cover: the whole screen, except that the bottom
// bar stays uncovered in the bottom layout.
QRect MainScreen::overlayArea() const {
    QRect area = rect();
    if (m_layout == NavLayout::bottom) {
        area.setBottom(area.bottom() - MainBottomBar::kHeight);
    }
    return area;
}

const TabContentCacheEntry* MainScreen::tabPageCache(int tab) const {
    auto found = m_tabPageCache.constFind(tab);
    return found == m_tabPageCache.constEnd() ? nullptr : &found.value();
}

// Null for a tab that was never opened, for one that shows its placeholder and for one whose
// section has no body.
QWidget* MainScreen::tabBody(int tab) const {
    const TabContentCacheEntry* entry = tabPageCache(tab);
    return entry && !entry->placeholder ? entry->content.data() : nullptr;
}

// ---- controls ----

void MainScreen::openSearch() {
    const int tab = m_state->tabs().selectedTabIndex();
    // Home has no search of its own, and an open search is not opened twice.
    if (tab != 0 && !m_state->tabs().searchOpen() && m_sections.openSearch) {
        // The layer exists and is visible before the section's opener runs, so the opener can put
        // its widgets into it.
        if (!m_searchLayer) {
            m_searchLayer = new QWidget(this);
            m_searchLayer->setObjectName(QStringLiteral("search_layer"));
            m_searchLayer->setGeometry(overlayArea());
            m_searchLayer->show();
            m_searchLayer->raise();
        }
        m_sections.openSearch(*this, tab);
        if (!m_state->tabs().searchOpen()) {
            // The opener showed nothing.
            delete m_searchLayer;
        }
    }
}

void MainScreen::openProfileMenu() {
    if (!m_sections.openProfileMenu) {
        return;
    }
    // Moved before the menu opens, so the focus rests on a known widget of the screen meanwhile.
    m_menuFocusNode->setFocus(Qt::OtherFocusReason);
    m_sections.openProfileMenu(*this);
}

QCoro::Task<> MainScreen::openPlaylists() {
    QPointer<MainScreen> self(this);
    if (self && m_notices) {
        co_await m_notices->openPlaylistsFromTopBar();
    }
}

void MainScreen::openHomeItemDefault(const QVariantMap& item, bool playNow) {
    AppNavigator* navigator = navigatorOf(this);
    // Null while there is no catalogue yet; the detail screens are then opened with a null
    // repository.
    CatalogRepository* repository = m_state->catalog() ? m_state->catalog()->repository() : nullptr;
    const QString type = rowText(item, "type");
    if (type == QLatin1String("live")) {
        const QString id = firstTextOf(item, {"stream_id", "id"});
        QString url = rowText(item, "streamUrl");
        // The item's own address is used if it has one. Otherwise it is made from the id, and a
        // failure is only logged: the player still opens, with an empty address.
        if (url.isEmpty() && !id.isEmpty() && m_state->catalog()) {
            try {
                url = m_state->catalog()->liveStreamAddress(id);
            } catch (const std::exception&) {
                logDroppedFailure(QStringLiteral("Live address of a Home item"));
            }
        }
        QVariantMap channel = item;
        channel.insert(QStringLiteral("streamUrl"), url);
        QPointer<MainScreenState> state(m_state.get());
        openLivePlayerScreen(navigator,
                             {.item = channel,
                              .streamUrl = url,
                              .categories = m_state->content().categoriesOfTab(1),
                              .initialCategoryId = QString(),
                              .loadCategoryRows = [state](QString id) -> QCoro::Task<UiRows> {
                                  // The player can stay open longer than the main screen; its
                                  // category list then gets no rows.
                                  if (!state) {
                                      co_return UiRows{};
                                  }
                                  co_return co_await state->content().loadLiveCategoryRows(std::move(id));
                              },
                              .catalog = repository,
                              .favorites = m_state->favorites()},
                             m_sections.itemScreens.livePlayer);
        return;
    }
    if (type == QLatin1String("series")) {
        openSeriesDetailScreen(navigator,
                               {.seriesId = firstTextOf(item, {"series_id", "serie_id", "id"}),
                                .item = item,
                                .catalog = repository,
                                .favorites = m_state->favorites()},
                               m_sections.itemScreens.seriesDetail);
        return;
    }
    // Any other type is treated as a movie, and only here does playNow matter.
    openMovieDetailScreen(navigator,
                          {.streamId = firstTextOf(item, {"stream_id", "id"}),
                           .item = item,
                           .catalog = repository,
                           .favorites = m_state->favorites(),
                           .playNow = playNow},
                          m_sections.itemScreens.movieDetail);
}

// ---- keys and back ----

void MainScreen::handleMainScreenBack() {
    // Back first closes the opened category or returns from the tab; only when the state had
    // nothing to leave does it ask about exiting.
    if (!m_state->leaveCategoryOrTab()) {
        startDetached(confirmExit(this));
    }
}

bool MainScreen::handleMainScreenKey(const KitKeyEvent& key) {
    // Releases are refused here, so one keystroke acts once.
    if (!key.isPress()) {
        return false;
    }
    const int qtKey = key.qtKey;
    const bool searchOpen = m_state->tabs().searchOpen();
    // An arrow or OK with no tile focused would otherwise lead nowhere, so it goes to the current
    // tab's button. If that button cannot take the focus, the key is handled further down like any
    // other.
    if ((key.isArrow() || key.key == KitKey::ok) && !searchOpen && !focusIsOnATile()) {
        // Nothing holds the focus (or a key names a control that is gone): the current tab takes it.
        const int tab = m_state->tabs().selectedTabIndex();
        FocusRegistry& registry = FocusRegistry::instance();
        // The two bars name their tab buttons differently: tab 2 is "bottom_tab_2" below and
        // "tab_2" at the top.
        const QString tabKey = m_layout == NavLayout::bottom ? QStringLiteral("bottom_tab_%1").arg(tab)
                                                              : top_bar_keys::tab(tab);
        if (registry.hasFocusKey(tabKey) && registry.focusByKey(tabKey)) {
            return true;
        }
    }
    // Escape asks about exiting straight away, whereas the Back key first leaves the category or
    // tab.
    if (qtKey == Qt::Key_Escape) {
        startDetached(confirmExit(this));
        return true;
    }
    // The letter S opens search only outside text fields, where it has to remain a letter.
    if (qtKey == Qt::Key_Menu || (qtKey == Qt::Key_S && !FocusRegistry::isTextFieldFocused())) {
        if (!searchOpen && m_state->tabs().selectedTabIndex() != 0 && m_sections.openSearch) {
            openSearch();
            return true;
        }
        return false;
    }
    if (qtKey == Qt::Key_Back && !searchOpen) {
        handleMainScreenBack();
        return true;
    }
    return false;
}

bool MainScreen::event(QEvent* event) {
    // Taken before QWidget::event, which would otherwise deal with the key itself. Qt passes a key
    // event up to the parent when a child ignores it, so keys from the focused control arrive here
    // too.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (handleMainScreenKey(kitKeyEventOf(*key))) {
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Called on each show, since the route around the screen is known only once the screen has been
// placed in it. The same route is not guarded twice, and a new one replaces the old.
void MainScreen::watchRoute() {
    RouteView* route = routeViewOf(this);
    if (!route || route == m_guardedRoute) {
        return;
    }
    if (m_guardedRoute) {
        m_guardedRoute->removePopGuard(this);
    }
    m_guardedRoute = route;
    // The screen refuses to be popped: a pop request is its back request.
    QPointer<MainScreen> self(this);
    route->addPopGuard(this, [self] {
        if (self) {
            self->handleMainScreenBack();
        }
        // True refuses the pop, whatever the back request did.
        return true;
    });
}

void MainScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchRoute();
    // Show events come again each time the screen reappears, but the state must start only once.
    if (!m_startedState) {
        m_startedState = true;
        m_state->start();
        followLineRemoval();
        refresh();
    }
}

void MainScreen::followLineRemoval() {
    LineSession* line = lineSession();
    // There may be no line, and then nothing can be removed.
    if (!line) {
        return;
    }
    // The line shown here was deleted (the session stores nothing more for it):
    // the sign-in screen takes the place of every route once this one is on
    // top again, so a playlists screen above keeps its own say until then.
    QPointer<MainScreen> self(this);
    line->onLineRemoved = [self] {
        if (!self || !self->isScreenShown()) {
            return;
        }
        AppNavigator* navigator = self->navigator();
        if (!navigator) {
            return;
        }
        // Tests everything again at each call, because the screen may have been closed or covered
        // between the removal and this moment.
        const auto leaveWhenCurrent = [self] {
            if (self && self->isScreenShown() && self->isRouteCurrent()) {
                if (AppNavigator* current = self->navigator()) {
                    current->pushNamedAndRemoveAll(MainAccountNotices::kSignInRoute);
                }
            }
        };
        // Covers the case of another screen on top: each change of the stack tries again. The
        // queued connection lets the navigator finish its change before the routes are replaced.
        connect(navigator, &AppNavigator::stackChanged, self, leaveWhenCurrent, Qt::QueuedConnection);
        // Covers the case where this screen is already on top and no stack change may follow. The
        // timer also lets the removal callback return first.
        QTimer::singleShot(0, self, leaveWhenCurrent);
    };
}

void MainScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void MainScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette::kPageBackground);
}

// ---- layout ----

void MainScreen::applyLayout() {
    const QSizeF view = viewSizeOf(this);
    m_layout = chooseNavLayout(view);
    const TopBarShape shape = topBarShapeOf(view);
    QMargins padding;
    // The slim and compact bars span the full width and keep their distance from the edge by inner
    // padding. The large form is moved inwards as a whole in layoutFrame, so it gets no padding
    // here.
    if (shape.form != TopBarForm::large) {
        const QMarginsF edge = screenEdgePadding(view);
        padding = QMargins(int(edge.left()), 0, int(edge.right()), 0);
    }
    // Has to come before layoutFrame, which reads the bar's shape and height to place everything
    // below it.
    m_topBar->apply(shape, m_state->tabs().selectedTabIndex(), padding);
    m_bottomBar->setVisible(m_layout == NavLayout::bottom);
    m_bottomBar->setSelectedTab(m_state->tabs().selectedTabIndex());
    layoutFrame();
}

void MainScreen::layoutFrame() {
    const QRect area = rect();
    if (m_backdrop) {
        m_backdrop->setGeometry(area);
        // Sent to the back each time, so the tab area and the bars stay above it.
        m_backdrop->lower();
    }
    QRect frame = area;
    int gap = 0;
    if (m_topBar->shape().form == TopBarForm::large) {
        const QMarginsF insets = safeAreaInsets(viewSizeOf(this));
        frame = area.marginsRemoved(
            QMargins(int(insets.left()), int(insets.top()), int(insets.right()), int(insets.bottom())));
        gap = int(std::lround(24 * uiScaleOf(this)));
    }
    if (m_layout == NavLayout::bottom) {
        m_bottomBar->setGeometry(0, area.height() - MainBottomBar::kHeight, area.width(), MainBottomBar::kHeight);
        // QRect's bottom is its last row and not the one after: in a window 800 high the last row
        // is 799, hence the extra 1 to end just above the bar.
        frame.setBottom(area.height() - MainBottomBar::kHeight - 1);
    }
    const int barHeight = m_topBar->height();
    m_topBar->setGeometry(frame.left(), frame.top(), frame.width(), barHeight);
    m_tabArea->setGeometry(frame.left(), frame.top() + barHeight + gap, frame.width(),
                           std::max(0, frame.height() - barHeight - gap));
    // Hidden bodies are sized too, so a switch of tab shows them with the right geometry at once.
    for (const TabContentCacheEntry& entry : std::as_const(m_tabPageCache)) {
        if (entry.content) {
            entry.content->setGeometry(m_tabArea->rect());
        }
    }
    if (m_searchLayer) {
        m_searchLayer->setGeometry(overlayArea());
        // Raised before the overlay below, so the start-up cover ends up on top of an open search.
        m_searchLayer->raise();
    }
    if (m_overlay) {
        m_overlay->setGeometry(overlayArea());
        m_overlay->raise();
    }
}

// ---- tab bodies ----

const MainTabSection& MainScreen::sectionOf(int tab) const {
    switch (tab) {
    case 1:
        return m_sections.live;
    case 2:
        return m_sections.movies;
    case 3:
        return m_sections.series;
    default:
        return m_sections.home;
    }
}

// The inputs are all a section learns about its tab, and cachedTabBody compares them to see
// whether a body is out of date. Home has none, as its rows come from the feed.
TabBodyInputs MainScreen::tabInputs(int tab) const {
    TabBodyInputs inputs;
    inputs.tab = tab;
    if (tab == 0) {
        return inputs;
    }
    inputs.categories = m_state->content().categoriesOfTab(tab);
    // There is one selection for the whole screen and it belongs to the current tab, so a hidden
    // tab gets none.
    if (tab == m_state->tabs().selectedTabIndex()) {
        inputs.selectedCategory = m_state->content().selectedCategory();
    }
    if (inputs.selectedCategory) {
        inputs.categoryLoading = m_state->content().isCategoryLoading(rowText(*inputs.selectedCategory, "id"));
    }
    return inputs;
}

// Ensures that the tab has a body fitting the present inputs, in one of three ways: keep it,
// update it in place or build a new one. It does not show the body; refresh() sets the visibility
// afterwards.
void MainScreen::cachedTabBody(int tab) {
    const TabBodyInputs inputs = tabInputs(tab);
    const int tick = m_state->loads().progressTick();
    const bool current = tab == m_state->tabs().selectedTabIndex();
    auto found = m_tabPageCache.find(tab);
    // Equal inputs are enough for Home and for hidden tabs. The current section must also match
    // the progress tick, so it is brought up to date as loading goes on.
    if (found != m_tabPageCache.end() && found->content && found->inputs == inputs &&
        (tab == 0 || !current || found->generation == tick)) {
        return;
    }
    const MainTabSection& section = sectionOf(tab);
    // A section without categories shows the loading placeholder instead of its own body.
    const bool placeholder = tab != 0 && inputs.categories.isEmpty();
    TabContentCacheEntry entry{inputs, tick, nullptr, placeholder};
    // Updating in place needs a real body on both sides: a placeholder cannot turn into a section,
    // nor a section into a placeholder, so those changes build anew.
    if (found != m_tabPageCache.end() && found->content && !found->placeholder && !placeholder && section.update) {
        // The body follows its new inputs in place, keeping its focus and scroll.
        section.update(found->content, inputs);
        entry.content = found->content;
    } else {
        if (found != m_tabPageCache.end() && found->content) {
            // Hidden at once and deleted later, since this may run from a handler inside the old
            // body.
            found->content->hide();
            found->content->deleteLater();
        }
        // A section nobody plugged in has no body.
        QWidget* body = placeholder        ? new TabLoadingPlaceholder(m_tabArea)
                        : section.build ? section.build(*this, inputs, m_tabArea)
                                        : nullptr;
        if (body) {
            body->setParent(m_tabArea);
            body->setGeometry(m_tabArea->rect());
        }
        entry.content = body;
    }
    // Stored even without a body, so that the inputs and the tick are on record; the missing
    // content makes the next call try again.
    m_tabPageCache.insert(tab, entry);
}

bool MainScreen::focusTabEntry(int tab) {
    const MainTabSection& section = sectionOf(tab);
    QWidget* body = tabBody(tab);
    // False when there is no real body, no focus handler or nothing to focus, which leaves the
    // caller free to choose another target.
    return body && section.focusEntry && section.focusEntry(body);
}

void MainScreen::refresh() {
    applyLayout();
    const int current = m_state->tabs().selectedTabIndex();
    // Only tabs that have been opened get a body, so the others cost nothing until their first
    // visit.
    for (int tab : m_state->tabs().openedTabs()) {
        cachedTabBody(tab);
    }
    for (auto it = m_tabPageCache.cbegin(); it != m_tabPageCache.cend(); ++it) {
        if (it->content) {
            it->content->setVisible(it.key() == current);
        }
    }
    if (m_backdrop) {
        m_backdrop->setVisible(current == 0);
    }
    if (m_searchLayer && !m_state->tabs().searchOpen()) {
        // Later: the overlay may be closing from one of its own handlers.
        m_searchLayer->hide();
        m_searchLayer->deleteLater();
        m_searchLayer = nullptr;
    }
    // A second pass, because bodies built above and the removed search layer were not part of the
    // first one.
    layoutFrame();
}

void MainScreen::updateOverlay() {
    // The screen under the cover takes no focus while the cover is up.
    const bool covered = m_state->startup().overlayShown();
    m_topBar->setEnabled(!covered);
    m_tabArea->setEnabled(!covered);
    m_bottomBar->setEnabled(!covered);
    if (!covered) {
        if (m_overlay) {
            // The screen's own node holds the focus until the start-up focus
            // is restored, so that hiding the cover hands it to no random control.
            QWidget* focus = QApplication::focusWidget();
            // Only a focus inside the cover is moved; one that is already elsewhere stays where it
            // is.
            if (focus && m_overlay->isAncestorOf(focus)) {
                setFocus(Qt::OtherFocusReason);
            }
            m_overlay->hide();
            m_overlay->deleteLater();
        }
        m_overlay = nullptr;
        m_overlayGeneration = -1;
        return;
    }
    if (auto* overlay = qobject_cast<StartupOverlay*>(m_overlay.data());
        overlay && m_overlayGeneration == m_state->startup().overlayGeneration()) {
        overlay->setDetailText(m_state->startup().overlayTitle());
        return;
    }
    if (m_overlay) {
        m_overlay->deleteLater();
    }
    StartupOverlayConfig config;
    config.generation = m_state->startup().overlayGeneration();
    // The phases reached so far are the starting point, and the connection below brings the later
    // ones. Without a feed the cover starts with no steps.
    config.stepStates = m_state->homeFeed() ? m_state->homeFeed()->phases() : QMap<QString, QString>{};
    config.detailText = m_state->startup().overlayTitle();
    config.clock = m_state->clock();
    auto* overlay = new StartupOverlay(std::move(config), this);
    QPointer<MainScreenState> state(m_state.get());
    if (MainHomeFeed* feed = m_state->homeFeed()) {
        // The overlay is the context object, so the connection ends with it and a replaced cover
        // receives nothing more.
        connect(feed, &MainHomeFeed::phasesChanged, overlay,
                [overlay](const QMap<QString, QString>& phases) { overlay->setStepStates(phases); });
    }
    connect(overlay, &StartupOverlay::continueRequested, this, [state] {
        if (state) {
            state->startup().continueStartup();
        }
    });
    connect(overlay, &StartupOverlay::retryRequested, this, [state] {
        if (state) {
            state->startup().retryStartup();
        }
    });
    connect(overlay, &StartupOverlay::helpRequested, this, [state] {
        if (state) {
            state->startup().openStartupHelp();
        }
    });
    m_overlay = overlay;
    m_overlayGeneration = m_state->startup().overlayGeneration();
    // Gives the new cover its geometry before it is shown, so it does not appear at a default
    // size.
    layoutFrame();
    overlay->show();
    overlay->raise();
}

// The session function is called for each screen built, so a later screen gets the session of that
// moment. The sections are copied and not moved, because the builder can run more than once.
AppNavigator::RouteBuilder mainScreenRouteBuilder(std::function<ServiceSession*()> session,
                                                  MainScreenSections sections) {
    return [session = std::move(session), sections = std::move(sections)]() -> QWidget* {
        return new MainScreen(session ? session() : nullptr, nullptr, {}, sections);
    };
}

} // namespace kvio

#include "moc_main_screen.cpp"
