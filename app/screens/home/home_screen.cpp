/*
 * Composes the Home page from its rows and keeps focus and scroll position steady while those rows
 * change. Shelf, parental and language changes run onHomeRowsChanged, which rebuilds the whole
 * column and then, through afterFrame, puts back the focused control and its place on screen.
 * Cards, buttons and the banner report their focus and direction keys by row id, and from that the
 * page picks the next row and scrolls. Deferred callbacks and coroutines can outlive the widgets
 * or the screen, so they test a QPointer and m_closed before they act.
 */
#include "screens/home/home_screen.h"

#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/home/featured_banner.h"
#include "screens/home/home_backdrop.h"
#include "screens/home/home_content_card.h"
#include "screens/home/home_row_controller.h"
#include "screens/home/home_row_frame.h"
#include "screens/home/home_shelves_controller.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/inset_scope.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/route_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace kvio {

namespace {

// Widgets that paint their own text keep a copy of it under this property, where pageTexts
// collects it.
const char* kTextsProperty = "homeTexts";

// A box whose look is a painter and whose unhandled keys go to a row handler.
class HomeBox : public QWidget {
public:
    using Painter = std::function<void(QPainter&, const QRectF&)>;
    explicit HomeBox(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }
    Painter painter;
    std::function<bool(const KitKeyEvent&)> onKey;
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent*) override {
        if (painter) {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            painter(p, QRectF(rect()));
        }
    }
    // A press counts as handled only if onKey returns true. An arrow release is taken whenever
    // there is a handler, so the release of a handled press does not reach the parents.
    bool keyHandled(QKeyEvent* event) {
        const KitKeyEvent key = kitKeyEventOf(*event);
        if (event->type() == QEvent::KeyPress && onKey && onKey(key)) {
            return true;
        }
        // Swallowed arrows of a row-level control do not travel further.
        return event->type() == QEvent::KeyRelease && onKey && key.isArrow();
    }
    // An event left unaccepted is passed by Qt to the parent widget, which is how a key climbs
    // from a button to the box of its row.
    void keyPressEvent(QKeyEvent* event) override { event->setAccepted(keyHandled(event)); }
    void keyReleaseEvent(QKeyEvent* event) override { event->setAccepted(keyHandled(event)); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (onClick && rect().contains(event->position().toPoint())) {
            event->accept();
            onClick();
            return;
        }
        event->ignore();
    }
    // A box without a click action leaves the press to its parent. One with an action must accept
    // it, since the release goes to the widget that took the press.
    void mousePressEvent(QMouseEvent* event) override { event->setAccepted(bool(onClick)); }
};

// A row's card list: scrolled by its controller; the wheel goes to the page.
class HomeRowList : public QScrollArea {
public:
    explicit HomeRowList(QWidget* parent = nullptr) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
        // The strip keeps the width it was given. If it were fitted to the viewport, there would
        // be nothing to scroll.
        setWidgetResizable(false);
        viewport()->setAutoFillBackground(false);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
    // Focus moves by key; the list never scrolls by itself to a focused card.
    bool focusNextPrevChild(bool) override { return false; }
};

void setTexts(QWidget* widget, const QStringList& texts) {
    widget->setProperty(kTextsProperty, texts);
}

QString rowTitleOf(const QString& row) {
    if (row == u"cw") {
        return translate(u"home.continue");
    }
    // Any id other than cw and movies gets the series title, so hero and stale should not be asked
    // for here.
    return translate(row == u"movies" ? u"home.latest_movies" : u"home.latest_series");
}

// The focus keys of a row's cards, by index.
std::function<QString(int)> homeCardKeyOf(const QString& row) {
    return [row](int i) { return QStringLiteral("home_%1_%2").arg(row).arg(i); };
}

KvTextStyle rowTitleStyle(const QWidget* w, const HomeLayoutMetrics& m) {
    return titleTextStyle(w).withSize(scaled(m.view, 32)).withWeight(QFont::Bold).withColor(palette::kWhite);
}

FocusTile* focusedTile() {
    // Climbs from the focus widget through its parents, so focus on a child inside a tile still
    // finds the tile. Gives null when no tile is on the way up.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<FocusTile*>(w)) {
            return tile;
        }
    }
    return nullptr;
}

// A place on the page that can be compared: stale -1, hero 0, cw 1, movies 2, series 3. An unknown
// id also gives -1, from indexOf.
int rowOrder(const QString& row) {
    if (row == u"stale") {
        return -1;
    }
    return int(homeRowIds().indexOf(row));
}

// The row's title with its count after it (when there is one).
HomeBox* rowTitleBox(const QString& title, const QString& trailing, const KvTextStyle& titleStyle,
                     const KvTextStyle& countStyle, double s) {
    auto* titleBox = new HomeBox();
    // Captures by copy, because the painter runs long after this function has returned.
    titleBox->painter = [=](QPainter& p, const QRectF& r) {
        // The title takes its own width plus 4 px, cut to the box. A 200 px title at scale 1 takes
        // 204, and the count starts at 222.
        const double titleWidth = std::min(r.width(), textWidth(title, titleStyle.font) + 4);
        drawStyledText(p, QRectF(0, 0, titleWidth, r.height()), title, titleStyle, Qt::AlignLeft | Qt::AlignVCenter);
        if (!trailing.isEmpty()) {
            drawStyledText(p, QRectF(titleWidth + 18 * s, 0, r.width() - titleWidth - 18 * s, r.height()), trailing,
                           countStyle, Qt::AlignLeft | Qt::AlignVCenter);
        }
    };
    setTexts(titleBox, trailing.isEmpty() ? QStringList{title} : QStringList{title, trailing});
    return titleBox;
}

} // namespace

HomeScreen::HomeScreen(HomeScreenInputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_clock(m_inputs.clock ? m_inputs.clock : &appClock()),
      m_shelves(m_inputs.shelves) {
    setObjectName(QStringLiteral("HomeScreen"));
    // Takes the focus only while the page is rebuilt under it (setFocus), never by a click.
    setFocusPolicy(Qt::NoFocus);
    // Counts from the start of the screen, so the first banner change waits as long as one after a
    // key press.
    m_lastKeyTime = m_clock->elapsedMs();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_page = new QScrollArea(this);
    m_page->setObjectName(QStringLiteral("home_page"));
    m_page->setFrameShape(QFrame::NoFrame);
    m_page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_page->setWidgetResizable(true);
    m_page->setFocusPolicy(Qt::NoFocus);
    m_page->viewport()->setAutoFillBackground(false);
    m_column = new QWidget();
    m_column->setAutoFillBackground(false);
    m_layout = new QVBoxLayout(m_column);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_page->setWidget(m_column);
    // The backdrop behind the main screen shows through the page.
    m_column->setAutoFillBackground(false);
    outer->addWidget(m_page);
    m_pageScroll.attach(m_page);

    if (m_shelves) {
        // Each listener ends in the same full rebuild, so one path covers shelf values, parental
        // locks and the language.
        connect(m_shelves, &HomeShelvesController::valueChanged, this, [this] { onHomeRowsChanged(); });
    }
    connect(&ParentalStore::instance(), &ParentalStore::changedSignal, this, [this] { onHomeRowsChanged(); });
    // Every text of the page is in the interface language.
    m_language = uiLanguage();
    connect(&SettingsStore::instance(), &SettingsStore::changedSignal, this, [this] {
        // The settings store reports other changes too; comparing with the last language avoids a
        // rebuild for those.
        if (uiLanguage() != m_language) {
            m_language = uiLanguage();
            onHomeRowsChanged();
        }
    });
    // The backdrop lies outside the page, so it is told the scroll offset to move along with it.
    connect(m_page->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_inputs.backdrop) {
            m_inputs.backdrop->setOffset(value);
        }
    });
    m_focusListener = connect(qApp, &QApplication::focusChanged, this,
                              [this](QWidget* old, QWidget* now) { onFocusChanged(old, now); });
    m_bannerTimer = m_clock->every(kBannerPeriod, [this] { advanceFeaturedOnTick(); });
    if (m_inputs.playlists.listen) {
        m_playlistsListener = m_inputs.playlists.listen(this, [this] { refreshHomePlaylistInfo(); });
    }
    // The page is built once before the playlist title is known. When the title arrives and
    // differs, readPlaylistTitle triggers another rebuild.
    rebuild();
    refreshHomePlaylistInfo();
}

