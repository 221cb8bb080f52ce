/*
 * Lays out a detail page's buttons by hand instead of through a QLayout. One routine, place(),
 * both measures and positions: heightForWidth() runs it without touching the buttons, while a
 * resize, a changed button or a new mode runs it again to move them. As both uses share the same
 * arithmetic, the height promised to the parent layout matches the one the buttons take.
 */
#include "screens/vod/detail_button_row.h"

#include "ui_kit/focus_button.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

namespace kvio {

// The buttons are reparented to the row, so Qt deletes them with it; the list holds plain pointers
// that must stay valid as long as the row lives.
DetailButtonRow::DetailButtonRow(QList<FocusButton*> buttons, QWidget* parent)
    : QWidget(parent), m_buttons(std::move(buttons)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (FocusButton* button : m_buttons) {
        button->setParent(this);
    }
}

void DetailButtonRow::setCompact(bool compact, double scale) {
    m_compact = compact;
    m_scale = scale;
    updateGeometry();
    place(width(), true);
}

int DetailButtonRow::heightForWidth(int width) const {
    return place(width, false);
}

QSize DetailButtonRow::sizeHint() const {
    int width = 0;
    // A gap is counted after the last button too, so the hint is slightly wider than one line
    // needs. Widths 100, 120 and 90 at scale 1 give 352, while place() needs 338.
    for (const FocusButton* button : m_buttons) {
        width += button->sizeHint().width() + int(14 * m_scale);
    }
    return {width, heightForWidth(width)};
}

bool DetailButtonRow::event(QEvent* event) {
    // A button's size changed (a new label, the window's scale): the row's
    // height follows.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place(width(), true);
    }
    return QWidget::event(event);
}

void DetailButtonRow::resizeEvent(QResizeEvent*) {
    place(width(), true);
}

// Returns the height used at this width and moves the buttons only when apply is true. It can be
// const because it changes the children, not the row's own fields.
int DetailButtonRow::place(int width, bool apply) const {
    if (m_buttons.isEmpty()) {
        return 0;
    }
    const int gap = int(std::lround((m_compact ? 12 : 14) * m_scale));
    const int lineGap = int(std::lround(12 * m_scale));
    if (m_compact) {
        const int h = m_buttons.first()->sizeHint().height();
        if (apply) {
            m_buttons.first()->setGeometry(0, 0, width, h);
        }
        int y = h + lineGap;
        const int rest = int(m_buttons.size()) - 1;
        if (rest <= 0) {
            return h;
        }
        // The buttons after the first share the width left once the gaps between them are taken
        // off. At width 400, scale 1 and three buttons, each gets (400 - 12) / 2 = 194, placed at
        // x 0 and 206. The integer division may leave a few pixels free at the right.
        const int each = (width - gap * (rest - 1)) / rest;
        int x = 0;
        int lineHeight = 0;
        for (int i = 1; i < m_buttons.size(); ++i) {
            const int bh = m_buttons.at(i)->sizeHint().height();
            lineHeight = std::max(lineHeight, bh);
            if (apply) {
                m_buttons.at(i)->setGeometry(x, y, each, bh);
            }
            x += each + gap;
        }
        return y + lineHeight;
    }
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (FocusButton* button : m_buttons) {
        const QSize hint = button->sizeHint();
        const int w = std::min(hint.width(), width);
        // The test on x keeps the first button of a line from wrapping, so a button as wide as the
        // row does not leave an empty line above it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += lineHeight + lineGap;
            lineHeight = 0;
        }
        if (apply) {
            button->setGeometry(x, y, w, hint.height());
        }
        x += w + gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight;
}

} // namespace kvio

#include "moc_detail_button_row.cpp"
