#pragma once

#include "screens/home/home_layout.h"
#include "ui_kit/clock_animation.h"
#include "ui_kit/kit_keys.h"

#include <QImage>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class CategoryTile;
class FocusButton;

// What one build of the banner shows and whom it tells.
struct FeaturedBannerConfig {
    HomeItems items; // the featured row as shown (empty while loading)
    bool loading = false;
    bool curated = false;
    int index = 0;          // the current item
    int previousIndex = -1; // the item shown before, for the dots' change
    QVariantMap details;    // of the current item, empty when none yet
    QString categoryText;
    double height = 0;
    HomeLayoutMetrics metrics;
    std::function<void()> primary;   // "home_hero_open"
    std::function<void()> secondary; // "home_hero_tab"
    std::function<void(int index)> selectItem;
    std::function<void(int delta)> step; // left and right on the buttons
    // Up and down on the buttons; true when handled.
    std::function<bool(const KitKeyEvent& key)> vertical;
    std::function<void()> buttonFocused;
};

// The featured banner at the top of Home: header, title, meta line,
// categories, plot, two buttons and the dots; the poster on the right when
// the item has no backdrop (the backdrop behind the screen carries it then).
class FeaturedBanner : public QWidget {
    Q_OBJECT

public:
    explicit FeaturedBanner(FeaturedBannerConfig config, QWidget* parent = nullptr);

    const FeaturedBannerConfig& config() const { return m_config; }
    QString headerText() const;
    QString titleText() const;
    QString metaText() const;
    QString plotText() const;
    // The address published to the backdrop ("" when none).
    QString backdropUrl() const;
    bool showsPoster() const;
    int dotCount() const;
    // The box of dot i, in the banner's coordinates.
    QRect dotRect(int index) const;
    FocusButton* primaryButton() const { return m_primary; }
    FocusButton* secondaryButton() const { return m_secondary; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Block {
        QRectF header, title, meta, category, plot, buttons;
        int plotLines = 0;
        int titleLines = 1;
        double dotsLeft = 0;
        QRectF poster;
    };
    const HomeItem& item() const { return m_config.items.at(m_config.index); }
    Block layoutBlock() const;
    bool handleKey(QKeyEvent* event);
    int textLines() const;

    FeaturedBannerConfig m_config;
    FocusButton* m_primary = nullptr;
    FocusButton* m_secondary = nullptr;
    CategoryTile* m_category = nullptr;
    double dotSize(int index) const;

    QImage m_poster;
    bool m_posterFailed = false;
    Block m_block;
    double m_dotProgress = 1;
    ClockAnimation m_dotAnimation;
};

} // namespace kvio
