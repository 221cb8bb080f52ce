#pragma once

#include "core/clock.h"
#include "core/printable.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

enum class TVKeyboardType { text, number, password };

struct TvFormFieldConfig {
    QString focusKey;
    std::optional<QString> label;
    std::optional<QString> hint;
    KitIcon icon = KitIcon::none;
    bool obscure = false;
    TVKeyboardType keyboardType = TVKeyboardType::text;
    bool autofocus = false;
    bool enabled = true;
    std::function<void()> onSubmit;
    QWidget* suffix = nullptr;
    QPointer<QWidget> revealArea; // scrolled fully into view first when focused
    bool lastField = false;
};

// The single-line text field of forms. When it gains focus it waits 320 ms
// and then scrolls its label (and the reveal area first) into view; it can
// be focused by key through formFieldNode.
// Keys, the same in every form: Up and Down always move the focus (a tile
// wrapping the field answers first with its neighbours, else the nearest
// control that way); Left and Right move out at the text's ends; Return runs
// onSubmit, or without one moves to the next field, and on the last field
// presses the form's main button.
class TvFormField : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kRevealDelay{320};
    static constexpr Millis kRevealScroll{180};

    explicit TvFormField(TvFormFieldConfig config, QWidget* parent = nullptr);
    ~TvFormField() override;

    QLineEdit* input() const { return m_input; }
    QString text() const { return m_input->text(); }
    void setText(const QString& text) { m_input->setText(text); }
    void setFocusKey(const QString& key);
    QString focusKey() const { return m_config.focusKey; }
    bool isRevealPending() const { return m_revealTimer != nullptr; }
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void relayout();
    void reveal();
    bool handleKey(QKeyEvent* key);
    void moveOut(KitKey direction, QKeyEvent* key);
    void submitOrMoveOn();
    bool focusInside() const;

    TvFormFieldConfig m_config;
    QLineEdit* m_input;
    QWidget* m_anchor;
    std::unique_ptr<ClockTimer> m_revealTimer;
    std::unique_ptr<ClockTimer> m_anchorTimer;
};

// The focus node of the field registered under key, when one is shown.
QLineEdit* formFieldNode(const QString& key);

class FocusTile;
// The button that Return on a form's last field presses (its save button).
void markFormMainButton(FocusTile* button);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::TVKeyboardType, text, number, password)
