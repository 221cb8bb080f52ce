/*
 * Shows the product, build and device details, a manual update check, the release notes and the
 * links to legal pages and help. rebuild() composes a new arrangement from a header, a card of
 * rows and two link tiles, in one of three layouts chosen by window shape, and runs again when the
 * appearance, the identity or the playlist name changes. What has to outlive an arrangement is
 * kept in m_state; m_details, m_status and m_description point into the current arrangement and
 * are set anew with it. The coroutines hold a QPointer to the page and check it after waiting,
 * before they touch the page again.
 */
#include "screens/settings/about_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/playlist_store.h"
#include "screens/settings/about_texts.h"
#include "screens/settings/help_pages.h"
#include "screens/settings/help_screen.h"
#include "screens/settings/settings_labels.h"
#include "screens/settings/update_check_texts.h"
#include "service/app_content_store.h"
#include "session/service_session.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/scroll_controller.h"
#include "ui_kit/scroll_reveal.h"
#include "ui_kit/styled_text.h"
#include "update/update_dialog.h"
#include "update/update_manager.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace kvio {

namespace {

// These keys tie the page together: buttons and tiles name each other as neighbours through them,
// and rebuild() restores the focus only for keys that begin with "about_". A new control needs the
// same prefix to keep its focus across a rebuild.
const QString kUpdatesKey = QStringLiteral("about_updates");
const QString kWhatsNewKey = QStringLiteral("about_whats_new");
const QString kLegalKey = QStringLiteral("about_legal");
const QString kHelpKey = QStringLiteral("about_help");
const QString kProduct = QStringLiteral("Kestrivio");
const QString kPlatform = QStringLiteral("Linux");
const QColor kGold{0xF2, 0xC1, 0x4E};

// The product name: its first six letters in gold, the rest in white.
class ProductName : public QWidget {
public:
    ProductName(double pixelSize, QWidget* parent = nullptr) : QWidget(parent), m_font(kitFont(pixelSize, 800)) {
        const QFontMetricsF metrics(m_font);
        // Rounded up, with two spare pixels in width, so that fractional font metrics do not cut
        // the last letter. The size is fixed here once, because the text and the font do not
        // change afterwards.
        setFixedSize(int(std::ceil(metrics.horizontalAdvance(kProduct))) + 2, int(std::ceil(metrics.height())));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(m_font);
        const QFontMetricsF metrics(m_font);
        const QString first = kProduct.left(6);
        p.setPen(kGold);
        // With a QPointF, drawText() takes the baseline, not the top edge, so y is the ascent; at
        // y 0 the letters would be drawn above the widget.
        p.drawText(QPointF(0, metrics.ascent()), first);
        p.setPen(palette::kWhite);
        // The second part starts where the advance of the first one ends, so the two colours read
        // as one word.
        p.drawText(QPointF(metrics.horizontalAdvance(first), metrics.ascent()), kProduct.mid(6));
    }

private:
    QFont m_font;
};

// Gives sizes in physical pixels: Qt reports logical ones, so both are multiplied by the device
// pixel ratio, and a 1920 x 1080 screen at ratio 2 is shown as 3840 x 2160. The native window's
// screen is asked first; before that window exists, the widget's own screen answers. The window's
// size is passed along for the case that no usable display size is found.
QString screenRowValue(const QWidget* widget) {
    const QWidget* window = widget->window();
    const double ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1;
    std::optional<QSizeF> display;
    if (const QWindow* handle = window->windowHandle(); handle && handle->screen()) {
        display = QSizeF(handle->screen()->size()) * handle->screen()->devicePixelRatio();
    } else if (const QScreen* screen = window->screen()) {
        display = QSizeF(screen->size()) * screen->devicePixelRatio();
    }
    return screenSizeText(display, QSizeF(window->size()) * ratio);
}

} // namespace

