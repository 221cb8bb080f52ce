/*
 * Paints a moving skeleton of a tab and supplies the main screen's default section hooks. Showing
 * the widget starts an endless animation, each tick stores its value in m_sweep and asks for a
 * repaint, and paintEvent works out the whole layout from the current size and that value. Hiding
 * the widget stops the ticks.
 */
#include "screens/main/tab_loading_placeholder.h"

#include "core/settings_store.h"
#include "screens/main/main_search.h"
#include "screens/main/main_tab_sections.h"
#include "screens/main/profile_menu.h"
#include "ui_kit/kit_palette.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace kvio {

TabLoadingPlaceholder::TabLoadingPlaceholder(QWidget* parent) : QWidget(parent) {
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(kSweepMs);
    m_animation.setLoopCount(-1);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_sweep = value.toDouble();
        update();
    });
}

void TabLoadingPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The result only decides whether to animate; the sweep itself keeps its full length. At zero
    // nothing starts, and m_sweep stays at its last value, initially 0, which puts the band
    // outside the left edge.
    if (reducedMotionDuration(std::chrono::milliseconds(kSweepMs)).count() > 0) {
        m_animation.start();
    }
}

void TabLoadingPlaceholder::hideEvent(QHideEvent* event) {
    m_animation.stop();
    QWidget::hideEvent(event);
}

void TabLoadingPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    const double gap = std::max(8.0, area.width() * 0.015);
    const double sidebarWidth = std::min(area.width() * 0.28, 420.0);
    const double rowHeight = std::max(36.0, area.height() * 0.08);
    QList<QRectF> boxes;
    for (int i = 0; i < 4; ++i) {
        boxes << QRectF(area.left(), area.top() + i * (rowHeight + gap), sidebarWidth, rowHeight);
    }
    // At a width of 1000 the gap is 15 and the sidebar 280, so the grid starts at 325 and each
    // card is 215 wide.
    const double gridLeft = area.left() + sidebarWidth + gap * 3;
    const double cardWidth = (area.right() - gridLeft - 2 * gap) / 3;
    const double cardHeight = std::min(cardWidth * 0.6, (area.height() - gap) / 2);
    for (int i = 0; i < 6; ++i) {
        boxes << QRectF(gridLeft + (i % 3) * (cardWidth + gap), area.top() + (i / 3) * (cardHeight + gap), cardWidth,
                        cardHeight);
    }
    // The centre runs from 20% before the left edge to 20% past the right, and the band reaches
    // 15% to either side. It is therefore out of view at both ends, so the jump back to 0 doesn't
    // show.
    const double bandCentre = area.left() - area.width() * 0.2 + m_sweep * area.width() * 1.4;
    QLinearGradient band(bandCentre - area.width() * 0.15, 0, bandCentre + area.width() * 0.15, 0);
    band.setColorAt(0, palette::kSurface);
    band.setColorAt(0.5, palette::kSurfaceFocused.lighter(130));
    band.setColorAt(1, palette::kSurface);
    p.setPen(Qt::NoPen);
    p.setBrush(band);
    for (const QRectF& box : std::as_const(boxes)) {
        p.drawRoundedRect(box, 12, 12);
    }
}

MainScreenSections defaultMainScreenSections() {
    // The tab bodies are plugged in by the sections that own them.
    MainScreenSections sections;
    sections.openProfileMenu = openMainProfileMenu;
    sections.openSearch = openMainScreenSearch;
    return sections;
}

} // namespace kvio

#include "moc_tab_loading_placeholder.cpp"
