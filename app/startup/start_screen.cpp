/*
 * Decides in one detached coroutine which route follows the start page, while the widget paints
 * black and, if that takes long, a turning ring. The first show event picks the line session, arms
 * the ring's timer and starts the decision, which ends in replaceRoute. Since the widget can go
 * away during an await, the coroutine checks a weak pointer and m_closed before it goes on. An
 * exception that reaches the end of the decision leads to "/login". Storage notices are held back
 * until a first route has been put in place, then shown as one toast.
 */
#include "startup/start_screen.h"

#include "core/debug_log.h"
#include "core/detached.h"
#include "core/storage_notices.h"
#include "core/ui_texts.h"
#include "core/with_timeout.h"
#include "lines/line_session.h"
#include "session/service_session.h"
#include "startup/startup_services.h"
#include "startup/startup_trace.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/route_view.h"
#include "ui_kit/toast.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>

#include <stdexcept>

namespace kvio {

namespace {
// Set by the first replaceRoute that gets through. Until then showStorageNotices returns before it
// asks for a notice, so none is used up while the start page shows.
bool g_firstRouteShown = false;

// Said once, over the first route or over whatever shows when the store is
// first opened later. One toast shows at a time: both notes share it.
void showStorageNotices() {
    if (!g_firstRouteShown) {
        return;
    }
    QStringList texts;
    if (StorageNotices::instance().takeVaultSetAside()) {
        texts << translate(u"storage.vault_set_aside");
    }
    if (const auto settings = StorageNotices::instance().takeSettingsNotice()) {
        texts << translate(*settings);
    }
    if (!texts.isEmpty()) {
        showToast(texts.join(QLatin1Char(' ')), KvToastTone::error, KitIcon::error);
    }
}
} // namespace

StartScreen::StartScreen(StartupServices& services, QWidget* parent) : QWidget(parent), m_services(services) {
    // paintEvent fills the whole rectangle, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    // One turn takes 900 ms and repeats without end; the animation is started only once the
    // decision is slow.
    m_spin.setDuration(900);
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

// The timer's callback captures this, so the timer is dropped before the rest of the widget comes
// apart.
StartScreen::~StartScreen() {
    m_closed = true;
    m_spinnerTimer.reset();
}

void StartScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown more than once; a second show must not start a second decision.
    if (m_started) {
        return;
    }
    m_started = true;
    auto& services = m_services;
    m_lineSession = services.activeLineSession ? services.activeLineSession() : nullptr;
    if (!m_lineSession) {
        // A line made here is a child of this widget and ends with it; one handed over by the
        // services is only borrowed.
        m_lineSession = new LineSession(services.session ? services.session().lineServices() : LineServices{}, this);
    }
    // The ring's delay counts from the first sight of the screen: the line
    // restore before the first-launch decision can itself take long.
    m_spinnerTimer = appClock().after(kSpinnerDelay, [this] {
        // The callback does nothing once a route was chosen, so no ring starts on a page that is
        // being replaced.
        if (m_closed || m_slowDecision) {
            return;
        }
        m_slowDecision = true;
        m_spin.start();
        update();
        emit slowDecisionChanged(true);
    });
    // Started last, because restoreLine dereferences m_lineSession.
    startDetached(decideStartRoute());
}

// Called up to three times in one decision. A true passes straight through, so a line that once
// became usable is not restored again; a false makes another attempt, through the services' hook
// if there is one.
QCoro::Task<bool> StartScreen::restoreLine(bool alreadyUsable) {
    if (alreadyUsable) {
        co_return true;
    }
    auto& services = m_services;
    if (services.restoreLineSession) {
        co_return co_await services.restoreLineSession(*m_lineSession);
    }
    co_return co_await m_lineSession->restoreLineSession();
}

// The order is: session, line, first-launch decision, recovery, first-run screen, route. After
// each await, self is tested before m_closed, since m_closed belongs to a widget that may be gone.
QCoro::Task<> StartScreen::decideStartRoute() {
    QPointer<StartScreen> self(this);
    auto& services = m_services;
    std::exception_ptr failure;
    try {
        if (services.startServiceSession) {
            co_await services.startServiceSession();
        }
        if (!self || m_closed) {
            co_return;
        }
        bool lineUsable = co_await restoreLine(false);
        if (!self || m_closed) {
            co_return;
        }
        const FirstLaunchDecision decision = co_await decideFirstLaunch(lineUsable);
        if (!self || m_closed) {
            co_return;
        }
        const bool hasIdentity = services.hasIdentityManager && services.hasIdentityManager();
        if (decision == FirstLaunchDecision::restored && hasIdentity) {
            // Saved before the toast and the wait below, so the choice is already handed over if
            // the app is closed during those seconds.
            if (services.saveFirstLaunchChoice) {
                co_await services.saveFirstLaunchChoice(QStringLiteral("restored"));
                if (!self || m_closed) {
                    co_return;
                }
            }
            if (isMounted()) {
                showRestoredToast();
            }
            if (services.finishRecoveryRestore) {
                // The hook may return nothing to wait for; then the line is tried again at once.
                if (auto pending = services.finishRecoveryRestore()) {
                    try {
                        co_await withTimeout<void>(std::move(*pending), kRecoveryWait, [] {
                            return std::make_exception_ptr(std::runtime_error("recovery restore wait"));
                        });
                    } catch (...) {
                        // Going on without the restore is the rule after 8 s.
                    }
                    if (!self || m_closed) {
                        co_return;
                    }
                }
            }
            // The recovery may have brought a line that was not there at the first attempt. If the
            // first gave false and this one gives true, the start ends at "/home".
            lineUsable = co_await restoreLine(lineUsable);
            if (!self || m_closed) {
                co_return;
            }
        }
        std::optional<FirstLaunchMode> mode;
        if (services.decideFirstRunMode) {
            mode = co_await services.decideFirstRunMode(decision);
            if (!self || m_closed) {
                co_return;
            }
        }
        if (mode && services.runFirstRunScreen && isMounted()) {
            co_await services.runFirstRunScreen(*mode);
            if (!self || m_closed) {
                co_return;
            }
            // The first-run screen may have led to a usable line, so the line is tried once more
            // before the route is chosen.
            lineUsable = co_await restoreLine(lineUsable);
            if (!self || m_closed) {
                co_return;
            }
        }
        replaceRoute(lineUsable ? QStringLiteral("/home") : QStringLiteral("/login"));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    debugLog(QStringLiteral("Initial auth check error: %1").arg(errorText(failure)));
    // The exception may have come from an await that outlived the widget.
    if (self) {
        replaceRoute(QStringLiteral("/login"));
    }
}

// Goes from the quick checks to the slow one: no identity manager, a usable line or stored
// playlists each settle the answer as none, so the probe runs only on a start with nothing to
// open.
QCoro::Task<FirstLaunchDecision> StartScreen::decideFirstLaunch(bool lineUsable) {
    auto& services = m_services;
    if (!services.hasIdentityManager || !services.hasIdentityManager()) {
        co_return FirstLaunchDecision::none;
    }
    try {
        if (lineUsable) {
            co_return FirstLaunchDecision::none;
        }
        if (services.hasStoredPlaylists && co_await services.hasStoredPlaylists()) {
            co_return FirstLaunchDecision::none;
        }
        if (!services.firstLaunchProbe) {
            co_return FirstLaunchDecision::none;
        }
        try {
            const auto answer =
                co_await withTimeout<std::optional<FirstLaunchDecision>>(services.firstLaunchProbe(), kProbeLimit, [] {
                    return std::make_exception_ptr(std::runtime_error("first-launch probe"));
                });
            co_return answer.value_or(FirstLaunchDecision::none);
        } catch (...) {
            co_return FirstLaunchDecision::none;
        }
    } catch (...) {
        co_return FirstLaunchDecision::none;
    }
}

void StartScreen::showRestoredToast() {
    auto& services = m_services;
    // An unknown address is shown as "-".
    const std::optional<QString> mac = services.recoveredMac ? services.recoveredMac() : std::nullopt;
    showToast(translate(u"reclaim.recovered", {{QStringLiteral("mac"), mac.value_or(QStringLiteral("-"))}}),
              KvToastTone::success, KitIcon::check);
}

bool StartScreen::isMounted() const {
    if (m_closed) {
        return false;
    }
    AppNavigator* navigator = navigatorOf(this);
    if (!navigator) {
        return false;
    }
    // A route on its way out keeps its widgets a little while: only a route
    // still in the stack counts.
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<const RouteView*>(w)) {
            // The nearest enclosing route decides. The cast only matches the list's element type;
            // the route is not changed.
            return navigator->routes().contains(const_cast<RouteView*>(route));
        }
    }
    return false;
}