// m_session is read from m_services and not from the parameter, which has been moved from by then.
// This relies on m_services being declared before m_session in the class.
AboutScreen::AboutScreen(AboutScreenArgs args, AboutServices services, QWidget* parent)
    : RebuildingPage(parent), m_args(args), m_services(std::move(services)), m_session(m_services.session) {
    setObjectName(QStringLiteral("AboutScreen"));
    auto* body = new QWidget();
    setFrame(new ScreenFrame({.title = translate(u"about.title"), .body = body}), body);
    onAppearanceChanged(this, [this] {
        // The title belongs to the frame, which a rebuild leaves in place, so a new language has
        // to be applied to it separately.
        frame()->setTitle(translate(u"about.title"));
        rebuild();
    });
    if (m_session) {
        connect(m_session, &ServiceSession::identityChanged, this, [this] { rebuild(); });
        if (AppContentStore* store = m_session->appContent()) {
            // New content changes only the description, so its label is updated in place, without
            // a rebuild that would replace the focused control. A change that comes before the
            // first rebuild finds no label and is skipped; buildHeader() then reads the current
            // text itself.
            connect(store, &AppContentStore::valueChanged, this, [this] {
                if (!m_closed && isMountedWidget(this) && m_description) {
                    m_description->setText(descriptionText());
                }
            });
            startQuietly(store->refreshAppContent(), QStringLiteral("About: content refresh"));
        }
    }
    // The page is built before the playlist is known, so that it does not wait for the store. The
    // playlist row reads "None" until loadPlaylistName() rebuilds with the name.
    rebuild();
    startDetached(loadPlaylistName());
}

AboutScreen::~AboutScreen() {
    // The QPointers to this page are cleared only later, in the base class destructors. Until then
    // this flag stops rebuild() and the handlers that test it.
    m_closed = true;
}

// Fetches the active playlist's name for its row. Without a session or a store nothing happens;
// without an active playlist the name stays empty and the row shows "None" after the rebuild too.
QCoro::Task<> AboutScreen::loadPlaylistName() {
    QPointer self(this);
    PlaylistStore* store = m_session ? m_session->playlistStore() : nullptr;
    if (!store) {
        co_return;
    }
    std::optional<QString> name;
    try {
        if (const std::optional<Playlist> active = co_await store->loadActivePlaylist()) {
            name = active->name;
        }
    } catch (...) {
        // The row keeps "None".
        logDroppedFailure(QStringLiteral("About: active playlist"));
        co_return;
    }
    // The page may have been destroyed during the wait, so self is tested first: the other two
    // conditions already use this.
    if (!self || m_closed || !isMountedWidget(this)) {
        co_return;
    }
    m_state.playlistName = name;
    rebuild();
}

// The service's own text wins when the content store has one, picked for the interface language;
// otherwise the built-in translation is used. Both buildHeader() and the store's change handler
// read it here, so they agree.
QString AboutScreen::descriptionText() const {
    const AppContentStore* store = m_session ? m_session->appContent() : nullptr;
    if (store && store->value().about) {
        return pickLocalizedText(*store->value().about, uiLanguage());
    }
    return translate(u"about.description");
}

// Computes the rows afresh on each call, in the order they are shown. The values that run code
// which may fail go through safeRowValue(), so an exception there costs one row its value and not
// the whole page.
QList<AboutRow> AboutScreen::rows() const {
    const BuildValues build = m_session ? m_session->buildValues() : BuildValues{};
    // The two branches have different types, so the result is a temporary optional whose life the
    // reference extends. It is a copy of the identity, not a view into the session.
    const std::optional<DeviceIdentity>& identity = m_session ? m_session->identity() : std::nullopt;
    // A missing identity, a missing address and an empty address all end in the same "unknown"
    // text.
    const QString mac = identity && identity->virtualMac && !identity->virtualMac->isEmpty()
                            ? *identity->virtualMac
                            : translate(u"common.unknown");
    return {
        {QStringLiteral("product"), translate(u"about.product"), kProduct},
        {QStringLiteral("version"), translate(u"about.version"),
         safeRowValue([&] { return versionText(build.appVersion, build.appBuild); })},
        {QStringLiteral("build"), translate(u"about.build"), buildIdText(build.sourceRevision)},
        {QStringLiteral("channel"), translate(u"about.channel"), build.installChannel},
        {QStringLiteral("system"), translate(u"about.system"), safeRowValue([] { return kPlatform; })},
        {QStringLiteral("device"), translate(u"about.device"), safeRowValue([] {
             return deviceText(QString::fromLatin1(build::kDeviceMaker), QString::fromLatin1(build::kDeviceModel));
         })},
        {QStringLiteral("screen"), translate(u"about.screen"), safeRowValue([this] { return screenRowValue(this); })},
        {QStringLiteral("mac"), translate(u"about.device_mac"), mac},
        {QStringLiteral("playlist"), translate(u"about.playlist"),
         m_state.playlistName.value_or(translate(u"about.none"))},
    };
}

