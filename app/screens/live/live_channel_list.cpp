/*
 * Builds the scrolling channel list of the Live tab on a LazyFocusView and keeps its row count,
 * sizes and contents in step with the section's channel state. A change signal from the section
 * runs reload(), which passes the geometry to the list controller and the view and then rebinds
 * the rows; a resize takes the same geometry step with fresh metrics. Input on a row travels back
 * through the callbacks set in bindRow(). The section is held by reference but may be destroyed
 * first, so m_alive is tested where the list can outlive it.
 */
#include "screens/live/live_channel_list.h"

#include "core/detached.h"
#include "screens/live/channel_row.h"
#include "screens/live/live_row_actions.h"
#include "screens/live/live_section.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/lazy_focus_view.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kvio {

ThinScrollBar::ThinScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setFocusPolicy(Qt::NoFocus);
}

QSize ThinScrollBar::sizeHint() const {
    return QSize(8, 64);
}

void ThinScrollBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = QRectF(rect()).adjusted(2, 0, -2, 0);
    const double radius = track.width() / 2;
    p.setBrush(palette::kSurface);
    p.drawRoundedRect(track, radius, radius);
    const double range = maximum() - minimum();
    // Nothing to scroll: only the track is drawn, and the division by range below is never
    // reached.
    if (range <= 0) {
        return;
    }
    // The thumb's share of the track is the page's share of the content. With a 400 px track, a
    // page step of 400 and a range of 1200 it is 400 * 400 / 1600 = 100 px; 24 px is the floor for
    // very long lists.
    const double length = std::max(24.0, track.height() * pageStep() / (range + pageStep()));
    // The thumb travels over the track minus its own length, so it ends flush at maximum(). In the
    // example above, a value of 600 gives 300 * 600 / 1200 = 150 px.
    const double top = (track.height() - length) * (value() - minimum()) / range;
    p.setBrush(palette::kTextCaption);
    p.drawRoundedRect(QRectF(track.left(), top, track.width(), length), radius, radius);
}

LiveChannelList::LiveChannelList(LiveSection& section, QWidget* parent)
    : QWidget(parent), m_section(section), m_alive(&section), m_metrics(liveLayoutMetricsOf(this)) {
    // This factory makes nothing but ChannelRow, which is what the static_casts in the binder and
    // in rowAt() rely on.
    m_view = new LazyFocusView([this](QWidget* p) -> FocusTile* { return new ChannelRow(m_metrics, p); },
                               [this](FocusTile* tile, int index) { bindRow(static_cast<ChannelRow*>(tile), index); },
                               this);
    m_view->setVerticalScrollBar(new ThinScrollBar(m_view));
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_section.channelState().channelList().scrollController().attach(m_view);
    connect(&m_section, &LiveSection::changed, this, [this] { reload(); });
    m_focusListener = connect(qApp, &QApplication::focusChanged, this, [this] { onFocusChanged(); });
    updateGeometryOfRows();
}

LiveChannelList::~LiveChannelList() {
    // Cut before anything else: the base destructor deletes the child rows, and a focus change
    // during that must not call into an object whose own members are gone.
    disconnect(m_focusListener);
    if (m_alive) {
        m_section.channelState().channelList().scrollController().detach();
        m_section.channelState().setChannelListFocused(false);
    }
}

ChannelRow* LiveChannelList::rowAt(int index) const {
    return static_cast<ChannelRow*>(m_view->tileAt(index));
}

int LiveChannelList::boundRowCount() const {
    return m_view->boundCount();
}

int LiveChannelList::rowWidgetCount() const {
    return m_view->poolSize();
}

void LiveChannelList::reload() {
    // The count and extents go first, so the rebind works on the new geometry.
    updateGeometryOfRows();
    m_view->rebind();
}

void LiveChannelList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!m_alive) {
        return;
    }
    const LiveLayoutMetrics metrics = liveLayoutMetricsOf(this);
    // Only these two fields decide whether the rows get new metrics; a resize that leaves them
    // equal updates the geometry alone.
    const bool changed = metrics.scale != m_metrics.scale || metrics.scaledLayout != m_metrics.scaledLayout;
    m_metrics = metrics;
    updateGeometryOfRows();
    m_view->setGeometry(rect());
    if (changed) {
        // Pooled rows too: they come back with the new sizes.
        for (ChannelRow* row : m_view->viewport()->findChildren<ChannelRow*>(Qt::FindDirectChildrenOnly)) {
            row->setMetrics(m_metrics);
        }
    }
}

void LiveChannelList::updateGeometryOfRows() {
    const int count = int(m_section.channelState().channels().size());
    const double extent = m_metrics.channelRowExtent;
    const double trailing = m_metrics.channelListBottomPad;
    // The controller and the view must get the same count, extent and trailing space, otherwise
    // the controller would reveal offsets that don't match where the rows lie.
    m_section.channelState().channelList().configureFocusList(count, extent, trailing);
    m_view->setEndPadding(int(std::lround(m_metrics.channelListEndPad)));
    m_view->setGeometryOf({.itemCount = count, .rowExtent = extent, .tileHeight = extent, .trailingExtent = trailing});
}

void LiveChannelList::bindRow(ChannelRow* row, int index) {
    // value() gives an empty row for an index beyond the list, so a stale index doesn't read out
    // of bounds.
    const UiRow channel = m_section.channelState().channels().value(index);
    // The callbacks stay with the row and may fire after the section is gone, so they hold a
    // guarded pointer and do nothing once it is null.
    QPointer<LiveSection> section(&m_section);
    ChannelRowInputs in;
    in.index = index;
    in.channel = channel;
    in.focusKey = m_section.channelState().channelList().keyForIndex(index);
    in.loader = &m_section.context().guideLoader();
    in.state = &m_section.context().rowState();
    in.onSelect = [section, index] {
        if (section) {
            onLiveRowSelected(*section, index);
        }
    };
    in.onFocus = [section, index] {
        if (section) {
            section->channelState().channelList().setFocusListIndex(index);
        }
    };
    // Captures the channel itself, not its index: the favourite question stays about this channel
    // even if the list is replaced while the dialog is open.
    in.onLongPress = [section, channel] {
        if (section) {
            startDetached(section->favoritesState().askToggleLiveFavorite(channel));
        }
    };
    in.onDirection = [section, index](const QString& direction) {
        return section && onLiveRowDirection(*section, index, direction);
    };
    // A row reused for another channel drops the old one's guide request.
    row->bindChannel(std::move(in));
}

void LiveChannelList::onFocusChanged() {
    if (!m_alive) {
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    m_section.channelState().setChannelListFocused(focus && isAncestorOf(focus));
}

} // namespace kvio

#include "moc_live_channel_list.cpp"
