#pragma once

#include "core/printable.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_painting.h"

#include <QCoro/QCoroTask>
#include <QVariantAnimation>

#include <functional>
#include <optional>

namespace kvio {

enum class KvTone { primary, secondary, danger, quiet };

using AsyncAction = std::function<QCoro::Task<>()>;

// A button action that finishes at once: runs f, then completes.
QCoro::Task<> runNow(std::function<void()> f);

struct FocusButtonConfig {
    QString focusKey;
    QString label;
    KitIcon icon = KitIcon::none;
    AsyncAction action; // none: disabled
    std::function<void()> onFocus;
    KvTone tone = KvTone::primary;
    std::optional<QString> upKey, downKey, leftKey, rightKey;
    bool autofocus = false;
    bool expand = false;
    std::optional<double> width; // design width
};

// The labelled button of every screen and dialog. Its action runs once at a
// time (a spinner replaces the icon meanwhile); a failure goes on to the
// uncaught-error report.
class FocusButton : public FocusTile {
    Q_OBJECT

public:
    explicit FocusButton(FocusButtonConfig config, QWidget* parent = nullptr);
    ~FocusButton() override;

    const FocusButtonConfig& config() const { return m_config; }
    void setLabel(const QString& label);
    void setIcon(KitIcon icon);
    void setAction(AsyncAction action);
    bool isBusy() const { return m_busy; }
    bool isActionEnabled() const { return bool(m_config.action); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The routine behind OK, click and tap.
    QCoro::Task<> press();

protected:
    void paintTile(QPainter& painter, bool showFocus) override;
    void focusedChanged(bool focused) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updateSelect();

    FocusButtonConfig m_config;
    bool m_busy = false;
    bool m_hovered = false;
    bool m_pressed = false;
    double m_focusProgress = 0;
    double m_spin = 0;
    QVariantAnimation m_focusAnimation;
    QVariantAnimation m_spinner;
};

// The busy rule shared by the buttons and the screens' dialog guards: one
// run at a time, cleared after the action (also when it fails) unless the
// owner of the flag has gone.
QCoro::Task<> runBusy(QObject* owner, bool& busy, AsyncAction action, std::function<void()> changed = {});

} // namespace kvio

KVIO_ENUM_NAMES(kvio::KvTone, primary, secondary, danger, quiet)
