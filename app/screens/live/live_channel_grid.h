#pragma once

#include "screens/main/category_rows.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/scroll_controller.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace kvio {

class LazyFocusView;
class LiveSection;
class PosterWithFallback;

// The neighbour keys of grid tile i among n channels in c columns.
struct LiveGridNeighbours {
    std::optional<QString> left, right, up, down;
};
LiveGridNeighbours liveGridNeighbours(const LiveSection& section, int index, int count, int columns);

// One channel of the grid: its logo above its name on a dark card, and a
// heart badge while it is a favourite.
class LiveGridTile final : public FocusTile {
    Q_OBJECT

public:
    explicit LiveGridTile(QWidget* parent = nullptr);

    void bindChannel(int index, const UiRow& channel, bool favorite);
    void setFavorite(bool favorite);
    int index() const { return m_index; }
    QString nameText() const;
    bool showsFavoriteBadge() const { return m_favorite; }
    const LiveGridNeighbours& neighbours() const { return m_neighbours; }
    void setGridNeighbours(LiveGridNeighbours neighbours);

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusedChanged(bool focused) override;

private:
    QRectF logoBox() const;
    double nameBoxHeight() const;
    void placeLogo();

    int m_index = -1;
    UiRow m_channel;
    bool m_favorite = false;
    LiveGridNeighbours m_neighbours;
    PosterWithFallback* m_logo = nullptr;
    std::optional<QString> m_logoFor;
    QSize m_logoSize;
    double m_focus = 0;
    QVariantAnimation m_animation;
};

// The channel grid of the narrow and medium Live arrangements: square
// cells in the section's grid columns, 10 apart, padded 12; tiles are
// pooled and rebound as it scrolls; keys "live_stream_" + i.
class LiveChannelGrid final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kGap = 10;
    static constexpr double kPadding = 12;

    explicit LiveChannelGrid(LiveSection& section, QWidget* parent = nullptr);
    ~LiveChannelGrid() override;

    LazyFocusView* view() const { return m_view; }
    ScrollController& gridScroll() { return m_scroll; }
    LiveGridTile* tileAt(int index) const;
    int tileWidgetCount() const;
    int columns() const;

    void reload();
    // Reveals tile index and focuses it (the registry waits for a tile still
    // to be built); a jump unless animate.
    void focusTile(int index, bool animate = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateGeometryOfTiles();
    void bindTile(LiveGridTile* tile, int index);
    void revealTile(int index, std::optional<bool> jump = std::nullopt);
    bool handleDirection(int index, const QString& direction);
    void onFavoritesChanged();

    LiveSection& m_section;
    LazyFocusView* m_view = nullptr;
    ScrollController m_scroll;
    double m_cell = 0;
    std::optional<int> m_pendingIndex;
};

} // namespace kvio
