#pragma once

#include "core/clock.h"

#include <QList>
#include <QMap>
#include <QPixmap>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>

class QBoxLayout;

namespace kvio {

class FocusButton;
class FocusTile;

// One row of the start-up progress card.
struct StartupStep {
    QString labelKey;
    QString state; // "pending", "loading", "ready", "failed" or any other text (shown as waiting)
    QString readyTextKey;

    bool operator==(const StartupStep&) const = default;
};

// The three rows in order: the secure connection (always ready), then the
// "home" and "live" entries of the step states, "pending" when missing.
QList<StartupStep> startupSteps(const QMap<QString, QString>& stepStates);
// The text key a row shows for its state.
QString startupStepTextKey(const StartupStep& step);

namespace startup_keys {
inline const QString kContinue = QStringLiteral("startup_continue");
inline const QString kRetry = QStringLiteral("startup_retry");
inline const QString kHelp = QStringLiteral("startup_help");
} // namespace startup_keys

struct StartupOverlayConfig {
    // Part of the identity key: a new generation is a fresh overlay.
    int generation = 0;
    QMap<QString, QString> stepStates;
    // The active playlist's title, or none.
    std::optional<QString> detailText;
    Clock* clock = nullptr; // the app clock when null
    Millis timeLimit{20000};
};

// The opaque card over the main screen while its first content loads: the
// brand, three steps with their states, a progress bar and, once a step
// failed or the time limit passed, Continue and Retry. Help is always there.
// It only shows state: the main screen opens and removes it and answers its
// requests. The requests are sent on a later turn of the loop, so a receiver
// may delete the overlay.
class StartupOverlay : public QWidget {
    Q_OBJECT

public:
    // Wider than this puts the brand beside the card.
    static constexpr int kSideBySideAbove = 760;

    explicit StartupOverlay(StartupOverlayConfig config, QWidget* parent = nullptr);
    ~StartupOverlay() override;

    // "startup_" and the generation.
    QString identityKey() const;
    void setStepStates(const QMap<QString, QString>& stepStates);
    void setDetailText(const std::optional<QString>& detailText);

    const QList<StartupStep>& steps() const { return m_steps; }
    int readyCount() const;
    double progress() const { return readyCount() / 3.0; }
    bool actionsShown() const;
    bool isTimedOut() const { return m_timedOut; }
    bool continueFocused() const { return m_continueFocused; }
    bool isSideBySide() const;

signals:
    void continueRequested();
    void retryRequested();
    void helpRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class StepRow;
    class ProgressBar;
    class ActionRow;
    class HelpPill;
    class TextLine;

    void build();
    void redraw();
    void onTimeLimit();
    void focusContinueOnce();
    void updateComposition();
    void updateSpinner();
    void request(void (StartupOverlay::*signal)());

    StartupOverlayConfig m_config;
    Clock* m_clock;
    QList<StartupStep> m_steps;
    bool m_timedOut = false;
    bool m_continueFocused = false;
    std::unique_ptr<ClockTimer> m_limitTimer;
    bool m_limitStarted = false;
    double m_spin = 0;
    QVariantAnimation m_spinner;
    // The page colour and its glow at the overlay's size, drawn once.
    QPixmap m_background;

    QWidget* m_brand = nullptr;
    QWidget* m_card = nullptr;
    TextLine* m_detail = nullptr;
    QList<StepRow*> m_rows;
    ProgressBar* m_bar = nullptr;
    ActionRow* m_actions = nullptr;
    FocusButton* m_continue = nullptr;
    FocusButton* m_retry = nullptr;
    HelpPill* m_help = nullptr;
};

} // namespace kvio
