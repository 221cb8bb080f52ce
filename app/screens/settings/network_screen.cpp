/*
 * Shows the DNS policy in force, the result of the last probe run and the newest logged connection
 * as rows of text. rebuild() is what fills the rows: it runs after a settings change, a logged
 * connection, an appearance change and at the steps of both coroutines. A run keeps its result in
 * m_report, while m_running bars a second run and decides what the test button says and does. The
 * first show of the page starts a run by itself. Since the page can go away during a wait, the
 * coroutines check a QPointer before they touch members again.
 */
#include "screens/settings/network_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "net/dns_settings.h"
#include "net/network_core.h"
#include "screens/settings/settings_rows.h"
#include "ui_kit/dialogs.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace kvio {

namespace {

const QString kDash = QStringLiteral("–");
const QString kDot = QStringLiteral(" · ");

const QColor kOkColor{0x59, 0xD1, 0x8C};
const QColor kBadColor{0xFF, 0x5D, 0x5D};

// Each string is the row's translation key and also its key in rebuild()'s value table, in the
// order shown on the page. A key added here needs a value there, or its row stays blank.
const char* const kRowKeys[] = {"net.selected", "net.effective", "net.duration", "net.api",
                                "net.provider", "net.player",    "net.player_last"};

} // namespace

// dns is borrowed, so an object passed in has to outlive the page, which asks for it again on each
// rebuild.
DnsSettings& NetworkPageServices::dnsSettings() const {
    return dns ? *dns : DnsSettings::instance();
}

void notifyNetworkChanged(NetworkCore* core) {
    // Without a core there is nothing to tell, so a reset still works on a page that was given
    // none.
    if (core) {
        core->notifyNetworkChanged();
    }
}

QString describeResolverVia(const std::optional<QString>& via) {
    if (!via) {
        return kDash;
    }
    if (*via == u"cloudflare") {
        return QStringLiteral("Cloudflare (DNS over HTTPS)");
    }
    if (*via == u"google") {
        return QStringLiteral("Google (DNS over HTTPS)");
    }
    if (*via == u"system") {
        return translate(u"net.mode.system");
    }
    if (*via == u"literal") {
        return translate(u"net.via.literal");
    }
    // A name not known here reads the same as no name at all.
    return kDash;
}

// Compares host names without regard to case and numbers from 1, so a match with the second
// candidate gives server 2. An entry that is no valid URL still counts, which keeps the numbers of
// those after it.
QString streamServerLabel(const QString& host, const QStringList& originCandidates) {
    const QString wanted = host.toLower();
    for (int i = 0; i < originCandidates.size(); ++i) {
        const QUrl url(originCandidates.at(i));
        const QString candidate = url.isValid() ? url.host().toLower() : QString();
        if (candidate == wanted) {
            return translate(u"net.server_n", {{QStringLiteral("n"), QString::number(i + 1)}});
        }
    }
    return translate(u"net.server_other");
}

// The name from enumName() is part of the translation key, so a renamed outcome needs its text
// renamed too.
QString netOutcomeLabel(NetOutcome outcome) {
    return translate(QStringLiteral("net.outcome.") + enumName(outcome));
}

QString probeOutcomeText(const ProbeOutcome& outcome) {
    QString text = netOutcomeLabel(outcome.outcome);
    // A probe that did not run says why, so "Not checked" is never the whole answer.
    if (outcome.outcome == NetOutcome::skipped && outcome.detail) {
        const QString why = QStringLiteral("net.why.") + *outcome.detail;
        // A reason without a translation is left out, so that no raw key reaches the page.
        if (!translationsOf(why).isEmpty()) {
            text += kDot + translate(why);
        }
    }
    return text;
}

QString dnsModeLabel(DnsMode mode) {
    switch (mode) {
    case DnsMode::automatic:
        return translate(u"net.mode.automatic");
    case DnsMode::cloudflare:
        return QStringLiteral("Cloudflare");
    case DnsMode::google:
        return QStringLiteral("Google");
    case DnsMode::system:
        return translate(u"net.mode.system");
    }
    return {};
}

