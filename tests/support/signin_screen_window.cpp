/*
 * Puts the sign-in screen into a real window and lets a test drive it with key events and a fake
 * clock. open() registers the routes before it pushes "/login", and the stub pages behind the
 * other routes leave their traces in homeBuilds and opened. The lookups read the navigator's
 * stack, so they return null before open() and after close().
 */
#include "support/signin_screen_window.h"

#include "lines/playlists_routes.h"
#include "ui_kit/app_root.h"
#include "ui_kit/kit_test_helpers.h"
#include "ui_kit/tv_form_field.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace kvio::test {

bool SignInScreenWindow::open(std::function<std::shared_ptr<SignInScreenBackend>()> makeBackend, QSize size) {
    window = std::make_unique<QWidget>();
    window->setPalette(kitPalette());
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new AppNavigator();
    layout->addWidget(navigator);
    appNavigatorKey().attach(navigator);
    navigator->setRouteBuilder(QStringLiteral("/login"), signInRouteBuilder(std::move(makeBackend)));
    // The route builders capture this, so the struct has to stay at the same address while its
    // navigator lives.
    navigator->setRouteBuilder(QStringLiteral("/home"), [this] {
        ++homeBuilds;
        return new QWidget();
    });
    for (const QString& route : {QStringLiteral("/help"), playlist_routes::kSignInPlaylists, QStringLiteral("/restore"),
                                 QStringLiteral("/device")}) {
        navigator->setRouteBuilder(route, [this, route] {
            opened << route;
            return new QWidget();
        });
    }
    window->setFixedSize(size);
    // On false the window and navigator stay in place, but "/login" was never pushed and no
    // backend was requested here.
    if (!showActive(*window, size)) {
        return false;
    }
    navigator->pushNamed(QStringLiteral("/login"));
    return true;
}

void SignInScreenWindow::close() {
    // The layout made the navigator a child of the window, so it is deleted here too; clearing the
    // pointer keeps screen() from reading it. The counts survive.
    window.reset();
    navigator = nullptr;
}

SignInScreen* SignInScreenWindow::screen() const {
    auto* top = navigator ? navigator->topRoute() : nullptr;
    return top ? qobject_cast<SignInScreen*>(top->content()) : nullptr;
}

SignInScreen* SignInScreenWindow::screenBelow() const {
    if (!navigator) {
        return nullptr;
    }
    for (auto* route : navigator->routes()) {
        if (auto* s = qobject_cast<SignInScreen*>(route->content())) {
            return s;
        }
    }
    return nullptr;
}

void settle(FakeClock& clock, Millis step) {
    pump();
    clock.advance(step);
    pump();
    pump();
}

QLineEdit* formField(const QString& key) {
    return formFieldNode(key);
}

bool typeInto(const QString& key, const QString& text) {
    QLineEdit* input = formField(key);
    if (!input) {
        return false;
    }
    // Key events go to the input itself; clearing it first makes text replace the old content
    // instead of extending it.
    input->setFocus();
    input->clear();
    QTest::keyClicks(input, text);
    return true;
}

QString signInStatusText(QWidget* root) {
    auto* label = root ? root->findChild<QLabel*>(QStringLiteral("signin_status")) : nullptr;
    return label && label->isVisible() ? label->text() : QString();
}

} // namespace kvio::test
