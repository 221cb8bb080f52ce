/*
 * Lays out items as a scrolling grid of poster tiles, and paints small badges and a progress bar.
 * ContentGrid turns its width, scale and column count into one geometry, given to both the focus
 * controller and the lazy view; the view then has pooled tiles filled through bindTile. Up and
 * down keys go from a tile through handleDirection and moveRows to the controller, and a tile that
 * gains focus reports its index back to it. While a key repeats, newly bound posters hold their
 * requests until a timer lets them go.
 */
#include "ui_kit/content_grid.h"

#include "core/detached.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/lazy_focus_view.h"
#include "ui_kit/marquee_text.h"
#include "ui_kit/poster_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kvio {

// A name of blanks alone falls through to the title. With neither, the result is empty and
// PosterGridTile::bind puts the translated untitled text in its place.
QString displayTitleOf(const QVariantMap& item) {
    const QString name = item.value(QStringLiteral("name")).toString().trimmed();
    return name.isEmpty() ? item.value(QStringLiteral("title")).toString().trimmed() : name;
}

// Takes the value only when it is stored as a number; a string such as "7.5" gives no rating
// instead of being converted.
std::optional<double> ratingOf(const QVariantMap& item) {
    const QVariant v = item.value(QStringLiteral("rating"));
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    default:
        return std::nullopt;
    }
}

// Whole numbers only: 1999.0 gives 1999, while 1999.5 or a string gives none.
std::optional<int> yearOf(const QVariantMap& item) {
    const QVariant v = item.value(QStringLiteral("year"));
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) {
        return v.toInt();
    }
    if (v.typeId() == QMetaType::Double && std::trunc(v.toDouble()) == v.toDouble()) {
        return int(v.toDouble()); // JSON numbers arrive as doubles
    }
    return std::nullopt;
}

QString oneDecimal(double value) {
    return QString::number(value, 'f', 1);
}

// Year 1999 and rating 8 give "1999  •  ★ 8.0". A missing part takes its separator with it, and
// with both missing the text is empty.
QString posterMetaText(std::optional<int> year, std::optional<double> rating) {
    QStringList parts;
    if (year) {
        parts.append(QString::number(*year));
    }
    if (rating && *rating > 0) {
        parts.append(QStringLiteral("★ ") + oneDecimal(*rating));
    }
    return parts.join(QStringLiteral("  •  "));
}

// ---------------------------------------------------------------------------

namespace {
// Scale 1 gives 4; the limits keep the ring visible at small scales (0.4 gives 2, not 1.6) and
// stop it at 6 from scale 1.5 up.
double glowWidth(const QWidget* w) {
    return std::clamp(4 * uiScaleOf(w), 2.0, 6.0);
}
// The 1.25 is repeated in resizeEvent and paintTile, and together with the 26 in updateMetrics.
// They must change together, or the space kept for the title no longer fits it.
KvTextStyle titleStyle(const QWidget* w) {
    return {kitFont(scaled(w, 26), QFont::DemiBold), palette::kWhite, 1.25};
}
KvTextStyle metaStyle(const QWidget* w) {
    return {kitFont(scaled(w, 22)), palette::kTextBody, 1.25};
}
} // namespace

// The focus rings over the poster's edge: a gold band outside a dark one,
// each the glow width. A child above the poster, so the image never hides it.
class PosterRings : public QWidget {
public:
    explicit PosterRings(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    double strength = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        if (strength <= 0) {
            return;
        }
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pen is centred on its path, so the insets of 0.5 and 1.5 widths place the bands side
        // by side: with f = 4 the outer one covers 0 to 4 from the edge and the inner one 4 to 8.
        const double f = glowWidth(this);
        const double r = 14 * uiScaleOf(this);
        p.setOpacity(strength);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette::kAccent, f));
        p.drawRoundedRect(QRectF(rect()).adjusted(f / 2, f / 2, -f / 2, -f / 2), r, r);
        p.setPen(QPen(palette::kPageBackground, f));
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5 * f, 1.5 * f, -1.5 * f, -1.5 * f), r - f, r - f);
    }
};

