/*
 * Collects a problem report and sends it, with the form redrawn from one state object. Controls
 * write into ReportFormState; submitSupportReport() sets the status and emits changed(), which
 * runs ReportFormScreen::rebuild() to clear the column and build it again from that state. The
 * category and consent handlers write state without that signal and call rebuild() themselves.
 * Once a reference is stored the form counts as sent and its inputs stop responding. Sending and
 * the category dialog are coroutines that can outlast the screen, so they check a guarded pointer
 * before touching members again.
 */
#include "screens/settings/report_form_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/playlist_store.h"
#include "screens/settings/settings_pieces.h"
#include "session/service_session.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/menu_tile.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"
#include "ui_kit/sheet_row.h"
#include "ui_kit/tv_form_field.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {

const QString kCategoryKey = QStringLiteral("rp_cat");
const QString kTextKey = QStringLiteral("rp_text");
const QString kConsentKey = QStringLiteral("rp_consent");
const QString kSendKey = QStringLiteral("rp_send");
const QString kBilling = QStringLiteral("billing");

QString newRequestId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString categoryLabel(const QString& key) {
    const auto& categories = reportCategories();
    for (const auto& [k, label] : categories) {
        if (k == key) {
            return translate(label);
        }
    }
    return translate(categories.first().second);
}

} // namespace

// The order here is the order of the dialog's rows: index 0 becomes "rc_0" and "billing" at index
// 9 becomes "rc_9". The list is built on the first call and shared by reference afterwards.
const QList<QPair<QString, QString>>& reportCategories() {
    static const QList<QPair<QString, QString>> categories{
        {QStringLiteral("sign_in"), QStringLiteral("cat.sign_in")},
        {QStringLiteral("qr_pairing"), QStringLiteral("cat.qr_pairing")},
        {QStringLiteral("playlist"), QStringLiteral("cat.playlist")},
        {QStringLiteral("activation"), QStringLiteral("cat.activation")},
        {QStringLiteral("missing_content"), QStringLiteral("cat.missing_content")},
        {QStringLiteral("playback"), QStringLiteral("cat.playback")},
        {QStringLiteral("updates"), QStringLiteral("cat.updates")},
        {QStringLiteral("parental"), QStringLiteral("cat.parental")},
        {QStringLiteral("other"), QStringLiteral("cat.other")},
        {QStringLiteral("billing"), QStringLiteral("report.billing")}};
    return categories;
}

// ---- the state

ReportFormState::ReportFormState(ReportFormArgs args, QObject* parent)
    : QObject(parent), requestId(newRequestId()), m_args(args) {}

ReportFormState::~ReportFormState() {
    close();
}

// Only sets a flag: a request under way is not stopped, but submitSupportReport() tests the flag
// when it resumes and leaves without touching the status or emitting changed().
void ReportFormState::close() {
    m_closed = true;
}

PlaylistStore* ReportFormState::playlistStore() const {
    if (m_args.playlistStore) {
        return m_args.playlistStore;
    }
    return m_args.session ? m_args.session->playlistStore() : nullptr;
}

SupportReportClient* ReportFormState::reportClient() const {
    if (m_args.reports) {
        return m_args.reports;
    }
    return m_args.session ? m_args.session->supportReports() : nullptr;
}

// Gives the active playlist's remote id, or nothing when there is no store, no active playlist, no
// id, an empty id or a failed load. An exception ends here, so it cannot turn into the offline
// outcome in submitSupportReport(). Nothing after the await reads a member, so the lookup can
// finish after this object is gone.
QCoro::Task<std::optional<QString>> ReportFormState::activePlaylistId() const {
    PlaylistStore* store = playlistStore();
    if (!store) {
        co_return std::nullopt;
    }
    try {
        const std::optional<Playlist> active = co_await store->loadActivePlaylist();
        if (active && active->remoteId && !active->remoteId->isEmpty()) {
            co_return active->remoteId;
        }
    } catch (...) {
        // The report goes without the playlist id.
        logDroppedFailure(QStringLiteral("Report: active playlist lookup"));
    }
    co_return std::nullopt;
}

