/*
 * Declares the state of one sideways-scrolling row: its focus index, card geometry, pending scroll
 * target and arrow flags. The list is attached first, then configureRowController supplies the
 * card count, geometry and key function, and updateArrowFlags runs once the list has been laid
 * out. Arrow changes travel out through arrowFlagsChanged, which the row's arrow frame listens to.
 */
#pragma once

#include "ui_kit/clock_animation.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QAbstractScrollArea;
class QScrollBar;

namespace kvio {

struct RowArrowFlags {
    bool canForward = false;
    bool canBack = false;
    bool overflows = false;
    // Compares the three flags together, so a new set of flags can be tested against the old one
    // in a single step.
    bool operator==(const RowArrowFlags&) const = default;
};

// The horizontal scroll state of one Home row: which card had the focus,
// where a running scroll is heading, and whether the row can page.
class HomeRowController : public QObject {
    Q_OBJECT

public:
    using KeyFunction = std::function<QString(int index)>;

    explicit HomeRowController(QObject* parent = nullptr);
    ~HomeRowController() override;

    void attach(QAbstractScrollArea* list);
    void detach();

    void configureRowController(KeyFunction key, int count, double cardWidth, double stride, double leading,
                                double margin);
    bool isItemFullyVisible(int index) const;
    // The card to focus when the focus comes in at global x (none: no x).
    int targetIndexNear(std::optional<double> globalX) const;
    void focusRowItem(int index, bool jump = true);
    void scrollRowToItem(int index, bool jump);
    void updateArrowFlags();
    std::pair<int, int> rowVisibleRange(double offset, double viewport) const;
    std::optional<std::pair<int, double>> rowPageTarget(int direction) const;
    std::optional<int> pageRowStep(int direction, bool jump);

    int count() const { return m_count; }
    int lastFocusedIndex() const { return m_lastFocused; }
    bool hasFocused() const { return m_hasFocused; }
    void noteFocused(int index);
    // Gives an empty key until configureRowController has set a key function. The index is handed
    // on without a range check.
    QString keyOf(int index) const { return m_key ? m_key(index) : QString(); }
    RowArrowFlags arrowFlags() const { return m_flags; }
    bool hasPosition() const;
    double offset() const;
    double viewport() const;
    double maxExtent() const;

signals:
    void arrowFlagsChanged(RowArrowFlags flags);

private:
    QScrollBar* bar() const;
    // A pending target wins over the real offset, so a step taken during a scroll counts from
    // where that scroll ends: at offset 100 with 400 pending, this gives 400.
    double current() const { return m_pending ? *m_pending : offset(); }
    void moveTo(double target, bool jump, int durationMs);

    // Not owned. It turns null by itself when the list widget is destroyed, which happens at page
    // rebuilds that this controller outlives.
    QPointer<QAbstractScrollArea> m_list;
    QMetaObject::Connection m_scrollListener;
    KeyFunction m_key;
    int m_count = 0;
    double m_cardWidth = 0;
    double m_stride = 1;
    double m_leading = 0;
    double m_margin = 0;
    int m_lastFocused = 0;
    bool m_hasFocused = false;
    std::optional<double> m_pending;
    RowArrowFlags m_flags;
    ClockAnimation m_animation;
};

} // namespace kvio
