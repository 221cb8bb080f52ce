#include "screens/main/main_screen.h"

#include "core/async_state.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/delivery_inbox.h"
#include "session/service_session.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/pin_flows.h"
#include "ui_kit/poster_image.h"
#include "ui_kit/route_view.h"
#include "screens/main/startup_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kvio {

namespace {

constexpr int kShownCategories = 60;
constexpr int kShownItems = 30;

const char* const kTabTexts[] = {"nav.home", "nav.live", "nav.movies", "nav.series"};

QString tabKey(int tab) {
    return QStringLiteral("tab_%1").arg(tab);
}

QString categoryKey(int index) {
    return QStringLiteral("main_category_%1").arg(index);
}

QLabel* plainLabel(QWidget* parent, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Loads an image into the image cache; completes when it arrived or failed.
QCoro::Task<> precacheImage(QPointer<QWidget> context, QString url) {
    PosterImageSource* source = posterImageSource();
    if (!source || !context) {
        co_return;
    }
    auto done = makeAsyncState<void>();
    source->loadImage(url, 1280, context, [done](const QImage&) { done->setValue(); });
    co_await awaitState(done);
}

QString shelfSummary(const QString& title, const HomeShelf& shelf) {
    QString state;
    switch (shelf.state) {
    case ShelfState::loading:
        state = translate(u"common.loading");
        break;
    case ShelfState::error:
        state = translate(u"common.error");
        break;
    case ShelfState::empty:
        state = QStringLiteral("0");
        break;
    case ShelfState::ready:
        state = QString::number(shelf.items.size());
        break;
    }
    return title + QStringLiteral(": ") + state;
}

} // namespace

MainScreen::MainScreen(ServiceSession* session, QWidget* parent, MainScreenLinks links)
    : QWidget(parent), m_session(session) {
    if (!links.session) {
        links.session = session;
    }
    m_state = std::make_unique<MainScreenState>(std::move(links), screenHooks(session));
    m_notices = new MainAccountNotices(*this, this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(48, 32, 48, 32);
    root->setSpacing(24);
    auto* tabsRow = new QHBoxLayout;
    tabsRow->setSpacing(16);
    for (int tab = 0; tab < MainScreenState::kTabCount; ++tab) {
        FocusButtonConfig config;
        config.focusKey = tabKey(tab);
        config.label = translate(QString::fromLatin1(kTabTexts[tab]));
        config.tone = KvTone::secondary;
        config.leftKey = tab > 0 ? std::optional<QString>(tabKey(tab - 1)) : std::nullopt;
        config.rightKey = tab + 1 < MainScreenState::kTabCount ? std::optional<QString>(tabKey(tab + 1)) : std::nullopt;
        config.downKey = categoryKey(0);
        QPointer<MainScreenState> state(m_state.get());
        config.action = [state, tab]() -> QCoro::Task<> {
            if (state) {
                state->changeTab(tab);
            }
            co_return;
        };
        auto* button = new FocusButton(std::move(config), this);
        m_tabs.append(button);
        tabsRow->addWidget(button);
    }
    tabsRow->addStretch(1);
    root->addLayout(tabsRow);

    auto* body = new QHBoxLayout;
    body->setSpacing(32);
    m_categoryScroll = new QScrollArea(this);
    m_categoryScroll->setFrameShape(QFrame::NoFrame);
    m_categoryScroll->setWidgetResizable(true);
    m_categoryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_categoryScroll->setFocusPolicy(Qt::NoFocus);
    QPalette dark = m_categoryScroll->palette();
    dark.setColor(QPalette::Window, palette::kPageBackground);
    dark.setColor(QPalette::Base, palette::kPageBackground);
    m_categoryScroll->setPalette(dark);
    m_categoryScroll->viewport()->setPalette(dark);
    m_categoryScroll->viewport()->setAutoFillBackground(true);
    m_categoryColumn = new QWidget;
    m_categoryColumn->setPalette(dark);
    m_categoryColumn->setAutoFillBackground(true);
    m_categoryLayout = new QVBoxLayout(m_categoryColumn);
    m_categoryLayout->setSpacing(8);
    m_categoryLayout->addStretch(1);
    m_categoryScroll->setWidget(m_categoryColumn);
    m_categoryScroll->setMinimumWidth(320);
    body->addWidget(m_categoryScroll, 1);

    auto* contentColumn = new QVBoxLayout;
    m_contentTitle = plainLabel(this, palette::kWhite);
    m_content = plainLabel(this, palette::kTextBody);
    contentColumn->addWidget(m_contentTitle);
    contentColumn->addWidget(m_content, 1);
    body->addLayout(contentColumn, 2);
    root->addLayout(body, 1);

    connect(m_state.get(), &MainScreenState::changed, this, [this] { refresh(); });
    connect(m_state.get(), &MainScreenState::overlayChanged, this, [this] { updateOverlay(); });
    refresh();
}

MainScreen::~MainScreen() {
    m_state->dispose();
}

MainScreenHooks MainScreen::screenHooks(ServiceSession* session) {
    MainScreenHooks hooks;
    QPointer<MainScreen> self(this);
    hooks.routeCurrent = [self] { return self && self->isRouteCurrent(); };
    hooks.askPin = [self](QString message) -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        co_return co_await requestParentalPin(self, message);
    };
    hooks.precacheArtwork = [self](QString url) { return precacheImage(QPointer<QWidget>(self.data()), std::move(url)); };
    QPointer<ServiceSession> guardedSession(session);
    hooks.presentInboxEvents = [self, guardedSession]() -> QCoro::Task<> {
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
        if (AppNavigator* navigator = self ? navigatorOf(self) : nullptr) {
            navigator->pushNamed(QStringLiteral("/help"));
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

bool MainScreen::isRouteCurrent() const {
    RouteView* route = routeViewOf(this);
    if (!route) {
        return true;
    }
    AppNavigator* navigator = route->navigator();
    return !navigator || navigator->isCurrent(route);
}

void MainScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_startedState) {
        m_startedState = true;
        m_state->start();
    }
}

void MainScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutOverlay();
}

void MainScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette::kPageBackground);
}

