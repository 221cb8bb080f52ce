#pragma once

#include "core/printable.h"

#include <QObject>

namespace kvio {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// The application's lifecycle, from Qt's application states and the
// minimising of its windows.
class AppLifecycle : public QObject {
    Q_OBJECT

public:
    static AppLifecycle& instance();
    AppLifecycleState state() const { return m_state; }
    // Also how a test moves the app to the background and back.
    void setState(AppLifecycleState state);

signals:
    void stateChanged(kvio::AppLifecycleState state);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppLifecycle();
    AppLifecycleState m_state = AppLifecycleState::resumed;
};

} // namespace kvio

KVIO_ENUM_NAMES(kvio::AppLifecycleState, resumed, inactive, hidden, paused, detached)
