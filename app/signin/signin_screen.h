#pragma once

#include "signin/signin_qr_panel.h"
#include "signin/signin_screen_state.h"
#include "ui_kit/app_navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <QLabel>

namespace kvio {

class FocusButton;
class SignInStatusArea;

enum class SignInLayout { wide, compact, short_ };
enum class SignInFormKind { wide, standard, short_ };

// Short below a height of 500, compact below a shortest side of 520 or a
// width of 900, else wide.
SignInLayout signInLayoutFor(QSizeF view);

// The page of "/login": the QR panel, the two sign-in forms with their status
// line, the device MAC and the actions, laid out for wide, compact and short
// windows; without the service, My playlists first. Its decisions live in
// SignInScreenState.
class SignInScreen : public QWidget {
    Q_OBJECT

public:
    explicit SignInScreen(std::shared_ptr<SignInScreenBackend> backend, QWidget* parent = nullptr);
    ~SignInScreen() override;

    SignInScreenState* state() const { return m_state.get(); }
    SignInLayout layoutKind() const { return m_layout; }
    SignInQrPanel* qrPanel() const { return m_qrPanel; }
    // The action row (wide and compact layouts), for where it stands.
    QWidget* actionRow() const { return m_actionRow; }
    QLabel* macValueLabel() const { return m_macValue; }
    // Lays the page out again now (a test that resized the window).
    void rebuildNow();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRebuild();
    QWidget* buildWide(QSizeF view);
    QWidget* buildCompact(QSizeF view);
    QWidget* buildShort(QSizeF view);
    bool offersQr() const;
    QWidget* buildFormCard(SignInFormKind kind, QSizeF view);
    // Without the service, before the form: My playlists and help.
    QWidget* buildDeviceOnlyCard(SignInFormKind kind, QSizeF view);
    QString subtitleText() const;
    QWidget* buildFields(SignInFormKind kind);
    QWidget* buildActionRow(bool wide);
    QWidget* buildMacCard(bool wide, QSizeF view);
    QWidget* buildMacPill(double barWidth, QSizeF view);
    QWidget* buildTopBarButtons(double barWidth, QSizeF view);
    void updateMacValue();

    std::unique_ptr<SignInScreenState> m_state;
    QWidget* m_holder = nullptr;
    QPointer<QWidget> m_page;
    SignInLayout m_layout = SignInLayout::wide;
    QPointer<SignInQrPanel> m_qrPanel;
    QPointer<QWidget> m_actionRow;
    QPointer<QLabel> m_macValue;
    bool m_macValueIsNote = false;
    QPointer<FocusButton> m_restoreButton;
    bool m_rebuildPending = false;
    bool m_shownOnce = false;
    QSize m_builtFor;
};

// The builder of "/login"; makeBackend gives each new screen its services.
AppNavigator::RouteBuilder signInRouteBuilder(std::function<std::shared_ptr<SignInScreenBackend>()> makeBackend);

} // namespace kvio
