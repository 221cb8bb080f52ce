/*
 * Builds the rows of a player's options sheet and keeps the keyboard focus on the right one. Row
 * actions write to the shared PlayerOptionsController; its changed signal comes back to the panel,
 * which makes the rows again and sets the focus once a frame has passed. New groups arrive through
 * setInputs and take the same path through rebuildRows, which does nothing while the signature of
 * what is shown stays equal. Row actions carry ids and indexes and look up the current inputs when
 * used, so they keep working after the groups are replaced.
 */
#include "screens/players/controls/player_options_panel.h"

#include "core/ui_texts.h"
#include "screens/players/live/live_player_overlay.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/screen_pieces.h"
#include "ui_kit/sheet_row.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

namespace kvio {

namespace {

const QString kClose = QStringLiteral("popt_close");

QString groupKey(const QString& id) {
    return QStringLiteral("popt_g_") + id;
}

QString choiceKey(int i) {
    return QStringLiteral("popt_c_") + QString::number(i);
}

std::function<void(QPainter&, const QRectF&, const QColor&)> iconPainter(OverlayIcon icon) {
    if (icon == OverlayIcon::none) {
        return {};
    }
    return [icon](QPainter& painter, const QRectF& box, const QColor& colour) {
        drawOverlayIcon(painter, icon, box, colour);
    };
}

// The one message of a sheet without groups.
class EmptySheetText final : public QWidget {
public:
    EmptySheetText() {
        setMinimumHeight(int(std::ceil(26 * 1.2 * 3)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const double size = scaled(this, 26);
        drawStyledText(painter, QRectF(rect()).adjusted(8, 8, -8, -8), translate(u"sheet.empty"),
                       KvTextStyle{kitFont(size), palette::kTextBody}, Qt::AlignLeft | Qt::AlignTop, 3);
    }
};

} // namespace

PlayerOptionsPanel::PlayerOptionsPanel(PlayerOptionsPanelInputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    listen(m_inputs.controller);
    rebuildRows(true);
}

PlayerOptionsPanel::~PlayerOptionsPanel() {
    // Cut here, while the members still exist: QObject's own cleanup runs only after they are
    // gone.
    disconnect(m_listener);
}

void PlayerOptionsPanel::listen(PlayerOptionsController* controller) {
    disconnect(m_listener);
    if (controller) {
        m_listener = connect(controller, &PlayerOptionsController::changed, this, [this] { onControllerChanged(); });
    }
}

void PlayerOptionsPanel::setInputs(PlayerOptionsPanelInputs inputs) {
    // Compared before the move, while m_inputs still holds the old controller. A new one forces
    // new rows, because the old rows captured the old controller.
    const bool newController = inputs.controller != m_inputs.controller;
    m_inputs = std::move(inputs);
    if (newController) {
        listen(m_inputs.controller);
    }
    const std::optional<QString> named = m_inputs.controller ? m_inputs.controller->openGroup() : std::nullopt;
    rebuildRows(newController);
    if (named && !openGroup()) {
        // Its choices vanished: the refocus closes it.
        refocusAfterFrame();
    }
}

QList<PlayerOptionGroup> PlayerOptionsPanel::visibleGroups() const {
    QList<PlayerOptionGroup> visible;
    for (const PlayerOptionGroup& group : m_inputs.groups) {
        // A group without choices is neither listed nor able to be open, since openGroup searches
        // this list.
        if (!group.choices.isEmpty()) {
            visible << group;
        }
    }
    return visible;
}

std::optional<PlayerOptionGroup> PlayerOptionsPanel::openGroup() const {
    if (!m_inputs.controller || !m_inputs.controller->openGroup()) {
        return std::nullopt;
    }
    for (const PlayerOptionGroup& group : visibleGroups()) {
        if (group.id == *m_inputs.controller->openGroup()) {
            return group;
        }
    }
    return std::nullopt;
}

// Finds the row to focus by falling back in steps. In the list: the remembered group, else the
// first, else the close key. In an open group: the stored choice if it still exists, else the
// first selected one, else the first. With a stored index of 4 and three choices of which the
// second is selected, the result is popt_c_1.
QString PlayerOptionsPanel::focusTarget() const {
    const QList<PlayerOptionGroup> visible = visibleGroups();
    const std::optional<PlayerOptionGroup> open = openGroup();
    if (!open) {
        if (visible.isEmpty()) {
            return kClose;
        }
        const QString remembered = m_inputs.controller ? m_inputs.controller->rememberedGroup() : QString();
        for (const PlayerOptionGroup& group : visible) {
            if (group.id == remembered) {
                return groupKey(group.id);
            }
        }
        return groupKey(visible.first().id);
    }
    const auto stored = m_rememberedChoice.constFind(open->id);
    if (stored != m_rememberedChoice.constEnd() && *stored < open->choices.size()) {
        return choiceKey(*stored);
    }
    for (int i = 0; i < open->choices.size(); ++i) {
        if (open->choices[i].selected) {
            return choiceKey(i);
        }
    }
    return choiceKey(0);
}

QStringList PlayerOptionsPanel::rowKeys() const {
    return m_rowKeys;
}

// The separator keeps neighbouring texts apart, so "a", "bc" and "ab", "c" differ. Actions are
// left out: new callbacks alone do not remake the rows, and choose finds them in the current
// inputs.
QString PlayerOptionsPanel::signature() const {
    // What the rows show: rows are made again only when this changes.
    QStringList parts;
    const std::optional<PlayerOptionGroup> open = openGroup();
    parts << (open ? open->id : QStringLiteral("-")) << (m_openedFromList ? *m_openedFromList : QString());
    for (const PlayerOptionGroup& group : open ? QList<PlayerOptionGroup>{*open} : visibleGroups()) {
        parts << group.id << group.title << QString::number(int(group.icon));
        for (const PlayerOptionChoice& choice : group.choices) {
            parts << choice.label << choice.detail.value_or(QString()) << (choice.selected ? QStringLiteral("1") : QStringLiteral("0"));
        }
    }
    return parts.join(QChar(0x1f));
}

void PlayerOptionsPanel::openFromList(const QString& id) {
    if (!m_inputs.controller) {
        return;
    }
    // Both values are set before the group is opened, because setOpenGroup emits changed at once
    // and the rebuild it starts reads m_openedFromList for the signature and the hint.
    m_inputs.controller->setRememberedGroup(id);
    m_openedFromList = id;
    m_inputs.controller->setOpenGroup(id);
}

void PlayerOptionsPanel::rebuildRows(bool force) {
    const QString now = signature();
    if (!force && m_frame && now == m_shownSignature) {
        return;
    }
    m_shownSignature = now;
    // The focused row goes with the old rows: the focus comes back after the frame.
    const bool hadFocus = m_frame && m_frame->rows() && m_frame->rows()->isAncestorOf(QApplication::focusWidget());
    if (hadFocus) {
        refocusAfterFrame();
    }
    QPointer<PlayerOptionsController> controller = m_inputs.controller;
    const QList<PlayerOptionGroup> visible = visibleGroups();
    const std::optional<PlayerOptionGroup> open = openGroup();
    auto* column = new SheetRowColumn();
    m_rowKeys.clear();
    QPointer self(this);
    if (!open) {
        for (int i = 0; i < visible.size(); ++i) {
            const PlayerOptionGroup& group = visible[i];
            const QString key = groupKey(group.id);
            SheetRowConfig config;
            config.key = key;
            config.label = group.title;
            config.kind = KvSheetRowKind::menu;
            config.iconPainter = iconPainter(group.icon);
            for (const PlayerOptionChoice& choice : group.choices) {
                if (choice.selected) {
                    config.detail = choice.label;
                    break;
                }
            }
            if (!config.detail) {
                config.detail = QString();
            }
            // The ends point to themselves, so the focus does not wrap: the first group goes up to
            // itself and the last goes down to itself.
            config.up = i > 0 ? groupKey(visible[i - 1].id) : key;
            config.down = i + 1 < visible.size() ? groupKey(visible[i + 1].id) : key;
            config.left = key;
            config.right = key;
            const QString id = group.id;
            config.action = [self, id] {
                if (self) {
                    self->openFromList(id);
                }
            };
            // Focus alone is enough to remember a group, so the list can return to it even if it
            // was not opened.
            config.onFocus = [controller, id] {
                if (controller) {
                    controller->setRememberedGroup(id);
                }
            };
            config.directionHandler = [self, id](const QString& direction) {
                if (direction != u"right" || !self) {
                    return false;
                }
                self->openFromList(id);
                return true;
            };
            column->addRow(new SheetRow(config));
            m_rowKeys << key;
        }
    } else {
        const QString id = open->id;
        for (int i = 0; i < open->choices.size(); ++i) {
            const PlayerOptionChoice& choice = open->choices[i];
            const QString key = choiceKey(i);
            SheetRowConfig config;
            config.key = key;
            config.label = choice.label;
            config.kind = KvSheetRowKind::radio;
            config.subtitle = choice.detail;
            config.selected = choice.selected;
            config.up = i > 0 ? choiceKey(i - 1) : key;
            config.down = i + 1 < open->choices.size() ? choiceKey(i + 1) : key;
            config.left = key;
            config.right = key;
            // Through the panel: the rows may outlive the inputs they were made with.
            config.action = [self, id, i] {
                if (self) {
                    self->choose(id, i);
                }
            };
            // Stored by index, so a group whose choices were reordered returns to the same place,
            // not the same choice.
            config.onFocus = [self, id, i] {
                if (self) {
                    self->m_rememberedChoice.insert(id, i);
                }
            };
            // Left goes back to the group list, also when the group was opened from outside the
            // list.
            config.directionHandler = [controller](const QString& direction) {
                if (direction != u"left" || !controller) {
                    return false;
                }
                dismissOptionsSheet(*controller);
                return true;
            };
            column->addRow(new SheetRow(config));
            m_rowKeys << key;
        }
    }
    // The rows stand at the top of the card, however few they are.
    QWidget* rows = new QWidget();
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    if (visible.isEmpty() && !open) {
        // The column has no parent yet, so nothing else would free it.
        delete column;
        stack->addWidget(new EmptySheetText());
    } else {
        stack->addWidget(column);
    }
    stack->addStretch(1);
    // A group opened through its list row gets the hint for going back; one opened directly
    // through the controller gets the hint for closing.
    const bool fromList = open && m_openedFromList == open->id;
    const QString hint = fromList ? translate(u"sheet.previous") : translate(u"common.close");
    OptionsSheetHeader header;
    header.title = open ? open->title : translate(u"popt.title");
    header.icon = open ? iconPainter(open->icon) : decltype(header.icon){};
    header.onClose = [self] {
        if (self && self->m_inputs.onClose) {
            // Copied first: the callback may replace the inputs or destroy the panel, and with
            // them the function being run.
            const auto onClose = self->m_inputs.onClose;
            onClose();
        }
    };
    // Without rows there must still be something to focus; focusTarget returns this key in the
    // same case.
    if (visible.isEmpty() && !open) {
        header.closeKey = kClose;
    }
    // The frame is made once and then refilled, so the pointer handed out by frame() stays the
    // same.
    if (!m_frame) {
        m_frame = new OptionsSheetFrame(rows, hint, std::move(header), this);
        m_frame->setGeometry(rect());
    } else {
        m_frame->setContent(rows, hint, std::move(header));
    }
}

void PlayerOptionsPanel::choose(const QString& id, int i) {
    m_rememberedChoice.insert(id, i);
    const std::optional<PlayerOptionGroup> open = openGroup();
    QPointer self(this);
    QPointer<PlayerOptionsController> controller = m_inputs.controller;
    // The id and index come from a row that may be older than the inputs, so both are checked
    // against the groups as they are now. On a mismatch the action is skipped, but the group still
    // closes.
    if (open && open->id == id && i < open->choices.size() && open->choices[i].action) {
        const auto action = open->choices[i].action;
        action();
    }
    // Closing comes after the action, which may itself bring new inputs or destroy the controller,
    // hence the guarded pointer.
    if (controller) {
        controller->setOpenGroup(std::nullopt);
    }
}

void PlayerOptionsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_frame) {
        m_frame->setGeometry(rect());
    }
    // Only the first show asks for the focus; before it, refocus would return early because the
    // panel is not visible.
    if (!m_shown) {
        m_shown = true;
        refocusAfterFrame();
    }
}

void PlayerOptionsPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_frame) {
        m_frame->setGeometry(rect());
    }
}

void PlayerOptionsPanel::onControllerChanged() {
    // Forgotten before the rebuild, so that a later opening from outside the list does not show
    // the hint for going back.
    if (m_inputs.controller && !m_inputs.controller->openGroup()) {
        m_openedFromList.reset();
    }
    rebuildRows(false);
    refocusAfterFrame();
}

void PlayerOptionsPanel::refocusAfterFrame() {
    QPointer self(this);
    afterFrame(this, [self] {
        if (self) {
            self->refocus();
        }
    });
}

void PlayerOptionsPanel::refocus() {
    if (!isVisible()) {
        return;
    }
    // The open name has no group with choices any more. Clearing it makes onControllerChanged
    // build the list and ask for another refocus; that pass finds no open name and focuses a list
    // row, so this does not loop.
    if (m_inputs.controller && m_inputs.controller->openGroup() && !openGroup()) {
        // The controller's change leads to the next refocus.
        m_inputs.controller->setOpenGroup(std::nullopt);
        return;
    }
    focusByKey(focusTarget());
}

} // namespace kvio

#include "moc_player_options_panel.cpp"
