#pragma once

#include "core/printable.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QVariantAnimation>

#include <optional>

namespace kvio {

enum class KvSheetRowKind { action, check, menu, radio };

struct SheetRowConfig {
    QString key;
    QString label;
    KvSheetRowKind kind = KvSheetRowKind::action;
    KitIcon icon = KitIcon::none; // action and menu rows
    // Draws a leading icon the kit has not got, in place of icon.
    std::function<void(QPainter&, const QRectF&, const QColor&)> iconPainter;
    std::optional<QString> detail;
    std::optional<QString> subtitle;
    bool selected = false;
    bool danger = false;
    QWidget* trailing = nullptr;
    std::function<void()> action; // none: focusable but inert
    std::function<void()> onFocus;
    FocusTile::DirectionHandler directionHandler;
    std::optional<QString> up, down, left, right;
    bool autofocus = false;
};

// A row of menus and sheets inside a dialog card.
class SheetRow : public FocusTile {
    Q_OBJECT

public:
    explicit SheetRow(SheetRowConfig config, QWidget* parent = nullptr);
    const SheetRowConfig& config() const { return m_config; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The space kept below the row in a column of rows.
    static double spacingBelow(const QWidget* view);

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Metrics;
    Metrics metrics() const;
    double leadingWidth(const Metrics& m) const;
    double trailingWidth(const Metrics& m) const;

    SheetRowConfig m_config;
    double m_focus = 0;
    QVariantAnimation m_animation;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::KvSheetRowKind, action, check, menu, radio)

namespace kvio {

// A column of sheet rows, spaced as the rows ask for the window at hand.
class SheetRowColumn : public QWidget {
    Q_OBJECT

public:
    explicit SheetRowColumn(QWidget* parent = nullptr);
    void addRow(SheetRow* row);

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace kvio