// Each await here may resume after the screen has closed, so self is tested first, as m_closed
// cannot be read from a deleted object, and then m_closed.
QCoro::Task<> ReportFormState::submitSupportReport() {
    QPointer self(this);
    if (isSent()) {
        co_return;
    }
    const QString text = description.trimmed();
    // The length is counted after trimming: "  help  " leaves 4 and is refused, "no tv" has 5 and
    // goes on. This refusal does not involve the service, so requestId stays as it is.
    if (text.size() < 5) {
        status = translate(u"report.refused");
        statusIsError = true;
        emit changed();
        co_return;
    }
    status = translate(u"report.sending");
    statusIsError = false;
    emit changed();
    // The values are copied before the first await because the form stays editable while sending;
    // a later edit or a toggled consent then cannot change the report under way.
    const QString category = this->category;
    const bool consent = attachDiagnostics;
    const QString key = requestId;
    SupportReportResult result;
    try {
        const std::optional<QString> playlistId = co_await activePlaylistId();
        if (!self || m_closed) {
            co_return;
        }
        std::optional<nlohmann::ordered_json> diagnostics;
        if (consent) {
            ServiceSession* session = m_args.session;
            diagnostics = co_await buildSupportDiagnostics(
                {.playlistStore = playlistStore(),
                 .catalog = m_args.catalog,
                 .lastSyncResult = session ? session->lastSyncResult() : std::nullopt});
            if (!self || m_closed) {
                co_return;
            }
        }
        SupportReportClient* client = reportClient();
        if (client) {
            result =
                co_await client->sendSupportReport(category, consent, text, std::move(diagnostics), key, playlistId);
        } else {
            result.outcome = ReportOutcome::unavailable;
        }
    } catch (...) {
        // Building the report failed on this device (the playlists could not
        // be read, say): nothing went out, so the form says it was not sent and
        // keeps the text and the request id for another try.
        logDroppedFailure(QStringLiteral("Report: building the report"));
        result = SupportReportResult{};
        result.outcome = ReportOutcome::offline;
    }
    if (!self || m_closed) {
        co_return;
    }
    showReportOutcome(result);
    emit changed();
}

// Turns an outcome into status text but does not emit changed(); the caller must do that for the
// form to show it. Only a refusal renews requestId: a retry after offline, tooMany or unavailable
// reuses the key, so the service can recognise a repeated report.
void ReportFormState::showReportOutcome(const SupportReportResult& result) {
    statusIsError = result.outcome != ReportOutcome::sent;
    switch (result.outcome) {
    case ReportOutcome::sent:
        status = translate(u"report.sent", {{QStringLiteral("ref"), result.reference.value_or(QString())}});
        reference = result.reference;
        break;
    case ReportOutcome::offline:
        status = translate(u"report.offline");
        break;
    case ReportOutcome::refused:
        status = translate(u"report.refused");
        // The service refused this request: a new one gets a key of its own.
        requestId = newRequestId();
        break;
    case ReportOutcome::tooMany:
        status = translate(u"report.too_many");
        break;
    case ReportOutcome::unavailable:
        status = translate(u"report.unavailable");
        break;
    }
}

// ---- the chooser

QWidget* buildReportCategoryDialog(const QString& currentCategory, std::function<void(const QVariant&)> close) {
    // close receives the chosen key as a string, or an empty QVariant on back;
    // chooseReportCategory() tells the two apart by type.
    auto* rows = new SheetRowColumn();
    const auto& categories = reportCategories();
    const int n = int(categories.size());
    for (int i = 0; i < n; ++i) {
        const QString key = categories.at(i).first;
        // Each row names its neighbours by index, held inside the list: with ten rows, up from
        // "rc_0" stays on "rc_0" and down from "rc_9" stays on "rc_9". Left and right point at the
        // row itself, so focus does not leave the dialog sideways.
        const QString own = QStringLiteral("rc_%1").arg(i);
        rows->addRow(new SheetRow({.key = own,
                                   .label = translate(categories.at(i).second),
                                   .kind = KvSheetRowKind::radio,
                                   .selected = key == currentCategory,
                                   .action = [close, key] { close(key); },
                                   .up = QStringLiteral("rc_%1").arg(std::max(0, i - 1)),
                                   .down = QStringLiteral("rc_%1").arg(std::min(n - 1, i + 1)),
                                   .left = own,
                                   .right = own,
                                   .autofocus = key == currentCategory}));
    }
    return new DialogFrame({.title = translate(u"report.category"),
                            .content = rows,
                            .backAction = [close] { close(QVariant()); },
                            .width = 760});
}

