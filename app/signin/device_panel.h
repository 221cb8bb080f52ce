#pragma once

#include <QCoro/QCoroTask>
#include <QColor>
#include <QLabel>
#include <QVariant>

#include <chrono>
#include <functional>

namespace kvio {

class PanelCard;
class PanelPage;
struct PanelPageConfig;
class RouteView;

// Colours the device screens share.
namespace device_colors {
inline const QColor kSuccess{0x69, 0xF0, 0xAE};
inline const QColor kWarning{0xFF, 0xAB, 0x40};
inline const QColor kDanger{0xFF, 0x6E, 0x6E};
inline const QColor kDim{0xFF, 0xFF, 0xFF, 0x8A};
inline const QColor kText{0xFF, 0xFF, 0xFF, 0xDE};
} // namespace device_colors

// A plain text line of a device screen in the body style grown to size
// design units (0: the body size), bold or not, with letter spacing.
class DeviceTextLine : public QLabel {
    Q_OBJECT

public:
    DeviceTextLine(const QString& text, QColor color, double size = 0, bool bold = false, double spacing = 0,
                   QWidget* parent = nullptr);
    void restyle();

protected:
    bool event(QEvent* event) override;

private:
    QColor m_color;
    double m_size;
    bool m_bold;
    double m_spacing;
};

// Fills screen with a panel page (in its frame, whose back handler is onBack) and answers the page.
PanelPage* fillWithPanelPage(QWidget* screen, PanelPageConfig config, std::function<bool()> onBack = {});
// A row of an identity card: a fixed-width dim label and its value in color,
// size design units (0: the body size), bold, selectable.
QLabel* addIdentityRow(PanelCard* card, const QString& label, const QString& value, QColor color, double size);

// Pushes screen as a page over the route of from and waits until it closes.
QCoro::Task<QVariant> pushDeviceScreen(QWidget* from, QWidget* screen);
// Closes the route that holds screen with result (once; nothing when it is gone).
void closeDeviceScreen(QWidget* screen, const QVariant& result = {});
// Whether screen's route is the top one.
bool isTopDeviceScreen(const QWidget* screen);

// "N s" under a minute, else whole minutes rounded up and " min"; never below 0.
QString roundedWaitText(std::chrono::milliseconds left);
// Minutes ":" two-digit seconds (4:05); 0:00 for nothing left.
QString clockCountdownText(std::chrono::milliseconds left);
// "N s" under a minute, else "M min SS s" (2 min 05 s); never below 0.
QString restoreCountdownText(std::chrono::milliseconds left);

} // namespace kvio
