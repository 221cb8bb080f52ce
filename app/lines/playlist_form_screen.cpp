/*
 * Runs a form for adding an IPTV line or changing a stored one's login. The constructor builds the
 * fields from m_state.editing, the first show starts loading stored credentials, and
 * savePlaylistForm parses the input, checks it with the provider and writes it to the store only
 * if the check says valid. Async work holds a QPointer to the form and tests it together with
 * m_closed after waiting, since the form can be gone by then. The error and saving flags reach the
 * widgets through showState, so a change to them needs that call.
 */
#include "lines/playlist_form_screen.h"

#include "core/detached.h"
#include "core/origin_text.h"
#include "core/redactor.h"
#include "core/ui_texts.h"
#include "lines/certificate_refusal.h"
#include "lines/line_session.h"
#include "lines/playlist_display.h"
#include "lines/playlist_store.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/panel_button.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/tv_form_field.h"

#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {
const QColor kErrorRed{0xFF, 0x52, 0x52};

QLabel* noteLabel(const QString& text, QColor color, QWidget* parent) {
    return new PanelTextLabel(text, std::move(color), parent);
}

QColor dimWhite() {
    return QColor(255, 255, 255, 153);
}

// One-shot event filter that moves the focus to the field's input on its first Show event. The
// move waits for afterFrame, so that it comes after whatever takes the focus while the page is
// being shown. The field is its parent, so the filter dies with it.
class FocusOnShow : public QObject {
public:
    explicit FocusOnShow(TvFormField* field) : QObject(field), m_field(field) { field->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_field && event->type() == QEvent::Show && !m_done) {
            m_done = true;
            // The callback may run after the field is destroyed, so it holds a guarded pointer,
            // and it also skips an input that has been hidden again.
            QPointer<QLineEdit> input(m_field->input());
            afterFrame(this, [input] {
                if (input && input->isVisible()) {
                    input->setFocus(Qt::OtherFocusReason);
                }
            });
        }
        return false;
    }

private:
    TvFormField* m_field;
    bool m_done = false;
};
} // namespace