void StartScreen::replaceRoute(const QString& route) {
    // Must come before m_closed is set below, as isMounted is false for a closed screen. That also
    // turns a second call into a no-op.
    if (!isMounted()) {
        return;
    }
    AppNavigator* navigator = navigatorOf(this);
    m_closed = true;
    m_spinnerTimer.reset();
    traceMark(QStringLiteral("route %1").arg(route));
    // The rest of the function touches only process-wide state, not this widget, which is now on
    // its way out.
    navigator->replaceNamed(route);
    if (!g_firstRouteShown) {
        g_firstRouteShown = true;
        // Connected once per process. The queued type lets the slot run later from the event loop
        // of the application's thread, not inside the emitting code.
        QObject::connect(&StorageNotices::instance(), &StorageNotices::vaultSetAside, qApp, &showStorageNotices,
                         Qt::QueuedConnection);
        QObject::connect(&StorageNotices::instance(), &StorageNotices::settingsNoticed, qApp,
                         &showStorageNotices, Qt::QueuedConnection);
    }
    // Picks up notices raised before the connections existed.
    showStorageNotices();
}

void StartScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_slowDecision) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const double size = scaled(this, 28);
    const double stroke = scaled(this, 3);
    const QRectF box(width() / 2.0 - size / 2, height() / 2.0 - size / 2, size, size);
    QPen pen(palette::kAccent, stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const double angle = m_spin.currentValue().toDouble();
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus makes the ring
    // turn clockwise: at 90 degrees the start is -1440. The span of 270 * 16 = 4320 leaves a
    // quarter open. The box is inset by half the stroke, so a 28-wide box with a stroke of 3 holds
    // an arc 25 wide whose outer edge is still 28.
    painter.drawArc(box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2), int(-angle * 16), 270 * 16);
}

} // namespace kvio

#include "moc_start_screen.cpp"