HomeScreen::~HomeScreen() {
    close();
}

// Stops the timer, the listeners and the row controllers. It can be called early and runs again
// from the destructor, where m_closed makes the second call do nothing.
void HomeScreen::close() {
    if (m_closed) {
        return;
    }
    // Set first, so that any callback arriving during or after the steps below finds the screen
    // closed.
    m_closed = true;
    m_bannerTimer.reset();
    disconnect(m_focusListener);
    disconnect(m_playlistsListener);
    if (m_shelves) {
        disconnect(m_shelves, nullptr, this, nullptr);
    }
    disconnect(&ParentalStore::instance(), nullptr, this, nullptr);
    disconnect(&SettingsStore::instance(), nullptr, this, nullptr);
    // The controllers are children of this screen and stay alive until it is destroyed; here they
    // just let go of their lists.
    for (HomeRowController* controller : std::as_const(m_controllers)) {
        controller->detach();
    }
    m_pageScroll.detach();
}

const HomeRows& HomeScreen::rows() const {
    // A screen without a shelves controller still needs something to refer to. Being static, this
    // empty value outlives the call.
    static const HomeRows none;
    return m_shelves ? m_shelves->value() : none;
}

HomeShelf HomeScreen::viewOf(const QString& row) const {
    return homeRowView(rows(), row, ParentalStore::instance(), catalogScope());
}

QStringList HomeScreen::shownRows() const {
    return shownHomeRows(rows(), ParentalStore::instance(), catalogScope());
}

QStringList HomeScreen::focusStops() const {
    return focusableHomeRows(rows(), ParentalStore::instance(), catalogScope());
}

bool HomeScreen::anyShelfStale() const {
    const HomeRows& r = rows();
    return r.featured.stale || r.continueWatching.stale || r.movies.stale || r.series.stale;
}

HomeLayoutMetrics HomeScreen::metrics() const {
    const QMargins system = outerSafePadding(this);
    return homeLayoutMetrics(width(), viewSizeOf(this), system.left(), system.right());
}

// None while the page is hidden or has no height yet. Callers must handle that case: rebuild
// stores it as -1, so the first real height counts as a change.
std::optional<double> HomeScreen::viewportHeight() const {
    const int h = m_page->viewport()->height();
    return isVisible() && h > 0 ? std::optional<double>(h) : std::nullopt;
}

double HomeScreen::pageOffset() const {
    return m_pageScroll.offset();
}

// Created on first use and then kept across rebuilds, so a row remembers its last focused index
// although its list and cards are made anew.
HomeRowController* HomeScreen::rowControllerFor(const QString& row) {
    auto it = m_controllers.find(row);
    if (it == m_controllers.end()) {
        it = m_controllers.insert(row, new HomeRowController(this));
    }
    return *it;
}

bool HomeScreen::repeating() const {
    // Key repeats reach the page in two ways: through handleHomeRowKey, which sets m_keyRepeat,
    // and through moves the focus registry has marked as repeats.
    return m_keyRepeat || FocusRegistry::instance().isRepeatMove();
}

bool HomeScreen::isFocusInHome() const {
    FocusTile* tile = focusedTile();
    return tile && isAncestorOf(tile);
}

void HomeScreen::onFocusChanged(QWidget*, QWidget* now) {
    // Returning early keeps m_homeFocused and m_focusCameFromHome as they were, so a rebuild does
    // not look like the focus leaving Home.
    if (now == this) {
        return; // parked during a rebuild
    }
    const bool inside = now && isAncestorOf(now);
    // Saved before m_homeFocused is overwritten: it must tell where the focus was before this
    // change, so that rowControlFocused can tell an entry from a move within Home.
    m_focusCameFromHome = m_homeFocused;
    m_homeFocused = inside;
    m_bannerFocused = inside && m_banner && m_banner->isAncestorOf(now);
}

// ---- rows changes and page composition ----

std::optional<QString> homePlaylistTitle(const std::optional<QString>& activeName, int listedCount) {
    const QString name = activeName.value_or(QString()).trimmed();
    // With fewer than two playlists there is nothing to tell apart, so no title is shown.
    if (listedCount < 2 || name.isEmpty()) {
        return std::nullopt;
    }
    QString bare;
    // Compares without case, spaces, underscores, hyphens and dots: "My-List 1" becomes "mylist1".
    // The name itself is returned as the user wrote it, apart from outer spaces.
    for (const QChar c : name.toLower()) {
        if (!c.isSpace() && c != u'_' && c != u'-' && c != u'.') {
            bare += c;
        }
    }
    // The app's own name as a playlist name tells nothing.
    if (bare == u"kestrivio") {
        return std::nullopt;
    }
    return name;
}

void HomeScreen::refreshHomePlaylistInfo() {
    if (m_closed) {
        return;
    }
    // Noted before the read begins. An older read still waiting then finds another scope and drops
    // its answer, and onHomeRowsChanged does not start a second read for the same scope.
    m_seenScope = rows().scope;
    startQuietly(readPlaylistTitle(*m_seenScope), QStringLiteral("Home: playlist title"));
}

QCoro::Task<> HomeScreen::readPlaylistTitle(QString scope) {
    // A copy held by the coroutine, so the second callback can still be reached safely after the
    // first wait, even if the inputs have changed.
    const HomePlaylistLinks links = m_inputs.playlists;
    if (!links.activeName || !links.listedCount) {
        co_return;
    }
    QPointer self(this);
    std::optional<QString> name;
    int listed = 0;
    try {
        name = co_await links.activeName();
        // The screen may have been closed or destroyed during the wait, so self is tested before
        // any member is read.
        if (!self || m_closed) {
            co_return;
        }
        listed = co_await links.listedCount();
    } catch (...) {
        // The title stays as it was.
        logDroppedFailure(QStringLiteral("Home: playlists for the title"));
        co_return;
    }
    // A run for another scope began meanwhile: its answer is the one that counts.
    if (!self || m_closed || m_seenScope != scope) {
        co_return;
    }
    const std::optional<QString> title = homePlaylistTitle(name, listed);
    // Without this check, each answer would rebuild the page even when the title is the same.
    if (title == m_playlistTitle) {
        co_return;
    }
    m_playlistTitle = title;
    onHomeRowsChanged();
}

// The order matters: offsets and focus are read from the old widgets, then the page is rebuilt,
// the scroll put back, and the focus restored after the frame, when the new widgets have their
// places.
void HomeScreen::onHomeRowsChanged() {
    if (m_closed) {
        return;
    }
    // A new scope can mean another active playlist, so its title is read again. The rebuild below
    // does not wait for that.
    if (m_seenScope != rows().scope) {
        refreshHomePlaylistInfo();
    }
    std::optional<double> noted;
    if (!m_focusedRow.isEmpty()) {
        // Where the focused row stands in the viewport now. restoreHomeFocus moves the page so
        // that it stands there again, whatever was added or removed above it.
        noted = rowOffsetInPage(m_focusedRow);
    }
    // Both must hold: the flag alone may be out of date, and a page without focus must not pull it
    // in after a data change.
    const bool hadFocus = m_homeFocused && isFocusInHome();
    if (hadFocus) {
        // The focus memory as it stands; the rebuild takes the widgets away.
        if (FocusTile* tile = focusedTile(); tile && !qobject_cast<HomeContentCard*>(tile)) {
            // With a button focused, a remembered card would win over it in restoreHomeFocus.
            // Clearing the key makes the restore go by row instead.
            m_memoryKey.clear();
        }
    }
    const double offset = pageOffset();
    rebuild();
    // Forces the new heights at once. The jump below needs the new scroll range, or it would be
    // measured against the old page.
    m_column->layout()->activate();
    m_column->resize(m_page->viewport()->width(), m_column->sizeHint().height());
    m_pageScroll.jumpTo(offset);
    // When several changes come within one frame, each rebuild raises the number, and only the
    // callback of the last one restores the focus.
    const int generation = m_rebuildGeneration;
    QPointer<HomeScreen> self(this);
    afterFrame(this, [self, generation, noted, hadFocus] {
        if (!self || self->m_closed || generation != self->m_rebuildGeneration) {
            return;
        }
        self->restoreHomeFocus(noted, hadFocus);
    });
}

