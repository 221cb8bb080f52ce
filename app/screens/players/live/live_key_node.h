#pragma once

#include "ui_kit/kit_keys.h"

#include <QWidget>

#include <functional>

namespace kvio {

// A focusable layer of the live player that sees every key from below it
// (and the keys sent to itself): its handler consumes a key by answering
// true, else the key travels on up. A click that no child took runs onTap.
class LiveKeyNode final : public QWidget {
    Q_OBJECT

public:
    using Handler = std::function<bool(const KitKeyEvent& key)>;

    LiveKeyNode(const QString& debugLabel, QWidget* parent = nullptr);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    // Auto-repeat's releases come as repeats (seek keys count a hold by
    // them); by default they come as releases, and only presses act.
    void setKeepsRepeatPhase(bool keeps) { m_keepsRepeatPhase = keeps; }
    // The node itself holds the focus (not a control inside it).
    bool hasPrimaryFocus() const { return hasFocus(); }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Handler m_handler;
    std::function<void()> m_onTap;
    bool m_pressed = false;
    bool m_keepsRepeatPhase = false;
};

// Consumes the four arrow keys: a layer's handler that keeps the focus inside it.
inline bool trapArrowKeys(const KitKeyEvent& key) {
    return key.isArrow();
}

// Sees every key of the application while it lives and never consumes one.
class LiveHardwareKeyFilter final : public QObject {
    Q_OBJECT

public:
    explicit LiveHardwareKeyFilter(std::function<void(const KitKeyEvent& key)> onKey);
    ~LiveHardwareKeyFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const KitKeyEvent& key)> m_onKey;
};

} // namespace kvio
