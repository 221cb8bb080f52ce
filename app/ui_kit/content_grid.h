#pragma once

#include "core/clock.h"
#include "ui_kit/focus_grid_controller.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/styled_text_cache.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class LazyFocusView;
class MarqueeText;

// The title a tile shows for an item.
using DisplayTitleOf = std::function<QString(const QVariantMap& item)>;
// The trimmed "name" (else "title") of the item.
QString displayTitleOf(const QVariantMap& item);

std::optional<double> ratingOf(const QVariantMap& item);
std::optional<int> yearOf(const QVariantMap& item);
QString oneDecimal(double value);
// The meta line: year, "  •  ", "★ " and the rating (when above 0).
QString posterMetaText(std::optional<int> year, std::optional<double> rating);

// A poster with its title and meta line; two rings around the poster while
// focused.
class PosterGridTile : public FocusTile {
    Q_OBJECT

public:
    explicit PosterGridTile(QWidget* parent = nullptr);
    void bind(QWidget* poster, const QString& title, std::optional<int> year, std::optional<double> rating,
              QWidget* badge);
    // Replaces the badge alone (the poster stays).
    void setBadge(QWidget* badge);
    QString title() const { return m_title; }
    QWidget* poster() const { return m_poster; }
    MarqueeText* titleText() const { return m_titleText; }
    QString metaText() const { return posterMetaText(m_year, m_rating); }
    QWidget* badge() const { return m_badge; }
    int index = -1;
    bool ringsShown() const;
    void updateRings();

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusedChanged(bool focused) override;

private:
    QRectF posterBox() const;
    QPointer<QWidget> m_poster;
    QSize m_maskSize;
    StyledTextCache m_metaLine;
    QPointer<QWidget> m_badge;
    QString m_title;
    std::optional<int> m_year;
    std::optional<double> m_rating;
    double m_focus = 0;
    QVariantAnimation m_animation;
    class PosterRings* m_rings = nullptr;
    MarqueeText* m_titleText = nullptr;
};

// The grid's items by index, for lists too long to be copied into maps: only
// the items of bound tiles are asked for.
class ContentGridSource {
public:
    virtual ~ContentGridSource() = default;
    virtual int count() const = 0;
    virtual QVariantMap itemAt(int index) const = 0;
};

struct ContentGridConfig {
    FocusGridController* controller = nullptr;
    // The items, unless a source is given.
    QList<QVariantMap> items;
    std::shared_ptr<const ContentGridSource> source;
    int columns = 5;
    QString upKey;
    std::function<QWidget*(const QVariantMap& item, int decodeHeight)> posterBuilder;
    // Shows the item on a poster the builder made for an earlier one, when
    // it can (true); a pooled tile then keeps its poster widget.
    std::function<bool(QWidget* poster, const QVariantMap& item, int decodeHeight)> posterRebinder;
    std::function<QCoro::Task<>(const QVariantMap& item, int index)> onSelect;
    std::function<bool()> onLeftEdge;
    std::function<void(const QVariantMap& item)> onLongPress;
    std::function<QWidget*(const QVariantMap& item)> badgeBuilder;
    std::function<void(int index)> onFocus;
    // The tab's display title of an item (the catalogue's); displayTitleOf when empty.
    DisplayTitleOf titleOf;
};

// The poster grid of the movie and series tabs: moves row by row with the
// arrows; tiles are pooled and rebound as it scrolls.
class ContentGrid : public QWidget {
    Q_OBJECT

public:
    explicit ContentGrid(ContentGridConfig config, QWidget* parent = nullptr);

    void setItems(QList<QVariantMap> items);
    void setSource(std::shared_ptr<const ContentGridSource> source);
    void setColumns(int columns);
    // The up key of the first row.
    void setUpKey(const QString& key);
    int itemCount() const;
    QVariantMap itemAt(int index) const;
    // The badges of the tiles in view are built again (the posters stay).
    void refreshBadges();
    LazyFocusView* view() const { return m_view; }

    struct Metrics {
        double glow, padding, cellWidth, tileHeight, rowExtent, textBlock;
        int decodeHeight;
    };
    Metrics metrics() const { return m_metrics; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateMetrics();
    void bindTile(FocusTile* tile, int index);
    void holdPosters();
    void releasePosters();
    bool handleDirection(int index, const QString& direction);
    bool moveRows(int index, int rows);

    ContentGridConfig m_config;
    LazyFocusView* m_view = nullptr;
    Metrics m_metrics{};
    // Set while a held key moves the grid: the posters of tiles bound then
    // wait until it stops.
    bool m_postersHeld = false;
    std::unique_ptr<ClockTimer> m_settle;
};

// Red "LIVE" box, optionally with a white dot.
class LiveBadge : public QWidget {
    Q_OBJECT

public:
    explicit LiveBadge(double size, bool dot = false, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    bool m_dot;
};

// Gold text on a dark box with a gold border (picture-format labels).
class OutlinedTextBadge : public QWidget {
    Q_OBJECT

public:
    explicit OutlinedTextBadge(QString text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// A rounded bar with a gold part for progress (0..1).
// The bar's look on any painter: a rounded grey track, the gold fill over
// progress (clamped to 0..1) of its width.
void paintProgressTrack(QPainter& painter, const QRectF& box, double progress, bool rightToLeft = false);

class ThinProgressBar : public QWidget {
    Q_OBJECT

public:
    explicit ThinProgressBar(double progress, double height, QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return m_progress; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_progress;
    double m_height;
};

} // namespace kvio
