/*
 * Shows one short message at a time over a navigator. showToast picks the overlay, drops the toast
 * on view and makes a new ToastView as the overlay's child. The view fades in after a frame and
 * starts two timers, one to fade it out and one to call onDone, which ends in hideToast.
 * paintEvent draws the card that cardRect computes from the text, the icon and the safe margins.
 */
#include "ui_kit/toast.h"

#include "core/settings_store.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/inset_scope.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kvio {

// Wraps a child so that showToast, looking up from a handle inside it, finds the offset by which
// to lift a bottom toast.
ToastBottomInset::ToastBottomInset(QWidget* child, double offset, QWidget* parent) : QWidget(parent), m_offset(offset) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, child);
}

namespace {

constexpr std::chrono::milliseconds kFade{200};

// The presenter: the one toast of the process.
struct ToastPresenter {
    // A guarded pointer, since the overlay is the view's parent and can destroy it first; it then
    // reads as null.
    QPointer<ToastView> current;
};
ToastPresenter& presenter() {
    static ToastPresenter state;
    return state;
}

QColor toneColor(KvToastTone tone) {
    switch (tone) {
    case KvToastTone::error:
        return palette::kError;
    case KvToastTone::success:
        return palette::kAccent;
    case KvToastTone::info:
        break;
    }
    return palette::kTextBody;
}

} // namespace

ToastView::ToastView(ToastRequest request, std::function<void(ToastView*)> onDone, QWidget* overlay)
    : QWidget(overlay), m_request(std::move(request)), m_onDone(std::move(onDone)) {
    // The view covers the whole overlay though the card fills just part of it, so mouse events
    // must pass through.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(overlay->rect());
    overlay->installEventFilter(this);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        update();
    });
    show();
    raise();
    // Both delays are started after the frame rather than at construction, together with the
    // fade-in.
    afterFrame(this, [this] {
        setToastVisible(true);
        m_hideTimer = appClock().after(kHideAfter, [this] { setToastVisible(false); });
        m_removeTimer = appClock().after(kRemoveAfter, [this] {
            if (m_onDone) {
                m_onDone(this);
            }
        });
    });
}

ToastView::~ToastView() {
    m_hideTimer.reset();
    m_removeTimer.reset();
}

void ToastView::setToastVisible(bool visible) {
    if (visible == m_visible) {
        return;
    }
    m_visible = visible;
    const auto duration = reducedMotionDuration(kFade);
    m_fade.stop();
    if (duration.count() <= 0) {
        m_opacity = visible ? 1 : 0;
        update();
        return;
    }
    m_fade.setStartValue(m_opacity);
    m_fade.setEndValue(visible ? 1.0 : 0.0);
    m_fade.setDuration(int(duration.count()));
    m_fade.start();
}