void makeTransparent(QScrollArea* area) {
    // A scroll area and its viewport are separate widgets with their own palettes; changing just
    // one would leave the other's background in place.
    for (QWidget* w : {static_cast<QWidget*>(area), area->viewport()}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        p.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
}

void focusFieldWhenShown(TvFormField* field) {
    new FocusOnShow(field);
}

// True for an edited line whose source is not userApp, or that belongs to the maker. Such a line
// gets no server field, and its stored addresses are used when saving.
bool PlaylistFormState::usesManagedServers() const {
    return editing && (editing->source != PlaylistSource::userApp || isMakerPlaylist(*editing));
}

QStringList PlaylistFormState::parseFormServers(const QString& serverText) const {
    if (usesManagedServers()) {
        // These stay empty until loadStoredCredentials has filled them, so a save before that ends
        // with the missing-input error.
        return storedServers;
    }
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QStringList servers;
    // Commas and blanks both separate servers, so "one, two three" gives three entries; each one
    // without a scheme gets http in front.
    for (const QString& piece : serverText.split(separators, Qt::SkipEmptyParts)) {
        QString server = stripPlayerApiPath(piece);
        // A piece can be empty once the API path is stripped; without this check the scheme alone
        // would be stored as a server.
        if (server.isEmpty()) {
            continue;
        }
        if (!server.contains(QLatin1String("://"))) {
            server.prepend(QStringLiteral("http://"));
        }
        servers.push_back(server);
    }
    return servers;
}

// Returns the stored preferred origin only while the form still describes the same line: same
// username, and a first server with the same canonical key. A new password alone keeps it, and so
// does a change to later servers.
std::optional<QString> PlaylistFormState::keptPreferredOrigin(const QStringList& servers,
                                                              const QString& username) const {
    if (!storedPreferredOrigin || servers.isEmpty() || storedServers.isEmpty() ||
        std::optional<QString>(username) != storedUsername) {
        return std::nullopt;
    }
    if (canonicalOriginKey(servers.first()) != canonicalOriginKey(storedServers.first())) {
        return std::nullopt;
    }
    return storedPreferredOrigin;
}

QString formCheckErrorText(const LineCheckResult& result) {
    switch (result.status) {
    case CredentialStatus::expired:
        return translate(u"form.err_expired");
    case CredentialStatus::invalid:
        return translate(u"form.err_invalid");
    case CredentialStatus::suspended:
        return translate(u"login.err_suspended");
    case CredentialStatus::storageFailed:
        return translate(storageFailedTextKey(result));
    case CredentialStatus::rateLimited: {
        // Whole seconds, rounded down: a count of 4500 shows 4. Without a given delay the text
        // says 30.
        const qint64 seconds = result.retryAfter ? result.retryAfter->count() / 1000 : 30;
        return translate(u"login.err_rate_limited", {{QStringLiteral("s"), seconds}});
    }
    // A valid status would land here too and read as unreachable, so call this only for a check
    // that did not succeed.
    default:
        return translate(isCertificateRefused(result) ? u"form.err_certificate" : u"form.err_unreachable");
    }
}

PlaylistFormScreen::PlaylistFormScreen(PlaylistScreenServices services, std::optional<Playlist> playlist,
                                       QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    // Must be set before the fields and buttons are built, because they read it to pick labels,
    // leave out the server field or disable inputs.
    m_state.editing = std::move(playlist);
    const bool editing = m_state.editing.has_value();

    auto* scroll = new QScrollArea();
    QWidget* column = buildColumn(scroll);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 8, 0, 8);
    rows->setSpacing(6);
    addFields(rows, column, scroll);
    rows->addSpacing(10);
    rows->addLayout(buildButtons(column));
    rows->addStretch(1);

    m_page = new PanelPage({.title = editing ? translate(u"form.title_edit") : translate(u"pl.add"),
                            .subtitle = translate(u"form.sub"),
                            .body = scroll,
                            .backButton = buildBackButton()});
    auto* frame = new PanelPageFrame(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    column->setMaximumWidth(640);

    if (editing) {
        // Shows the display name, not the raw record, so a stored name that looks like a server
        // address is not offered for editing.
        m_name->setText(playlistDisplayName(*m_state.editing, 1));
    }
}

QWidget* PlaylistFormScreen::buildColumn(QScrollArea* scroll) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(scroll);
    auto* holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(holder);
    column->setObjectName(QStringLiteral("form_column"));
    outer->addWidget(column, 1, Qt::AlignTop | Qt::AlignLeft);
    outer->addStretch(0);
    scroll->setWidget(holder);
    return column;
}

// m_server stays null when the servers are managed, so code that uses it has to test it first.
void PlaylistFormScreen::addFields(QVBoxLayout* rows, QWidget* column, QScrollArea* scroll) {
    const bool reseller = m_state.resellerManaged();
    m_name = new TvFormField({.focusKey = QStringLiteral("fld_name"),
                              .label = translate(u"form.name"),
                              .hint = translate(u"form.name_hint"),
                              .autofocus = true,
                              .revealArea = scroll},
                             column);
    rows->addWidget(m_name);
    focusFieldWhenShown(m_name);
    if (m_state.usesManagedServers()) {
        rows->addWidget(noteLabel(translate(u"form.managed_servers"), dimWhite(), column));
    } else {
        m_server = new TvFormField({.focusKey = QStringLiteral("fld_server"),
                                    .label = translate(u"form.server"),
                                    .hint = translate(u"form.server_hint"),
                                    .enabled = !reseller},
                                   column);
        rows->addWidget(m_server);
    }
    m_user = new TvFormField(
        {.focusKey = QStringLiteral("fld_user"), .label = translate(u"login.username"), .enabled = !reseller}, column);
    rows->addWidget(m_user);
    m_password =
        new TvFormField({.focusKey = QStringLiteral("fld_pass"),
                         .label = m_state.editing ? translate(u"form.password_again") : translate(u"login.password"),
                         .obscure = true,
                         .enabled = !reseller,
                         .lastField = true},
                        column);
    rows->addWidget(m_password);
    m_error = noteLabel(QString(), kErrorRed, column);
    m_error->setObjectName(QStringLiteral("form_error"));
    m_error->hide();
    rows->addWidget(m_error);
    // The error speaks of what was sent: the first edit makes it old news.
    for (TvFormField* field : {m_name, m_server, m_user, m_password}) {
        if (field) {
            connect(field->input(), &QLineEdit::textEdited, this, [this] {
                if (m_state.errorText && !m_state.saving) {
                    m_state.errorText.reset();
                    showState();
                }
            });
        }
    }
    if (reseller) {
        rows->addWidget(noteLabel(translate(u"form.reseller"), dimWhite(), column));
    }
}

