/*
 * Supplies the building blocks of the settings pages: labels that compute their style from the
 * widget, a focusable text area scrolled by keys, and a scrolling column whose width and spacing
 * follow the window's scale. The scale and style can depend on where a widget stands, so they are
 * worked out again when it is shown, and for labels also when the parent changes. Pages are then
 * opened through the navigator, with a task that lasts until the page closes.
 */
#include "screens/settings/settings_pieces.h"

#include "core/settings_store.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/scroll_controller.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

// The page's background shows through the area and its content.
void clearBackgrounds(QScrollArea* area, QWidget* content) {
    // The area, its viewport and the content are separate widgets with their own palettes, so one
    // left opaque would cover the page's background.
    for (QWidget* w : {static_cast<QWidget*>(area), area->viewport(), content}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        p.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
}

} // namespace

StyledLabel::StyledLabel(const QString& text, Style style, QWidget* parent)
    : QLabel(text, parent), m_style(std::move(style)) {
    // Texts of these pages may come from the service: never rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    restyle();
}

void StyledLabel::restyle() {
    const KvTextStyle style = m_style(this);
    setFont(style.font);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, style.color);
    setPalette(p);
}

// The style computed in the constructor may come from a label without its final parent or window,
// so it is computed again once the label is moved or shown.
bool StyledLabel::event(QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        restyle();
    }
    return QLabel::event(event);
}

ScrollingTextArea::ScrollingTextArea(QString focusKey, QWidget* content, Step step, QWidget* parent)
    : FocusTile(std::move(focusKey), parent), m_area(new QScrollArea(this)),
      m_scroll(std::make_unique<ScrollController>()), m_step(std::move(step)) {
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setFocusPolicy(Qt::NoFocus);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_area->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
    // A thin grey thumb, no arrows: the remote scrolls, the bar only shows where.
    m_area->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(125, 132, 145, 180); border-radius: 4px; min-height: 40px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    clearBackgrounds(m_area, content);
    m_area->setWidget(content);
    m_scroll->attach(m_area);
    // Only up and down are taken. Left and right return false, as does a press while there is
    // nothing to scroll, so the key is reported as not handled.
    setOnDirection([this](const QString& direction) {
        if (direction == u"up") {
            return scrollBy(-1, false);
        }
        if (direction == u"down") {
            return scrollBy(1, false);
        }
        return false;
    });
}

ScrollingTextArea::~ScrollingTextArea() {
    // The scroll area is a child and is destroyed after this body, by the QWidget base; the
    // controller lets go of it while it still exists.
    m_scroll->detach();
}

// Returns false only when there is no position or no visible height yet. At either end the target
// is merely clamped and the press still counts as handled: with a maximum of 1000, a target of 900
// and a step of 300, the text goes to 1000.
bool ScrollingTextArea::scrollBy(int direction, bool page) {
    if (!m_scroll->hasPosition() || m_scroll->viewportExtent() <= 0) {
        return false;
    }
    const double target =
        std::clamp(currentScrollTarget(*m_scroll) + direction * m_step(this, page), 0.0, m_scroll->maxScrollExtent());
    // Quick presses aim past the animation in flight.
    m_scroll->setPendingTarget(target);
    m_scroll->animateTo(target, reducedMotionDuration(kScrollDuration));
    return true;
}

bool ScrollingTextArea::handleOtherKey(const KitKeyEvent& key) {
    // Only presses of the page keys scroll; their releases are refused, or one stroke would move
    // the text twice.
    if (key.isRelease() || (key.qtKey != Qt::Key_PageDown && key.qtKey != Qt::Key_PageUp)) {
        return false;
    }
    return scrollBy(key.qtKey == Qt::Key_PageDown ? 1 : -1, true);
}

void ScrollingTextArea::resizeEvent(QResizeEvent* event) {
    FocusTile::resizeEvent(event);
    m_area->setGeometry(rect());
}

void ScrollingTextArea::paintTile(QPainter&, bool) {
    // The text is the focus; no ring is drawn around it.
}

SettingsPageColumn::SettingsPageColumn(double maxWidth, QWidget* parent)
    : QWidget(parent), m_maxWidth(maxWidth), m_scroll(new QScrollArea(this)), m_content(new QWidget()),
      m_column(new QVBoxLayout(m_content)) {
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    clearBackgrounds(m_scroll, m_content);
    // Room for the focus rings at the edges.
    m_column->setContentsMargins(8, 12, 8, 24);
    m_scroll->setWidget(m_content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
}

void SettingsPageColumn::clear() {
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widgets are deleted later by the event loop, so a row may ask for the rebuild
            // that removes it; until then they are hidden and out of the layout.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void SettingsPageColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

bool SettingsPageColumn::event(QEvent* event) {
    if (event->type() == QEvent::Show) {
        fit();
    }
    return QWidget::event(event);
}

int SettingsPageColumn::maxPixelWidth() const {
    // Small windows keep most of the design width: the texts stay readable.
    return int(std::round(m_maxWidth * std::max(uiScaleOf(this), 0.75)));
}

void SettingsPageColumn::fit() {
    // The gap is 16 at a scale of 1 and never below 8; a scale of 0.4 would give 6.4 and is raised
    // to 8.
    m_column->setSpacing(int(std::round(std::max(8.0, 16 * uiScaleOf(this)))));
    m_content->setMaximumWidth(maxPixelWidth());
}

// Owns the page until it is pushed, and deletes it when from is null or has no navigator.
// Otherwise the task ends with the route's result, or at once when no route was made.
QCoro::Task<> pushSettingsPage(QWidget* from, QWidget* page, QString name) {
    AppNavigator* navigator = from ? navigatorOf(from) : nullptr;
    if (!navigator) {
        delete page;
        co_return;
    }
    RouteView* route = navigator->pushRoute(page, name);
    if (route) {
        co_await route->result();
    }
}

} // namespace kvio

#include "moc_settings_pieces.cpp"
