/*
 * Shows the channel list beside a live picture and keeps it in step with the screen that feeds it.
 * New inputs arrive whole through updateInputs, which rebinds rows for a changed list or loading
 * state and otherwise refreshes the playing and favourite marks. m_list holds the selected index,
 * m_view builds the rows, and bound rows report focus, direction and choice back to the panel.
 * Their guide requests share one loader, paused while the selection moves. The scroll to the
 * playing channel is made once per list, after a frame and only when the panel is visible.
 */
#include "screens/players/live/live_channel_sidebar.h"

#include "core/ui_texts.h"
#include "screens/live/live_layout_metrics.h"
#include "screens/live/live_rows.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"
#include "ui_kit/lazy_focus_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

const QColor kPanelFill(0x0B, 0x0D, 0x11, 240);

KvTextStyle sidebarStyle(double size, int weight, QColor color) {
    return KvTextStyle{kitFont(size, weight), std::move(color), 1.2};
}

} // namespace

QString sidebarRowKey(int index) {
    return QStringLiteral("sidebar_channel_") + QString::number(index);
}

double liveSidebarWidth(QSizeF view, QMarginsF safeInsets) {
    const double usable = std::max(0.0, view.width() - safeInsets.left() - safeInsets.right());
    // A compact view 600 wide gets max(300, 270) = 300, and one 250 wide gets 250, since the panel
    // cannot exceed the usable width. A view that is not compact and 1920 wide gets 737.28.
    if (isCompactLayout(view)) {
        return std::min(usable, std::max(300.0, 0.45 * usable));
    }
    return usable * 0.384;
}

std::optional<double> liveSidebarCompanionWidth(QSizeF view, QMarginsF safeInsets) {
    if (isCompactLayout(view)) {
        return std::nullopt;
    }
    const double usable = std::max(0.0, view.width() - safeInsets.left() - safeInsets.right());
    const double panel = liveSidebarWidth(view, safeInsets);
    const double room = usable - panel;
    // The panel takes 0.384 of the usable width, which leaves 0.616, well above the limit of about
    // 0.307. So with these shares the test turns down only a view with no usable width.
    if (room <= 0.8 * panel) {
        return std::nullopt;
    }
    return room - 48 * uiScaleOf(view);
}

QString sidebarPositionText(int selectedIndex, int count) {
    if (count <= 0) {
        return {};
    }
    // The empty list has returned above because clamp needs an upper bound no lower than 0. Of 12
    // channels, index 4 shows "5 / 12", index -1 shows "1 / 12" and index 20 shows "12 / 12".
    const int shown = std::clamp(selectedIndex, 0, count - 1) + 1;
    return groupThousands(shown) + QStringLiteral(" / ") + groupThousands(count);
}

// ---- the panel ----