// The result refers into the report and is valid only as long as that is. With the service at
// "literal" and the line at "google" the line's outcome is returned; with both at "literal" it is
// the service's.
const ProbeOutcome& chosenOutcome(const ProbeReport& report) {
    for (const ProbeOutcome* o : {&report.service, &report.line}) {
        if (o->via && *o->via != u"literal") {
            return *o;
        }
    }
    return report.service;
}

NetworkScreen::NetworkScreen(LineSession* line, NetworkPageServices services, QWidget* parent)
    : QWidget(parent), m_line(line), m_services(std::move(services)) {
    setObjectName(QStringLiteral("NetworkScreen"));
    auto* body = new QWidget;
    auto* area = new QScrollArea(body);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither scroll bar is shown, so the page moves by focus alone.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    const int gap = std::max(6, int(12 * uiScaleOf(this)));
    column->setSpacing(gap);
    for (const char* key : kRowKeys) {
        auto* row = new SettingsInfoRow({.key = QString::fromLatin1(key), .title = translate(QString::fromLatin1(key))});
        // Kept with its key, because rebuild() and the row getters find rows by key and not by
        // position.
        m_rows.append({QString::fromLatin1(key), row});
        column->addWidget(row);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(gap * 2);
    QPointer self(this);
    // Test and Reset name each other as right and left neighbour, and Test takes the first focus.
    // Both actions hold a QPointer, so a press that is handled after the page is gone does
    // nothing.
    m_test = new FocusButton({.focusKey = QString::fromLatin1(kTestKey),
                              .label = translate(u"net.test"),
                              .action = [self]() -> QCoro::Task<> {
                                  if (self) {
                                      co_await self->runNetworkDiagnostics();
                                  }
                              },
                              .tone = KvTone::primary,
                              .rightKey = QString::fromLatin1(kResetKey),
                              .autofocus = true});
    m_reset = new FocusButton({.focusKey = QString::fromLatin1(kResetKey),
                               .label = translate(u"net.reset"),
                               .action = [self]() -> QCoro::Task<> {
                                   if (self) {
                                       co_await self->resetNetworkPreferences();
                                   }
                               },
                               .tone = KvTone::secondary,
                               .leftKey = QString::fromLatin1(kTestKey)});
    // The rows above take no part in this focus chain, so focus on the button is what brings the
    // lower part of the page into view.
    m_test->setOnFocus([this] { revealInScrollable(m_test); });
    buttons->addWidget(m_test);
    buttons->addWidget(m_reset);
    buttons->addStretch(1);
    column->addSpacing(gap);
    column->addLayout(buttons);
    column->addSpacing(gap);
    for (const char* note : {"net.note_scope", "net.note_new_connections", "net.note_no_speed"}) {
        column->addWidget(new SettingsNote(translate(QString::fromLatin1(note))));
    }
    column->addStretch(1);
    area->setWidget(content);

    m_frame = new ScreenFrame({.title = translate(u"net.diagnostics"), .body = body}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    // Uses m_services, as the parameter was moved from in the initialiser list. Naming this as the
    // receiver ends the connection with the page.
    connect(&m_services.dnsSettings(), &DnsSettings::changed, this, [this] { rebuild(); });
    if (m_services.core) {
        connect(m_services.core, &NetworkCore::connectionLogged, this, [this] { rebuild(); });
    }
    onAppearanceChanged(this, [this] { rebuild(); });
    rebuild();
}

NetworkScreen::~NetworkScreen() {
    m_closed = true;
}

bool NetworkScreen::shown() const {
    return !m_closed;
}

void NetworkScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the page appears again, but only the first one may start a
    // run.
    if (m_firstRunStarted) {
        return;
    }
    // Set before the frame callback is queued, so a second show in between can't queue another
    // run.
    m_firstRunStarted = true;
    // The first run starts by itself once the page has been drawn.
    QPointer self(this);
    afterFrame(this, [self] {
        if (self && !self->m_closed) {
            startDetached(self->runNetworkDiagnostics());
        }
    });
}

QCoro::Task<> NetworkScreen::runNetworkDiagnostics() {
    // There is no wait between this test and setting m_running, so two calls can't both get past
    // it.
    if (m_running) {
        co_return;
    }
    QPointer self(this);
    m_running = true;
    // Counts runs begun, including those that fail later.
    ++m_runs;
    // Puts the "testing" label up before the first wait.
    rebuild();
    ServerProbeInputs inputs;
    // A resolver given on its own wins over the core; with neither, the probe gets null.
    inputs.networkCore = m_services.resolver ? m_services.resolver : static_cast<NetworkCoreApi*>(m_services.core);
    // Calling an empty std::function throws, so a page without this callback passes on no domain.
    inputs.apiDomain = m_services.apiDomain ? m_services.apiDomain() : std::nullopt;
    // The line may have been deleted since the page opened; the inputs then carry no server and no
    // login. Nothing in this block waits, so the raw pointer stays valid throughout.
    if (LineSession* line = m_line) {
        inputs.lineServer = currentLineOrigin(*line);
        inputs.username = line->username;
        inputs.password = line->password;
        inputs.lineGuard = line->services().originGuard();
    }
    inputs.tls = m_services.probeTls;
    // The probe (and with it the line's credentials) lives for this run only.
    auto probe = std::make_shared<ServerProbe>(std::move(inputs));
    // The exception is kept aside so that success and failure share the steps below: the probe is
    // dropped, the button is freed, and only then is the error passed on. A failed run leaves the
    // previous report in place.
    std::exception_ptr failure;
    try {
        ProbeReport report = co_await probe->runProbes();
        if (self && !m_closed) {
            m_report = std::move(report);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    probe.reset();
    // With the page gone there is no state left to restore, and a kept exception is dropped as
    // well.
    if (!self || m_closed) {
        co_return;
    }
    // Cleared before rebuild(), which reads it to give the button back its label and action.
    m_running = false;
    rebuild();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> NetworkScreen::resetNetworkPreferences() {
    QPointer self(this);
    const bool confirmed = co_await showConfirmDialog(this, {.confirmLabel = translate(u"net.reset_confirm"),
                                                             .id = QStringLiteral("net_reset"),
                                                             .title = translate(u"net.reset"),
                                                             .message = translate(u"net.reset_sub"),
                                                             .restoreFocusKey = QString::fromLatin1(kResetKey),
                                                             .danger = true});
    if (!confirmed || !self || m_closed) {
        co_return;
    }
    // Both are fetched before the next wait, so the core is told of the change even if the page
    // closes while the choice is being stored.
    DnsSettings& dns = m_services.dnsSettings();
    NetworkCore* core = m_services.core;
    co_await dns.setUserDnsChoice(std::nullopt);
    // Comes after the choice is cleared, so that names looked up from now on meet the new policy.
    notifyNetworkChanged(core);
    if (!self || m_closed) {
        co_return;
    }
    // The old result was measured under the former choice; without it the four probe rows go back
    // to a dash.
    m_report.reset();
    rebuild();
}

bool NetworkScreen::hasRow(const QString& labelKey) const {
    for (const auto& [key, row] : m_rows) {
        if (key == labelKey) {
            // isHidden() looks at the row itself, so a row doesn't count as missing just because
            // the whole page is out of view.
            return !row->isHidden();
        }
    }
    return false;
}

QString NetworkScreen::rowValue(const QString& labelKey) const {
    for (const auto& [key, row] : m_rows) {
        if (key == labelKey) {
            return row->config().value.value_or(QString());
        }
    }
    return {};
}

QColor NetworkScreen::rowColor(const QString& labelKey) const {
    for (const auto& [key, row] : m_rows) {
        if (key == labelKey) {
            // A row without a colour of its own reports white, while an unknown key gives an
            // invalid QColor.
            return row->config().valueColor.value_or(palette::kWhite);
        }
    }
    return {};
}

// Works out all values first and writes them to the rows in one pass at the end, so each row is
// set on each call and no text from an earlier state remains.
void NetworkScreen::rebuild() {
    if (m_closed) {
        return;
    }
    const DnsSettings& dns = m_services.dnsSettings();
    const ResolverPolicy policy = dns.effectiveDnsPolicy();
    QHash<QString, QPair<QString, QColor>> values;
    const QColor white = palette::kWhite;
    values[QStringLiteral("net.selected")] = {
        dnsModeLabel(policy.mode) + kDot + translate(QStringLiteral("net.source.") + dns.dnsPolicySource()), white};
    // These defaults stand until a run has finished: a dash in white for each of the four probe
    // rows.
    QString effective = kDash;
    QString duration = kDash;
    QString api = kDash;
    QString provider = kDash;
    QColor apiColor = white;
    QColor providerColor = white;
    if (m_report) {
        const ProbeOutcome& chosen = chosenOutcome(*m_report);
        if (chosen.via) {
            effective = describeResolverVia(chosen.via);
            if (chosen.fallback) {
                effective += kDot + translate(u"net.via.fallback");
            }
        }
        // Tested apart from via, so a time can appear beside a dash. A measured 0 is shown as "0
        // ms", since only a missing value counts as unknown.
        if (chosen.resolveMs) {
            duration = QString::number(*chosen.resolveMs) + QStringLiteral(" ms");
        }
        api = probeOutcomeText(m_report->service);
        // The service has two colours only: a skipped check is red here, unlike the line's below.
        apiColor = m_report->service.outcome == NetOutcome::ok ? kOkColor : kBadColor;
        provider = probeOutcomeText(m_report->line);
        // A line that was not checked is no failure of the line.
        providerColor = m_report->line.outcome == NetOutcome::ok        ? kOkColor
                        : m_report->line.outcome == NetOutcome::skipped ? white
                                                                        : kBadColor;
    }
    values[QStringLiteral("net.effective")] = {effective, white};
    values[QStringLiteral("net.duration")] = {duration, white};
    values[QStringLiteral("net.api")] = {api, apiColor};
    values[QStringLiteral("net.provider")] = {provider, providerColor};
    // Depends on the mode alone: system gives one text, and the other modes share the second.
    values[QStringLiteral("net.player")] = {
        translate(policy.mode == DnsMode::system ? u"net.player_system" : u"net.player_doh"), white};
    const QList<ConnectionLogEntry> log = m_services.core ? m_services.core->recentConnections() : QList<ConnectionLogEntry>();
    bool hasLast = false;
    if (!log.isEmpty()) {
        // The last entry is taken as the newest. This refers into log, so the local list has to
        // live until the row's text is built.
        const ConnectionLogEntry& newest = log.last();
        // Without a line there are no candidates, and the host is labelled as another stream
        // server.
        const QStringList candidates = m_line ? lineOriginCandidates(*m_line) : QStringList();
        values[QStringLiteral("net.player_last")] = {
            streamServerLabel(newest.host, candidates) + kDot + describeResolverVia(newest.via), white};
        hasLast = true;
    }
    for (const auto& [key, row] : m_rows) {
        const auto value = values.value(key);
        row->setValue(value.first, value.second);
        if (key == u"net.player_last") {
            // With an empty log this row has no value in the table, so it is hidden instead of
            // standing blank.
            row->setVisible(hasLast);
        }
    }
    m_test->setLabel(translate(m_running ? u"net.testing" : u"net.test"));
    QPointer self(this);
    // While a run is under way the button holds an empty action; the full one comes back with the
    // rebuild that ends the run.
    m_test->setAction(m_running ? AsyncAction() : AsyncAction([self]() -> QCoro::Task<> {
        if (self) {
            co_await self->runNetworkDiagnostics();
        }
    }));
    m_frame->setTitle(translate(u"net.diagnostics"));
}

} // namespace kvio

#include "moc_network_screen.cpp"