PosterGridTile::PosterGridTile(QWidget* parent) : FocusTile(QString(), parent) {
    m_rings = new PosterRings(this);
    // A title longer than the tile scrolls while the tile has the focus.
    m_titleText = new MarqueeText(QString(), titleStyle(this), this);
    m_titleText->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The rings depend on two inputs, the showFocus state and the animated m_focus, so a change of
    // either one refreshes them.
    connect(this, &FocusTile::showFocusChanged, this, [this] { updateRings(); });
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_focus = v.toDouble();
        updateRings();
    });
}

// Raised on each call because a poster parented later is stacked above the older children.
void PosterGridTile::updateRings() {
    m_rings->strength = showFocus() ? m_focus : 0;
    m_rings->raise();
    m_rings->update();
}

void PosterGridTile::bind(QWidget* poster, const QString& title, std::optional<int> year, std::optional<double> rating,
                          QWidget* badge) {
    // A rebound poster comes back as the same widget. Without this check the delete below would
    // destroy the very widget passed in.
    const bool samePoster = poster && poster == m_poster;
    if (!samePoster) {
        delete m_poster.data();
        // Forgets the old mask's size, so that resizeEvent cuts a mask for the new poster even
        // when the box is unchanged.
        m_maskSize = QSize();
    }
    // The badge has no such check: the caller must pass a new one or null, not the badge already
    // shown.
    delete m_badge.data();
    m_poster = poster;
    m_badge = badge;
    if (poster && !samePoster) {
        poster->setParent(this);
        poster->setAttribute(Qt::WA_TransparentForMouseEvents);
        poster->show();
    }
    if (badge) {
        badge->setParent(this);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->show();
        badge->raise();
    }
    m_title = title.isEmpty() ? translate(u"common.untitled") : title;
    m_titleText->setText(m_title);
    m_year = year;
    m_rating = rating;
    setAccessibleName(m_title + QStringLiteral(" ") + metaText());
    // Called directly, since new children need their places even when the tile keeps its size. The
    // handler doesn't use its argument, so null is fine.
    resizeEvent(nullptr);
    update();
}

// Null just removes the badge. The old one is deleted first, so it must not be passed back in.
void PosterGridTile::setBadge(QWidget* badge) {
    delete m_badge.data();
    m_badge = badge;
    if (badge) {
        badge->setParent(this);
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        badge->show();
        badge->raise();
    }
    resizeEvent(nullptr);
}

// The poster keeps a 2:3 shape from the width alone: 200 wide gives 300 high. The rest of the
// tile's height is left to the two text lines.
QRectF PosterGridTile::posterBox() const {
    return {0, 0, double(width()), 1.5 * width()};
}

void PosterGridTile::resizeEvent(QResizeEvent*) {
    const QRect box = posterBox().toRect();
    if (m_poster) {
        // Inset so that the rounded corners of the box stay visible.
        m_poster->setGeometry(box);
        // The poster is clipped to the box's rounded corners (made again only
        // when the box changes: a rebound tile keeps its poster's mask).
        if (m_maskSize != box.size()) {
            m_maskSize = box.size();
            QPainterPath path;
            const double r = 14 * uiScaleOf(this);
            path.addRoundedRect(QRectF(0, 0, box.width(), box.height()), r, r);
            m_poster->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
    }
    m_rings->setGeometry(box);
    const KvTextStyle title = titleStyle(this);
    m_titleText->setStyle(title);
    // Rounded outward to whole pixels, so a fractional line height doesn't cut the title.
    m_titleText->setGeometry(QRectF(0, box.bottom() + 12 * uiScaleOf(this), width(), 1.25 * title.pixelSize())
                                 .toAlignedRect());
    if (m_badge) {
        const double s = uiScaleOf(this);
        const QSize hint = m_badge->sizeHint();
        // Keeps the badge about 12 scaled pixels in from the poster's top and right edges, at the
        // size it asks for.
        m_badge->setGeometry(int(box.right() - 12 * s - hint.width()), int(12 * s), hint.width(), hint.height());
    }
}

void PosterGridTile::focusedChanged(bool focused) {
    const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
    m_animation.stop();
    if (duration.count() <= 0) {
        m_focus = focused ? 1 : 0;
        updateRings();
        return;
    }
    // Starts from the present strength, so losing focus at 0.6 fades from 0.6 to 0 without a jump.
    m_animation.setStartValue(m_focus);
    m_animation.setEndValue(focused ? 1.0 : 0.0);
    m_animation.setDuration(int(duration.count()));
    m_animation.start();
}

// Paints only what lies under the children: the plate that shows where there is no poster, and the
// meta line. The title is a MarqueeText and the rings are PosterRings, so the focus argument isn't
// needed here. The meta line's offset uses the same gaps of 12 and 4 that updateMetrics adds up.
void PosterGridTile::paintTile(QPainter& painter, bool) {
    const double s = uiScaleOf(this);
    const QRectF box = posterBox();
    const double radius = 14 * s;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::kSurface);
    painter.drawRoundedRect(box, radius, radius);
    const double gap12 = 12 * s;
    const auto meta = metaStyle(this);
    const double titleH = 1.25 * titleStyle(this).pixelSize();
    m_metaLine.draw(painter, QRectF(0, box.bottom() + gap12 + titleH + 4 * s, width(), 1.25 * meta.pixelSize()),
                    metaText(), meta, Qt::AlignLeft | Qt::AlignVCenter, 1);
}

