#pragma once

#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QVariantAnimation>

#include <optional>

namespace kvio {

struct MenuTileConfig {
    QString focusKey;
    QString title;
    std::optional<QString> subtitle;
    KitIcon icon = KitIcon::none;
    std::optional<QString> value;
    std::optional<bool> toggle;
    std::function<void()> onSelect;
    std::optional<QString> up, down, left, right;
    bool autofocus = false;
    bool chevron = false;
    bool danger = false;
    bool largeIcon = false;
};

// The focusable menu entry of settings-like pages: icon, title, subtitle,
// the current value, a toggle or a chevron. Inside a modal card it becomes a
// sheet row (the sheet rows' own issue finishes that branch).
class MenuTile : public FocusTile {
    Q_OBJECT

public:
    explicit MenuTile(MenuTileConfig config, QWidget* parent = nullptr);
    const MenuTileConfig& config() const { return m_config; }
    void setValue(std::optional<QString> value);
    void setToggle(std::optional<bool> toggle);
    bool showsChevron() const { return m_config.chevron && !m_config.toggle && bool(m_config.onSelect); }
    bool valueBelowTitle() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The subtitle's lines at a tile width: two when one cannot hold it.
    int subtitleLines(double width) const;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;

private:
    double baseHeight(double width) const;
    bool valueBelowAt(double width) const;
    // The width left for the title and subtitle in a tile of width w.
    double textColumnWidth(double w) const;
    KvTextStyle subtitleStyle() const;

    MenuTileConfig m_config;
    double m_focusProgress = 0;
    double m_togglePosition = 0;
    QVariantAnimation m_focusAnimation;
    QVariantAnimation m_toggleAnimation;
};

} // namespace kvio
