/*
 * Shows the channels as square focusable tiles, using a LazyFocusView that reuses a pool of tile
 * widgets and has each one bound to an index. A section change recomputes the cell size and
 * rebinds, while a change of favourites only updates badges. Direction presses reach
 * handleDirection() first; it scrolls the target row into view and focuses it by key, and presses
 * it declines fall back to the neighbour keys set at binding. If the target tile does not exist
 * yet, its index is remembered so that the next press continues from there.
 */
#include "screens/live/live_channel_grid.h"

#include "catalog/catalog_repository.h"
#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "screens/live/live_row_actions.h"
#include "screens/live/live_section.h"
#include "screens/live/live_view_layout.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/focus_grid_controller.h"
#include "ui_kit/focus_list_controller.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/lazy_focus_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {
// handleDirection() and focusTile() write the same key as "live_stream_%1", so the prefix has to
// match that text or their focus requests would miss the tiles.
QString streamKey(int index) {
    return kLiveStreamKeyPrefix + QString::number(index);
}
} // namespace

// With n = 10 and c = 4, tile 9 has left 8 and up 5, no right because it is the last, and no down
// because 13 is past the end. Tile 4 starts a row, so its left is the category key; tile 7 ends
// one, so it has no right.
LiveGridNeighbours liveGridNeighbours(const LiveSection& section, int i, int n, int c) {
    // Zero columns would make the modulo below divide by zero.
    c = std::max(1, c);
    LiveGridNeighbours out;
    // The row's place in the filtered list; in the narrow layout no category
    // row exists and the registry keeps the key pending.
    out.left = i % c == 0
                   ? liveSelectedCategoryKey(section).value_or(
                         QStringLiteral("live_cat_") + QString::number(section.channelState().selectedCategoryIndex()))
                   : streamKey(i - 1);
    if (i % c < c - 1 && i < n - 1) {
        out.right = streamKey(i + 1);
    }
    out.up = i < c ? liveFirstRowUpKey(section) : streamKey(i - c);
    if (i + c < n) {
        out.down = streamKey(i + c);
    }
    return out;
}

// ---------------------------------------------------------------------------

LiveGridTile::LiveGridTile(QWidget* parent) : FocusTile({}, parent) {
    m_animation.setDuration(200);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_focus = v.toDouble();
        update();
    });
}

// A pooled tile still carries its previous channel, so index, data, badge, focus key and logo are
// all replaced. The key must follow the index, since focus finds tiles by it.
void LiveGridTile::bindChannel(int index, const UiRow& channel, bool favorite) {
    m_index = index;
    m_channel = channel;
    m_favorite = favorite;
    setFocusKey(streamKey(index));
    placeLogo();
    update();
}

void LiveGridTile::setFavorite(bool favorite) {
    if (favorite != m_favorite) {
        m_favorite = favorite;
        update();
    }
}

void LiveGridTile::setGridNeighbours(LiveGridNeighbours neighbours) {
    m_neighbours = std::move(neighbours);
    setNeighbours(m_neighbours.left, m_neighbours.right, m_neighbours.up, m_neighbours.down);
}

QString LiveGridTile::nameText() const {
    // The first non-empty field wins: an empty "name" with "title" set to "News" gives "News".
    // With both empty the generic channel label is used.
    for (const char* key : {"name", "title"}) {
        const QString text = m_channel.value(QLatin1String(key)).toString();
        if (!text.isEmpty()) {
            return text;
        }
    }
    return translate(u"player.channel");
}

double LiveGridTile::nameBoxHeight() const {
    return 10 + 28.8;
}

QRectF LiveGridTile::logoBox() const {
    // What the name box leaves over: a 160 x 160 tile gives a logo area 140 wide and 160 - 10 - 2
    // - 38.8 = 109.2 high. Tiny tiles end at zero instead of a negative size.
    return QRectF(10, 10, std::max(0.0, width() - 20.0), std::max(0.0, height() - 10 - 2 - nameBoxHeight()));
}

void LiveGridTile::placeLogo() {
    const std::optional<QString> url = channelLogoUrl(m_channel);
    const QRectF box = logoBox();
    // The poster is rebuilt only for another URL or another size in whole pixels, so rebinding the
    // same channel keeps the widget. Two missing URLs compare equal and keep it too.
    if (!m_logo || m_logoFor != url || m_logoSize != box.size().toSize()) {
        delete m_logo;
        m_logo = new PosterWithFallback(url, box.width(), box.height(), this);
        // Lets clicks on the logo reach the tile underneath.
        m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_logoFor = url;
        m_logoSize = box.size().toSize();
        m_logo->show();
    }
    m_logo->setGeometry(box.toRect());
}

void LiveGridTile::resizeEvent(QResizeEvent* event) {
    FocusTile::resizeEvent(event);
    placeLogo();
}