// ---------------------------------------------------------------------------

ContentGrid::ContentGrid(ContentGridConfig config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
    // The first function creates tiles and the second fills them for an index. bindTile casts to
    // PosterGridTile without a check, so the first must not create another type.
    m_view = new LazyFocusView([](QWidget* p) -> FocusTile* { return new PosterGridTile(p); },
                               [this](FocusTile* tile, int index) { bindTile(tile, index); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // The controller is used here and in later layouts and key moves without a null check, so the
    // config must name one that outlives the grid.
    m_config.controller->scrollController().attach(m_view);
}

void ContentGrid::setItems(QList<QVariantMap> items) {
    m_config.items = std::move(items);
    // A source takes precedence in itemCount and itemAt, so it has to go or the new items would
    // stay unseen.
    m_config.source.reset();
    // The new count reaches the view and the controller before tiles are bound again.
    updateMetrics();
    m_view->rebind();
}

// Passing null leaves the grid empty, as the items are cleared too.
void ContentGrid::setSource(std::shared_ptr<const ContentGridSource> source) {
    m_config.source = std::move(source);
    m_config.items.clear();
    updateMetrics();
    m_view->rebind();
}

void ContentGrid::setUpKey(const QString& key) {
    if (m_config.upKey == key) {
        return;
    }
    m_config.upKey = key;
    // Tiles read the up key only while being bound, so those in the first row need a new bind to
    // get it.
    m_view->rebind();
}

int ContentGrid::itemCount() const {
    return m_config.source ? m_config.source->count() : int(m_config.items.size());
}

// An index out of range gives an empty map, so neither the list nor the source is asked for it.
QVariantMap ContentGrid::itemAt(int index) const {
    if (index < 0 || index >= itemCount()) {
        return {};
    }
    return m_config.source ? m_config.source->itemAt(index) : m_config.items.at(index);
}

void ContentGrid::setColumns(int columns) {
    m_config.columns = columns;
    updateMetrics();
}

void ContentGrid::refreshBadges() {
    const int n = itemCount();
    for (PosterGridTile* tile : m_view->findChildren<PosterGridTile*>()) {
        // The child search also finds pooled tiles that may carry an old index. Only a tile that
        // the view itself names for that index gets a badge.
        if (tile->index >= 0 && tile->index < n && m_view->tileAt(tile->index) == tile) {
            tile->setBadge(m_config.badgeBuilder ? m_config.badgeBuilder(itemAt(tile->index)) : nullptr);
        }
    }
}

void ContentGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMetrics();
}

// Works out all sizes from width, scale and columns, then gives the same numbers to the controller
// and the view, so that scrolling to a row and placing its tiles agree. It runs on each resize and
// whenever the items or columns change.
void ContentGrid::updateMetrics() {
    const double s = uiScaleOf(this);
    const int columns = std::max(1, m_config.columns);
    const double f = glowWidth(this);
    const double e = 2 * f;
    // Leaves room for both ring bands and 2 pixels more; at scale 1 that is max(12, 10) = 12.
    const double padding = std::max(12 * s, e + 2);
    const double W = width();
    // At scale 1, width 1200 and 5 columns: (1200 - 24 - 96) / 5 = 216. The floor of 40 keeps the
    // size positive before the grid has a useful width.
    const double cell = std::max(40.0, (W - 2 * padding - 24 * s * (columns - 1)) / columns);
    // The gap, title line, small gap, meta line and 2 spare pixels: with font sizes 26 and 22 at
    // scale 1 that is 12 + 32.5 + 4 + 27.5 + 2 = 78.
    const double text = 12 * s + 1.25 * scaled(this, 26) + 4 * s + 1.25 * scaled(this, 22) + 2;
    const double tileH = 1.5 * cell + text;
    const double dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    // The decode height is in device pixels: a cell of 216 at a pixel ratio of 2 gives 648. The
    // limits bound the image size for tiny and huge cells.
    m_metrics = {f, padding, cell, tileH, tileH + 32 * s, text, std::clamp(int(std::ceil(1.5 * cell * dpr)), 96, 1620)};
    auto* c = m_config.controller;
    const int n = itemCount();
    c->columns = columns;
    c->itemCount = n;
    c->tileHeight = tileH;
    c->rowExtent = tileH + 32 * s;
    c->topPadding = padding;
    c->margin = e;
    // After the list shrinks from 10 to 4 items, a selection at 9 moves to 3; an empty list gives
    // 0.
    if (c->selectedIndex() >= n) {
        // A layout pass never takes the focus.
        c->setSelectedIndex(std::max(0, n - 1));
    }
    m_view->setGeometryOf({.itemCount = n,
                           .columns = columns,
                           .rowExtent = tileH + 32 * s,
                           .tileHeight = tileH,
                           .topPadding = padding,
                           .columnGap = 24 * s,
                           .sidePadding = padding});
}

// Sets up a pooled tile for an item. The same tile serves many indexes in turn, so the callbacks
// read tile->index when they run instead of capturing index.
void ContentGrid::bindTile(FocusTile* base, int index) {
    auto* tile = static_cast<PosterGridTile*>(base);
    const QVariantMap item = itemAt(index);
    const int columns = std::max(1, m_config.columns);
    const int n = itemCount();
    auto* c = m_config.controller;
    tile->index = index;
    tile->setFocusKey(c->gridItemKey(index));
    const int col = index % columns;
    // Sideways neighbours stay within the row. With 5 columns and 7 items, index 6 has left 5 and
    // no right, as it is the last item.
    tile->setLeftKey(col >= 1 ? std::optional<QString>(c->gridItemKey(index - 1)) : std::nullopt);
    tile->setRightKey(col < columns - 1 && index < n - 1 ? std::optional<QString>(c->gridItemKey(index + 1))
                                                         : std::nullopt);
    tile->setUpKey(index < columns ? std::optional<QString>(m_config.upKey)
                                   : std::optional<QString>(c->gridItemKey(index - columns)));
    // Down has no fixed key because the row below may be shorter; moveRows works out the target
    // instead.
    tile->setDownKey(std::nullopt);
    tile->updateRings();
    // Callbacks kept by a tile do nothing once the grid is gone.
    QPointer<ContentGrid> self(this);
    tile->setOnDirection(
        [self, tile](const QString& direction) { return self && self->handleDirection(tile->index, direction); });
    tile->setOnSelect([self, tile] {
        // The index is checked again at the time of the press, since the list may have become
        // shorter after the bind.
        if (self && self->m_config.onSelect && tile->index >= 0 && tile->index < self->itemCount()) {
            startDetached(self->m_config.onSelect(self->itemAt(tile->index), tile->index));
        }
    });
    tile->setOnLongPress([self, tile] {
        if (self && self->m_config.onLongPress && tile->index >= 0 && tile->index < self->itemCount()) {
            self->m_config.onLongPress(self->itemAt(tile->index));
        }
    });
    tile->setOnFocus([self, tile] {
        if (!self) {
            return;
        }
        auto* controller = self->m_config.controller;
        const int i = tile->index;
        controller->selectGridIndex(i, true);
        if (self->m_config.onFocus) {
            self->m_config.onFocus(i);
        }
    });
    const auto hold = [](QWidget* poster, bool held) {
        if (auto* image = qobject_cast<PosterImage*>(poster)) {
            image->setRequestHeld(held);
        }
    };
    // Held before it gets its new address (a shown poster asks at once), let
    // go after it (asking for that address, when it has not yet).
    QWidget* poster = tile->poster();
    if (m_postersHeld) {
        hold(poster, true);
    }
    // With no poster yet, no rebinder, or a rebinder that declines, a new poster is built, and
    // tile->bind deletes the one it replaces.
    if (!poster || !m_config.posterRebinder || !m_config.posterRebinder(poster, item, m_metrics.decodeHeight)) {
        poster = m_config.posterBuilder ? m_config.posterBuilder(item, m_metrics.decodeHeight) : nullptr;
        if (m_postersHeld) {
            hold(poster, true);
        }
    }
    if (!m_postersHeld) {
        hold(poster, false);
    }
    QWidget* badge = m_config.badgeBuilder ? m_config.badgeBuilder(item) : nullptr;
    const QString title = m_config.titleOf ? m_config.titleOf(item) : displayTitleOf(item);
    tile->bind(poster, title, yearOf(item), ratingOf(item), badge);
}

// Returns false for sideways steps inside a row, which the tile's left and right keys describe. At
// the left edge the answer is that of onLeftEdge, or false without one.
bool ContentGrid::handleDirection(int index, const QString& direction) {
    if (direction == QStringLiteral("down")) {
        return moveRows(index, 1);
    }
    if (direction == QStringLiteral("up")) {
        return moveRows(index, -1);
    }
    if (direction == QStringLiteral("left") && index % std::max(1, m_config.columns) == 0) {
        return m_config.onLeftEdge && m_config.onLeftEdge();
    }
    return false;
}

bool ContentGrid::moveRows(int index, int rows) {
    const int n = itemCount();
    if (n == 0) {
        return false;
    }
    const int columns = std::max(1, m_config.columns);
    auto* c = m_config.controller;
    // A move still waiting for its focus counts as the starting point, so quick presses add up:
    // from index 2 with 7 pending and 5 columns, down goes to 12. Clamped because the pending
    // index may lie past a shortened list.
    const int start = std::clamp(c->pendingFocusIndex().value_or(index), 0, n - 1);
    const int row = start / columns;
    const int lastRow = (n - 1) / columns;
    if (rows < 0 && row == 0) {
        return false;
    }
    // Down in the last row counts as handled although nothing moves, unlike up in the first row,
    // which returns false.
    if (rows > 0 && row == lastRow) {
        return true;
    }
    // A short last row is reached at its end: with 12 items in 5 columns, down from 8 would be 13
    // and becomes 11.
    const int target = std::clamp(start + rows * columns, 0, n - 1);
    const bool repeat = FocusRegistry::instance().isRepeatMove();
    if (repeat) {
        holdPosters();
    }
    c->selectGridIndex(target, repeat);
    return true;
}

// Affects posters bound from now on; those bound earlier keep loading. Each repeated move starts
// the wait again on the same timer.
void ContentGrid::holdPosters() {
    m_postersHeld = true;
    if (!m_settle) {
        m_settle = appClock().createTimer();
        m_settle->setCallback([this] { releasePosters(); });
    }
    // Longer than a remote's or keyboard's repeat (30 to 50 ms): it runs
    // once the key is let go.
    m_settle->start(Millis(150));
}

void ContentGrid::releasePosters() {
    // Cleared first, so tiles bound after this ask for their images at once. Posters that are null
    // or not a PosterImage are passed over by the cast.
    m_postersHeld = false;
    for (FocusTile* tile : m_view->boundTiles()) {
        if (auto* image = qobject_cast<PosterImage*>(static_cast<PosterGridTile*>(tile)->poster())) {
            image->setRequestHeld(false);
        }
    }
}

// ---------------------------------------------------------------------------

LiveBadge::LiveBadge(double size, bool dot, QWidget* parent) : QWidget(parent), m_size(size), m_dot(dot) {}

// Must add up the same parts that paintEvent lays out: half the size as padding on each side, the
// dot with its gap, and the spaced text. At size 20 the height is 30 and the dot adds 9 + 7 = 16
// to the width.
QSize LiveBadge::sizeHint() const {
    const double v = m_size;
    QFont font = kitFont(v, QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.06 * v);
    const double text = textWidth(translate(u"live.badge").toUpper(), font);
    const double dot = m_dot ? 0.45 * v + 0.35 * v : 0;
    return {int(std::ceil(text + dot + v)), int(std::ceil(v * 1.5))};
}

void LiveBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double v = m_size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD3, 0x2F, 0x2F));
    p.drawRoundedRect(rect(), 0.3 * v, 0.3 * v);
    double x = 0.5 * v;
    if (m_dot) {
        p.setBrush(palette::kWhite);
        p.drawEllipse(QRectF(x, (height() - 0.45 * v) / 2, 0.45 * v, 0.45 * v));
        x += 0.45 * v + 0.35 * v;
    }
    QFont font = kitFont(v, QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.06 * v);
    p.setFont(font);
    p.setPen(palette::kWhite);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
               translate(u"live.badge").toUpper());
}