void HomeScreen::clearPage() {
    if (isFocusInHome() || (QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget()))) {
        // Parks the focus on the screen itself. If the focused widget were hidden while holding
        // it, Qt would move the focus on by itself and the focus listener would record a false
        // move.
        setFocus(Qt::OtherFocusReason);
    }
    // takeAt hands over the layout item, which is deleted here. The widget goes by deleteLater,
    // because a rebuild may start in a handler of that very widget.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The controllers live on, so they must let go of lists that are about to be deleted.
    for (HomeRowController* controller : std::as_const(m_controllers)) {
        controller->detach();
    }
    m_rowViews.clear();
    // Also makes the next banner start with previousIndex -1, as there is no earlier banner to
    // change from.
    m_banner = nullptr;
    m_bannerSlot = nullptr;
}

void HomeScreen::rebuild() {
    ++m_rebuildGeneration;
    clearPage();
    // The sizes this page was laid out for; scheduleLayoutCheck compares the real ones with them
    // and rebuilds on a difference.
    m_builtWidth = width();
    m_builtViewport = viewportHeight().value_or(-1);
    const HomeLayoutMetrics m = metrics();
    const QStringList shown = shownRows();
    auto add = [this](QWidget* w) {
        m_layout->addWidget(w);
        // Qt does not show a child at once when it is added to a visible parent, so it is shown
        // here. During the first build the column is still hidden and shows its children with
        // itself.
        if (m_column->isVisible()) {
            w->show();
        }
    };
    if (shown.isEmpty()) {
        add(buildEmptyState());
        m_layout->addStretch(1);
        return;
    }
    if (!m.large && m_playlistTitle) {
        add(buildPlaylistTitle(m));
    }
    if (anyShelfStale()) {
        add(buildStaleBanner());
    }
    // The banner's height depends on which row follows it, so that row has to be known before the
    // banner is built.
    QString firstAfterBanner;
    for (const QString& row : shown) {
        if (row != u"hero") {
            firstAfterBanner = row;
            break;
        }
    }
    QString previous;
    for (const QString& row : shown) {
        if (row == u"hero") {
            auto* slot = new QWidget();
            // The banner sits in a slot of its own, so rebuildBanner can exchange it without
            // touching the rest of the column.
            auto* slotLayout = new QVBoxLayout(slot);
            slotLayout->setContentsMargins(0, 0, 0, 0);
            m_bannerSlot = slot;
            m_banner = buildFeaturedBanner(m, featuredBannerHeight(m, firstAfterBanner, viewportHeight()));
            slotLayout->addWidget(m_banner);
            m_rowViews[row].box = slot;
            add(slot);
        } else {
            // The space above stays outside the row's box: the box is what
            // focus moves measure and keep in place.
            if (!previous.isEmpty() && previous != u"hero") {
                m_layout->addSpacing(int(std::lround(m.rowSpace)));
            }
            QWidget* box = buildHomeRow(row, viewOf(row), m);
            box->setObjectName(QStringLiteral("home_row_") + row);
            m_rowViews[row].box = box;
            add(box);
        }
        previous = row;
    }
    // Leaves enough room below the last row to scroll it to the top of the viewport: with 700 px
    // of viewport and a last row of 300, the space is 400. It is never less than 24 scaled pixels.
    if (m.large && viewportHeight()) {
        const QString last = shown.last();
        double lastHeight = 0;
        if (last == u"hero") {
            lastHeight = m_banner ? m_banner->height() : 0;
        } else {
            const HomeShelf view = viewOf(last);
            // An estimate, because the new row has not been laid out yet and has no real height.
            lastHeight = estimatedRowHeight(m, last, false, view.state == ShelfState::error && view.items.isEmpty());
        }
        m_layout->addSpacing(int(std::max(24 * m.scale, *viewportHeight() - lastHeight)));
    }
    m_layout->addStretch(1);
}

// Shared by the empty page, the stale banner and the error boxes; each runs the same retry input
// for the whole page. The action tests self because the button's coroutine may run after the
// screen is gone.
FocusButton* HomeScreen::retryButton(const QString& key, const QString& label, KvTone tone,
                                     std::function<void()> onFocus, std::optional<QString> upKey) {
    QPointer<HomeScreen> self(this);
    return new FocusButton({.focusKey = key,
                            .label = label,
                            .icon = KitIcon::refresh,
                            .action = [self]() -> QCoro::Task<> {
                                if (self && self->m_inputs.retry) {
                                    self->m_inputs.retry();
                                }
                                co_return;
                            },
                            .onFocus = std::move(onFocus),
                            .tone = tone,
                            .upKey = std::move(upKey)});
}

QWidget* HomeScreen::buildEmptyState() {
    const HomeLayoutMetrics m = metrics();
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("home_empty"));
    auto* layout = new QVBoxLayout(box);
    const int space = int(60 * m.scale);
    layout->setContentsMargins(0, space, 0, space);
    layout->setSpacing(int(24 * m.scale));
    auto* text = new HomeBox();
    const QString nothing = translate(u"home.nothing");
    const KvTextStyle style = headingTextStyle(this).withColor(palette::kTextBody);
    // The height is fixed from the text, up to two lines at the content width, because the painted
    // box has no size hint of its own.
    text->setFixedHeight(int(std::ceil(styledTextHeight(nothing, style, m.contentWidth, 2))));
    text->painter = [nothing, style](QPainter& p, const QRectF& r) {
        drawStyledText(p, r, nothing, style, Qt::AlignHCenter | Qt::AlignTop, 2);
    };
    setTexts(text, {nothing});
    layout->addWidget(text);
    auto* button =
        retryButton(QStringLiteral("home_refresh"), translate(u"home.refresh"), KvTone::primary, {}, m_inputs.upKey);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    return box;
}

QWidget* HomeScreen::buildPlaylistTitle(const HomeLayoutMetrics& m) {
    const double s = m.scale;
    auto* box = new HomeBox();
    box->setObjectName(QStringLiteral("home_playlist_title"));
    const QString title = m_playlistTitle.value_or(QString());
    setTexts(box, {title});
    const KvTextStyle style = headingTextStyle(this);
    const double left = m.leftInset + m.rowPadding;
    const double right = m.rightInset + m.rowPadding;
    const double top = 8 * s;
    const double bottom = 12 * s;
    // The painter below cuts off the same top and bottom, so the space left is just the height of
    // one line of text.
    box->setFixedHeight(int(std::ceil(top + bottom + styledTextHeight(title, style, m.contentWidth, 1))));
    box->painter = [title, style, left, right, top, bottom](QPainter& p, const QRectF& r) {
        drawStyledText(p, r.adjusted(left, top, -right, -bottom), title, style, Qt::AlignLeft | Qt::AlignVCenter, 1);
    };
    return box;
}

