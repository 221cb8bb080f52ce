#pragma once

#include "screens/browse/sidebar_metrics.h"
#include "ui_kit/focus_tile.h"

#include <functional>
#include <optional>

class QLineEdit;

namespace kvio {

class FocusListController;

// The search field on top of the category panel: a tile around a one-line
// input. OK on the tile starts typing; Up from the input leaves for the exit
// key; the other arrows from the input travel on to the tab's key handler.
// Alt and Meta with a letter never type (they are the tab's or the app's).
// Typing while the tile (or a row of the panel) has the focus starts typing
// with that character.
class CategorySearchField final : public FocusTile {
    Q_OBJECT

public:
    CategorySearchField(QString focusKey, QWidget* parent = nullptr);

    QLineEdit* input() const { return m_input; }
    bool inputHasFocus() const;

    // The keys around the field and what it calls back.
    void setExitKey(const QString& exitKey);
    void setFirstRowKey(std::optional<QString> key);
    void setListController(FocusListController* list) { m_list = list; }
    void setOnChanged(std::function<void(const QString&)> onChanged) { m_onChanged = std::move(onChanged); }
    void setOnSubmitted(std::function<void()> onSubmitted) { m_onSubmitted = std::move(onSubmitted); }
    // The text the tab holds; the input follows it without calling back.
    void setText(const QString& text);
    void applyMetrics(const SidebarMetrics& metrics);
    // Gives the input the focus and types text at its caret, as a key would.
    void typeText(const QString& text);

protected:
    bool handleOtherKey(const KitKeyEvent& key) override;
    void paintTile(QPainter& painter, bool showFocus) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool onArrow(const QString& direction);
    void relayout();

    QLineEdit* m_input;
    FocusListController* m_list = nullptr;
    bool m_hasRows = false;
    std::function<void(const QString&)> m_onChanged;
    std::function<void()> m_onSubmitted;
    SidebarMetrics m_metrics{true, 1};
};

} // namespace kvio