bool ToastView::eventFilter(QObject* watched, QEvent* event) {
    // The raise is queued because ChildAdded arrives while the child is still being added, before
    // that child raises itself; raising at once would leave the toast beneath it.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // A route pushed after the toast raises itself; stay above it.
            QMetaObject::invokeMethod(
                this, [this] { raise(); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

KvTextStyle ToastView::textStyle() const {
    return {kitFont(scaled(this, 26), QFont::DemiBold), palette::kWhite, 1.25};
}

QRectF ToastView::cardRect() const {
    const auto style = textStyle();
    const double size = style.pixelSize();
    const QMargins safe = outerSafePadding(this);
    const double left = safe.left() + 16;
    const double right = safe.right() + 16;
    const KitIcon icon = m_request.icon != KitIcon::none        ? m_request.icon
                         : m_request.tone == KvToastTone::error ? KitIcon::error
                                                             : KitIcon::none;
    // With a text size of 20 the icon takes 25 and its gap 12, 37 in all. paintEvent repeats these
    // factors and the choice of icon, so both places must change together.
    const double iconW = icon == KitIcon::none ? 0 : 1.25 * size + 0.6 * size;
    const double maxW = std::min(double(usableScreenSize(this).width()) - 32, width() - left - right);
    // The 32 is 16 of padding on each side. With maxW at 400 and an icon part of 37, textMax is
    // 331: a text 100 wide makes a card of 101 + 37 + 32 = 170, and one 500 wide wraps within 331
    // to at most two lines.
    const double textMax = std::max(1.0, maxW - 32 - iconW);
    const double textW = std::min(textMax, textWidth(m_request.text, style.font) + 1);
    const double textH = styledTextHeight(m_request.text, style, textW, 2);
    const double cardW = textW + iconW + 32;
    const double cardH = std::max(textH, icon == KitIcon::none ? 0 : 1.25 * size) + 24;
    double bottom;
    if (m_request.placement == KvToastPlacement::middle) {
        // bottom is counted up from the lower edge: in a view 1000 high the card ends at 580.
        // extraBottom plays no part here.
        bottom = 0.42 * height();
    } else {
        bottom = safe.bottom() + m_request.extraBottom + 16;
    }
    const double x = left + (width() - left - right - cardW) / 2;
    return {x, height() - bottom - cardH, cardW, cardH};
}

void ToastView::paintEvent(QPaintEvent*) {
    if (m_opacity <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF card = cardRect();
    // A soft drop shadow below the card.
    for (int i = 6; i >= 1; --i) {
        // Six translucent layers, from 9 pixels beyond the card down to 1.5, pile up towards the
        // middle, so the shadow thins out at its rim.
        QColor shade(0, 0, 0, int(0.4 * 255 / 6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(shade);
        painter.drawRoundedRect(card.translated(0, 6).adjusted(-i * 1.5, -i * 1.5, i * 1.5, i * 1.5), 10 + i, 10 + i);
    }
    QColor fill(0x1B, 0x1F, 0x27);
    fill.setAlphaF(0.96);
    QColor border = palette::kBorder;
    if (m_request.tone == KvToastTone::error) {
        border = palette::kError;
        border.setAlphaF(0.6);
    }
    painter.setBrush(fill);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const auto style = textStyle();
    const double size = style.pixelSize();
    QRectF inner = card.adjusted(16, 12, -16, -12);
    const KitIcon icon = m_request.icon != KitIcon::none        ? m_request.icon
                         : m_request.tone == KvToastTone::error ? KitIcon::error
                                                             : KitIcon::none;
    if (icon != KitIcon::none) {
        const double d = 1.25 * size;
        drawKitIcon(painter, icon, QRectF(inner.left(), inner.center().y() - d / 2, d, d), toneColor(m_request.tone));
        inner.setLeft(inner.left() + d + 0.6 * size);
    }
    drawStyledText(painter, inner, m_request.text, style, Qt::AlignLeft | Qt::AlignVCenter, 2);
}

void hideToast() {
    auto& p = presenter();
    if (ToastView* view = p.current.data()) {
        p.current = nullptr;
        // A replaced toast goes at once, without fading.
        view->hide();
        // Deferred, because hideToast can be running inside this view's own removal timer
        // callback.
        view->deleteLater();
    }
    p.current = nullptr;
}

ToastView* currentToast() {
    return presenter().current.data();
}

void showToast(const QString& text, KvToastTone tone, KitIcon icon, QWidget* handle, KvToastPlacement placement) {
    QWidget* overlay = nullptr;
    double extra = 0;
    // A handle gives both the navigator of its route and the lift; without a handle, or outside a
    // route, the app's navigator is used.
    if (handle) {
        if (auto* route = routeViewOf(handle)) {
            overlay = route->navigator();
        }
        if (auto* inset = findAncestor<ToastBottomInset>(handle)) {
            extra = inset->offset();
        }
    }
    if (!overlay) {
        overlay = appNavigatorKey().currentState();
    }
    if (!overlay) {
        return; // nothing to show it on yet
    }
    // Comes after the overlay check, so a call with nowhere to show its toast leaves the present
    // one alone.
    hideToast();
    // Its removal timer only removes its own toast while it is current.
    auto onDone = [](ToastView* done) {
        if (presenter().current == done) {
            hideToast();
        }
    };
    presenter().current = new ToastView(
        {.text = text, .icon = icon, .tone = tone, .placement = placement, .extraBottom = extra}, onDone, overlay);
}

} // namespace kvio

#include "moc_toast.cpp"