// ---- the screen

ReportFormScreen::ReportFormScreen(ReportFormArgs args, QWidget* parent)
    : QWidget(parent), m_state(new ReportFormState(args, this)) {
    setObjectName(QStringLiteral("ReportFormScreen"));
    connect(m_state, &ReportFormState::changed, this, &ReportFormScreen::rebuild);
    m_column = new SettingsPageColumn(1100);
    auto* frame = new ScreenFrame(
        {.title = translate(u"help.report"), .subtitle = translate(u"help.no_passwords"), .body = m_column});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    rebuild();
}

ReportFormScreen::~ReportFormScreen() {
    // The state is a child and is deleted only in the base destructor; closing it first keeps a
    // resuming submit from emitting changed() into a screen that is partly destroyed.
    m_state->close();
}

QCoro::Task<> ReportFormScreen::chooseReportCategory() {
    QPointer self(this);
    const QString current = m_state->category;
    const QVariant chosen = co_await showQueuedModal(
        this, [current](ModalClose close) { return buildReportCategoryDialog(current, close); },
        QStringLiteral("report_category"));
    // Back gives a QVariant that holds no string, so the category stays. The screen may also have
    // been removed while the dialog was up, hence the two checks before m_state is used.
    if (!self || !isMountedWidget(this) || chosen.typeId() != QMetaType::QString) {
        co_return;
    }
    m_state->category = chosen.toString();
    rebuild();
}

