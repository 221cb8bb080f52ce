#pragma once

#include <QList>
#include <QWidget>

namespace kvio {

class FocusButton;

// The three action buttons of a detail page: one wrapping row on wide
// layouts; on compact ones the first spans the width and the other two share
// the next line in halves.
class DetailButtonRow : public QWidget {
    Q_OBJECT

public:
    DetailButtonRow(QList<FocusButton*> buttons, QWidget* parent = nullptr);
    void setCompact(bool compact, double scale);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int place(int width, bool apply) const;

    QList<FocusButton*> m_buttons;
    bool m_compact = false;
    double m_scale = 1;
};

} // namespace kvio