void LiveGridTile::focusedChanged(bool focused) {
    FocusTile::focusedChanged(focused);
    m_animation.stop();
    // Starts from the current value, so a tile that loses focus at 0.6 fades from 0.6 to 0 instead
    // of jumping to 1 first. The duration is asked for on each change, so it can follow the
    // reduced motion setting.
    m_animation.setStartValue(m_focus);
    m_animation.setEndValue(focused ? 1.0 : 0.0);
    m_animation.setDuration(int(reducedMotionDuration(Millis(200)).count()));
    m_animation.start();
}

void LiveGridTile::paintTile(QPainter& p, bool showFocus) {
    p.setRenderHint(QPainter::Antialiasing);
    // Without showFocus the card is drawn unfocused whatever the animation's value; otherwise
    // colours blend and the border grows from 1 to 2.
    const double t = showFocus ? m_focus : 0.0;
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(mixColors(palette::kSurface, palette::kSurfaceFocused, t));
    p.setPen(QPen(mixColors(palette::kBorder, palette::kAccent, t), 1 + t));
    p.drawRoundedRect(card, 8, 8);

    const QRectF nameBox(6, height() - nameBoxHeight() + 4, width() - 12, nameBoxHeight() - 8);
    const KvTextStyle style{kitFont(12, QFont::Medium), palette::kWhite, 1.2};
    drawStyledText(p, nameBox, nameText(), style, Qt::AlignCenter, 2);

    if (m_favorite) {
        // A 14 heart with 4 around it makes a circle of 22; on a tile 160 wide it starts at 160 -
        // 6 - 22 = 132.
        const double d = 14 + 2 * 4;
        const QRectF circle(width() - 6 - d, 6, d, d);
        QColor fill = palette::kAccent;
        fill.setAlphaF(0.9);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(circle);
        drawKitIcon(p, KitIcon::heart, circle.adjusted(4, 4, -4, -4), palette::kWhite);
    }
}

// ---------------------------------------------------------------------------

LiveChannelGrid::LiveChannelGrid(LiveSection& section, QWidget* parent) : QWidget(parent), m_section(section) {
    // The factory creates nothing but LiveGridTile, which is what the static_cast here and in
    // tileAt() rely on.
    m_view = new LazyFocusView([](QWidget* p) -> FocusTile* { return new LiveGridTile(p); },
                               [this](FocusTile* tile, int index) { bindTile(static_cast<LiveGridTile*>(tile), index); },
                               this);
    m_scroll.attach(m_view);
    connect(&m_section, &LiveSection::changed, this, [this] { reload(); });
    connect(&m_section.context().rowState(), &ChannelRowState::favoriteIdsChanged, this,
            [this] { onFavoritesChanged(); });
    if (CatalogRepository* catalogue = m_section.context().inputs().catalogue) {
        // The first row's up key follows the refresh banner, once the section has the new failure.
        for (auto signal : {&CatalogRepository::lastFailureChanged, &CatalogRepository::providerReachChanged}) {
            connect(catalogue, signal, this, [this] { m_view->rebind(); }, Qt::QueuedConnection);
        }
    }
    updateGeometryOfTiles();
}

LiveChannelGrid::~LiveChannelGrid() {
    // Members are destroyed before the QWidget base deletes its children, so the view would
    // outlive m_scroll; the link is cut while both exist.
    m_scroll.detach();
}

LiveGridTile* LiveChannelGrid::tileAt(int index) const {
    return static_cast<LiveGridTile*>(m_view->tileAt(index));
}

int LiveChannelGrid::tileWidgetCount() const {
    return m_view->poolSize();
}

int LiveChannelGrid::columns() const {
    return std::max(1, m_section.gridColumns());
}

void LiveChannelGrid::reload() {
    // Item count and cell size go in first, so that the rebind works with the new channel list.
    updateGeometryOfTiles();
    m_view->rebind();
}

void LiveChannelGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Cells first: the view lays out the new height with the new cells only.
    updateGeometryOfTiles();
    m_view->setGeometry(rect());
}

void LiveChannelGrid::updateGeometryOfTiles() {
    const int c = columns();
    // Its own width: the view's viewport may not have taken a new size yet.
    const double w = width();
    // Width 400 with 3 columns gives (400 - 24 - 20) / 3 = 118.67. In a very narrow widget cells
    // stop shrinking at 40. Rows advance by the cell plus the gap, while the tile itself is only
    // the cell high.
    m_cell = std::max(40.0, (w - 2 * kPadding - kGap * (c - 1)) / c);
    m_view->setGeometryOf({.itemCount = int(m_section.channelState().channels().size()),
                           .columns = c,
                           .rowExtent = m_cell + kGap,
                           .tileHeight = m_cell,
                           .topPadding = kPadding,
                           .trailingExtent = 0,
                           .columnGap = kGap,
                           .sidePadding = kPadding});
}

