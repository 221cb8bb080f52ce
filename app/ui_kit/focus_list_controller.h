#pragma once

#include "ui_kit/scroll_controller.h"

#include <QObject>
#include <QString>

#include <functional>

namespace kvio {

// The selection of one long, lazily built list: reveals the selected row by
// arithmetic on the fixed row height, then focuses the row's key (the
// registry's pending request covers a row built after the scroll). Held
// arrows jump instead of animating.
class FocusListController : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kScrollDuration{120};

    explicit FocusListController(std::function<QString(int)> keyForIndex, QObject* parent = nullptr);
    ~FocusListController() override;

    ScrollController& scrollController() { return m_scroll; }
    int selectedIndex() const { return m_selectedIndex; }
    int itemCount() const { return m_itemCount; }
    double itemExtent() const { return m_itemExtent; }
    double trailingExtent() const { return m_trailingExtent; }
    QString keyForIndex(int index) const { return m_keyForIndex(index); }

    void configureFocusList(int itemCount, double itemExtent, double trailingExtent = 0);
    void selectListIndex(int index, bool jump = true);
    void selectListIndexQuietly(int index);
    bool moveFocusListBy(int delta);
    void setFocusListIndex(int index);
    void resetListSelection();
    void revealListIndex(int index, bool jump);

signals:
    void selectedIndexChanged(int index);

private:
    void setSelected(int index);

    std::function<QString(int)> m_keyForIndex;
    ScrollController m_scroll;
    int m_selectedIndex = 0;
    int m_itemCount = 0;
    double m_itemExtent = 60;
    double m_trailingExtent = 0;
};

// Reveals target on the controller's position: a jump, or an animation over
// duration (zero with reduce_motion) unless jump is asked for.
void revealScrollTarget(ScrollController& scroll, double target, bool jump, Millis duration);

} // namespace kvio
