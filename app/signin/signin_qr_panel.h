#pragma once

#include "signin/signin_screen_backend.h"

#include <QImage>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace kvio {

class FocusButton;
class SignInScreenState;

enum class QrPanelForm { wide, standard, short_ };

// What the panel shows for a state, first match wins.
enum class QrPanelView {
    unavailablePlaceholder,
    starting,
    refused,
    code,
    receiving,
    expired,
    locked,
    openFailed,
    unavailable
};

QrPanelView qrPanelViewOf(const SignInScreenState& state);
// "mm:ss" (padded minutes) or "m:ss".
QString qrTimeText(Millis left, bool padMinutes);
// "login.expires_in" cut around its time: the piece before and the piece after.
QPair<QString, QString> splitExpiryLine();
// The pairing page's short address: the host of qrUrl and "/pair".
QString pairingAddressOf(const QString& qrUrl);

// The largest font of at most size that fits text on one line in width.
QFont shrunkToFit(const QString& text, double size, int weight, double width);

struct QrPanelGeometry {
    double qrSide = 0;
    bool stacked = false; // standard form: the texts under the code
    bool narrow = false;  // short form: the buttons in a row of their own
};

// The QR panel of the sign-in screen: draws the QR session's state and owns
// the refresh button.
class SignInQrPanel : public QWidget {
    Q_OBJECT

public:
    // availableHeight: the wide form's room; shortSide/narrow: from the short layout.
    SignInQrPanel(SignInScreenState* state, QrPanelForm form, double availableHeight, QrPanelGeometry shortGeometry,
                  QWidget* parent = nullptr);

    QrPanelView view() const { return m_view; }
    QrPanelGeometry geometryFor(double width) const;
    QImage qrImage() const { return m_qrImage; }
    QRect qrRect() const { return m_qrRect; }
    QString expiryTimeText() const;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return m_form == QrPanelForm::standard; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void rebuildButtons();
    void placeChildren();
    double contentHeight(double width) const;
    double textBlockHeight(double width) const;
    double messageBlockHeight(double width) const;

    QPointer<SignInScreenState> m_state;
    QrPanelForm m_form;
    double m_available;
    QrPanelGeometry m_short;
    QrPanelView m_view = QrPanelView::starting;
    QPointer<FocusButton> m_refresh;
    QImage m_qrImage;
    QString m_qrText;
    QRect m_qrRect;
    QVariantAnimation m_spinner;
    double m_spin = 0;
};

} // namespace kvio
