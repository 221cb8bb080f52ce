#pragma once

#include "ui_kit/kit_keys.h"

#include <QWidget>

#include <functional>

namespace kvio {

// How a screen handles its own keys: every key event from below (or to the
// scope itself) reaches the handler, except repeats of the back key; the
// back key is then consumed in every phase, so the screen takes it over
// completely. Skipped by traversal, but it can hold the focus itself.
class KeyHandlerScope : public QWidget {
    Q_OBJECT

public:
    using Handler = std::function<void(const KitKeyEvent& key)>;

    KeyHandlerScope(QWidget* content, Handler handler, bool autofocus = false, QWidget* parent = nullptr);
    void setHandler(Handler handler) { m_handler = std::move(handler); }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Handler m_handler;
    bool m_autofocus;
    bool m_autofocusDone = false;
};

} // namespace kvio
