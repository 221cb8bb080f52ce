#pragma once

#include "core/clock.h"
#include "core/printable.h"
#include "ui_kit/kit_painting.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

namespace kvio {

enum class KvToastTone { info, success, error };
enum class KvToastPlacement { bottom, middle };

// A screen with a bar at its bottom keeps bottom toasts above it: toasts
// shown from inside take its offset (pixels, already scaled).
class ToastBottomInset : public QWidget {
    Q_OBJECT

public:
    explicit ToastBottomInset(QWidget* child, double offset = 0, QWidget* parent = nullptr);
    double offset() const { return m_offset; }
    void setOffset(double offset) { m_offset = offset; }

private:
    double m_offset;
};

struct ToastRequest {
    QString text;
    KitIcon icon = KitIcon::none;
    KvToastTone tone = KvToastTone::info;
    KvToastPlacement placement = KvToastPlacement::bottom;
    double extraBottom = 0;
};

// One toast above everything: fades in after its first frame, out from
// 2.3 s, and is removed at 2.5 s. Takes neither focus nor the pointer.
class ToastView : public QWidget {
    Q_OBJECT

public:
    static constexpr Millis kHideAfter{2300};
    static constexpr Millis kRemoveAfter{2500};

    ToastView(ToastRequest request, std::function<void(ToastView*)> onDone, QWidget* overlay);
    ~ToastView() override;

    const ToastRequest& request() const { return m_request; }
    bool isToastVisible() const { return m_visible; }
    double opacity() const { return m_opacity; }
    QRectF cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setToastVisible(bool visible);
    KvTextStyle textStyle() const;

    ToastRequest m_request;
    std::function<void(ToastView*)> m_onDone;
    bool m_visible = false;
    double m_opacity = 0;
    QVariantAnimation m_fade;
    std::unique_ptr<ClockTimer> m_hideTimer;
    std::unique_ptr<ClockTimer> m_removeTimer;
};

// Replaces any toast on screen. With a handle of a shown widget the toast
// goes to that widget's root navigator and takes its ToastBottomInset;
// without one, to the app's root navigator; with neither it is dropped.
void showToast(const QString& text, KvToastTone tone = KvToastTone::info, KitIcon icon = KitIcon::none,
               QWidget* handle = nullptr, KvToastPlacement placement = KvToastPlacement::bottom);
void hideToast();
// The toast on screen, if any.
ToastView* currentToast();

} // namespace kvio

KVIO_ENUM_NAMES(kvio::KvToastTone, info, success, error)
KVIO_ENUM_NAMES(kvio::KvToastPlacement, bottom, middle)
