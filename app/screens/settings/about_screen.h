#pragma once

#include "screens/main/menu_screens.h"
#include "screens/settings/rebuilding_page.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace kvio {

class ScreenFrame;
class StyledText;
class ServiceSession;
class UpdateManager;

// What the About screen reads besides its arguments.
struct AboutServices {
    ServiceSession* session = nullptr;
    // The process's update manager; none without a service client.
    std::function<UpdateManager*()> updateManager;
};

struct AboutScreenState {
    std::optional<QString> playlistName;
    std::optional<QString> updateStatus;
};

struct AboutRow {
    QString id;
    QString label;
    QString value;
};

// "About Kestrivio": the product, the build and the device it runs on, a
// manual update check, what is new in this release, and the ways to the
// legal pages and to help.
class AboutScreen : public RebuildingPage {
    Q_OBJECT

public:
    AboutScreen(AboutScreenArgs args, AboutServices services, QWidget* parent = nullptr);
    ~AboutScreen() override;

    const AboutScreenState& state() const { return m_state; }
    // The details card's rows as they stand now.
    QList<AboutRow> rows() const;
    QString descriptionText() const;
    QScrollArea* detailsArea() const { return m_details; }

    // The "about_updates" action: one handler for every check of this screen.
    QCoro::Task<> runAboutUpdateCheck();
    QCoro::Task<> showWhatsNew();

protected:
    void rebuild() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> loadPlaylistName();
    void setUpdateStatus(const QString& text);
    QWidget* buildHeader();
    QWidget* buildDetails(bool oneColumn);
    QWidget* buildAboutRow(const AboutRow& row) const;
    QWidget* buildLinks(bool oneColumn);
    QCoro::Task<> openLegal();
    QCoro::Task<> openHelp();

    AboutScreenArgs m_args;
    AboutServices m_services;
    QPointer<ServiceSession> m_session;
    AboutScreenState m_state;
    QScrollArea* m_details = nullptr;
    QLabel* m_status = nullptr;
    StyledText* m_description = nullptr;
};

} // namespace kvio
