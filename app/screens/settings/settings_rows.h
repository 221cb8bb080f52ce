#pragma once

#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

// What one row of the settings pages shows and does.
struct SettingsRowConfig {
    QString key;
    QString title;
    std::optional<QString> subtitle;
    KitIcon icon = KitIcon::none;
    std::optional<QColor> iconColor;
    std::optional<QString> value;
    std::optional<QColor> valueColor;
    std::optional<bool> switchOn;
    bool chevron = false;
    bool danger = false;
    std::function<void()> action;
    std::optional<QString> up, down, left, right;
    bool autofocus = false;
};

// The value stands under the title on a narrow panel (under 480) or with
// enlarged text; beside it otherwise.
bool settingsValueBelow(double panelWidth, double textScale);

// The focusable row of the settings pages: icon, title, subtitle, the value
// at its end or under the title, a switch or a chevron.
class SettingsListRow : public FocusTile {
    Q_OBJECT

public:
    explicit SettingsListRow(SettingsRowConfig config, QWidget* parent = nullptr);
    const SettingsRowConfig& config() const { return m_config; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;

private:
    SettingsRowConfig m_config;
    double m_focus = 0;
    QVariantAnimation m_animation;
};

// A row that only informs: a panel with the icon (in the row's colour, else
// grey), the title, the subtitle and the value.
class SettingsInfoRow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsInfoRow(SettingsRowConfig config, QWidget* parent = nullptr);
    const SettingsRowConfig& config() const { return m_config; }
    void setValue(std::optional<QString> value, std::optional<QColor> color = std::nullopt);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsRowConfig m_config;
};

// A note under a section: an information icon and grey text.
class SettingsNote : public QWidget {
    Q_OBJECT

public:
    explicit SettingsNote(QString text, QColor iconColor = {}, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_iconColor;
};

} // namespace kvio