// Stores the text as well as showing it: a rebuild creates a new label and fills it from m_state.
// The label starts hidden when there is no status yet, hence the show().
void AboutScreen::setUpdateStatus(const QString& text) {
    m_state.updateStatus = text;
    if (m_status) {
        m_status->setText(text);
        m_status->show();
    }
}

// Runs one manual check and reports each stage in the status line: "checking" first, then the
// outcome. When no manager is to be had, the line says that updates cannot be reached and no check
// is started.
QCoro::Task<> AboutScreen::runAboutUpdateCheck() {
    QPointer self(this);
    QPointer<UpdateManager> manager = m_services.updateManager ? m_services.updateManager() : nullptr;
    if (!manager) {
        setUpdateStatus(translate(u"settings.update_unreachable"));
        co_return;
    }
    setUpdateStatus(translate(u"settings.checking"));
    const ManualCheckReport report = co_await manager->checkForUpdatesManually();
    if (!self || m_closed || !isMountedWidget(this)) {
        co_return;
    }
    setUpdateStatus(describeUpdateCheckResult(report));
    // An update dialog needs the decision as well as the "available" result, and the manager is
    // tested again because it may have been destroyed while the check ran.
    if (report.result == ManualCheckResult::available && report.decision && manager) {
        co_await presentUpdateDecision(this, manager, *report.decision);
    }
}

// Shows the notes in a queued modal. The language is read before the modal is requested, so the
// list keeps the language of that moment. The builder holds a guarded pointer to the page instead
// of this, and lays out for 1920 x 1080 if the page is gone when it runs.
QCoro::Task<> AboutScreen::showWhatsNew() {
    const QStringList notes = whatsNewNotes(uiLanguage());
    QPointer self(this);
    co_await showQueuedModal(
        this,
        [self, notes](ModalClose close) -> QWidget* {
            const QSizeF view = self ? viewSizeOf(self) : QSizeF(1920, 1080);
            const double s = uiScaleOf(view);
            auto* list = new QWidget();
            auto* column = new QVBoxLayout(list);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(int(12 * s));
            KvTextStyle style{kitFont(scaled(view, 26)), palette::kWhite, 1.35};
            for (const QString& note : notes) {
                auto* row = new QHBoxLayout();
                row->setSpacing(int(14 * s));
                auto* bullet = new QWidget();
                // Never smaller than 6 pixels, so the bullet stays visible in small windows: a
                // scale of 0.5 would give 5 and is raised to 6, a scale of 1 gives 10.
                const int dot = std::max(6, int(10 * s));
                bullet->setFixedSize(dot, dot);
                // A plain child widget does not paint its palette's window colour by itself;
                // without this the bullet would be invisible.
                bullet->setAutoFillBackground(true);
                QPalette colors = bullet->palette();
                colors.setColor(QPalette::Window, kGold);
                bullet->setPalette(colors);
                // The top margin lowers the bullet towards the middle of the first text line, and
                // the stretch below keeps it there when a note wraps over several lines.
                auto* bulletBox = new QVBoxLayout();
                bulletBox->setContentsMargins(0, int(12 * s), 0, 0);
                bulletBox->addWidget(bullet);
                bulletBox->addStretch(1);
                row->addLayout(bulletBox);
                auto* text = new StyledText(note, style);
                text->setObjectName(QStringLiteral("about_note"));
                row->addWidget(text, 1);
                column->addLayout(row);
            }
            auto* closeButton = new FocusButton({.focusKey = QStringLiteral("about_whats_new_close"),
                                                 .label = translate(u"common.close"),
                                                 .action = [close] { return runNow([close] { close(QVariant()); }); },
                                                 .tone = KvTone::primary,
                                                 .autofocus = true});
            // The notes scroll in a box of their own, so that Close stays in view.
            QScrollArea* notesArea = plainScrollArea(list);
            notesArea->setObjectName(QStringLiteral("about_notes"));
            // The height is a share of the view, not of the notes: a view 1080 high gives 594, or
            // 486 in the compact layout. Longer notes scroll inside it.
            notesArea->setFixedHeight(int(view.height() * (isCompactLayout(view) ? 0.45 : 0.55)));
            auto* frame = new DialogFrame({.title = translate(u"about.whats_new"),
                                           .content = notesArea,
                                           .buttons = {closeButton},
                                           .backAction = [close] { close(QVariant()); },
                                           .width = 1100});
            // The notes are read from the first with Up and Down while the focus stays on Close.
            QPointer<QScrollArea> guarded(notesArea);
            // The return value tells whether the key was used up. Up and Down scroll; Left and
            // Right are taken without effect, so that the focus does not leave Close; other
            // directions are passed on. The area is guarded because the handler belongs to the
            // button and could outlive it.
            closeButton->setOnDirection([guarded](const QString& direction) {
                if (!guarded || (direction != u"up" && direction != u"down")) {
                    return direction == u"left" || direction == u"right";
                }
                // A step is 60 percent of the visible height, so part of the old view stays on
                // screen: a viewport 500 high moves by 300 and keeps 200.
                const double step = 0.6 * guarded->viewport()->height();
                // Starts from the target of the running scroll, not from the momentary position,
                // so that quick presses add up instead of restarting from halfway.
                const double current = currentScrollTarget(scrollControllerOf(guarded));
                animateScrollTo(guarded, direction == u"down" ? current + step : current - step);
                return true;
            });
            return frame;
        },
        QStringLiteral("about_whats_new_dialog"));
}

