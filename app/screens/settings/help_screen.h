#pragma once

#include "screens/main/menu_screens.h"
#include "screens/settings/rebuilding_page.h"
#include "service/app_content.h"
#include "ui_kit/kit_painting.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace kvio {

class ScreenFrame;
class ServiceSession;

struct HelpEntry {
    QString key;
    KitIcon icon = KitIcon::none;
    QString title;
    QString subtitle;
};
// The hub's entries in their order; "help_identity" only with an identity manager.
QList<HelpEntry> helpEntries(bool hasIdentityManager);
// "Kestrivio 1.5.14 (20) · <commit> · sideload · Linux".
QString helpVersionLine();

// "Help & Support": the connection check, the report form, the FAQ, the
// contacts and (with the managed service) the identity page, beside a card
// that continues on the phone and names the device's MAC. It keeps no state:
// everything comes from the session at each build.
class HelpScreen : public RebuildingPage {
    Q_OBJECT

public:
    HelpScreen(HelpScreenArgs args, ServiceSession* session, QWidget* parent = nullptr);
    ~HelpScreen() override;

    QStringList entryKeys() const;
    // The content of the last build, the one the FAQ and contacts receive.
    const AppContent& builtContent() const { return m_content; }
    // The card's QR code (null without a help page), its host line and the MAC shown.
    QImage qrImage() const { return m_qr; }
    QString hostText() const { return m_host; }
    QString macText() const { return m_mac; }
    QString versionText() const;

    QCoro::Task<> openHelpEntry(QString key);

protected:
    void rebuild() override;
    void bodyResized() override;

private:
    QWidget* buildEntryList(const QList<HelpEntry>& entries);
    QWidget* buildSupportCard(double qrSide);
    QWidget* buildFooter();

    HelpScreenArgs m_args;
    QPointer<ServiceSession> m_session;
    int m_builtBodyHeight = -1;
    AppContent m_content;
    QImage m_qr;
    QString m_host;
    QString m_mac;
    QLabel* m_version = nullptr;
};

} // namespace kvio
