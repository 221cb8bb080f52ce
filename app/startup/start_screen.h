#pragma once

#include "core/clock.h"
#include "startup/startup_services.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>

namespace kvio {

class LineSession;
struct StartupServices;

// The route "/": a black page that starts the service session, restores the
// stored line and replaces itself by "/home" when a line is usable, else by
// "/login". A gold ring appears when the decision takes longer than 1.5 s.
class StartScreen final : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kSpinnerDelay{1500};
    static constexpr Millis kRecoveryWait{8000};
    static constexpr Millis kProbeLimit{16000};

    // services: what the decision needs of the session and the identity.
    explicit StartScreen(StartupServices& services, QWidget* parent = nullptr);
    ~StartScreen() override;

    bool slowDecision() const { return m_slowDecision; }
    LineSession* lineSession() const { return m_lineSession; }
    // The route decision; started once when the screen is first shown.
    QCoro::Task<> decideStartRoute();
    QCoro::Task<FirstLaunchDecision> decideFirstLaunch(bool lineUsable);

signals:
    void slowDecisionChanged(bool slow);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Restores the line unless it is usable already.
    QCoro::Task<bool> restoreLine(bool alreadyUsable);
    bool isMounted() const;
    void replaceRoute(const QString& route);
    void showRestoredToast();

    StartupServices& m_services;
    LineSession* m_lineSession = nullptr;
    bool m_started = false;
    bool m_closed = false;
    bool m_slowDecision = false;
    std::unique_ptr<ClockTimer> m_spinnerTimer;
    QVariantAnimation m_spin;
};

} // namespace kvio
