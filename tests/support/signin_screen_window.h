#pragma once

#include "core/clock.h"
#include "signin/signin_screen.h"
#include "support/fake_clock.h"
#include "ui_kit/app_navigator.h"

#include <QLineEdit>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace kvio::test {

// The sign-in screen at "/login" of a navigator in an active window. "/home"
// and the screens the sign-in screen opens are blank pages the window counts.
struct SignInScreenWindow {
    std::unique_ptr<QWidget> window;
    AppNavigator* navigator = nullptr;
    int homeBuilds = 0;
    QStringList opened;

    // Shows the window and pushes "/login" with a backend from makeBackend; false when the window never became active.
    bool open(std::function<std::shared_ptr<SignInScreenBackend>()> makeBackend, QSize size = QSize(1920, 1080));
    void close();
    // The sign-in screen on top, or none.
    SignInScreen* screen() const;
    // The sign-in screen anywhere in the stack, or none.
    SignInScreen* screenBelow() const;
};

// Lets posted work run around moving the fake clock on by step.
void settle(FakeClock& clock, Millis step);
// The input of a form field by its focus key, or none.
QLineEdit* formField(const QString& key);
// Focuses the field and types text into it with real key events; false without the field.
bool typeInto(const QString& key, const QString& text);
// The text of the screen's status line, "" while it is hidden.
QString signInStatusText(QWidget* root);

} // namespace kvio::test