QWidget* HomeScreen::buildStaleBanner() {
    const HomeLayoutMetrics m = metrics();
    const double s = m.scale;
    auto* box = new HomeBox();
    box->setObjectName(QStringLiteral("home_row_stale"));
    const HomeRows& r = rows();
    QString reason;
    // Takes the reason of the first stale row in page order that has one. With two rows stale for
    // different reasons, the later reason is not shown.
    for (const HomeShelf* shelf : {&r.featured, &r.continueWatching, &r.movies, &r.series}) {
        if (shelf->stale && shelf->reason) {
            reason = *shelf->reason;
            break;
        }
    }
    const QString text = translate(reason == u"offline"     ? u"home.stale_offline"
                                   : reason == u"too_large" ? u"refresh.too_large"
                                                            : u"home.stale");
    setTexts(box, {text});
    auto* layout = new QHBoxLayout(box);
    const int side = int(m.leftInset + m.rowPadding);
    // The left margin clears the icon painted below: that starts 16 scaled pixels into the frame
    // and is 30 wide, so it ends at 46, and the text starts at 56.
    layout->setContentsMargins(side + int(56 * s), int(14 * s), int(m.rightInset + m.rowPadding + 16 * s), int(14 * s));
    layout->setSpacing(int(20 * s));
    auto* label = new HomeBox();
    const KvTextStyle style = bodyTextStyle(this).withColor(QColor(0xF4, 0xE2, 0xB0));
    label->setMinimumHeight(int(std::ceil(styledTextHeight(text, style, m.contentWidth * 0.6, 2))));
    label->painter = [text, style](QPainter& p, const QRectF& rect) {
        drawStyledText(p, rect, text, style, Qt::AlignLeft | Qt::AlignVCenter, 2);
    };
    layout->addWidget(label, 1);
    auto* button = retryButton(
        QStringLiteral("home_stale_retry"), translate(u"common.retry"), KvTone::secondary,
        [this] { rowControlFocused(QStringLiteral("stale")); }, m_inputs.upKey);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    box->painter = [side, s](QPainter& p, const QRectF& rect) {
        const QRectF frame = rect.adjusted(side, 6 * s, -side, -6 * s);
        p.setPen(QPen(QColor(0xF2, 0xC1, 0x4E, 120), 1));
        p.setBrush(QColor(0x3A, 0x2E, 0x12, 200));
        p.drawRoundedRect(frame, 14 * s, 14 * s);
        const double icon = 30 * s;
        drawKitIcon(p, KitIcon::error, QRectF(frame.left() + 16 * s, frame.center().y() - icon / 2, icon, icon),
                    palette::kAccent);
    };
    box->onKey = [this](const KitKeyEvent& key) { return handleHomeRowKey(QStringLiteral("stale"), key); };
    return box;
}

// Chooses one of three looks. A placeholder or error box is used only for a row without items; a
// stale row is ready and has items, so it keeps its cards.
QWidget* HomeScreen::buildHomeRow(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m) {
    auto* box = new QWidget();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(12 * m.scale));
    if (view.isLoading() && view.items.isEmpty()) {
        layout->addWidget(buildRowSkeleton(row, m));
    } else if (view.state == ShelfState::error && view.items.isEmpty()) {
        layout->addWidget(buildErrorBox(row, view, m));
    } else {
        layout->addWidget(buildRowCards(row, view, m));
    }
    return box;
}

