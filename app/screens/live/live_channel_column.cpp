/*
 * Builds the middle column of the wide live arrangement from a header, a retry banner and a stack
 * of content layers that all read one shared LiveSection instead of keeping copies of its data.
 * When the section emits changed, the header repaints, the banner decides whether it is shown, and
 * the stack chooses between channels, spinner, error view and empty view. Geometry runs top down:
 * the column places its children on a resize, and again when the banner reports that it was shown
 * or hidden. Focus moves are described by key strings, which the banner and the error view
 * recompute on refresh because they depend on the selected category.
 */
#include "screens/live/live_channel_column.h"

#include "catalog/catalog_repository.h"
#include "core/ui_texts.h"
#include "screens/live/live_channel_list.h"
#include "screens/live/live_row_actions.h"
#include "screens/live/live_section.h"
#include "screens/live/live_view_layout.h"
#include "ui_kit/empty_list_state.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// With no category selected the title becomes the prompt to pick one, so the header is not left
// blank.
QString headerTitle(const LiveSection& section) {
    return section.channelState().selectedCategoryTitle().value_or(translate(u"section.select_category"));
}

} // namespace

// ---------------------------------------------------------------------------

LiveSpinner::LiveSpinner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The callback only stores the angle and asks for a repaint; paintEvent() turns the stored
    // angle into the arc's start.
    setUpSpinner(m_turn, 900, this, [this](double angle) {
        m_angle = angle;
        update();
    });
}

void LiveSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Started on show and stopped in hideEvent(), so a spinner that LiveContentStack keeps hidden
    // does not go on requesting repaints.
    m_turn.start();
}

void LiveSpinner::hideEvent(QHideEvent* event) {
    m_turn.stop();
    QWidget::hideEvent(event);
}

void LiveSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale is floored at 0.6, giving at least 28.8, but the arc never exceeds half the
    // shorter side. In a 200 x 40 widget at scale 1 this is min(48, 20) = 20, and the pen then
    // stays at its minimum of 3 instead of 2.
    const double d = std::min(48.0 * std::max(0.6, uiScaleOf(this)), 0.5 * std::min(width(), height()));
    const double pen = std::max(3.0, d / 10);
    const QRectF box(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
    p.setPen(QPen(palette::kAccent, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise. The minus sign therefore
    // turns the arc clockwise as the angle grows, and 270 * 16 leaves a quarter of the circle
    // open. Insetting the box by half the pen keeps the stroke inside the d x d square.
    p.drawArc(box.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), int(-m_angle * 16), 270 * 16);
}

// ---------------------------------------------------------------------------

LiveChannelHeader::LiveChannelHeader(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    // Must stay off: the attribute would also cut the children off from the mouse, and the leading
    // widget is a child.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // Only the position text and the title follow; nothing else is rebuilt.
    connect(&section, &LiveSection::changed, this, qOverload<>(&QWidget::update));
    connect(&section.channelState().channelList(), &FocusListController::selectedIndexChanged, this,
            qOverload<>(&QWidget::update));
}

// Reparenting hides a widget, hence the show(). The header's own size does not change here, so Qt
// sends no resize event and the handler is called directly; it ignores its argument, which makes
// null acceptable. Passing a null widget gives the title its full width back.
void LiveChannelHeader::setLeadingWidget(QWidget* widget) {
    m_leading = widget;
    if (widget) {
        widget->setParent(this);
        widget->show();
    }
    resizeEvent(nullptr);
    update();
}

QString LiveChannelHeader::titleText() const {
    return headerTitle(m_section);
}

// Empty without channels and during a load, when an index into the list would mean nothing.
// paintEvent() takes the empty string as the sign to let the title run to the right edge.
QString LiveChannelHeader::positionText() const {
    if (m_section.channelState().channels().isEmpty() || m_section.channelState().loading()) {
        return {};
    }
    return livePositionText(m_section.channelState().channelList().selectedIndex(),
                            int(m_section.channelState().channels().size()));
}

QSize LiveChannelHeader::sizeHint() const {
    return QSize(400, int(std::ceil(liveLayoutMetricsOf(this).headerHeight)));
}

// The right 45% of the header less its padding. At width 400 in the unscaled layout the box is 180
// wide before padding, starts at 400 - 180 + 8 = 228 and keeps 180 - 8 - 10 = 162, ending at 390.
QRectF LiveChannelHeader::positionBox() const {
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const double padLeft = m.scaledLayout ? 16 * m.scale : 8;
    const double padRight = m.scaledLayout ? 16 * m.scale : 10;
    const double boxWidth = 0.45 * width();
    return QRectF(width() - boxWidth + padLeft, 0, std::max(0.0, boxWidth - padLeft - padRight), height());
}

double LiveChannelHeader::positionFontSize() const {
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const QString text = positionText();
    double size = m.scaleText(m.headerCountSize);
    const double room = positionBox().width();
    // Shrunk as a whole to fit its box, never grown.
    const double natural = textWidth(text, kitFont(size, 600));
    // Scales the font by the ratio of room to text: size 14 with a natural width of 200 in 162 of
    // room becomes 14 * 162 / 200 = 11.34. The floor of 1 keeps the font size positive when the
    // box has no width.
    if (natural > room && natural > 0) {
        size = std::max(1.0, size * room / natural);
    }
    return size;
}

void LiveChannelHeader::resizeEvent(QResizeEvent*) {
    // The pointer is a QPointer, so a leading widget deleted by its owner reads as null and is
    // skipped here and in paintEvent().
    if (m_leading) {
        const QSize hint = m_leading->sizeHint();
        m_leading->setGeometry(0, (height() - hint.height()) / 2, hint.width(), hint.height());
    }
}

void LiveChannelHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const QString position = positionText();
    double left = 0;
    if (m_leading) {
        // QRect::right() is one less than the real edge, so 1 is added back. A widget 40 wide
        // gives 39 + 1 + 8 = 48 in the unscaled layout.
        left = m_leading->geometry().right() + 1 + (m.scaledLayout ? 16 * m.scale : 8);
    }
    double right = width();
    if (!position.isEmpty()) {
        const QRectF box = positionBox();
        const double size = positionFontSize();
        const double used = std::min(box.width(), textWidth(position, kitFont(size, 600)));
        drawStyledText(p, box, position, spacedTextStyle(size, 600, palette::kTextCaption),
                       Qt::AlignRight | Qt::AlignVCenter, 1);
        // The title stops at the drawn text, not at the box, so a short position leaves it more
        // room. With the box ending at 390 and 50 used, the title may run to 390 - 50 - 8 = 332.
        right = box.right() - used - (m.scaledLayout ? 16 * m.scale : 8);
    }
    drawStyledText(p, QRectF(left, 0, std::max(0.0, right - left), height()), titleText(),
                   spacedTextStyle(m.scaleText(m.headerTitleSize), QFont::Bold, palette::kWhite),
                   Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// ---------------------------------------------------------------------------

namespace {

// The banner's and the error view's retry: one look, their own key and action.
FocusButtonConfig liveRetryButton(QString focusKey, AsyncAction action) {
    FocusButtonConfig config;
    config.focusKey = std::move(focusKey);
    config.label = translate(u"common.retry");
    config.icon = KitIcon::refresh;
    config.tone = KvTone::secondary;
    config.action = std::move(action);
    return config;
}

} // namespace

LiveRefreshBanner::LiveRefreshBanner(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    // The button's action captures this guarded pointer instead of the member reference, so a
    // press after the section is gone does nothing.
    QPointer<LiveSection> guarded(&section);
    m_retry = new FocusButton(liveRetryButton(QStringLiteral("live_refresh_retry"),
                                              [guarded]() -> QCoro::Task<> {
                                                  if (guarded) {
                                                      co_await retryLiveRefresh(*guarded);
                                                  }
                                              }),
                              this);
    connect(&section, &LiveSection::changed, this, [this] { refresh(); });
    connect(&section.channelState().channelList(), &FocusListController::selectedIndexChanged, this,
            [this] { refresh(); });
    // The catalogue may be absent; the banner then follows the section's own signals only.
    if (CatalogRepository* catalogue = section.context().inputs().catalogue) {
        // After the section has taken the new failure in.
        connect(catalogue, &CatalogRepository::lastFailureChanged, this, [this] { refresh(); },
                Qt::QueuedConnection);
        connect(catalogue, &CatalogRepository::providerReachChanged, this, [this] { refresh(); },
                Qt::QueuedConnection);
    }
    // A child that was never hidden explicitly would appear together with its parent. This also
    // gives refresh() a definite state to compare with.
    setVisible(false);
    refresh();
}

KvTextStyle LiveRefreshBanner::textStyle() const {
    return captionTextStyle(this);
}

void LiveRefreshBanner::refresh() {
    const QString own = m_retry->focusKey();
    // The order is left, right, up, down. The button's own key stands for a direction that leads
    // nowhere else: always for right, and for left while no category key is available.
    m_retry->setNeighbours(liveSelectedCategoryKey(m_section).value_or(own), own,
                           m_section.categoriesToggleShown() ? kLiveCategoriesToggleKey : QStringLiteral("tab_1"),
                           liveRefreshDownKey(m_section));
    const bool shown = liveRefreshBannerShown(m_section);
    // The two values are equal exactly when the state has to change. isHidden() reads the banner's
    // own flag, whereas isVisible() is also false under a hidden parent and would make unchanged
    // states look new. The signal comes after setVisible() because the column reads isHidden()
    // while placing its children.
    if (shown == isHidden()) {
        setVisible(shown);
        emit shownChanged(shown);
    }
}

// The taller of button and text, at most two lines, plus 8 of space below. At width 400 with a
// button 100 wide the text gets 400 - 20 - 16 - 100 = 264. The same 264 results in textBox(), and
// the two must change together or the text would wrap differently from the measured height.
int LiveRefreshBanner::heightForWidth(int width) const {
    const QSize button = m_retry->sizeHint();
    const double textWidthRoom = std::max(40.0, width - 20.0 - 16 - button.width());
    const double text = styledTextHeight(translate(u"live.refresh_failed"), textStyle(), textWidthRoom, 2);
    return int(std::ceil(std::max<double>(button.height(), text) + 8));
}

QSize LiveRefreshBanner::sizeHint() const {
    // Before the first layout the width is 0, so the height is measured for the hinted width of
    // 400.
    return QSize(400, heightForWidth(width() > 0 ? width() : 400));
}

QRectF LiveRefreshBanner::textBox() const {
    const QSize button = m_retry->sizeHint();
    return QRectF(20 + 8, 0, std::max(0.0, width() - 28.0 - 8 - button.width()), height() - 8);
}

void LiveRefreshBanner::resizeEvent(QResizeEvent*) {
    const QSize button = m_retry->sizeHint();
    // The bottom 8 belong to the gap under the banner, so the button is centred in the height
    // above them, as are the icon and the text.
    m_retry->setGeometry(width() - button.width(), (height() - 8 - button.height()) / 2, button.width(),
                         button.height());
}

void LiveRefreshBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double rowHeight = height() - 8;
    drawKitIcon(p, KitIcon::info, QRectF(0, rowHeight / 2 - 10, 20, 20), palette::kTextCaption);
    drawStyledText(p, textBox(), translate(u"live.refresh_failed"), textStyle().withColor(palette::kTextCaption),
                   Qt::AlignLeft | Qt::AlignVCenter, 2);
}

// ---------------------------------------------------------------------------

LiveLoadErrorView::LiveLoadErrorView(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    QPointer<LiveSection> guarded(&section);
    m_retry = new FocusButton(liveRetryButton(QStringLiteral("live_retry"),
                                              [guarded]() -> QCoro::Task<> {
                                                  if (guarded) {
                                                      guarded->categoryState().retryLiveCategory();
                                                  }
                                                  // Nothing in the body is awaited, so this statement
                                                  // is what makes the lambda a coroutine and lets it
                                                  // return a QCoro task.
                                                  co_return;
                                              }),
                              this);
    refreshKeys();
}

void LiveLoadErrorView::refreshKeys() {
    const QString own = m_retry->focusKey();
    // Only left leads away, to the selected category or else to the first tab key; the other
    // directions name the button itself.
    m_retry->setNeighbours(liveSelectedCategoryKey(m_section).value_or(QStringLiteral("tab_1")), own, own, own);
}

void LiveLoadErrorView::resizeEvent(QResizeEvent*) {
    const QSize button = m_retry->sizeHint();
    // Starts 8 below the middle, while paintEvent() ends the message 8 above it, so the two meet
    // around the centre without overlapping.
    m_retry->setGeometry((width() - button.width()) / 2, height() / 2 + 8, button.width(), button.height());
}

void LiveLoadErrorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KvTextStyle style = bodyTextStyle(this);
    const double icon = 48 * std::max(0.6, uiScaleOf(this));
    const double textHeight = styledTextHeight(translate(u"section.error_loading"), style, width() - 32, 2);
    // Computed upwards from the middle. With height 400, a 20 high text and a 48 icon, top is 200
    // - 8 - 20 - 12 - 48 = 112: the icon spans 112 to 160, the text 172 to 192, and the button
    // begins at 208.
    const double top = height() / 2.0 - 8 - textHeight - 12 - icon;
    drawKitIcon(p, KitIcon::error, QRectF(width() / 2.0 - icon / 2, top, icon, icon), palette::kError);
    drawStyledText(p, QRectF(16, top + icon + 12, width() - 32, textHeight), translate(u"section.error_loading"), style,
                   Qt::AlignHCenter | Qt::AlignTop, 2);
}

