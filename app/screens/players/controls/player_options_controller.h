#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace kvio {

// Which group of a player's options sheet is open (none: its group list),
// and the group last focused or opened, which outlives the sheet within one
// player screen. The player owns it; the sheet, the back key and the
// toolbar buttons open and close groups through it.
class PlayerOptionsController final : public QObject {
    Q_OBJECT

public:
    explicit PlayerOptionsController(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<QString>& openGroup() const { return m_openGroup; }
    // Notifies when the open group changes.
    void setOpenGroup(std::optional<QString> group) {
        if (group == m_openGroup) {
            return;
        }
        m_openGroup = std::move(group);
        emit changed();
    }
    const QString& rememberedGroup() const { return m_rememberedGroup; }
    void setRememberedGroup(QString group) { m_rememberedGroup = std::move(group); }

signals:
    void changed();

private:
    std::optional<QString> m_openGroup;
    QString m_rememberedGroup;
};

// Closes the open group (back on the sheet): true when one was open.
inline bool dismissOptionsSheet(PlayerOptionsController& controller) {
    if (!controller.openGroup()) {
        return false;
    }
    controller.setOpenGroup(std::nullopt);
    return true;
}

} // namespace kvio
