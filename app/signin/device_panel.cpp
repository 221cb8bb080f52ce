/*
 * Supplies the text lines and identity rows that device screens are built from, opens and closes
 * such a screen as a route, and words remaining times. pushDeviceScreen suspends its caller until
 * the route delivers a result, and closeDeviceScreen, called with the same screen, hands that
 * result over. Closing and the top check both find the route by walking up the widget's parents,
 * so they do nothing or answer false while the screen is outside a RouteView.
 */
#include "signin/device_panel.h"

#include "ui_kit/app_navigator.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/route_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <QEvent>
#include <QPointer>

#include <cmath>

namespace kvio {

DeviceTextLine::DeviceTextLine(const QString& text, QColor color, double size, bool bold, double spacing,
                               QWidget* parent)
    : QLabel(text, parent), m_color(std::move(color)), m_size(size), m_bold(bold), m_spacing(spacing) {
    // Texts here may come from the service: never rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    restyle();
}

// Font and scale are worked out from the widget itself, and a line may be constructed before it
// has a parent, so event() runs this again once the line is placed or shown.
void DeviceTextLine::restyle() {
    KvTextStyle style = bodyTextStyle(this);
    if (m_size > 0) {
        // Scaling stops at 12, so small texts stay readable on a small window.
        style = style.withSize(std::max(12.0, scaled(this, m_size)));
    }
    QFont font = style.font;
    if (m_bold) {
        font.setWeight(QFont::Bold);
    }
    if (m_spacing > 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, m_spacing * uiScaleOf(this));
    }
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_color);
    setPalette(p);
}

bool DeviceTextLine::event(QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) {
        restyle();
    }
    return QLabel::event(event);
}

PanelPage* fillWithPanelPage(QWidget* screen, PanelPageConfig config, std::function<bool()> onBack) {
    auto* page = new PanelPage(std::move(config));
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PanelPageFrame(page, std::move(onBack)));
    return page;
}

QLabel* addIdentityRow(PanelCard* card, const QString& label, const QString& value, QColor color, double size) {
    auto* line = new QWidget();
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* name = new DeviceTextLine(label, device_colors::kDim);
    // Scale comes from the card because the new label has no parent yet. It counts as at least
    // 0.6: at 0.5 the width is 120, not 100.
    name->setFixedWidth(int(200 * std::max(0.6, uiScaleOf(card))));
    auto* shown = new DeviceTextLine(value, std::move(color), size, true);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(name, 0, Qt::AlignTop);
    row->addWidget(shown, 1);
    card->column()->addWidget(line);
    return shown;
}

namespace {
RouteView* routeOf(const QWidget* widget) {
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<RouteView*>(w)) {
            return route;
        }
    }
    return nullptr;
}
} // namespace

QCoro::Task<QVariant> pushDeviceScreen(QWidget* from, QWidget* screen) {
    QPointer<AppNavigator> navigator = navigatorOf(from);
    if (!navigator) {
        // Without a navigator nothing takes over the screen, so it is deleted here. Callers must
        // not use the pointer after this call.
        delete screen;
        co_return QVariant();
    }
    RouteView* route = navigator->pushRoute(screen);
    co_return co_await route->result();
}

void closeDeviceScreen(QWidget* screen, const QVariant& result) {
    RouteView* route = routeOf(screen);
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    // A popped route is left alone, so a second close cannot deliver another result.
    if (!navigator || route->isPopped()) {
        return;
    }
    // pop acts on the top route. A screen covered by another is taken out by itself, leaving the
    // one above in place.
    if (navigator->isCurrent(route)) {
        navigator->pop(result);
    } else {
        navigator->removeRoute(route, result);
    }
}

bool isTopDeviceScreen(const QWidget* screen) {
    RouteView* route = routeOf(screen);
    AppNavigator* navigator = route ? route->navigator() : nullptr;
    return navigator && navigator->isCurrent(route);
}

namespace {
// The cast drops part seconds, so 1999 ms counts as 1, and an overdue time counts as 0.
qint64 wholeSecondsLeft(std::chrono::milliseconds left) {
    return std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(left).count());
}
} // namespace

QString roundedWaitText(std::chrono::milliseconds left) {
    const qint64 seconds = wholeSecondsLeft(left);
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    // Adding 59 rounds up: 61 s gives 120 / 60 = 2 min, while 120 s gives 179 / 60 = 2 min.
    return QStringLiteral("%1 min").arg((seconds + 59) / 60);
}

QString clockCountdownText(std::chrono::milliseconds left) {
    const qint64 seconds = wholeSecondsLeft(left);
    // Minutes are not split into hours, so 3600 s reads 60:00.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString restoreCountdownText(std::chrono::milliseconds left) {
    const qint64 seconds = wholeSecondsLeft(left);
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kvio

#include "moc_device_panel.cpp"