OutlinedTextBadge::OutlinedTextBadge(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {}

// The padding follows the scale only between 0.6 and 2. The font and its letter spacing must match
// paintEvent, or the measured width won't fit the text.
QSize OutlinedTextBadge::sizeHint() const {
    const double k = std::clamp(uiScaleOf(this), 0.6, 2.0);
    QFont font = kitFont(scaled(this, 20), QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return {int(std::ceil(textWidth(m_text, font) + 20 * k)), int(std::ceil(scaled(this, 20) * 1.3 + 6 * k))};
}

void OutlinedTextBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double k = std::clamp(uiScaleOf(this), 0.6, 2.0);
    p.setPen(QPen(palette::kAccent, 1.5));
    p.setBrush(QColor(0, 0, 0, 153));
    // Inset by half the 1.5 pen, so the border isn't cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5 * k, 5 * k);
    QFont font = kitFont(scaled(this, 20), QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    p.setFont(font);
    p.setPen(palette::kAccent);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

ThinProgressBar::ThinProgressBar(double progress, double height, QWidget* parent)
    : QWidget(parent), m_progress(std::clamp(progress, 0.0, 1.0)), m_height(height) {
    // The bar stretches sideways with its layout but keeps the height of its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ThinProgressBar::setProgress(double progress) {
    m_progress = std::clamp(progress, 0.0, 1.0);
    update();
}

QSize ThinProgressBar::sizeHint() const {
    return {200, int(std::ceil(m_height))};
}

// Works on a painter the caller goes on using, hence the save and restore. Progress is clamped
// here as well, because callers other than ThinProgressBar may pass any value.
void paintProgressTrack(QPainter& p, const QRectF& box, double progress, bool rightToLeft) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double r = box.height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3A, 0x3F, 0x49));
    p.drawRoundedRect(box, r, r);
    if (progress > 0) {
        p.setBrush(palette::kAccent);
        const double w = box.width() * std::clamp(progress, 0.0, 1.0);
        // The fill grows from the reading side: 0.25 of a 200 wide box covers 0 to 50, or 150 to
        // 200 from right to left.
        const QRectF bar = rightToLeft ? QRectF(box.right() - w, box.top(), w, box.height())
                                       : QRectF(box.left(), box.top(), w, box.height());
        p.drawRoundedRect(bar, r, r);
    }
    p.restore();
}

void ThinProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintProgressTrack(p, QRectF(rect()), m_progress, isRightToLeft());
}

} // namespace kvio

namespace kvio {
// Reads the strength that updateRings last set, so a tile whose fade still stands at 0 reports
// false even with the focus.
bool PosterGridTile::ringsShown() const {
    return m_rings->strength > 0;
}
} // namespace kvio

#include "moc_content_grid.cpp"
