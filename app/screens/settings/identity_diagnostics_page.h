#pragma once

#include "identity/device_identity_manager.h"
#include "screens/settings/rebuilding_page.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace kvio {

class CardPanel;
class FocusButton;
class ScreenFrame;

// The value texts of the identity page.
// "yyyy-MM-dd HH:mm" in local time; "" for none.
QString formatMinuteTimestamp(const std::optional<QDateTime>& time);
QString formatMinuteTimestamp(std::optional<qint64> msSinceEpoch);
// "idiag.never", else kind · result (or "-") · the minute of the attempt.
QString formatLastRecoveryAttempt(const IdentitySnapshot& snapshot);

struct IdentityRowText {
    QString label;
    QString value;
    bool emphasised = false;
};
// The rows of the card for a snapshot, in their order (the in-progress and
// waiting rows only when they apply). Shows no secret and no full MAC.
QList<IdentityRowText> identityRows(const IdentitySnapshot& snapshot);

struct IdentityDiagnosticsState {
    std::optional<IdentitySnapshot> snapshot;
    bool loading = true;
};

// "Restore after reinstall": whether this installation gets its device
// identity back after a reinstall, read from the identity manager's
// snapshot, with a button that reads it again.
class IdentityDiagnosticsPage : public RebuildingPage {
    Q_OBJECT

public:
    explicit IdentityDiagnosticsPage(DeviceIdentityManager* manager, QWidget* parent = nullptr);
    ~IdentityDiagnosticsPage() override;

    const IdentityDiagnosticsState& state() const { return m_state; }
    // The texts the card shows now, label and value alternating.
    QStringList cardTexts() const;

    QCoro::Task<> loadIdentityDiagnostics();
    QCoro::Task<> refreshIdentityDiagnostics();

protected:
    void rebuild() override;

private:
    QWidget* buildIdentityRow(const QString& label, const QString& value, bool emphasised) const;

    QPointer<DeviceIdentityManager> m_manager;
    IdentityDiagnosticsState m_state;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_card = nullptr;
    FocusButton* m_refresh = nullptr;
    QWidget* m_note = nullptr;
};

} // namespace kvio
