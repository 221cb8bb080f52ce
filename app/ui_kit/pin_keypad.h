#pragma once

#include "core/clock.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class DialogFrame;
class FocusButton;

struct PinKeypadConfig {
    QString title;
    std::optional<QString> message;
    std::optional<QString> error;
    // Called once: the four digits, or none when the user cancels.
    std::function<void(std::optional<QString>)> onDone;
};

// The parental PIN dialog: four dots, an error line and a keypad "pin_0" ..
// "pin_9", "pin_del", "pin_cancel" that the arrows never leave. Digits of
// the keyboard work too. The four digits go out 120 ms after the last one.
class PinKeypad : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kSubmitDelay{120};

    explicit PinKeypad(PinKeypadConfig config, QWidget* parent = nullptr);
    ~PinKeypad() override;

    QString digits() const { return m_digits; }
    bool isSubmitted() const { return m_submitted; }
    bool showsError() const;
    QString errorText() const { return m_config.error.value_or(QString()); }
    QString title() const { return m_config.title; }
    DialogFrame* frame() const { return m_frame; }

    void addDigit(QChar digit);
    void deleteDigit();
    void cancel();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Dots;
    void finish(std::optional<QString> result);
    void applyMetrics();

    PinKeypadConfig m_config;
    QString m_digits;
    bool m_submitted = false;
    bool m_done = false;
    std::unique_ptr<ClockTimer> m_submitTimer;
    DialogFrame* m_frame = nullptr;
    Dots* m_dots = nullptr;
    QWidget* m_body = nullptr;
    QList<FocusButton*> m_keys;
};

} // namespace kvio
