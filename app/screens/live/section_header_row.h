#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class CategorySectionBase;
class FocusTile;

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
    FocusTile* toggle() const { return m_toggle; }
    QString title() const { return m_title; }
    int preferredHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool scaledLayout() const;
    double scale() const;
    void relayout();

    FocusTile* m_toggle;
    QString m_title;
    std::optional<QString> m_subtitle;
    const CategorySectionBase* m_base = nullptr;
    std::function<void()> m_onToggled;
};

} // namespace kvio