QCoro::Task<> AboutScreen::openLegal() {
    // The legal page gets a copy of the content as it stands now, or an empty one without a
    // session or store.
    const AppContent content = m_session && m_session->appContent() ? m_session->appContent()->value() : AppContent{};
    co_await pushSettingsPage(this, buildLegalListPage(content), QStringLiteral("/about/legal"));
}

QCoro::Task<> AboutScreen::openHelp() {
    co_await pushSettingsPage(this, new HelpScreen({.line = m_args.line}, m_session), menu_routes::kHelp);
}

bool AboutScreen::eventFilter(QObject* watched, QEvent* event) {
    // An Up that no control took (the update buttons have none) brings the
    // wide layout's details back to their top.
    if (m_details && watched == m_details->widget() && event->type() == QEvent::KeyPress) {
        const KitKeyEvent key = kitKeyEventOf(*static_cast<QKeyEvent*>(event));
        if (key.key == KitKey::up) {
            // At the top there is nothing to animate, but the key is still consumed below, so it
            // does not travel on to the widgets around the details.
            if (scrollControllerOf(m_details).offset() > 0) {
                animateScrollTo(m_details, 0, std::chrono::milliseconds(160));
            }
            event->accept();
            return true;
        }
    }
    return RebuildingPage::eventFilter(watched, event);
}

QWidget* AboutScreen::buildHeader() {
    const QSizeF view = viewSizeOf(this);
    const double s = uiScaleOf(view);
    const bool compact = isCompactLayout(view);
    const bool shortScreen = isShortScreen(view);
    auto* header = new QWidget();
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(12 * s));
    // The logo scales itself with the window.
    const double logo = shortScreen ? 120 : compact ? 140 : 250;
    column->addWidget(new AppLogo(logo, false), 0, Qt::AlignLeft);
    column->addWidget(new ProductName(scaled(view, compact ? 56 : 84)), 0, Qt::AlignLeft);
    const KvTextStyle tagline = titleTextStyle(view).withSize(scaled(view, 40));
    column->addWidget(styledLabel(translate(u"about.tagline1") + u'\n' + translate(u"about.tagline2"), tagline));
    // Replaces the pointer to the former arrangement's label; the content store's handler writes
    // into this one from now on.
    m_description = new StyledText(descriptionText(), bodyTextStyle(view));
    m_description->setObjectName(QStringLiteral("about_description"));
    column->addWidget(m_description);
    column->addStretch(1);
    return header;
}