LiveChannelSidebar::LiveChannelSidebar(LiveSidebarInputs inputs, Clock* clock, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_clock(clock ? *clock : appClock()),
      m_list(std::make_unique<FocusListController>(sidebarRowKey)),
      m_rowState(std::make_unique<ChannelRowState>(m_clock.now())) {
    setObjectName(QStringLiteral("live_channel_menu"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);

    QPointer self(this);
    m_close = new FocusIconButton(QStringLiteral("live_menu_close"), KitIcon::close, translate(u"common.close"),
                                  [self]() -> QCoro::Task<> {
                                      if (self && self->m_inputs.onClose) {
                                          self->m_inputs.onClose();
                                      }
                                      co_return;
                                  },
                                  FocusIconButton::Shape::square, this);
    m_spinner = new KitSpinner(56, this);
    // These callbacks can hold a plain this: the destructor deletes the view while the panel's
    // members are still alive.
    m_view = new LazyFocusView(
        [this](QWidget* p) -> FocusTile* { return new ChannelRow(liveLayoutMetricsOf(this), p); },
        [this](FocusTile* tile, int index) { bindRow(tile, index); }, this);
    m_view->setObjectName(QStringLiteral("live_menu_list"));
    m_list->scrollController().attach(m_view);

    // Start-up: selection on the playing channel, the clock, then the one scroll.
    syncSidebarSelection();
    applyList();
    m_list->setFocusListIndex(currentSidebarIndex());
    // Connected after the first index is set, so start-up does not count as a move and pause the
    // guide loader.
    m_indexListener = connect(m_list.get(), &FocusListController::selectedIndexChanged, this,
                              [this] { onSidebarIndexChanged(); });
    m_clockTimer = m_clock.every(kClockTick, [this] { m_rowState->setClock(m_clock.now()); });
    onAppearanceChanged(this, [this] { retranslate(); });
    relayout();
    scrollSidebarToChannel();
}

LiveChannelSidebar::~LiveChannelSidebar() {
    // The timers stop first, so neither can fire into a panel that is being taken apart.
    m_clockTimer.reset();
    m_resumeTimer.reset();
    disconnect(m_indexListener);
    m_list->scrollController().detach();
    // Rows go before their loader, so none is left bound to a disposed one.
    delete std::exchange(m_view, nullptr);
    if (m_guideLoader) {
        m_guideLoader->disposeGuideStripLoader();
    }
}

void LiveChannelSidebar::updateInputs(LiveSidebarInputs inputs) {
    // The comparisons must come before the move below, which overwrites the old values they look
    // at.
    const bool newList = !inputs.channels.isSharedWith(m_inputs.channels);
    // The screen rebuilds every second while it plays; rows are rebound only for a changed list.
    const bool rebindRows = newList || inputs.loading != m_inputs.loading;
    const bool newHeader = rebindRows || inputs.title != m_inputs.title;
    m_inputs = std::move(inputs);
    if (newList) {
        if (m_guideLoader) {
            m_guideLoader->resetNowNextLoader();
        }
        // A new list earns a new scroll. A change of channel within the same list only moves the
        // playing mark and leaves the user's place alone.
        m_scrolledOnce = false;
    }
    if (rebindRows) {
        applyList();
    }
    if (newList) {
        // Set after applyList, which gives the controller the new row count that this index
        // belongs to.
        m_list->setFocusListIndex(currentSidebarIndex());
    }
    syncSidebarSelection();
    scrollSidebarToChannel();
    if (newHeader) {
        update();
    }
}

int LiveChannelSidebar::currentSidebarIndex() const {
    // A scan of a long list costs milliseconds; it is asked for several times per rebuild.
    const UiRows& channels = m_inputs.channels;
    // The cached index holds only for the same list and the same channel; a change in either scans
    // again.
    if (m_currentIndex && m_currentIndex->list.isSharedWith(channels) && m_currentIndex->id == m_inputs.currentChannelId) {
        return m_currentIndex->index;
    }
    int found = 0;
    for (int i = 0; i < channels.size(); ++i) {
        if (channelIdOf(channels.at(i)) == m_inputs.currentChannelId) {
            found = i;
            break;
        }
    }
    // A channel that is not in the list, or an empty list, gives 0, and that answer is cached like
    // a real match.
    m_currentIndex = CurrentIndex{channels, m_inputs.currentChannelId, found};
    return found;
}

void LiveChannelSidebar::syncSidebarSelection() {
    m_rowState->setPlayingId(m_inputs.currentChannelId);
    // Only a changed set is published, so rows do not repaint on every rebuild.
    m_rowState->setFavoriteIds(m_inputs.favoriteIds);
}

void LiveChannelSidebar::scrollSidebarToChannel() {
    // Loading or an empty list does not use up the one scroll; a later updateInputs with channels
    // still makes it.
    if (m_scrolledOnce || m_inputs.loading || m_inputs.channels.isEmpty()) {
        return;
    }
    m_scrolledOnce = true;
    // Numbers the request so that only the newest one scrolls: if request 2 is made before the
    // callback of request 1 runs, that callback sees 2 and returns.
    const int request = ++m_scrollRequest;
    afterFrame(this, [this, request] {
        if (request != m_scrollRequest || m_inputs.channels.isEmpty()) {
            return;
        }
        if (!isVisible()) {
            // Built before it was shown: the scroll waits for the first show.
            m_scrollWaitsForShow = true;
            return;
        }
        m_list->selectListIndex(currentSidebarIndex());
    });
}

void LiveChannelSidebar::focusSelectedRow() {
    if (!m_inputs.channels.isEmpty()) {
        m_list->selectListIndex(m_list->selectedIndex());
    }
}

void LiveChannelSidebar::onSidebarIndexChanged() {
    // Each move pauses the loader and replaces the resume timer, so running through the list does
    // not ask for the guide of every row passed.
    ensureGuideLoader().setGuideLoaderPaused(true);
    m_resumeTimer = m_clock.after(kResumeDelay, [this] {
        if (isVisible() && m_guideLoader) {
            m_guideLoader->setGuideLoaderPaused(false);
        }
    });
    // The position in the header is painted from the selected index, so it has to be drawn again.
    update();
}

bool LiveChannelSidebar::onSidebarRowDirection(int index, const QString& direction) {
    if (direction == QLatin1String("down")) {
        // The controller is first set to the row that received the key, so the step counts from
        // there: down on row 7 moves from 7 by 1, even if the controller held another index.
        m_list->setFocusListIndex(index);
        m_list->moveFocusListBy(1);
    } else if (direction == QLatin1String("up") && m_list->selectedIndex() != 0) {
        m_list->setFocusListIndex(index);
        m_list->moveFocusListBy(-1);
    }
    // Left and right keep the focus in the list; back closes the panel.
    return true;
}

NowNextLoader& LiveChannelSidebar::ensureGuideLoader() {
    if (!m_guideLoader) {
        QPointer self(this);
        // Made on first use and then kept. The callback goes through the panel instead of holding
        // a fetcher, so a request uses the fetcher from the latest inputs.
        m_guideLoader = std::make_unique<NowNextLoader>(
            [self](QString channelId) -> QCoro::Task<QJsonArray> {
                // A request that comes after the panel has gone completes with an empty guide.
                if (!self) {
                    return []() -> QCoro::Task<QJsonArray> { co_return QJsonArray{}; }();
                }
                return self->forwardSidebarGuideRequest(std::move(channelId));
            },
            &m_clock);
    }
    return *m_guideLoader;
}

QCoro::Task<QJsonArray> LiveChannelSidebar::forwardSidebarGuideRequest(QString channelId) {
    if (!m_inputs.guideFetcher) {
        co_return QJsonArray{};
    }
    // Copied into the coroutine, because m_inputs can be replaced while the fetch is awaited.
    GuideFetch fetch = m_inputs.guideFetcher;
    co_return co_await fetch(std::move(channelId));
}

void LiveChannelSidebar::bindRow(FocusTile* tile, int index) {
    // The cast holds because the view's factory makes nothing but ChannelRow tiles.
    auto* row = static_cast<ChannelRow*>(tile);
    // A tile whose index is outside the list is unbound, so it does not keep showing an old
    // channel.
    if (index < 0 || index >= m_inputs.channels.size()) {
        row->unbindChannel();
        return;
    }
    QPointer self(this);
    ChannelRowInputs inputs;
    inputs.index = index;
    inputs.channel = m_inputs.channels.at(index);
    inputs.focusKey = sidebarRowKey(index);
    // The row gets a plain pointer to the loader, which is why the destructor deletes the view
    // before the loader.
    inputs.loader = &ensureGuideLoader();
    inputs.state = m_rowState.get();
    inputs.inPlayerSidebar = true;
    inputs.onDirection = [self, index](const QString& direction) {
        return self ? self->onSidebarRowDirection(index, direction) : true;
    };
    // Focus that reaches a row without going through the controller still updates its index, so
    // the next step starts from the right row.
    inputs.onFocus = [self, index] {
        if (self) {
            self->m_list->setFocusListIndex(index);
        }
    };
    inputs.onSelect = [self, index] {
        if (self && self->m_inputs.onSelect) {
            self->m_inputs.onSelect(index, QString(QStringLiteral("sidebar_toggle")));
        }
    };
    row->bindChannel(std::move(inputs));
}

void LiveChannelSidebar::applyList() {
    const LiveLayoutMetrics metrics = liveLayoutMetricsOf(this);
    const int count = int(m_inputs.channels.size());
    // The controller and the view get the same row extent and end padding; if they differed,
    // scroll positions would miss the rows.
    m_list->configureFocusList(count, metrics.channelRowExtent, metrics.channelListEndPad);
    LazyFocusView::Geometry geometry;
    // No rows are shown while loading, even if the inputs carry channels; the spinner takes their
    // place.
    geometry.itemCount = m_inputs.loading ? 0 : count;
    geometry.rowExtent = metrics.channelRowExtent;
    geometry.tileHeight = metrics.channelRowExtent;
    geometry.trailingExtent = metrics.channelListEndPad;
    m_view->setGeometryOf(geometry);
    m_view->rebind();
    m_view->setVisible(!m_inputs.loading);
    m_spinner->setVisible(m_inputs.loading);
}

ChannelRow* LiveChannelSidebar::rowAt(int index) const {
    return static_cast<ChannelRow*>(m_view->tileAt(index));
}

bool LiveChannelSidebar::showsSpinner() const {
    // Asks about visibility relative to the panel, so the answer is right even while the panel
    // itself is hidden.
    return m_spinner->isVisibleTo(this);
}

QString LiveChannelSidebar::titleText() const {
    return m_inputs.title;
}

QString LiveChannelSidebar::positionText() const {
    return sidebarPositionText(m_list->selectedIndex(), int(m_inputs.channels.size()));
}

void LiveChannelSidebar::retranslate() {
    m_close->setToolTip(translate(u"common.close"));
    m_close->setAccessibleName(translate(u"common.close"));
    update();
}

void LiveChannelSidebar::relayout() {
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    const double pad = m.sidebarPad;
    const double header = m.sidebarHeaderHeight;
    // Scaled from 56, at least 32, but no taller than the header: with a header of 48, a scale of
    // 0.5 gives 32 and a scale of 1 gives 48.
    const double button = std::min(header, std::max(32.0, 56 * m.scale));
    m_close->setGeometry(int(std::lround(width() - pad - button)), int(std::lround(pad + (header - button) / 2)),
                         int(std::lround(button)), int(std::lround(button)));
    const double top = pad + header + m.sidebarGap / 2;
    // Starts at half the padding and is one padding narrower than the panel, so both sides keep
    // half. A panel too low for its header gives a height of 0, not a negative one.
    const QRect body(int(std::lround(pad / 2)), int(std::lround(top)), int(std::lround(width() - pad)),
                     int(std::max(0.0, std::floor(height() - top - pad / 2))));
    m_view->setGeometry(body);
    m_spinner->setGeometry(body);
    // Rows are built with the metrics of the moment; only a new scale reaches them (it rebuilds their logos).
    const std::tuple<bool, double, double> key{m.scaledLayout, m.scale, m.textScale};
    if (key != m_rowMetricsKey) {
        m_rowMetricsKey = key;
        for (QObject* child : m_view->viewport()->children()) {
            if (auto* row = qobject_cast<ChannelRow*>(child)) {
                row->setMetrics(m);
            }
        }
    }
    // Runs on each layout, since the row extent and end padding come from the metrics and can
    // change with the size.
    applyList();
}

void LiveChannelSidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void LiveChannelSidebar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
    // The exchange clears the flag, so later shows keep the user's place. The panel is laid out
    // first, so the scroll works with its real size.
    if (std::exchange(m_scrollWaitsForShow, false)) {
        m_scrolledOnce = false;
        scrollSidebarToChannel();
    }
}

void LiveChannelSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const LiveLayoutMetrics m = liveLayoutMetricsOf(this);
    // The half-pixel inset puts the 1-wide border on whole pixels inside the widget, so its outer
    // edge is not cut off.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette::kBorder, 1));
    painter.setBrush(kPanelFill);
    painter.drawRoundedRect(card, m.sidebarRadius, m.sidebarRadius);

    const double pad = m.sidebarPad;
    const double header = m.sidebarHeaderHeight;
    const QString position = positionText();
    const KvTextStyle countStyle = sidebarStyle(m.scaleText(m.headerCountSize), QFont::DemiBold, palette::kTextBody);
    // Rounded up with 2 to spare, so the count is not clipped by its own box.
    const double countWidth = position.isEmpty() ? 0 : std::ceil(textWidth(position, countStyle.font)) + 2;
    const double right = m_close->geometry().left() - m.sidebarGap / 2;
    if (!position.isEmpty()) {
        // DejaVu Sans draws its digits at one width, so the count does not jitter.
        drawStyledText(painter, QRectF(right - countWidth, pad, countWidth, header), position, countStyle,
                       Qt::AlignRight | Qt::AlignVCenter);
    }
    // The header fills from the right: button, count, then the title in what is left. With the
    // button at 640, a gap of 16 and a count 90 wide, the count spans 542 to 632 and the title
    // ends at 534. Without a count the title runs to 632.
    const double titleRight = right - (countWidth > 0 ? countWidth + m.sidebarGap / 2 : 0);
    const KvTextStyle titleStyle = sidebarStyle(m.scaleText(m.sidebarTitleSize), QFont::Bold, palette::kWhite);
    drawStyledText(painter, QRectF(pad, pad, std::max(0.0, titleRight - pad), header), m_inputs.title, titleStyle,
                   Qt::AlignLeft | Qt::AlignVCenter, 2);
}

} // namespace kvio

#include "moc_live_channel_sidebar.cpp"
