/*
 * Sets up the root widget: the constructor applies the palette, creates the navigator, publishes
 * it through appNavigatorKey, registers a builder for each route name and opens "/". From then on
 * it reacts to signals: an appearance change is passed on as rebuildRequested, and lifecycle
 * states go to onLifecycle. Resizes are handed down to the navigator by hand.
 */
#include "ui_kit/app_root.h"

#include "core/parental_store.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_palette.h"

#include <QPalette>

namespace kvio {

const QStringList& AppRoot::routeNames() {
    static const QStringList names{QStringLiteral("/"), QStringLiteral("/login"), QStringLiteral("/home")};
    return names;
}

QPalette kitPalette() {
    QPalette p;
    p.setColor(QPalette::Window, palette::kPageBackground);
    p.setColor(QPalette::Base, palette::kSurface);
    p.setColor(QPalette::AlternateBase, palette::kSurfaceFocused);
    p.setColor(QPalette::Button, palette::kSurface);
    p.setColor(QPalette::WindowText, palette::kWhite);
    p.setColor(QPalette::Text, palette::kWhite);
    p.setColor(QPalette::ButtonText, palette::kWhite);
    p.setColor(QPalette::PlaceholderText, palette::kTextCaption);
    QColor selection = palette::kAccent;
    selection.setAlphaF(0.2);
    p.setColor(QPalette::Highlight, selection);
    p.setColor(QPalette::HighlightedText, palette::kWhite);
    return p;
}

AppRoot::AppRoot(Screens screens, QWidget* parent) : QWidget(parent) {
    setPalette(kitPalette());
    setAutoFillBackground(true);
    m_navigator = new AppNavigator(this);
    appNavigatorKey().attach(m_navigator);
    for (const auto& name : routeNames()) {
        // value() gives an empty function for a name missing from screens, and calling that would
        // throw, so such a route builds null.
        m_navigator->setRouteBuilder(name, [builder = screens.value(name)] { return builder ? builder() : nullptr; });
    }
    connect(&KitAppearance::instance(), &KitAppearance::appearanceChanged, this, &AppRoot::rebuildRequested);
    connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this, &AppRoot::onLifecycle);
    // Comes after the loop because a push by name needs its builder registered, and after attach
    // so that code run by the builder can already reach the navigator.
    m_navigator->pushNamed(QStringLiteral("/"));
}

void AppRoot::onLifecycle(AppLifecycleState state) {
    switch (state) {
    case AppLifecycleState::paused:
    case AppLifecycleState::hidden:
        // The parental unlock grace ends whenever the app leaves the foreground.
        ParentalStore::instance().forgetUnlock();
        break;
    case AppLifecycleState::resumed:
        if (m_resumeHook) {
            m_resumeHook();
        }
        break;
    default:
        break;
    }
}

void AppRoot::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Controls size themselves from the window: a resize rescales them all.
    for (auto* widget : findChildren<QWidget*>()) {
        widget->updateGeometry();
    }
    // The constructor sets no layout, so without this call the navigator would keep its old size.
    m_navigator->setGeometry(rect());
}

} // namespace kvio

#include "moc_app_root.cpp"