void MainScreen::refresh() {
    const int selected = m_state->selectedTabIndex();
    for (int tab = 0; tab < m_tabs.size(); ++tab) {
        m_tabs[tab]->setLabel((tab == selected ? QStringLiteral("• ") : QString()) +
                              translate(QString::fromLatin1(kTabTexts[tab])));
    }
    rebuildCategories();
    updateContent();
}

void MainScreen::rebuildCategories() {
    const int tab = m_state->selectedTabIndex();
    const UiRows rows = m_state->categoriesOfTab(tab).mid(0, kShownCategories);
    QStringList signature{QString::number(tab)};
    for (const UiRow& row : rows) {
        signature << row.value(QStringLiteral("id")).toString() + QLatin1Char('|') +
                         row.value(QStringLiteral("title")).toString();
    }
    if (signature == m_categorySignature) {
        return;
    }
    m_categorySignature = signature;
    const std::optional<QString> focused = FocusRegistry::instance().lastFocusedKey();
    qDeleteAll(m_categoryButtons);
    m_categoryButtons.clear();
    QPointer<MainScreenState> state(m_state.get());
    for (int i = 0; i < rows.size(); ++i) {
        FocusButtonConfig config;
        config.focusKey = categoryKey(i);
        config.label = rows[i].value(QStringLiteral("title")).toString();
        config.tone = KvTone::secondary;
        config.upKey = i == 0 ? tabKey(tab) : categoryKey(i - 1);
        config.downKey = i + 1 < rows.size() ? std::optional<QString>(categoryKey(i + 1)) : std::nullopt;
        config.expand = true;
        const UiRow row = rows[i];
        config.action = [state, row]() -> QCoro::Task<> {
            if (state) {
                startDetached(state->openCategoryItem(row));
            }
            co_return;
        };
        auto* button = new FocusButton(std::move(config), m_categoryColumn);
        QPointer<FocusButton> guardedButton(button);
        button->setOnFocus([this, guardedButton] {
            if (guardedButton) {
                m_categoryScroll->ensureWidgetVisible(guardedButton);
            }
        });
        m_categoryLayout->insertWidget(i, button);
        m_categoryButtons.append(button);
    }
    if (focused && focused->startsWith(QStringLiteral("main_category_"))) {
        FocusRegistry::instance().focusByKey(m_categoryButtons.isEmpty() ? tabKey(tab) : categoryKey(0));
    }
}