void LiveChannelGrid::bindTile(LiveGridTile* tile, int index) {
    const UiRows& channels = m_section.channelState().channels();
    const UiRow channel = channels.value(index);
    tile->bindChannel(index, channel, isFavoriteLiveChannel(m_section, channel));
    tile->setGridNeighbours(liveGridNeighbours(m_section, index, int(channels.size()), columns()));
    // The handlers below hold guarded pointers and their own copy of the channel, so a press acts
    // on the channel bound to the tile even if the list has changed since.
    QPointer<LiveSection> section(&m_section);
    QPointer<LiveChannelGrid> self(this);
    tile->setOnSelect([section, channel] {
        if (section) {
            section->previewState().openChannelWithoutPreview(channel);
        }
    });
    tile->setOnLongPress([section, channel] {
        if (section) {
            startDetached(section->favoritesState().askToggleLiveFavorite(channel));
        }
    });
    tile->setOnFocus([self, index] {
        if (self) {
            // Focus has arrived at a real tile, so the remembered target is finished with.
            self->m_pendingIndex.reset();
            self->revealTile(index);
        }
    });
    tile->setOnDirection(
        [self, index](const QString& direction) { return self && self->handleDirection(index, direction); });
}

// Returning true consumes the press; false leaves it to the tile's neighbour keys. With 4 columns
// and 10 channels, right is consumed on tiles 3, 7 and 9, and left is always passed on.
bool LiveChannelGrid::handleDirection(int index, const QString& direction) {
    if (direction == QLatin1String("right")) {
        // Right stops at a row's end and on the last tile, instead of the
        // screen moving the focus to whatever lies to the right.
        const int c = columns();
        return index % c == c - 1 || index >= m_section.channelState().channels().size() - 1;
    }
    const int step = direction == QLatin1String("down") ? 1 : direction == QLatin1String("up") ? -1 : 0;
    if (step == 0) {
        return false;
    }
    // Quick presses go on from the tile still waiting to be built.
    const auto pending = focusRegistry().pendingKey();
    // The remembered index counts only while the registry still waits for that very key. With 4
    // columns, a first down from tile 2 aims at 6; if 6 is not built, a second down still arrives
    // from tile 2 but goes on to 10.
    const int from = m_pendingIndex && pending == QStringLiteral("live_stream_%1").arg(*m_pendingIndex)
                         ? *m_pendingIndex
                         : index;
    const int c = columns();
    const int target = from + step * c;
    if (target < 0 || target >= m_section.channelState().channels().size()) {
        // The first row's up key and the last row's missing down key apply.
        return from != index;
    }
    // Scrolling comes before focusing, since it is the scroll that brings the target's row into
    // the range the view builds.
    revealTile(target);
    const QString key = QStringLiteral("live_stream_%1").arg(target);
    if (focusByKey(key)) {
        m_pendingIndex.reset();
    } else {
        m_pendingIndex = target;
    }
    return true;
}

void LiveChannelGrid::focusTile(int index, bool animate) {
    const int n = int(m_section.channelState().channels().size());
    // The clamp below needs an upper bound of at least 0.
    if (n == 0) {
        return;
    }
    index = std::clamp(index, 0, n - 1);
    revealTile(index, !animate);
    if (!focusByKey(QStringLiteral("live_stream_%1").arg(index))) {
        m_pendingIndex = index;
    }
}

void LiveChannelGrid::revealTile(int index, std::optional<bool> jump) {
    const double v = m_view->viewport()->height();
    // Before the first layout the viewport has no height, and any row would seem to need
    // scrolling.
    if (v <= 0) {
        return;
    }
    // Scrolls by the least amount that shows the row with its padding. With cells of 110, 4
    // columns and a viewport of 300 at offset 0, tile 9 is in row 2: top is 12 + 2 * 120 = 252 and
    // its padded bottom 374, so the target is 74. A row already in full view returns without
    // scrolling.
    const double top = kPadding + (index / columns()) * (m_cell + kGap);
    // Compares with where a running scroll is heading, so quick moves add up correctly.
    const double current = currentScrollTarget(m_scroll);
    double target;
    if (top - kPadding < current) {
        target = top - kPadding;
    } else if (top + m_cell + kPadding > current + v) {
        target = top + m_cell + kPadding - v;
    } else {
        return;
    }
    target = std::clamp(target, 0.0, m_scroll.maxScrollExtent());
    // If the caller gave no choice, the registry's isRepeatMove() decides between jumping and
    // animating.
    revealScrollTarget(m_scroll, target, jump.value_or(focusRegistry().isRepeatMove()),
                       FocusGridController::kScrollDuration);
}

void LiveChannelGrid::onFavoritesChanged() {
    for (auto* tile : m_view->viewport()->findChildren<LiveGridTile*>(Qt::FindDirectChildrenOnly)) {
        // A tile that was never bound has index -1 and no channel to look up.
        if (tile->index() >= 0) {
            tile->setFavorite(
                isFavoriteLiveChannel(m_section, m_section.channelState().channels().value(tile->index())));
        }
    }
}

} // namespace kvio

#include "moc_live_channel_grid.cpp"