// ---------------------------------------------------------------------------

LiveContentStack::LiveContentStack(LiveSection& section, QWidget* channels, QWidget* parent)
    : QWidget(parent), m_section(section), m_channels(channels) {
    // Reparenting hands the view's ownership to this stack. refresh() uses the spinner and the
    // error view, so it can run only after both exist.
    m_channels->setParent(this);
    m_spinner = new LiveSpinner(this);
    m_error = new LiveLoadErrorView(section, this);
    connect(&section, &LiveSection::changed, this, [this] { refresh(); });
    refresh();
}

bool LiveContentStack::spinnerShown() const {
    return !m_spinner->isHidden();
}

bool LiveContentStack::errorShown() const {
    return !m_error->isHidden();
}

// Counts both ways refresh() uses to keep the channels out of sight: hidden outright for an empty
// category, or fully transparent during a load.
bool LiveContentStack::channelsInvisible() const {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_channels->graphicsEffect());
    return m_channels->isHidden() || (effect && effect->opacity() == 0);
}

void LiveContentStack::refresh() {
    const bool loading = m_section.channelState().loading();
    const bool failed = m_section.channelState().loadFailed();
    // Loading and failed count as having channels, so an empty view appears only once a load has
    // ended well with nothing in it.
    const bool hasChannels = !m_section.channelState().channels().isEmpty() || loading || failed;
    m_channels->setVisible(hasChannels);
    if (hasChannels) {
        // The pointer is cleared along with the delete, because placeLayers() below skips only a
        // null layer.
        delete std::exchange(m_empty, nullptr);
    } else {
        const std::optional<UiRow>& item = m_section.context().inputs().selectedItem;
        const bool favorites =
            m_section.channelState().selectedCategoryId().value_or(QString()).startsWith(QLatin1String("favorites")) ||
            (item && item->value(QStringLiteral("type")).toString() == QLatin1String("favorites"));
        // The empty view is rebuilt only when its kind changes, so repeated refreshes of the same
        // empty category keep the existing widget. Favourites are recognised by the category id's
        // prefix or by the selected item's type.
        if (!m_empty || favorites != m_emptyIsFavorites) {
            delete m_empty;
            m_empty = favorites ? static_cast<QWidget*>(new NoFavoritesState(this))
                                : static_cast<QWidget*>(new EmptyCategoryState(this));
            m_emptyIsFavorites = favorites;
            m_empty->show();
        }
    }
    // The list keeps its place (and any focus) while a load runs, unseen.
    if (loading) {
        auto* effect = new QGraphicsOpacityEffect(m_channels);
        effect->setOpacity(0);
        // The widget takes ownership and deletes any earlier effect, so several refreshes during
        // one load do not pile effects up.
        m_channels->setGraphicsEffect(effect);
    } else if (m_channels->graphicsEffect()) {
        m_channels->setGraphicsEffect(nullptr);
    }
    m_spinner->setVisible(loading);
    // A retry can run while the previous failure is still set; loading wins, so spinner and error
    // are never shown together.
    m_error->setVisible(failed && !loading);
    m_error->refreshKeys();
    placeLayers();
    // A newly created empty view is stacked above its older siblings, so both state layers are
    // lifted over it again.
    m_spinner->raise();
    m_error->raise();
}