QWidget* AboutScreen::buildAboutRow(const AboutRow& row) const {
    const QSizeF view = viewSizeOf(this);
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("about_row_") + row.id);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, int(10 * uiScaleOf(view)), 0, int(10 * uiScaleOf(view)));
    layout->setSpacing(int(16 * uiScaleOf(view)));
    auto* label = new StyledText(row.label, bodyTextStyle(view).withColor(palette::kTextCaption));
    // At most two lines, a longer value ends with an ellipsis.
    auto* value = new StyledText(row.value, headingTextStyle(view), 2);
    value->setObjectName(QStringLiteral("about_value"));
    // Label and value share the width 4 to 6 in every row, which lines the values up below each
    // other. Top alignment keeps a label beside the first line of a value that takes two.
    layout->addWidget(label, 4, Qt::AlignTop);
    layout->addWidget(value, 6, Qt::AlignTop);
    return box;
}

// Builds the card with rows, buttons and status line, and the links below it. oneColumn must match
// the arrangement of the link tiles, because it decides where Down leads from the buttons.
QWidget* AboutScreen::buildDetails(bool oneColumn) {
    const QSizeF view = viewSizeOf(this);
    const double s = uiScaleOf(view);
    auto* details = new QWidget();
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, int(12 * s));
    column->setSpacing(int(24 * s));

    auto* cardBody = new QWidget();
    auto* cardColumn = new QVBoxLayout(cardBody);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    bool first = true;
    for (const AboutRow& row : rows()) {
        // The divider goes before each row but the first, so nine rows get eight lines and none at
        // the edges.
        if (!first) {
            cardColumn->addWidget(dividerLine());
        }
        first = false;
        cardColumn->addWidget(buildAboutRow(row));
    }
    cardColumn->addSpacing(int(24 * s));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(int(16 * s));
    QPointer self(this);
    // Enabled during a check: the manager answers repeats (busy, too soon).
    buttons->addWidget(new FocusButton({.focusKey = kUpdatesKey,
                                        .label = translate(u"settings.check_updates"),
                                        .icon = KitIcon::refresh,
                                        .action =
                                            [self] {
                                                // The check is started detached and the action does
                                                // not wait for it, which leaves the button usable
                                                // while a check runs.
                                                return runNow([self] {
                                                    if (self) {
                                                        startDetached(self->runAboutUpdateCheck());
                                                    }
                                                });
                                            },
                                        .tone = KvTone::primary,
                                        .downKey = kLegalKey,
                                        .leftKey = kUpdatesKey,
                                        .rightKey = kWhatsNewKey,
                                        .autofocus = true,
                                        .width = 400}));
    // Down goes to the tile beneath: help when the tiles stand side by side, legal when they are
    // stacked. Right names the button itself, which holds the focus at the edge.
    buttons->addWidget(new FocusButton({.focusKey = kWhatsNewKey,
                                        .label = translate(u"about.whats_new"),
                                        .action = [this] { return showWhatsNew(); },
                                        .tone = KvTone::secondary,
                                        .downKey = oneColumn ? kLegalKey : kHelpKey,
                                        .leftKey = kUpdatesKey,
                                        .rightKey = kWhatsNewKey,
                                        .width = 300}));
    buttons->addStretch(1);
    cardColumn->addLayout(buttons);
    // Filled from m_state, so a status that was set before a rebuild is still there after it.
    // Without one the label stays hidden until setUpdateStatus() shows it.
    m_status = styledLabel(m_state.updateStatus.value_or(QString()), bodyTextStyle(view).withColor(palette::kAccent));
    m_status->setObjectName(QStringLiteral("about_status"));
    m_status->setVisible(m_state.updateStatus.has_value());
    cardColumn->addSpacing(int(12 * s));
    cardColumn->addWidget(m_status);
    column->addWidget(new CardPanel(cardBody));
    column->addWidget(buildLinks(oneColumn));
    column->addStretch(1);
    return details;
}

