#pragma once

#include "ui_kit/focus_tile.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class BrowseTabsShared;
class CategorySectionBase;

// The button that hides or shows the category panel of short screens; its
// tooltip and glyph follow the flag the screen's tabs share.
class CategoriesToggle final : public FocusTile {
    Q_OBJECT

public:
    static constexpr double kSize = 44;
    CategoriesToggle(const QString& focusKey, QWidget* parent = nullptr);
    // The tabs whose flag this button flips; none: it flips nothing.
    void setTabs(std::shared_ptr<BrowseTabsShared> tabs);
    // Runs after the flag flipped (the tab lays itself out again).
    void setOnToggled(std::function<void()> onToggled) { m_onToggled = std::move(onToggled); }
    // Re-reads the flag for the tooltip and the glyph.
    void refresh();
    QSize sizeHint() const override { return QSize(int(kSize), int(kSize)); }

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    bool hidden() const;

    std::function<void()> m_onToggled;
    std::shared_ptr<BrowseTabsShared> m_tabs;
};

// The title row above a browsing tab's content: on a short screen that is
// not narrow, a toggle that hides or shows the category panel, then the
// title and an optional subtitle.
class SectionHeaderRow final : public QWidget {
    Q_OBJECT

public:
    // toggleKey: the focus key of the categories toggle.
    SectionHeaderRow(const QString& toggleKey, QWidget* parent = nullptr);

    // base: the tab's layout; onToggled runs after the panel flag flipped
    // (the tab lays itself out again).
    void setHeader(QString title, std::optional<QString> subtitle, const CategorySectionBase* base,
                   std::function<void()> onToggled);
    bool hasToggle() const;
    CategoriesToggle* toggle() const { return m_toggle; }
    // A control at the end of the row (the sort button), at most 45 % of its
    // width, aligned right; none removes it. The row does not own it.
    void setTrailingWidget(QWidget* widget);
    QWidget* trailingWidget() const { return m_trailing; }
    QString title() const { return m_title; }
    int preferredHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool scaledLayout() const;
    double scale() const;
    void relayout();
    double trailingWidth() const;

    CategoriesToggle* m_toggle;
    QString m_title;
    std::optional<QString> m_subtitle;
    const CategorySectionBase* m_base = nullptr;
    std::function<void()> m_onToggled;
    QPointer<QWidget> m_trailing;
};

} // namespace kvio
