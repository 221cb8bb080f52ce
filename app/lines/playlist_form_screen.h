#pragma once

#include "lines/line_check.h"
#include "lines/playlist_records.h"
#include "lines/playlist_screen_services.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kvio {

class PanelBackButton;
class PanelButton;
class PanelPage;
class TvFormField;

// The form's decisions, apart from its widgets.
struct PlaylistFormState {
    std::optional<Playlist> editing;
    bool saving = false;
    std::optional<QString> errorText;
    QStringList storedServers;
    std::optional<QString> storedPreferredOrigin;
    std::optional<QString> storedUsername;

    bool usesManagedServers() const;
    bool resellerManaged() const { return editing && editing->managedByReseller; }
    QStringList parseFormServers(const QString& serverText) const;
    std::optional<QString> keptPreferredOrigin(const QStringList& servers, const QString& username) const;
};

// Gives the field the focus once it is on screen, whatever held it before
// (a pushed page or dialog starts on its first field).
void focusFieldWhenShown(TvFormField* field);

// A scroll area that shows the page behind it.
void makeTransparent(QScrollArea* area);

// The message under the password field after a refused or failed check.
QString formCheckErrorText(const LineCheckResult& result);

// Adds an IPTV line by hand, or changes the login of a stored one: the line
// is checked with the provider first and stored only when it is accepted.
// Its route completes with true after a save and false after cancel.
class PlaylistFormScreen : public QWidget {
    Q_OBJECT

public:
    PlaylistFormScreen(PlaylistScreenServices services, std::optional<Playlist> playlist, QWidget* parent = nullptr);
    ~PlaylistFormScreen() override;

    const PlaylistFormState& state() const { return m_state; }
    QCoro::Task<> savePlaylistForm();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The page's pieces: the scrolled column, its fields and notes, the
    // save and cancel buttons, the back button.
    QWidget* buildColumn(QScrollArea* scroll);
    void addFields(QVBoxLayout* rows, QWidget* column, QScrollArea* scroll);
    QHBoxLayout* buildButtons(QWidget* column);
    PanelBackButton* buildBackButton();
    QCoro::Task<> loadStoredCredentials();
    void close(bool saved);
    void showState();

    PlaylistScreenServices m_services;
    PlaylistFormState m_state;
    bool m_closed = false;
    bool m_started = false;
    PanelPage* m_page = nullptr;
    TvFormField* m_name = nullptr;
    TvFormField* m_server = nullptr;
    TvFormField* m_user = nullptr;
    TvFormField* m_password = nullptr;
    QLabel* m_error = nullptr;
    PanelButton* m_save = nullptr;
};

} // namespace kvio
