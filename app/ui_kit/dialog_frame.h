#pragma once

#include "ui_kit/focus_tile.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;

namespace kvio {

class BackScope;

// Shared sizes of the dialog cards (design sizes already turned into pixels).
struct DialogMetrics {
    bool compact = false;
    double scale = 1;
    double radius = 28;
    double padH = 36, padV = 36;
    double titleSize = 44;
    double textSize = 30;
    double messageSize = 26;
    double iconSize = 40;
    double rowRadius = 18;
    double smallGap = 12;
    double focusBorder = 4;
};
DialogMetrics dialogMetrics(const QWidget* widget);
// The card look: #14171D (97 % when translucent), 1-pixel border.
void paintDialogCard(QPainter& painter, const QRectF& box, const DialogMetrics& metrics, bool translucent = false);

// The close circle of a dialog header. Without a focus key it serves the
// pointer only; with one the arrows keep the focus on it.
class DialogCloseButton : public FocusTile {
    Q_OBJECT

public:
    DialogCloseButton(std::function<void()> action, std::optional<QString> focusKey, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
};

// Buttons side by side when each can have 300s (120 compact), else stacked.
class DialogButtonRow : public QWidget {
    Q_OBJECT

public:
    explicit DialogButtonRow(QList<QWidget*> buttons, QWidget* parent = nullptr);
    bool sideBySide(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    double gap(bool across) const;
    QList<QWidget*> m_buttons;
};

struct DialogFrameConfig {
    QString title;
    std::optional<QString> message;
    std::optional<QString> extraText;
    QWidget* content = nullptr;
    QList<QWidget*> buttons;
    std::function<void()> backAction;
    std::optional<double> width; // design width, 820 when none
};

// The card of every dialog: header, texts, custom content and buttons in a
// column that scrolls when taller than the screen allows; centred on a
// transparent surface that fills the dialog route. The back key runs the
// back action.
class DialogFrame : public QWidget {
    Q_OBJECT

public:
    explicit DialogFrame(DialogFrameConfig config, QWidget* parent = nullptr);

    QRect cardGeometry() const;
    DialogCloseButton* closeButton() const { return m_close; }
    QScrollArea* scrollArea() const { return m_scroll; }
    void setTexts(const QString& title, const std::optional<QString>& message);
    void setExtraText(const std::optional<QString>& extraText);
    // Measures the content again (after it changed its size).
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Card;
    void layoutCard();
    void applyStyles();

    DialogFrameConfig m_config;
    BackScope* m_back = nullptr;
    QWidget* m_surface = nullptr;
    Card* m_card = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_scope = nullptr;
    QWidget* m_contentBox = nullptr;
    QWidget* m_rowBox = nullptr;
    QWidget* m_column = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_extra = nullptr;
    DialogCloseButton* m_close = nullptr;
    DialogButtonRow* m_row = nullptr;
};

} // namespace kvio
