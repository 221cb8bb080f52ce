#pragma once

#include "net/resolve_types.h"
#include "net/tls_context.h"
#include "screens/settings/server_probe.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class DnsSettings;
class FocusButton;
class LineSession;
class NetworkCore;
class NetworkCoreApi;
class ScreenFrame;
class SettingsInfoRow;

// What the network pages use of the process: the network core (its log and
// its network-change message), the DNS settings and the service's first API
// domain. The settings screen fills it from the session.
struct NetworkPageServices {
    NetworkCore* core = nullptr;
    // Resolves the probes' names; the core when null.
    NetworkCoreApi* resolver = nullptr;
    // The process's when null.
    DnsSettings* dns = nullptr;
    std::function<std::optional<QString>()> apiDomain;
    std::optional<TlsContext> probeTls;

    DnsSettings& dnsSettings() const;
};

// The in-process resolver drops its answers and the worker, when it runs,
// is told {"op": "net_changed"}.
void notifyNetworkChanged(NetworkCore* core);

// The label of a resolver as the connection log or a probe names it.
QString describeResolverVia(const std::optional<QString>& via);
// "Playlist server n" for the n-th of the line's servers, else "Another stream server".
QString streamServerLabel(const QString& host, const QStringList& originCandidates);
// The key "net.outcome." + name, looked up.
QString netOutcomeLabel(NetOutcome outcome);
// The outcome label, and for a probe that did not run the reason after " · ".
QString probeOutcomeText(const ProbeOutcome& outcome);
QString dnsModeLabel(DnsMode mode);
// The outcome the resolver rows describe: the first of service and line
// whose via is known and not "literal", else the service's.
const ProbeOutcome& chosenOutcome(const ProbeReport& report);

// "Network diagnostics": which DNS mode is in force, the server probes and
// their outcome, the player's last stream server, and the reset of the
// user's choice. Two buttons; everything else only reads.
class NetworkScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTestKey = "net_test_btn";
    static constexpr const char* kResetKey = "net_reset_btn";

    NetworkScreen(LineSession* line, NetworkPageServices services, QWidget* parent = nullptr);
    ~NetworkScreen() override;

    const std::optional<ProbeReport>& report() const { return m_report; }
    bool isRunning() const { return m_running; }
    int runCount() const { return m_runs; }
    // The value text and colour of the row with the label key (such as "net.api").
    QString rowValue(const QString& labelKey) const;
    QColor rowColor(const QString& labelKey) const;
    bool hasRow(const QString& labelKey) const;

    QCoro::Task<> runNetworkDiagnostics();
    QCoro::Task<> resetNetworkPreferences();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    bool shown() const;

    QPointer<LineSession> m_line;
    NetworkPageServices m_services;
    std::optional<ProbeReport> m_report;
    bool m_running = false;
    bool m_closed = false;
    bool m_firstRunStarted = false;
    int m_runs = 0;
    ScreenFrame* m_frame = nullptr;
    QList<QPair<QString, SettingsInfoRow*>> m_rows;
    FocusButton* m_test = nullptr;
    FocusButton* m_reset = nullptr;
};

} // namespace kvio