void MainScreen::updateContent() {
    const int tab = m_state->selectedTabIndex();
    m_contentTitle->setFont(headingTextStyle(this).font);
    m_content->setFont(bodyTextStyle(this).font);
    if (tab == 0) {
        const HomeRows& rows = m_state->shelves()->value();
        m_contentTitle->setText(translate(u"nav.home"));
        m_content->setText(QStringList{shelfSummary(QStringLiteral("Featured"), rows.featured),
                                       shelfSummary(translate(u"home.continue"), rows.continueWatching),
                                       shelfSummary(translate(u"home.latest_movies"), rows.movies),
                                       shelfSummary(translate(u"home.latest_series"), rows.series)}
                               .join(QLatin1Char('\n')));
        return;
    }
    const std::optional<UiRow>& selected = m_state->selectedCategory();
    if (!selected) {
        m_contentTitle->setText(translate(u"section.select_category"));
        m_content->clear();
        return;
    }
    const QString id = selected->value(QStringLiteral("id")).toString();
    m_contentTitle->setText(selected->value(QStringLiteral("title")).toString());
    if (m_state->isCategoryLoading(id)) {
        m_content->setText(translate(u"common.loading"));
        return;
    }
    if (selected->value(QStringLiteral("hasError")).toBool()) {
        m_content->setText(translate(u"section.error_loading"));
        return;
    }
    const UiRows items = selected->value(QStringLiteral("content")).value<UiRows>();
    if (items.isEmpty()) {
        m_content->setText(translate(u"section.category_empty"));
        return;
    }
    QStringList lines;
    for (const UiRow& item : items.mid(0, kShownItems)) {
        lines << item.value(QStringLiteral("title")).toString();
    }
    if (items.size() > kShownItems) {
        lines << QStringLiteral("…");
    }
    m_content->setText(lines.join(QLatin1Char('\n')));
}

void MainScreen::updateOverlay() {
    // The tab area under the cover takes no focus while the cover is up.
    const bool covered = m_state->overlayShown();
    for (FocusButton* tab : std::as_const(m_tabs)) {
        tab->setEnabled(!covered);
    }
    m_categoryScroll->setEnabled(!covered);
    if (!covered) {
        if (m_overlay) {
            m_overlay->hide();
            m_overlay->deleteLater();
        }
        m_overlay = nullptr;
        m_overlayGeneration = -1;
        return;
    }
    if (auto* overlay = qobject_cast<StartupOverlay*>(m_overlay.data());
        overlay && m_overlayGeneration == m_state->overlayGeneration()) {
        overlay->setDetailText(m_state->overlayTitle());
        return;
    }
    if (m_overlay) {
        m_overlay->deleteLater();
    }
    StartupOverlayConfig config;
    config.generation = m_state->overlayGeneration();
    config.stepStates = m_state->loadTracker()->phases();
    config.detailText = m_state->overlayTitle();
    config.clock = m_state->clock();
    auto* overlay = new StartupOverlay(std::move(config), this);
    QPointer<MainScreenState> state(m_state.get());
    connect(m_state->loadTracker(), &HomeLoadTracker::phasesChanged, overlay,
            [overlay](const QMap<QString, QString>& phases) { overlay->setStepStates(phases); });
    connect(overlay, &StartupOverlay::continueRequested, this, [state] {
        if (state) {
            state->continueStartup();
        }
    });
    connect(overlay, &StartupOverlay::retryRequested, this, [state] {
        if (state) {
            state->retryStartup();
        }
    });
    connect(overlay, &StartupOverlay::helpRequested, this, [state] {
        if (state) {
            state->openStartupHelp();
        }
    });
    m_overlay = overlay;
    m_overlayGeneration = m_state->overlayGeneration();
    layoutOverlay();
    overlay->show();
    overlay->raise();
}

void MainScreen::layoutOverlay() {
    if (m_overlay) {
        m_overlay->setGeometry(rect());
    }
}

AppNavigator::RouteBuilder mainScreenRouteBuilder(std::function<ServiceSession*()> session) {
    return [session = std::move(session)]() -> QWidget* { return new MainScreen(session ? session() : nullptr); };
}

} // namespace kvio
