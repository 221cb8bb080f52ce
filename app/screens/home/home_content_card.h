#pragma once

#include "screens/home/home_layout.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QImage>
#include <QPixmap>

#include <functional>
#include <optional>

namespace kvio {

// Fetches an http(s) image through the kit's image source, decoded for
// width; done gets it (null on failure), while context lives.
void loadHomeImage(const QString& url, double width, QWidget* context, std::function<void(QImage)> done);
bool isHttpAddress(const QString& url);
// The image scaled to cover box, centred.
void paintCovering(QPainter& painter, const QRectF& box, const QImage& image);

struct HomeContentCardConfig {
    bool compact = false;
    QString focusKey;
    HomeItem item;
    HomeCardMetrics metrics;
    QString categoryText;
    bool wide = false;
    std::optional<double> progress;
    std::optional<QString> leftText;
    QString kindLabel;
    std::optional<QString> ratingText;
    std::function<void()> onSelect;
    std::function<void()> onFocus;
    std::function<bool(const QString& direction)> onDirection;
    std::function<void()> onLongPress; // continue watching only
};

// One card of a Home row: the art (poster, or a landscape picture with the
// progress and a play badge), the title, a meta line and the categories.
class MarqueeText;

class HomeContentCard : public FocusTile {
    Q_OBJECT

public:
    explicit HomeContentCard(HomeContentCardConfig config, QWidget* parent = nullptr);

    const HomeContentCardConfig& config() const { return m_config; }
    QString title() const { return m_title; }
    // The scrolling title of poster cards (none on continue-watching cards).
    MarqueeText* titleMarquee() const { return m_marquee; }
    QString metaText() const;
    // Which art the card draws: "poster", "backdrop", "blurred" or "placeholder".
    QString artKind() const;
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void showEvent(QShowEvent* event) override;

private:
    void paintCard(QPainter& painter);
    QString pictureUrl() const;
    KvTextStyle titleStyle() const;
    QString backdropUrl() const;

    HomeContentCardConfig m_config;
    QString m_title;
    QString m_year;
    QImage m_image;
    QImage m_blurred;
    QPixmap m_cache;
    bool m_requested = false;
    bool m_imageFailed = false;
    MarqueeText* m_marquee = nullptr;
};

} // namespace kvio