void LiveContentStack::resizeEvent(QResizeEvent*) {
    placeLayers();
}

void LiveContentStack::placeLayers() {
    // The casts give the braced list one element type, which a range-for over it needs. Every
    // layer fills the whole stack, and the empty view may be null.
    for (QWidget* layer : {m_channels, m_empty, static_cast<QWidget*>(m_spinner), static_cast<QWidget*>(m_error)}) {
        if (layer) {
            layer->setGeometry(rect());
        }
    }
}

// ---------------------------------------------------------------------------

LiveChannelColumn::LiveChannelColumn(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    m_header = new LiveChannelHeader(section, this);
    m_banner = new LiveRefreshBanner(section, this);
    // Created without a parent because the content stack adopts it on the next line.
    m_list = new LiveChannelList(section);
    m_content = new LiveContentStack(section, m_list, this);
    connect(m_banner, &LiveRefreshBanner::shownChanged, this, [this] { placeChildren(); });
}

void LiveChannelColumn::resizeEvent(QResizeEvent*) {
    placeChildren();
}

// Stacks the children from the top. With a header of 40, a gap of 12 and a banner of 44, the
// banner sits at 52 and the content at 96, leaving 504 of a 600 high column. A hidden banner adds
// nothing to y, so the content moves up to 52.
void LiveChannelColumn::placeChildren() {
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const int left = int(std::lround(m.columnGap));
    const int w = std::max(0, width() - left);
    int y = 0;
    const int headerHeight = int(std::ceil(m.headerHeight));
    m_header->setGeometry(left, y, w, headerHeight);
    y += headerHeight + int(std::lround(m.headerGap));
    if (!m_banner->isHidden()) {
        const int bannerHeight = m_banner->heightForWidth(w);
        m_banner->setGeometry(left, y, w, bannerHeight);
        y += bannerHeight;
    }
    m_content->setGeometry(left, y, w, std::max(0, height() - y));
}

} // namespace kvio

#include "moc_live_channel_column.cpp"
