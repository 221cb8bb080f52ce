#pragma once

#include <QMargins>
#include <QSize>
#include <QWidget>

namespace kvio {

// Applies the system insets once: descendants inside it read zero outer
// padding, and the usable size it carries (the screen less what it applied).
class InsetScope : public QWidget {
    Q_OBJECT

public:
    explicit InsetScope(QWidget* child, QWidget* parent = nullptr);
    QSize usableSize() const;
    QMargins appliedPadding() const { return m_padding; }

signals:
    void usableSizeChanged(QSize size);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void updatePadding();

    QMargins m_padding;
    QSize m_lastUsable;
};

// The platform's system padding (status bars, cut-outs): none on desktop.
QMargins systemPadding(const QWidget* widget);
InsetScope* findInsetScope(const QWidget* widget);
// Zero inside an InsetScope, else the system padding.
QMargins outerSafePadding(const QWidget* widget);
// The usable size of the nearest InsetScope, else the view less the system padding.
QSize usableScreenSize(const QWidget* widget);

} // namespace kvio
