#pragma once

#include "screens/main/category_rows.h"
#include "ui_kit/clock_animation.h"
#include "ui_kit/focus_tile.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace kvio {

class CategorySectionBase;

// What a narrow tab hands its chip bar.
struct CategoryChipBarInputs {
    QString keyPrefix;
    // Above the bar (the tab's entry in the tab bar) and below it (the
    // content's first element), for the remote's arrows.
    QString exitKey;
    std::optional<QString> downKey;
    // Maps with "id" and "title" (or "category_name").
    UiRows categories;
    std::optional<QString> selectedId;
    std::function<void(const QString& id, const QString& title, int index)> onSelect;
    std::function<void(int index)> onLongPress;
    QString searchText;
    // The search text changed: the tab keeps it and runs its category filter.
    std::function<void(const QString& text)> onSearchChanged;
    CategorySectionBase* base = nullptr;
    // The search toggle flipped: the tab lays itself out again.
    std::function<void()> rebuild;
};

// One category chip of the strip.
class CategoryChip final : public FocusTile {
    Q_OBJECT

public:
    static constexpr Millis kFade{200};
    explicit CategoryChip(QWidget* parent = nullptr);
    void setChip(const QString& label, bool selected);
    QString label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;

private:
    QString m_label;
    bool m_selected = false;
    double m_selectedness = 0;
    ClockAnimation m_fade;
};

// The narrow tabs' stand-in for the category panel: a search toggle and a
// horizontal strip of chips, with a search input below while it is open.
class CategoryChipBar final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kRowHeight = 44;
    static constexpr Millis kRevealDuration{200};

    explicit CategoryChipBar(QWidget* parent = nullptr);
    ~CategoryChipBar() override;

    void setInputs(CategoryChipBarInputs inputs);
    // The bar's height for its state.
    int preferredHeight() const;

    FocusTile* searchToggle() const { return m_toggle; }
    QLineEdit* searchInput() const { return m_input; }
    bool searchOpen() const;
    int chipCount() const { return int(m_chips.size()); }
    CategoryChip* chipAt(int index) const { return m_chips.value(index); }
    double stripOffset() const { return m_offset; }
    void toggleSearch();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void selectChip(int index);
    void revealChip(int index, bool animate);
    void setOffset(double offset);
    double maxOffset() const;

    CategoryChipBarInputs m_inputs;
    FocusTile* m_toggle;
    QWidget* m_strip;
    QWidget* m_stripContent;
    QLineEdit* m_input;
    QList<CategoryChip*> m_chips;
    double m_offset = 0;
    ClockAnimation m_scroll;
};

} // namespace kvio