QHBoxLayout* PlaylistFormScreen::buildButtons(QWidget* column) {
    QPointer self(this);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(14);
    PanelButtonConfig save{.key = QStringLiteral("btn_form_save"),
                           .label = translate(u"form.save"),
                           .icon = KitIcon::check,
                           .primary = true,
                           .up = QStringLiteral("fld_pass"),
                           .right = QStringLiteral("btn_form_cancel")};
    // A reseller's line keeps its login: nothing to save but the name.
    if (!m_state.resellerManaged()) {
        save.action = [self]() -> QCoro::Task<> {
            if (self) {
                co_await self->savePlaylistForm();
            }
        };
    }
    m_save = new PanelButton(std::move(save), column);
    // Return on the last field saves, as the button does.
    markFormMainButton(m_save);
    auto* cancel = new PanelButton({.key = QStringLiteral("btn_form_cancel"),
                                    .label = translate(u"common.cancel"),
                                    .action = [self]() -> QCoro::Task<> {
                                        if (self) {
                                            self->close(false);
                                        }
                                        co_return;
                                    },
                                    .up = QStringLiteral("fld_pass"),
                                    .left = QStringLiteral("btn_form_save")},
                                   column);
    buttons->addWidget(m_save);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    return buttons;
}

PanelBackButton* PlaylistFormScreen::buildBackButton() {
    QPointer self(this);
    return new PanelBackButton({.focusKey = QStringLiteral("btn_form_back"),
                                .action =
                                    [self] {
                                        if (auto* navigator = self ? navigatorOf(self) : nullptr) {
                                            navigator->maybePopLater();
                                        }
                                    },
                                .rightKey = QStringLiteral("btn_form_back"),
                                .downKey = QStringLiteral("fld_name")});
}

PlaylistFormScreen::~PlaylistFormScreen() {
    // QPointers to the form turn null only in the base class destructors, so the flag marks it as
    // closed from here on.
    m_closed = true;
}

void PlaylistFormScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (auto* column = findChild<QWidget*>(QStringLiteral("form_column"))) {
        // At most 640 design pixels; small windows still get a usable column.
        column->setMaximumWidth(int(std::ceil(std::max(640 * uiScaleOf(this), std::min(480.0, width() * 0.9)))));
    }
    // Show events come again whenever the form is hidden and shown, and a second load would
    // overwrite what the user has typed.
    if (!m_started) {
        m_started = true;
        if (m_state.editing) {
            startDetached(loadStoredCredentials());
        }
    }
}

// Fills in the servers and username of the edited line and keeps copies for keptPreferredOrigin.
// The password is not filled in, so each save needs it typed again.
QCoro::Task<> PlaylistFormScreen::loadStoredCredentials() {
    QPointer self(this);
    QPointer store = m_services.store;
    if (!store) {
        co_return;
    }
    const auto credentials = co_await store->readPlaylistCredentials(m_state.editing->localId);
    if (!self || m_closed || !credentials) {
        co_return;
    }
    m_state.storedServers = credentials->serverUrls;
    m_state.storedPreferredOrigin = credentials->preferredOrigin;
    m_state.storedUsername = credentials->username;
    if (m_server && !m_state.usesManagedServers()) {
        m_server->setText(credentials->serverUrls.join(QStringLiteral(", ")));
    }
    m_user->setText(credentials->username);
}

