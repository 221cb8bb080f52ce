#pragma once

#include "screens/players/controls/player_option_group.h"
#include "screens/players/controls/player_options_controller.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class OptionsSheetFrame;

struct PlayerOptionsPanelInputs {
    QList<PlayerOptionGroup> groups;
    QPointer<PlayerOptionsController> controller;
    std::function<void()> onClose;
};

// The options sheet of every player: the list of its groups ("popt_g_<id>")
// or the choices of the open one ("popt_c_<i>"), with the focus where the
// user was. Which group is open lives in the player's controller; the panel
// holds only where the focus was within each group while it stays shown.
class PlayerOptionsPanel final : public QWidget {
    Q_OBJECT

public:
    explicit PlayerOptionsPanel(PlayerOptionsPanelInputs inputs, QWidget* parent = nullptr);
    ~PlayerOptionsPanel() override;

    // New groups (and maybe a new controller); the rows are made again only
    // when what they show changed.
    void setInputs(PlayerOptionsPanelInputs inputs);

    // What the panel shows, read by the players and their tests.
    QList<PlayerOptionGroup> visibleGroups() const;
    std::optional<PlayerOptionGroup> openGroup() const;
    QString focusTarget() const;
    QStringList rowKeys() const;
    OptionsSheetFrame* frame() const { return m_frame; }
    const std::optional<QString>& groupOpenedFromList() const { return m_openedFromList; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void listen(PlayerOptionsController* controller);
    void onControllerChanged();
    void rebuildRows(bool force);
    void refocusAfterFrame();
    void refocus();
    void openFromList(const QString& id);
    void choose(const QString& id, int i);
    QString signature() const;

    PlayerOptionsPanelInputs m_inputs;
    QMetaObject::Connection m_listener;
    OptionsSheetFrame* m_frame = nullptr;
    QString m_shownSignature;
    QStringList m_rowKeys;
    std::optional<QString> m_openedFromList;
    QHash<QString, int> m_rememberedChoice;
    bool m_shown = false;
};

} // namespace kvio
