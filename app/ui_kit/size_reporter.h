#pragma once

#include <QHash>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

// Tells its owner the size its child took, after the frame and only when it
// changed; a reporter removed before then calls nothing. With heightOnly it
// reports (and compares) the height alone.
class SizeReporter : public QWidget {
    Q_OBJECT

public:
    using OnSize = std::function<void(double width, double height)>;

    SizeReporter(QWidget* child, OnSize onSize, bool heightOnly = false, QWidget* parent = nullptr);
    // Takes effect for the next report.
    void setOnSize(OnSize onSize) { m_onSize = std::move(onSize); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    OnSize m_onSize;
    bool m_heightOnly;
    std::optional<QSizeF> m_last;
};

// Reports the child's height only.
class HeightReporter : public SizeReporter {
    Q_OBJECT

public:
    HeightReporter(QWidget* child, std::function<void(double height)> onHeight, QWidget* parent = nullptr);
};

// Keeps a panel whose content switches pages at the height of the tallest
// page seen so far at the current width, so it does not jump.
class ExtentLayout {
public:
    void setKeepTallest(bool keep);
    void setResetKey(int key);
    void setIndex(int index) { m_index = index; }
    int index() const { return m_index; }
    // The height to take for a child of childHeight laid out at maxWidth
    // (infinite: unbounded).
    double layoutHeight(double maxWidth, double childHeight);

private:
    bool m_keepTallest = true;
    int m_resetKey = 0;
    int m_index = 0;
    QHash<int, double> m_heights;
    std::optional<double> m_width;
};

} // namespace kvio