// The neighbours follow the layout, and a tile that names itself keeps the focus at that edge.
// Side by side, Right leads from legal to help and Up from help to "What's new"; stacked, Down
// leads from legal to help and Up leads back. A change to the grid below needs the same change in
// these keys.
QWidget* AboutScreen::buildLinks(bool oneColumn) {
    const double s = uiScaleOf(this);
    auto* links = new QWidget();
    auto* grid = new QGridLayout(links);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(int(16 * s));
    auto* legal = new MenuTile({.focusKey = kLegalKey,
                                .title = translate(u"about.legal"),
                                .subtitle = translate(u"about.legal_sub"),
                                .icon = KitIcon::info,
                                .onSelect = [this] { startDetached(openLegal()); },
                                .up = kUpdatesKey,
                                .down = oneColumn ? kHelpKey : kLegalKey,
                                .left = kLegalKey,
                                .right = oneColumn ? kLegalKey : kHelpKey,
                                .chevron = true});
    auto* help = new MenuTile({.focusKey = kHelpKey,
                               .title = translate(u"menu.help"),
                               .icon = KitIcon::help,
                               .onSelect = [this] { startDetached(openHelp()); },
                               .up = oneColumn ? kLegalKey : kWhatsNewKey,
                               .down = kHelpKey,
                               .left = oneColumn ? kHelpKey : kLegalKey,
                               .right = kHelpKey,
                               .chevron = true});
    if (oneColumn) {
        grid->addWidget(legal, 0, 0);
        grid->addWidget(help, 1, 0);
    } else {
        grid->addWidget(legal, 0, 0);
        grid->addWidget(help, 0, 1);
        // Equal stretch gives both tiles the same share of the width, whatever the length of their
        // texts.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
    }
    return links;
}

void AboutScreen::rebuild() {
    if (m_closed) {
        return;
    }
    // Read before freshArrangement(), because the focused control goes away with the old
    // arrangement.
    const QString focused = focusedTileKey();
    const QSizeF view = viewSizeOf(this);
    const double s = uiScaleOf(view);
    const bool compact = isCompactLayout(view);
    const bool shortScreen = isShortScreen(view);
    // Cleared first, as only the wide layout has a separate details area. In the other two the
    // whole page scrolls, and the null pointer turns off the Up handling in eventFilter().
    m_details = nullptr;
    auto* outer = new QVBoxLayout(freshArrangement());
    outer->setContentsMargins(0, 0, 0, 0);
    const int gap = int(48 * s);
    // Tested before compact, so a window that is both short and compact gets two columns: its
    // scarce height is better used side by side.
    if (shortScreen) {
        auto* page = new QWidget();
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(gap);
        row->addWidget(buildHeader(), 4, Qt::AlignTop);
        row->addWidget(buildDetails(false), 7, Qt::AlignTop);
        outer->addWidget(plainScrollArea(page));
    } else if (compact) {
        auto* page = new QWidget();
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(int(24 * s));
        column->addWidget(buildHeader());
        column->addWidget(buildDetails(true));
        outer->addWidget(plainScrollArea(page));
    } else {
        auto* row = new QHBoxLayout();
        row->setSpacing(gap);
        row->addWidget(buildHeader(), 4);
        QWidget* details = buildDetails(false);
        m_details = plainScrollArea(details);
        m_details->setObjectName(QStringLiteral("about_details"));
        // The filter sits on the scrolled content, since a key press that a control ignores
        // travels up through its parents. Each rebuild creates new content and so has to install
        // it again.
        details->installEventFilter(this);
        // With 4 for the header and 7 here, a row 1148 wide with a gap of 48 divides into 400 and
        // 700.
        row->addWidget(m_details, 7);
        outer->addLayout(row);
    }
    placeArrangement();
    // Done after the arrangement is placed, when the new controls exist under the old keys. A
    // focus outside this page's "about_" keys is left alone, so a rebuild in the background does
    // not pull it here.
    if (focused.startsWith(QStringLiteral("about_"))) {
        focusByKey(focused);
    }
}

} // namespace kvio

#include "moc_about_screen.cpp"
