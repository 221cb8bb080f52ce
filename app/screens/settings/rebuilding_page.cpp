/*
 * Keeps a page's content matched to its view size: freshArrangement() records that size and swaps
 * in an empty container, and resizeEvent() calls rebuild() when the recorded size no longer fits.
 */
#include "screens/settings/rebuilding_page.h"

#include "screens/settings/settings_labels.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/screen_frame.h"

#include <QEvent>

namespace kvio {

RebuildingPage::RebuildingPage(QWidget* parent) : QWidget(parent) {}

void RebuildingPage::setFrame(ScreenFrame* frame, QWidget* body) {
    m_frame = frame;
    m_body = body;
    m_frame->setParent(this);
    m_body->installEventFilter(this);
}

QWidget* RebuildingPage::freshArrangement() {
    m_builtFor = viewSizeOf(this);
    if (m_arrangement) {
        // The old arrangement may hold the control whose signal led to this rebuild, so it is
        // hidden now and deleted later, from the event loop.
        m_arrangement->hide();
        m_arrangement->deleteLater();
    }
    m_arrangement = new QWidget(m_body);
    return m_arrangement;
}

void RebuildingPage::placeArrangement() {
    m_arrangement->setGeometry(m_body->rect());
    m_arrangement->show();
    refreshSizeHints(m_arrangement);
}

void RebuildingPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_frame) {
        m_frame->setGeometry(rect());
    }
    if (!m_closed && viewSizeOf(this) != m_builtFor) {
        rebuild();
    }
}

bool RebuildingPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_body && event->type() == QEvent::Resize) {
        if (m_arrangement) {
            // A body resize alone does not record a new size; it stretches what is there.
            m_arrangement->setGeometry(m_body->rect());
        }
        if (!m_closed) {
            bodyResized();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kvio

#include "moc_rebuilding_page.cpp"