void PlaylistFormScreen::showState() {
    m_error->setText(m_state.errorText.value_or(QString()));
    m_error->setVisible(m_state.errorText.has_value());
    m_save->setBusy(m_state.saving);
    m_save->setLabel(m_state.saving ? translate(u"form.checking") : translate(u"form.save"));
}

void PlaylistFormScreen::close(bool saved) {
    // The first close wins. The flag is set before removeRoute, so a call that comes back in
    // during the removal does nothing. Without a route or navigator the form stays open and the
    // flag stays false.
    if (m_closed) {
        return;
    }
    if (auto* route = routeViewOf(this)) {
        if (auto* navigator = route->navigator()) {
            m_closed = true;
            navigator->removeRoute(route, saved);
        }
    }
}

QCoro::Task<> PlaylistFormScreen::savePlaylistForm() {
    QPointer self(this);
    // The save button and Return on the last field can both start a save; this stops a second one
    // while the first is waiting.
    if (m_state.saving) {
        co_return;
    }
    const QStringList servers = m_state.parseFormServers(m_server ? m_server->text() : QString());
    // The username is trimmed but the password is not, since blanks can be part of it.
    const QString username = m_user->text().trimmed();
    const QString password = m_password->text();
    if (servers.isEmpty() || username.isEmpty() || password.isEmpty()) {
        m_state.errorText = translate(u"form.err_missing");
        showState();
        co_return;
    }
    // What was typed into a form that is saved never reaches a log in clear.
    registerKnownSecret(username);
    registerKnownSecret(password);
    m_state.saving = true;
    m_state.errorText.reset();
    showState();
    const std::optional<QString> preferred = m_state.keptPreferredOrigin(servers, username);
    const QString name = m_name->text().trimmed();
    // What is needed after the check is copied into locals first, as the coroutine can outlive the
    // form and its members.
    const std::optional<Playlist> editing = m_state.editing;
    PlaylistScreenServices services = m_services;

    LineSession session(services.lines);
    const LineCheckResult result =
        co_await session.validateLineCredentials(servers, username, password, {.preferredOrigin = preferred});
    // A form closed during the check stores nothing, even if the login turns out valid.
    if (!self || m_closed) {
        co_return;
    }
    if (result.status != CredentialStatus::valid) {
        m_state.saving = false;
        m_state.errorText = formCheckErrorText(result);
        showState();
        focusByKey(QStringLiteral("btn_form_save"));
        co_return;
    }
    PlaylistCredentials credentials;
    credentials.serverUrls = servers;
    credentials.username = username;
    credentials.password = password;
    credentials.preferredOrigin = preferred;
    try {
        // The store may have gone away during the check. Throwing sends this case through the same
        // error path as a failure in the store itself.
        if (!services.store) {
            throw PlaylistException(QStringLiteral("not_found"));
        }
        if (!editing) {
            co_await services.store->upsertPlaylist(credentials, name, {});
        } else {
            co_await services.store->updatePlaylistCredentials(editing->localId, credentials);
            // An emptied name field leaves the stored name alone. The store is tested again
            // because another wait lies in between.
            if (!name.isEmpty() && services.store) {
                co_await services.store->renamePlaylist(editing->localId, name);
            }
        }
    } catch (const PlaylistException& e) {
        // Only the screen update depends on the form: once the check has passed, the store calls
        // go on even if the form is closed.
        if (self && !m_closed) {
            m_state.saving = false;
            m_state.errorText = e.code() == QLatin1String("duplicate")
                                    ? translate(u"form.err_duplicate")
                                    : translate(u"form.err_save", {{QStringLiteral("error"), e.code()}});
            showState();
        }
        co_return;
    }
    // Runs from the local copy of the services, so a stored change is synced even if the form has
    // been closed meanwhile.
    if (services.sync) {
        startDetached(services.sync->syncPlaylistsOnce());
    }
    if (self && !m_closed) {
        close(true);
    }
}

} // namespace kvio

#include "moc_playlist_form_screen.cpp"
