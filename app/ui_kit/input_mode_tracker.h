#pragma once

#include <QObject>

namespace kvio {

// Knows whether the user steers with keys or with the mouse (the key hints
// follow it), and whether the last input was a touch (the focus ring hides
// only then).
class InputModeTracker : public QObject {
    Q_OBJECT

public:
    static InputModeTracker& instance();

    bool keyboardNavigation() const { return m_keyboardNavigation; }
    void setKeyboardNavigation(bool value);
    bool touchHighlight() const { return m_touchHighlight; }
    void setTouchHighlight(bool value);

    bool isInstalled() const { return m_installed; }
    void install();

signals:
    void keyboardNavigationChanged(bool value);
    void highlightModeChanged(bool touch);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InputModeTracker() = default;
    bool m_installed = false;
    bool m_keyboardNavigation = false;
    bool m_touchHighlight = false;
};

void installInputModeTracker();
bool keyboardNavigation();

} // namespace kvio