QWidget* HomeScreen::buildRowSkeleton(const QString& row, const HomeLayoutMetrics& m) {
    const double s = m.scale;
    auto* box = new HomeBox();
    const HomeCardMetrics& card = m.cardsOf(row);
    const double gap = m.gapOf(row);
    const int count = row == u"cw" ? 7 : m.columns;
    const QString title = rowTitleOf(row);
    const QString loading = row == u"movies" ? translate(u"home.loading_movies")
                                             : (row == u"series" ? translate(u"home.loading_series") : QString());
    setTexts(box, loading.isEmpty() ? QStringList{title} : QStringList{title, loading});
    const double header = m.headerHeight();
    // As tall as the header, the gap and the artwork. The captions of real cards are not counted.
    box->setFixedHeight(int(std::ceil(header + 12 * s + card.artHeight)));
    const KvTextStyle titleStyle = rowTitleStyle(this, m);
    const KvTextStyle small = captionTextStyle(this).withColor(palette::kTextCaption);
    const double left = m.leftInset + m.rowPadding;
    box->painter = [=](QPainter& p, const QRectF& r) {
        const double titleWidth = std::min(r.width() - left, textWidth(title, titleStyle.font) + 4);
        drawStyledText(p, QRectF(left, 0, titleWidth, header), title, titleStyle, Qt::AlignLeft | Qt::AlignVCenter);
        if (!loading.isEmpty()) {
            const double x = left + titleWidth + 24 * s;
            const double spin = 20 * s;
            p.setPen(QPen(palette::kAccent, std::max(2.0, 3 * s), Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Qt counts angles in sixteenths of a degree: this arc starts at the top and runs 270
            // degrees clockwise.
            p.drawArc(QRectF(x, header / 2 - spin / 2, spin, spin), 90 * 16, -270 * 16);
            drawStyledText(p, QRectF(x + spin + 10 * s, 0, r.width() - x, header), loading, small,
                           Qt::AlignLeft | Qt::AlignVCenter);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kSurface);
        for (int i = 0; i < count; ++i) {
            // Blocks use the same left edge and spacing as the real cards, so the cards appear in
            // their places. Blocks past the right edge are cut off by the widget.
            p.drawRoundedRect(QRectF(left + i * (card.artWidth + gap), header + 12 * s, card.artWidth, card.artHeight),
                              14 * s, 14 * s);
        }
    };
    return box;
}

QWidget* HomeScreen::buildErrorBox(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m) {
    const double s = m.scale;
    auto* holder = new QWidget();
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(int(12 * s));
    const QString title = rowTitleOf(row);
    const KvTextStyle titleStyle = rowTitleStyle(this, m);
    const double left = m.leftInset + m.rowPadding;
    auto* header = new HomeBox();
    header->setFixedHeight(int(std::ceil(m.headerHeight())));
    header->painter = [=](QPainter& p, const QRectF& r) {
        drawStyledText(p, r.adjusted(left, 0, -left, 0), title, titleStyle, Qt::AlignLeft | Qt::AlignVCenter);
    };
    outer->addWidget(header);

    auto* box = new HomeBox();
    const QString text =
        translate(view.reason == QStringLiteral("offline") ? u"home.shelf_offline" : u"home.shelf_error");
    setTexts(header, {title});
    setTexts(box, {text});
    // Rows other than cw keep the height of their artwork, so the rows below move less when the
    // cards return.
    const double height = row == u"cw" ? 80 * s + 26 * s : m.cardsOf(row).artHeight;
    box->setFixedHeight(int(std::ceil(height)));
    auto* layout = new QHBoxLayout(box);
    // Leaves room for the icon, which starts 20 scaled pixels into the frame and is 32 wide: it
    // ends at 52 and the text starts at 64.
    layout->setContentsMargins(int(left + 64 * s), 0, int(left + 24 * s), 0);
    layout->setSpacing(int(20 * s));
    auto* label = new HomeBox();
    const KvTextStyle style = bodyTextStyle(this).withColor(palette::kTextBody);
    label->painter = [text, style](QPainter& p, const QRectF& r) {
        drawStyledText(p, r, text, style, Qt::AlignLeft | Qt::AlignVCenter, 2);
    };
    layout->addWidget(label, 1);
    auto* button = retryButton(
        QStringLiteral("home_") + row + QStringLiteral("_retry"), translate(u"common.retry"), KvTone::secondary,
        [this, row] { rowControlFocused(row); }, std::nullopt);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    box->painter = [left, s](QPainter& p, const QRectF& r) {
        const QRectF frame = r.adjusted(left, 0, -left, 0);
        p.setPen(QPen(palette::kBorder, 1));
        p.setBrush(palette::kSurface);
        p.drawRoundedRect(frame, 14 * s, 14 * s);
        const double icon = 32 * s;
        drawKitIcon(p, KitIcon::error, QRectF(frame.left() + 20 * s, frame.center().y() - icon / 2, icon, icon),
                    palette::kError);
    };
    // Keys that the button leaves unhandled climb to this box and become moves between rows.
    box->onKey = [this, row](const KitKeyEvent& key) { return handleHomeRowKey(row, key); };
    outer->addWidget(box);
    return holder;
}

QWidget* HomeScreen::buildRowCards(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m) {
    auto* holder = new QWidget();
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(int(12 * m.scale));
    outer->addWidget(buildRowHeader(row, int(view.items.size()), m));
    outer->addWidget(buildRowStrip(row, view, m));
    return holder;
}

// Header: title, count or See all, the arrows.
QWidget* HomeScreen::buildRowHeader(const QString& row, int count, const HomeLayoutMetrics& m) {
    const double s = m.scale;
    const bool cw = row == u"cw";
    const double h = m.headerHeight();
    auto* header = new QWidget();
    header->setFixedHeight(int(std::ceil(h)));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(int(m.leftInset + m.rowPadding), 0, int(m.rightInset + m.rowPadding), 0);
    headerLayout->setSpacing(0);
    const QString title = rowTitleOf(row);
    QString trailing;
    if (cw && count > 0) {
        trailing = count == 1 ? translate(u"home.count_one") : translate(u"home.count", {{QStringLiteral("n"), count}});
    }
    const KvTextStyle countStyle = bodyTextStyle(this).withColor(palette::kTextCaption);
    headerLayout->addWidget(rowTitleBox(title, trailing, rowTitleStyle(this, m), countStyle, s), 1);
    // Starts as the width of the count. seeAllLink then overwrites it through its reference, so
    // the link must be built before the width check for the arrows.
    double trailingWidth = trailing.isEmpty() ? 0 : 18 * s + textWidth(trailing, countStyle.font);
    if (!cw) {
        headerLayout->addWidget(seeAllLink(row, m, trailingWidth), 0, Qt::AlignVCenter);
    }
    const double arrow = std::min(h, 34.0);
    // The arrows are left out when the title would get too little room. With a header of 40 and a
    // trailing width of 120, they need 73 + 80 + 120 = 273 px of content.
    if (count > 0 && m.contentWidth >= 73.0 / 34.0 * arrow + 2 * h + trailingWidth) {
        // Index 1 puts the arrows right after the title, which pushes a See all link to the end.
        headerLayout->insertWidget(1, rowArrows(row, title, m), 0, Qt::AlignVCenter);
    }
    return header;
}

// "See all": the Movies or Series tab.
QWidget* HomeScreen::seeAllLink(const QString& row, const HomeLayoutMetrics& m, double& width) {
    auto* seeAll = new HomeBox();
    seeAll->setObjectName(QStringLiteral("home_") + row + QStringLiteral("_see_all"));
    const QString label = translate(u"home.see_all");
    const KvTextStyle linkStyle = bodyTextStyle(this).withWeight(QFont::DemiBold).withColor(palette::kAccent);
    const double chevron = scaled(m.view, 30);
    width = 24 * m.scale + textWidth(label, linkStyle.font) + chevron;
    seeAll->setFixedSize(int(std::ceil(width)), int(std::ceil(m.headerHeight())));
    seeAll->setCursor(Qt::PointingHandCursor);
    // The label is right aligned against the chevron, so spare width falls on the left, between
    // the arrows and the link.
    seeAll->painter = [=](QPainter& p, const QRectF& r) {
        drawStyledText(p, r.adjusted(0, 0, -chevron, 0), label, linkStyle, Qt::AlignRight | Qt::AlignVCenter);
        paintChevron(p, QRectF(r.right() - chevron, r.center().y() - chevron / 2, chevron, chevron), true,
                     palette::kAccent);
    };
    const int tab = row == u"movies" ? 2 : 3;
    seeAll->onClick = [this, tab] {
        if (m_inputs.changeTab) {
            m_inputs.changeTab(tab);
        }
    };
    setTexts(seeAll, {label});
    return seeAll;
}

QWidget* HomeScreen::rowArrows(const QString& row, const QString& title, const HomeLayoutMetrics& m) {
    const double h = m.headerHeight();
    QPointer<HomeScreen> self(this);
    // The frame listens to the same controller that buildRowStrip attaches to the list, so header
    // and strip can be built in either order.
    auto* frame = new HomeRowFrame(
        rowControllerFor(row), title,
        [self, row](int direction) {
            if (self) {
                self->pageHomeRow(row, direction);
            }
        },
        std::min(h, 34.0), h, row == u"cw" ? 0 : 12 * m.scale);
    frame->setObjectName(QStringLiteral("home_") + row + QStringLiteral("_arrows"));
    return frame;
}

// Cards: one strip the row's controller scrolls.
QWidget* HomeScreen::buildRowStrip(const QString& row, const HomeShelf& view, const HomeLayoutMetrics& m) {
    const bool cw = row == u"cw";
    const HomeCardMetrics& card = m.cardsOf(row);
    const double left = m.leftInset + m.rowPadding;
    const int count = int(view.items.size());
    auto* list = new HomeRowList();
    const double cardHeight = card.cardHeight();
    list->setFixedHeight(int(std::ceil(cardHeight)));
    auto* strip = new QWidget();
    strip->setAutoFillBackground(false);
    const double stride = card.artWidth + m.gapOf(row);
    // The cw row keeps a gap after its last card and the others do not. Five cards 200 wide with a
    // gap of 20 and a left inset of 50 end at 1130, or at 1150 for cw.
    const double end = cw ? left + count * stride : left + std::max(0, count - 1) * stride + card.artWidth;
    strip->resize(int(std::ceil(end + m.rightInset + m.rowPadding)), int(std::ceil(cardHeight)));
    RowView& rowView = m_rowViews[row];
    // The row's entry can still hold cards of an earlier build, so it is emptied before the new
    // ones go in.
    rowView.cards.clear();
    for (int i = 0; i < count; ++i) {
        const HomeItem item = view.items.at(i);
        auto* tile = new HomeContentCard(cardConfig(row, i, item, m), strip);
        tile->setObjectName(QStringLiteral("home_") + row + QStringLiteral("_card:") + homeItemKey(item));
        // Cards are placed by hand at left + i * stride, the same numbers the controller gets
        // below. If the two differed, it would scroll to the wrong places.
        tile->move(int(std::lround(left + i * stride)), 0);
        rowView.cards << tile;
    }
    list->setWidget(strip);
    strip->setAutoFillBackground(false);
    HomeRowController* controller = rowControllerFor(row);
    // Attached before it is configured, since the controller may still have no list after
    // clearPage detached it.
    controller->attach(list);
    controller->configureRowController(homeCardKeyOf(row), count, card.artWidth, stride, left, m.edgeMargin);
    QPointer<HomeRowController> guard(controller);
    // Whether the row overflows is known only when the list has its real width, so the arrows are
    // set after the frame.
    afterFrame(list, [guard] {
        if (guard) {
            guard->updateArrowFlags();
        }
    });
    return list;
}

HomeContentCardConfig HomeScreen::cardConfig(const QString& row, int index, const HomeItem& item,
                                             const HomeLayoutMetrics& m) {
    const bool cw = row == u"cw";
    HomeContentCardConfig config;
    config.compact = !m.large;
    // The key goes by place, not by item: after a reload the same key may stand for another card.
    // The focus memory therefore keeps homeItemKey instead.
    config.focusKey = homeCardKeyOf(row)(index);
    config.item = item;
    config.metrics = m.cardsOf(row);
    config.wide = cw;
    if (cw) {
        // An entry without progress leaves the bar and the time left unset.
        if (auto progress = continueWatchingProgress(item)) {
            config.progress = progress->fraction;
            config.leftText = progress->leftText;
        }
        config.kindLabel = continueWatchingKindLabel(item);
    } else {
        config.ratingText = cardRatingText(item);
    }
    if (m_inputs.metaLabels) {
        try {
            config.categoryText = joinWithDots(m_inputs.metaLabels(item));
        } catch (const std::exception&) {
            // A card without its categories is still a card.
            config.categoryText.clear();
        }
    }
    QPointer<HomeScreen> self(this);
    // The item is captured by value, so the card opens what it shows even if the shelf has changed
    // since.
    config.onSelect = [self, item] {
        if (self && self->m_inputs.open) {
            self->m_inputs.open(item);
        }
    };
    config.onFocus = [self, row, index, item] {
        if (self) {
            // This order is needed: rowControlFocused may clear the remembered card for a newly
            // entered row, and onHomeCardFocused then writes the new one. The other way round, the
            // memory would be lost.
            self->rowControlFocused(row);
            self->onHomeCardFocused(row, index, item);
        }
    };
    config.onDirection = [self, row](const QString& direction) {
        return self && self->onHomeCardDirection(row, direction);
    };
    // Only cards of the cw row can be removed, so the others get no long press action.
    if (cw) {
        config.onLongPress = [self, item] {
            if (self && self->m_inputs.removeContinueWatching) {
                self->m_inputs.removeContinueWatching(item);
            }
        };
    }
    return config;
}

FeaturedBanner* HomeScreen::buildFeaturedBanner(const HomeLayoutMetrics& m, double height) {
    FeaturedBannerConfig config;
    config.metrics = m;
    config.height = height;
    config.curated = rows().featuredIsCurated;
    const HomeItems items = visibleFeaturedItems(rows(), ParentalStore::instance(), catalogScope());
    // No visible items means the banner is built in its loading look, without actions or an index.
    config.loading = items.isEmpty();
    config.items = items;
    if (!items.isEmpty()) {
        int index = -1;
        // Looks for the remembered item by key first, so a reload that changes the order keeps the
        // same title in the banner.
        if (m_featuredKey) {
            for (int i = 0; i < items.size(); ++i) {
                if (homeItemKey(items.at(i)) == *m_featuredKey) {
                    index = i;
                    break;
                }
            }
        }
        if (index < 0) {
            const int n = int(items.size());
            // Folds the old index into the new list when the item is gone: index 7 with 5 items
            // gives 2, and -1 gives 4.
            index = ((m_featuredIndex % n) + n) % n;
        }
        // Read from the banner still on screen, so it has to come before m_banner is replaced.
        config.previousIndex = m_banner ? m_banner->config().index : -1;
        setFeaturedIndex(index);
        config.index = index;
        const HomeItem& current = items.at(index);
        // An empty map when nothing has arrived yet; fetchDetails rebuilds the banner once it has.
        config.details = m_detailsCache.value(featuredDetailsKey(current));
        if (m_inputs.metaLabels) {
            try {
                config.categoryText = joinWithDots(m_inputs.metaLabels(current));
            } catch (const std::exception&) {
                config.categoryText.clear(); // the banner goes without its categories
            }
        }
        requestDetails(current);
        if (items.size() >= 2) {
            // Prepares the item that comes next, so its details and picture can be ready by the
            // time it is shown. After the last item this is the first one again.
            const HomeItem& next = items.at((index + 1) % items.size());
            requestDetails(next);
            const QString backdrop = featuredBackdropOf(next, m_detailsCache.value(featuredDetailsKey(next)));
            if (!backdrop.isEmpty()) {
                precacheHomeImage(backdrop, m.view.width());
            } else {
                // Without a backdrop the poster is loaded, at a width of two thirds of the height:
                // a 480 px banner asks for 320.
                precacheHomeImage(homeText(next, "image"), height * 2 / 3);
            }
        }
        QPointer<HomeScreen> self(this);
        const bool series = homeText(current, "type") == u"series";
        // A series is opened while a movie is played at once. The check before the call keeps an
        // unset input from being called.
        config.primary = [self, current, series] {
            if (!self) {
                return;
            }
            if (series ? bool(self->m_inputs.open) : bool(self->m_inputs.play)) {
                (series ? self->m_inputs.open : self->m_inputs.play)(current);
            }
        };
        // For a series this goes to tab 3, the same one its See all link uses. For a movie it
        // opens the item.
        config.secondary = [self, current, series] {
            if (!self) {
                return;
            }
            if (series) {
                if (self->m_inputs.changeTab) {
                    self->m_inputs.changeTab(3);
                }
            } else if (self->m_inputs.open) {
                self->m_inputs.open(current);
            }
        };
        const int n = int(items.size());
        config.step = [self, n](int delta) {
            if (self) {
                // Adding n before the second remainder keeps the result from going negative: from
                // index 0, a step of -1 in 5 items gives -1, then 4.
                self->setFeaturedIndex(((self->m_featuredIndex + delta) % n + n) % n);
                self->rebuildBanner();
            }
        };
        config.selectItem = [self](int i) {
            if (self) {
                self->setFeaturedIndex(i);
                self->rebuildBanner();
            }
        };
        config.vertical = [self](const KitKeyEvent& key) {
            return self && self->handleHomeRowKey(QStringLiteral("hero"), key);
        };
        config.buttonFocused = [self] {
            if (self) {
                self->rowControlFocused(QStringLiteral("hero"));
            }
        };
    }
    auto* banner = new FeaturedBanner(std::move(config));
    banner->setObjectName(QStringLiteral("home_row_hero"));
    // Done at each build, so the picture behind the page changes together with the banner; no URL
    // clears it.
    if (m_inputs.backdrop) {
        const QString url = banner->backdropUrl();
        m_inputs.backdrop->setUrl(url.isEmpty() ? std::nullopt : std::optional<QString>(url));
    }
    return banner;
}

void HomeScreen::setFeaturedIndex(int index) {
    const HomeItems items = visibleFeaturedItems(rows(), ParentalStore::instance(), catalogScope());
    // Keeps the index and the key in step. An index outside the list is stored but leaves the old
    // key, and buildFeaturedBanner later looks for that key first.
    m_featuredIndex = index;
    if (index >= 0 && index < items.size()) {
        m_featuredKey = homeItemKey(items.at(index));
    }
}

// Exchanges the banner alone, without rebuilding rows or touching the scroll. Does nothing when
// the page has no banner.
void HomeScreen::rebuildBanner() {
    if (m_closed || !m_bannerSlot || !m_banner) {
        return;
    }
    std::optional<QString> focusKey;
    if (m_bannerFocused) {
        if (FocusTile* tile = focusedTile()) {
            // The key is noted before the focus is parked, because the new banner's button carries
            // the same key and takes the focus back below.
            focusKey = tile->focusKey();
        }
        setFocus(Qt::OtherFocusReason);
    }
    // The old height is used again, so the rows beneath do not move when the banner changes.
    const double height = m_banner->height();
    m_banner->hide();
    // Deleted later, because the change may come from a button inside this banner. It stays
    // readable until then, and the next line still takes its index as previousIndex.
    m_banner->deleteLater();
    m_banner = buildFeaturedBanner(metrics(), height);
    m_bannerSlot->layout()->addWidget(m_banner);
    if (m_bannerSlot->isVisible()) {
        m_banner->show();
    }
    if (focusKey) {
        focusByKey(*focusKey);
    }
}

void HomeScreen::requestDetails(const HomeItem& item) {
    const QString key = featuredDetailsKey(item);
    // One request per key for the life of the screen, failed ones included. The key is stored
    // before the request starts, so a rebuild in the meantime does not ask again.
    if (m_requestedDetails.contains(key) || !m_inputs.loadDetails) {
        return;
    }
    m_requestedDetails.insert(key);
    startQuietly(fetchDetails(key, item.toVariantMap()), QStringLiteral("Home: featured details"));
}

QCoro::Task<> HomeScreen::fetchDetails(QString key, QVariantMap item) {
    QPointer self(this);
    std::optional<QVariantMap> details;
    try {
        details = co_await m_inputs.loadDetails(std::move(item));
    } catch (const std::exception&) {
        // Details are a nicety; the key is not asked for again.
        co_return;
    }
    // No details means the banner stays as it is, and nothing goes into the cache.
    if (!self || self->m_closed || !details) {
        co_return;
    }
    m_detailsCache.insert(key, *details);
    // The answer may come inside the banner's own build: rebuild after it.
    afterFrame(this, [self] {
        if (self && !self->m_closed) {
            self->rebuildBanner();
        }
    });
}

void HomeScreen::precacheHomeImage(const QString& url, double width) {
    // Local and empty paths are skipped, and each address is loaded ahead just once.
    if (!url.startsWith(u"http") || m_prefetchedImages.contains(url)) {
        return;
    }
    m_prefetchedImages.insert(url);
    // The picture itself is dropped; the call is made so that loading has already begun when the
    // banner asks for it.
    loadHomeImage(url, width, this, [](QImage) {});
}

void HomeScreen::advanceFeaturedOnTick() {
    if (m_closed || !isVisible()) {
        return;
    }
    // A probe: if reduced motion turns even 1 ms into 0, the banner does not change by itself. Nor
    // does it while it holds the focus, as the item would change under the user.
    if (reducedMotionDuration(Millis(1)).count() == 0 || m_bannerFocused) {
        return;
    }
    // A page covered by another route, or with its tickers off, keeps its item.
    if (RouteView* route = routeViewOf(this)) {
        if (!route->tickersEnabled()) {
            return;
        }
        AppNavigator* navigator = navigatorOf(this);
        if (navigator && !navigator->isCurrent(route)) {
            return;
        }
    }
    // Waits a full period after the last key that reached this screen, and stands still once the
    // page is scrolled more than 40 px, where the banner is leaving the view.
    if (m_clock->elapsedMs() - m_lastKeyTime < kBannerPeriod.count() || pageOffset() > 40) {
        return;
    }
    const HomeItems items = visibleFeaturedItems(rows(), ParentalStore::instance(), catalogScope());
    if (items.size() < 2) {
        return;
    }
    setFeaturedIndex((m_featuredIndex + 1) % int(items.size()));
    rebuildBanner();
}

// ---- focus and scrolling ----

void HomeScreen::rowControlFocused(const QString& row) {
    // Runs the row change when the focus comes from outside Home or from another row. Moving
    // between cards of one row skips it, so the page does not scroll again.
    if (!m_focusCameFromHome || row != m_focusedRow) {
        onHomeRowFocused(row);
    }
    // The entry has now been dealt with, so another focus report in the same row does not count as
    // one more entry.
    m_focusCameFromHome = true;
}

// Takes the first row that can be focused, or the refresh button when the page is empty. Returns
// false while rows are still loading, so the caller can leave the focus where it is.
bool HomeScreen::focusHomeEntry() {
    const QStringList stops = focusStops();
    if (!stops.isEmpty()) {
        focusHomeRow(stops.first());
        return true;
    }
    if (shownRows().isEmpty()) {
        focusByKey(QStringLiteral("home_refresh"));
        return true;
    }
    return false;
}

void HomeScreen::focusHomeRow(const QString& row, std::optional<double> x) {
    if (row == u"hero") {
        focusByKey(QStringLiteral("home_hero_open"));
        return;
    }
    if (viewOf(row).hasItems()) {
        HomeRowController* controller = rowControllerFor(row);
        // Uses the card nearest to x; with no x the controller chooses. It jumps, because the row
        // was not in use and has no movement to continue.
        controller->focusRowItem(controller->targetIndexNear(x), true);
        return;
    }
    focusByKey(QStringLiteral("home_") + row + QStringLiteral("_retry"));
}

bool HomeScreen::moveHomeRow(const QString& row, int delta) {
    const QStringList stops = focusStops();
    std::optional<double> x;
    if (QWidget* focus = QApplication::focusWidget()) {
        // The middle of the focused control in screen coordinates, so that moving down lands on
        // the card beneath it however far either row is scrolled.
        x = focus->mapToGlobal(focus->rect().center()).x();
    }
    // Noted now, because the focus report that uses it may come after the key has been dealt with
    // and the repeat flag cleared.
    m_moveJump = repeating();
    const qsizetype p = stops.indexOf(row);
    // A row that is not a stop, such as "stale", goes to -1 when moving up and to the first stop
    // when moving down.
    const qsizetype target = p >= 0 ? p + delta : (delta < 0 ? -1 : 0);
    if (target < 0) {
        // Above the first row comes the stale banner's button if there is one, and from there the
        // control named by upKey.
        focusByKey(anyShelfStale() && row != u"stale" ? QStringLiteral("home_stale_retry") : m_inputs.upKey);
    } else if (target < stops.size()) {
        focusHomeRow(stops.at(target), x);
    } else {
        // Below the last row nothing takes the focus, so the jump mark is removed and cannot
        // affect a later move.
        m_moveJump.reset();
    }
    return true;
}

bool HomeScreen::handleHomeRowKey(const QString& row, const KitKeyEvent& key) {
    if (key.isRelease()) {
        return false;
    }
    if (key.key == KitKey::up || key.key == KitKey::down) {
        m_keyRepeat = key.isRepeat();
        // Clears the repeat flag however the block is left, so a later move is not taken for a
        // repeat.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{m_keyRepeat};
        moveHomeRow(row, key.key == KitKey::up ? -1 : 1);
        return true;
    }
    if (key.key == KitKey::left || key.key == KitKey::right) {
        // Left and right are swallowed beside a row's single button, where there is nowhere to go.
        // In the banner they stay unhandled.
        return row != u"hero";
    }
    return false;
}

bool HomeScreen::onHomeCardDirection(const QString& row, const QString& direction) {
    HomeRowController* controller = rowControllerFor(row);
    if (direction == u"left" || direction == u"right") {
        // Counts from the last focused card. The first card can ask for -1 and the last for the
        // count, and both are passed on to the controller. While a key repeats it jumps.
        controller->focusRowItem(controller->lastFocusedIndex() + (direction == u"left" ? -1 : 1), repeating());
        return true;
    }
    if (direction == u"up" || direction == u"down") {
        moveHomeRow(row, direction == u"up" ? -1 : 1);
        return true;
    }
    return false;
}

void HomeScreen::onHomeCardFocused(const QString& row, int index, const HomeItem& item) {
    HomeRowController* controller = rowControllerFor(row);
    controller->noteFocused(index);
    m_memoryKey = homeItemKey(item);
    m_memoryRow = row;
    // When the row has just been entered, focusRowItem or the row change is already placing it, so
    // a second sideways scroll is not started. Within a row the card is scrolled into view with a
    // movement.
    if (m_pendingRowScroll != row) {
        controller->scrollRowToItem(index, false);
    }
}

void HomeScreen::onHomeRowFocused(const QString& row) {
    auto& registry = FocusRegistry::instance();
    FocusTile* now = focusedTile();
    bool same;
    // A tile focused by the mouse is already under the pointer, so the page must not scroll away
    // from it. The mark is used up here, so the next key move scrolls as usual.
    if (now && registry.mouseFocusedTile() == now) {
        same = true;
        registry.setMouseFocusedTile(nullptr);
    } else {
        same = m_focusCameFromHome && row == m_focusedRow;
    }
    m_focusedRow = row;
    // Tells onHomeCardFocused, which runs right after this, that the row was just entered. The
    // callback below removes it.
    m_pendingRowScroll = row;
    m_memoryKey.clear();
    m_memoryRow = row;
    // A jump asked for by moveHomeRow or a focus restore wins; otherwise a held key decides. The
    // mark is then cleared, so it serves one move.
    const bool jumpNow = m_moveJump.value_or(repeating());
    m_moveJump.reset();
    QPointer<HomeScreen> self(this);
    afterFrame(this, [self, row, same, jumpNow] {
        if (!self) {
            return;
        }
        // Cleared before the early returns, as otherwise this row would no longer scroll to its
        // cards.
        self->m_pendingRowScroll.reset();
        if (same || self->m_closed || !self->m_pageScroll.hasPosition()) {
            return;
        }
        const Millis duration = jumpNow ? Millis(0) : reducedMotionDuration(Millis(180));
        const HomeLayoutMetrics m = self->metrics();
        std::optional<double> target;
        if (row == u"hero" || row == u"stale") {
            // The hero and the stale banner stand at the top of the page, so focusing them shows
            // it from the start.
            target = 0;
        } else if (!m.large) {
            const auto top = self->rowOffsetInPage(row);
            const RowView view = self->m_rowViews.value(row);
            if (top && view.box) {
                const double d = self->pageOffset();
                const double v = self->m_page->viewport()->height();
                const double h = view.box->height();
                // The small layout moves just as far as needed. In a 700 px viewport a row at 500
                // that is 300 high scrolls by 100; one at -30 scrolls back by 30.
                if (*top + h > v) {
                    target = d + *top + h - v;
                }
                if (*top < 0) {
                    target = d + *top;
                }
            }
        } else {
            target = self->homeRowScrollTarget(row);
        }
        if (target) {
            self->scrollPageTo(*target, duration);
        }
    });
}

void HomeScreen::scrollPageTo(double target, Millis duration) {
    // Keeps the target inside the scroll range, so callers may ask for a place beyond either end.
    target = std::clamp(target, 0.0, m_pageScroll.maxScrollExtent());
    // Half a pixel or less is not worth a movement, and this also keeps rounded positions from
    // starting one.
    if (std::abs(target - pageOffset()) <= 0.5) {
        return;
    }
    if (duration.count() == 0) {
        m_pageScroll.jumpTo(target);
    } else {
        m_pageScroll.animateTo(target, duration);
    }
}

std::optional<double> HomeScreen::rowOffsetInPage(const QString& row) const {
    const RowView view = m_rowViews.value(row);
    if (!view.box || !m_page->viewport()) {
        return std::nullopt;
    }
    // Measured from the top of the viewport, not of the page: a row scrolled partly out at the top
    // gives a negative number. Adding pageOffset gives its place in the page.
    return view.box->mapTo(m_page->viewport(), QPoint(0, 0)).y();
}

std::optional<double> HomeScreen::homeRowScrollTarget(const QString& row) const {
    const auto a = rowOffsetInPage(row);
    if (!a) {
        return std::nullopt;
    }
    const double d = pageOffset();
    QString first;
    for (const QString& id : shownRows()) {
        if (id != u"hero") {
            first = id;
            break;
        }
    }
    if (row == first) {
        const RowView view = m_rowViews.value(row);
        const double h = view.box ? view.box->height() : 0;
        // The first row under the banner keeps the page at the top if it fits there. With a 700 px
        // viewport, a row at 400 that is 250 high ends at 650 and gives 0; at 350 high it ends at
        // 750, so the page scrolls to 400.
        return d + *a + h > m_page->viewport()->height() + 0.5 ? d + *a : 0.0;
    }
    return d + *a;
}

void HomeScreen::restoreHomeFocus(std::optional<double> notedOffset, bool hadFocus) {
    if (notedOffset && pageOffset() > 0) {
        if (const auto now = rowOffsetInPage(m_focusedRow); now && std::abs(*now - *notedOffset) > 0.5) {
            // Moves the page by as much as the row has moved. If a stale banner pushes the row
            // from 120 to 200 at page offset 300, the page goes to 380 and the row stands at 120
            // again.
            m_pageScroll.jumpTo(std::clamp(pageOffset() + *now - *notedOffset, 0.0, m_pageScroll.maxScrollExtent()));
        }
    }
    // The scroll is corrected in any case, but focus that was elsewhere before the rebuild is left
    // alone.
    if (!hadFocus) {
        return;
    }
    if (m_memoryKey.isEmpty() && isFocusInHome()) {
        return;
    }
    const QStringList stops = focusStops();
    // The remembered card is tried first, and only if its row is still a stop. The banner has no
    // cards of this kind, so it is left to the row search below.
    if (!m_memoryKey.isEmpty() && stops.contains(m_memoryRow) && m_memoryRow != u"hero") {
        const HomeShelf view = viewOf(m_memoryRow);
        if (view.hasItems()) {
            HomeRowController* controller = rowControllerFor(m_memoryRow);
            int index = -1;
            for (int i = 0; i < view.items.size(); ++i) {
                if (homeItemKey(view.items.at(i)) == m_memoryKey) {
                    index = i;
                    break;
                }
            }
            if (index < 0) {
                // The card is gone, so its old place is used, cut to the row: place 7 in a row of
                // 5 gives 4.
                index = std::min(controller->lastFocusedIndex(), int(view.items.size()) - 1);
            }
            // The page must jump and not glide, since to the user nothing has moved.
            m_moveJump = true;
            controller->focusRowItem(index, true);
            return;
        }
    }
    // Something inside Home has taken the focus since the rebuild, so it is not moved again.
    if (isFocusInHome()) {
        return;
    }
    if (stops.isEmpty()) {
        // An empty page offers its refresh button. If rows are shown but all are still loading,
        // the focus goes to the control named by upKey.
        focusByKey(shownRows().isEmpty() ? QStringLiteral("home_refresh") : m_inputs.upKey);
        return;
    }
    const int remembered = rowOrder(m_memoryRow.isEmpty() ? m_focusedRow : m_memoryRow);
    QString best;
    int bestDistance = 1000;
    for (const QString& stop : stops) {
        const int distance = std::abs(rowOrder(stop) - remembered);
        // Finds the stop nearest to the remembered row. A tie goes to the one higher up, as only a
        // smaller distance replaces it: from cw (1), hero (0) wins over movies (2).
        if (distance < bestDistance) {
            best = stop;
            bestDistance = distance;
        }
    }
    m_moveJump = true;
    focusHomeRow(best);
}

void HomeScreen::pageHomeRow(const QString& row, int direction) {
    HomeRowController* controller = rowControllerFor(row);
    // True when a card of this row holds the focus. Otherwise the arrows just scroll the row and
    // leave the focus where it is.
    const bool keyboard = m_homeFocused && m_focusedRow == row && !m_memoryKey.isEmpty() && isFocusInHome();
    bool jump = false;
    if (keyboard) {
        if (const auto page = controller->rowPageTarget(direction)) {
            // A target card whose key is not registered could not take the focus during a gliding
            // scroll, so the row jumps to it instead.
            jump = !FocusRegistry::instance().hasFocusKey(controller->keyOf(page->first));
        }
    }
    const auto index = controller->pageRowStep(direction, jump);
    // The focus follows the page, because it would otherwise stay on a card that has scrolled out
    // of view. No index means no card to move to.
    if (keyboard && index) {
        focusByKey(controller->keyOf(*index));
    }
}

// ---- events ----

void HomeScreen::keyPressEvent(QKeyEvent* event) {
    // A key that nothing inside Home handled: the banner waits 9 s after it.
    m_lastKeyTime = m_clock->elapsedMs();
    // Left unaccepted so that the key goes on to the parents of this screen.
    event->ignore();
}

void HomeScreen::keyReleaseEvent(QKeyEvent* event) {
    m_lastKeyTime = m_clock->elapsedMs();
    event->ignore();
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scheduleLayoutCheck();
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleLayoutCheck();
}

void HomeScreen::scheduleLayoutCheck() {
    // Many resize events can come in one frame; the flag joins them into a single check.
    if (m_layoutCheckPending || m_closed) {
        return;
    }
    m_layoutCheckPending = true;
    // The page's viewport has its size after the layouts ran: the banner
    // height and the bottom space depend on it.
    QPointer<HomeScreen> self(this);
    afterFrame(this, [self] {
        if (!self) {
            return;
        }
        self->m_layoutCheckPending = false;
        // Rebuilds only if the width or the viewport height differs by more than half a pixel from
        // what the page was built for. The rebuild stores the new sizes, so the check does not
        // trigger itself without end.
        if (!self->m_closed && (std::abs(self->width() - self->m_builtWidth) > 0.5 ||
                                std::abs(self->viewportHeight().value_or(-1) - self->m_builtViewport) > 0.5)) {
            self->onHomeRowsChanged();
        }
    });
}

QStringList HomeScreen::pageTexts() const {
    QStringList out;
    if (m_banner && m_banner->isVisible()) {
        out << m_banner->headerText() << m_banner->titleText() << m_banner->metaText();
    }
    for (QWidget* w : m_column->findChildren<QWidget*>()) {
        // Tests against the column and not the screen, so texts count even while the whole page is
        // hidden. Widgets without the property are passed over.
        if (w->isVisibleTo(m_column) && !w->property(kTextsProperty).isNull()) {
            out << w->property(kTextsProperty).toStringList();
        }
    }
    // Empty texts, such as a banner without a meta line, are taken out.
    out.removeAll(QString());
    return out;
}

} // namespace kvio

#include "moc_home_screen.cpp"