// Builds the column anew from the state. The order matters: focus and the typed text are read
// while the old widgets exist, then the column is cleared and filled, and focus is given back
// last, when the new widgets exist.
void ReportFormScreen::rebuild() {
    ReportFormState& state = *m_state;
    const bool fieldFocused = m_field && m_field->input()->hasFocus();
    const QString focused = focusedTileKey();
    if (m_field) {
        state.description = m_field->text();
    }
    // Reset because billing builds no field: a pointer kept past clear() would be read by the next
    // rebuild().
    m_field = nullptr;
    m_column->clear();
    QVBoxLayout* column = m_column->column();
    const bool sent = state.isSent();
    const bool billing = state.category == kBilling;
    QPointer self(this);

    // Directions without a neighbour point back at the tile so focus stays put. Under billing that
    // includes down, because the description field is not built there.
    column->addWidget(new MenuTile({.focusKey = kCategoryKey,
                                    .title = translate(u"report.category"),
                                    .icon = KitIcon::sort,
                                    .value = categoryLabel(state.category),
                                    .onSelect =
                                        [self] {
                                            if (self && !self->m_state->isSent()) {
                                                startDetached(self->chooseReportCategory());
                                            }
                                        },
                                    .up = kCategoryKey,
                                    .down = billing ? kCategoryKey : kTextKey,
                                    .left = kCategoryKey,
                                    .right = kCategoryKey,
                                    .autofocus = true,
                                    .chevron = true}));
    if (billing) {
        // The seller handles billing; nothing is sent in this category.
        auto* note =
            new StyledLabel(translate(u"help.billing_note"), [](const QWidget* w) { return headingTextStyle(w); });
        column->addWidget(new CardPanel(note));
    } else {
        QPointer<ReportFormState> guarded = m_state;
        m_field = new TvFormField({.focusKey = kTextKey,
                                   .label = translate(u"report.description"),
                                   .hint = translate(u"report.description_hint"),
                                   .keyboardType = TVKeyboardType::text,
                                   .enabled = !sent,
                                   .onSubmit = [] { FocusRegistry::instance().focusByKey(kConsentKey); }});
        m_field->setText(state.description);
        // Connected after setText(), so filling the field does not write back into the state. Each
        // keystroke is stored at once, which lets submitSupportReport() read description without
        // asking the widget.
        connect(m_field->input(), &QLineEdit::textChanged, m_state, [guarded](const QString& text) {
            if (guarded) {
                guarded->description = text;
            }
        });
        column->addWidget(m_field);
        column->addWidget(new MenuTile({.focusKey = kConsentKey,
                                        .title = translate(u"report.attach"),
                                        .subtitle = translate(u"report.attach_sub"),
                                        .icon = KitIcon::info,
                                        .toggle = state.attachDiagnostics,
                                        .onSelect =
                                            [self] {
                                                if (self && !self->m_state->isSent()) {
                                                    self->m_state->attachDiagnostics =
                                                        !self->m_state->attachDiagnostics;
                                                    self->rebuild();
                                                }
                                            },
                                        .up = kTextKey,
                                        .down = kSendKey,
                                        .left = kConsentKey,
                                        .right = kConsentKey}));
        auto* sendRow = new QWidget();
        auto* h = new QHBoxLayout(sendRow);
        h->setContentsMargins(0, 0, 0, 0);
        // Send and Close share one focus key, so focus left on Send lands on Close when the sent
        // form is rebuilt.
        FocusButtonConfig button{.focusKey = kSendKey,
                                 .label = translate(sent ? u"common.close" : u"report.send"),
                                 .icon = sent ? KitIcon::close : KitIcon::send,
                                 .tone = KvTone::primary,
                                 .upKey = kConsentKey,
                                 .width = 520};
        if (sent) {
            button.action = [self] {
                return runNow([self] {
                    if (self) {
                        if (AppNavigator* navigator = navigatorOf(self); navigator && routeViewOf(self)) {
                            navigator->removeRoute(routeViewOf(self));
                        }
                    }
                });
            };
        } else {
            button.action = [guarded]() -> QCoro::Task<> {
                if (guarded) {
                    // Submitting emits changed(), which replaces this very button while the
                    // coroutine is still running. The capture is read only before the await, so
                    // the handler does not depend on its closure afterwards.
                    co_await guarded->submitSupportReport();
                }
            };
        }
        h->addWidget(new FocusButton(button), 0, Qt::AlignTop);
        if (state.status) {
            // An error colour wins; success needs a sent report. The sending status is neither, so
            // it gets the body colour.
            const QColor color = state.statusIsError ? palette::kError : sent ? palette::kSuccess : palette::kTextBody;
            auto* texts = new QWidget();
            auto* v = new QVBoxLayout(texts);
            // The gap grows with the UI scale and is rounded to whole pixels: at a scale of 1.5,
            // 24 becomes 36.
            v->setContentsMargins(int(std::round(24 * uiScaleOf(this))), 0, 0, 0);
            auto* status = new StyledLabel(*state.status,
                                           [color](const QWidget* w) { return headingTextStyle(w).withColor(color); });
            status->setObjectName(QStringLiteral("rp_status"));
            status->setTextInteractionFlags(Qt::TextSelectableByMouse);
            v->addWidget(status);
            if (sent) {
                v->addWidget(new StyledLabel(translate(u"report.sent_sub"),
                                             [](const QWidget* w) { return captionTextStyle(w); }));
            }
            h->addWidget(texts, 1);
        } else {
            h->addStretch(1);
        }
        column->addWidget(sendRow);
    }
    column->addStretch(1);
    // An editable field that had focus gets it back directly on its input, so typing can go on
    // after a status change.
    if (fieldFocused && m_field && !sent) {
        m_field->input()->setFocus(Qt::OtherFocusReason);
    } else if (!focused.isEmpty()) {
        // A control that is gone (the field once sent, the send row under billing) hands the focus on.
        FocusRegistry& registry = FocusRegistry::instance();
        if (focused == kSendKey || focused == kConsentKey || focused == kCategoryKey) {
            // Billing has no consent tile or send button, so focus held by either goes to the
            // category tile; otherwise the same key finds the control just built.
            registry.focusByKey(billing && focused != kCategoryKey ? kCategoryKey : focused);
        } else {
            registry.focusByKey(focused);
        }
    } else if (fieldFocused) {
        // Reached when the field had focus but no tile key was reported. After sending the field
        // is disabled, and this key now names the Close button.
        FocusRegistry::instance().focusByKey(kSendKey);
    }
}

QCoro::Task<> openReportForm(QWidget* from, ReportFormArgs args) {
    co_await pushSettingsPage(from, new ReportFormScreen(args), QStringLiteral("ReportFormScreen"));
}

} // namespace kvio

#include "moc_report_form_screen.cpp"
