#pragma once

#include "ui_kit/kit_painting.h"
#include "update/update_decision.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace kvio {

class FocusButton;
class KeyHintBar;
class UpdateInstallController;

enum class UpdateActionTone { primary, secondary, quiet };

struct UpdateActionSpec {
    QString focusKey;
    QString label;
    KitIcon icon = KitIcon::none;
    UpdateActionTone tone = UpdateActionTone::primary;
    std::function<void()> callback;
};

struct UpdateBodyInputs {
    UpdateDecision decision;
    bool isGate = false;
    QList<UpdateActionSpec> actions;
    QString backHint;
    std::optional<double> progress;
    qint64 received = 0;
    std::optional<qint64> total;
    std::optional<QString> message;
    bool messageIsError = false;
    std::optional<QString> helpText;
};

// The notes to show for a language: its entry, else English; at most three
// lines without their bullets.
QStringList updateNoteLines(const QMap<QString, QString>& notes, const QString& language);
// The primary action's label for the controller's state.
QString updatePrimaryLabel(const UpdateInstallController& controller);

// The card of the update dialog and of the required-update gate: title,
// version, what's new, progress, how the package is checked, the message,
// the actions and the key hints.
class UpdateDialogBody : public QWidget {
    Q_OBJECT

public:
    explicit UpdateDialogBody(UpdateBodyInputs inputs, QWidget* parent = nullptr);
    void setInputs(UpdateBodyInputs inputs);
    const UpdateBodyInputs& inputs() const { return m_inputs; }
    FocusButton* action(const QString& focusKey) const;
    // The texts shown, by element ("title", "main", "notes", "progress", "help", "verify", "message").
    QString shownText(const QString& element) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // Its size changed: the owner places it again.
    void relayoutNeeded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void rebuildActions();
    QLabel* addLabel(const QString& name);

    UpdateBodyInputs m_inputs;
    // The window size the sizes were taken for.
    QSizeF m_styledFor;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_main = nullptr;
    QLabel* m_notesHeading = nullptr;
    QLabel* m_notes = nullptr;
    QWidget* m_progressBar = nullptr;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_progressBytes = nullptr;
    QLabel* m_help = nullptr;
    QLabel* m_verify = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_actionRow = nullptr;
    QList<QPointer<FocusButton>> m_buttons;
    KeyHintBar* m_hints = nullptr;
};

} // namespace kvio
