/*
 * Draws a player's timeline and turns keys, clicks, drags and assistive requests into calls on one
 * SeekController, which supplies the position, the pending target and the duration. The bar itself
 * tracks the mouse press; the controller's changed signal makes it repaint from the new values. A
 * press only arms the gesture, moves past the drag distance set a pending target, and the release
 * commits it or, for a plain click, seeks to the spot. Painting and timeAt share the geometry of
 * trackBox, so a click lands where the knob is drawn.
 */
#include "screens/players/controls/seek_bar.h"

#include "core/ui_texts.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

constexpr qint64 kHourMs = 3600000;

double fractionOf(Micros value, Micros duration) {
    // Without a duration everything sits at the start, which also avoids a division by zero. 30 s
    // of 120 s gives 0.25, and 130 s of 120 s is held at 1.
    if (duration <= Micros(0)) {
        return 0;
    }
    return std::clamp(double(value.count()) / double(duration.count()), 0.0, 1.0);
}

// The label over the knob, in the accent colour on a dark box.
QSizeF targetLabelSize(const VodBarMetrics& m) {
    // Only the height is filled in; paintBar works out the width from the text. A 20 pixel font at
    // scale 1 gives 24 + 12 + 4 = 40.
    const double text = std::ceil(m.timeStyle.font.pixelSize() * 1.2);
    return {0, text + 12 * m.scale + 2 * std::max(1.0, 2 * m.scale)};
}

// The bar as a slider for assistive technology: its value is the pending
// target, else the time now; its steps are the bar's step seeks.
class SeekBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SeekBarAccessible(SeekBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

    // Qt reaches the value interface through this call. The cast matters: with two bases the value
    // part lies at another address than the object itself.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        SeekController* c = controller();
        if (t == QAccessible::Name) {
            return translate(u"vod.timeline");
        }
        if (t == QAccessible::Value && c) {
            return formatSeekTime(c->pendingTarget().value_or(c->displayedPosition()), c->duration());
        }
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override {
        SeekController* c = controller();
        // The value interface speaks in milliseconds and the controller in Micros, hence the casts
        // here, in setCurrentValue and in maximumValue.
        return c ? QVariant(qlonglong(std::chrono::duration_cast<Millis>(
                                          c->pendingTarget().value_or(c->displayedPosition()))
                                          .count()))
                 : QVariant();
    }
    void setCurrentValue(const QVariant& value) override {
        if (SeekController* c = controller()) {
            c->seekTo(std::chrono::duration_cast<Micros>(Millis(value.toLongLong())));
        }
    }
    QVariant maximumValue() const override {
        SeekController* c = controller();
        return c ? QVariant(qlonglong(std::chrono::duration_cast<Millis>(c->duration()).count())) : QVariant();
    }
    QVariant minimumValue() const override { return qlonglong(0); }
    QVariant minimumStepSize() const override { return qlonglong(1000); }

    QStringList actionNames() const override {
        return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }
    // The step actions describe where they lead.
    QString localizedActionDescription(const QString& name) const override {
        SeekController* c = controller();
        if (c && (name == increaseAction() || name == decreaseAction())) {
            return formatSeekTime(c->stepTarget(name == increaseAction()), c->duration());
        }
        return QAccessibleWidget::localizedActionDescription(name);
    }
    void doAction(const QString& name) override {
        SeekController* c = controller();
        if (c && (name == increaseAction() || name == decreaseAction())) {
            c->seekByStep(name == increaseAction());
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    SeekController* controller() const { return static_cast<SeekBar*>(widget())->controller(); }
};

QAccessibleInterface* seekBarAccessibleFactory(const QString&, QObject* object) {
    if (auto* bar = qobject_cast<SeekBar*>(object)) {
        return new SeekBarAccessible(bar);
    }
    return nullptr;
}

} // namespace

// Negative times count as zero. The reference decides the form, so that a position and its
// duration look alike: 65 s against two hours is 00:01:05, alone it is 01:05. A time of an hour or
// more shows hours whatever the reference.
QString formatSeekTime(Micros time, std::optional<Micros> reference) {
    const qint64 ms = std::max<qint64>(0, std::chrono::duration_cast<Millis>(time).count());
    const qint64 refMs = reference ? std::chrono::duration_cast<Millis>(*reference).count() : ms;
    const qint64 total = ms / 1000;
    const qint64 h = total / 3600;
    const qint64 m = (total / 60) % 60;
    const qint64 s = total % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (refMs >= kHourMs || ms >= kHourMs) {
        return two(h) + u':' + two(m) + u':' + two(s);
    }
    return two(total / 60) + u':' + two(s);
}

SeekBar::SeekBar(SeekController* controller, const QString& focusKey, QWidget* parent)
    : FocusTile(focusKey, parent), m_controller(controller) {
    // The local static runs its initialiser once however many bars are made, so the factory is
    // installed a single time.
    static const bool factory = [] {
        QAccessible::installFactory(seekBarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factory);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(translate(u"vod.timeline"));
    // Left and Right seek here: no neighbours sideways.
    setLeftKey(std::nullopt);
    setRightKey(std::nullopt);
    // Select first confirms a pending seek; the activate callback runs only when there was nothing
    // to commit.
    setOnSelect([this] {
        if (m_controller && m_controller->commitPendingNow()) {
            return;
        }
        if (m_activate) {
            m_activate();
        }
    });
    if (m_controller) {
        connect(m_controller, &SeekController::changed, this, [this] { update(); });
    }
}

SeekBar::~SeekBar() {
    // The controller heard of the focus in focusedChanged and must not keep it after the bar is
    // gone.
    if (m_controller) {
        m_controller->releaseBarFocus();
    }
}

void SeekBar::setMetrics(const VodBarMetrics& metrics) {
    m_metrics = metrics;
    update();
}

double SeekBar::labelHeadroom() const {
    return targetLabelSize(m_metrics).height() + 6 * m_metrics.scale;
}

QRectF SeekBar::barBox() const {
    // The bar takes the bottom of the widget and leaves the rest to the target label. At scale 1
    // it is 72 high; at 0.5 it stops at 44 instead of 36.
    const double h = std::max(44.0, 72 * m_metrics.scale);
    return QRectF(0, height() - h, width(), h);
}

QString SeekBar::currentTimeText() const {
    return m_controller ? formatSeekTime(m_controller->displayedPosition(), m_controller->duration()) : QString();
}

QString SeekBar::durationText() const {
    if (!m_controller || !m_controller->hasDuration()) {
        return QStringLiteral("--:--");
    }
    return formatSeekTime(m_controller->duration());
}

QRectF SeekBar::trackBox() const {
    const QRectF box = barBox();
    const double pad = 22 * m_metrics.scale;
    // Room for the longest time this bar can show on either side.
    const QString sample = m_controller && m_controller->duration() >= Micros(kHourMs * 1000)
                               ? QStringLiteral("00:00:00")
                               : QStringLiteral("00:00");
    const double label = std::ceil(std::max({textWidth(sample, m_metrics.timeStyle.font),
                                             textWidth(currentTimeText(), m_metrics.timeStyle.font),
                                             textWidth(durationText(), m_metrics.timeStyle.font)}));
    // Both sides reserve the same width, which keeps the track centred. A width of 1000, scale 1
    // and a label of 80 give a track from 124 to 876. On a very narrow bar the width becomes 0,
    // which timeAt and paintBar check.
    const double left = box.left() + pad + label + pad;
    const double right = box.right() - pad - label - pad;
    return QRectF(left, box.top(), std::max(0.0, right - left), box.height());
}

Micros SeekBar::timeAt(double x) const {
    const QRectF track = trackBox();
    if (!m_controller || track.width() <= 0) {
        return Micros(0);
    }
    // A point outside the track counts as its nearest end. With the track from 124 to 876 and a
    // duration of two hours, x = 500 gives a share of 0.5 and so 3600000 ms.
    const double share = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    const double durationMs = double(std::chrono::duration_cast<Millis>(m_controller->duration()).count());
    return std::chrono::duration_cast<Micros>(Millis(qint64(std::llround(durationMs * share))));
}

bool SeekBar::event(QEvent* event) {
    // Keys are looked at here, ahead of FocusTile. Back during a drag drops the drag and then goes
    // on like any other key; a seek key the controller declines falls through to the base class.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && m_controller) {
        auto* key = static_cast<QKeyEvent*>(event);
        const KitKeyEvent kit = kitKeyEventOf(*key);
        if (kit.key == KitKey::back && m_dragging) {
            cancelDrag();
        }
        if (SeekController::isSeekKey(kit) && isAttached() && m_controller->handleSeekKey(kit)) {
            key->accept();
            return true;
        }
    }
    return FocusTile::event(event);
}

void SeekBar::focusedChanged(bool focused) {
    FocusTile::focusedChanged(focused);
    if (m_controller) {
        m_controller->setBarFocused(focused);
    }
    update();
}

void SeekBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_controller) {
        event->ignore();
        return;
    }
    event->accept();
    m_pressed = true;
    m_dragging = false;
    m_pressX = event->position().x();
    if (event->source() == Qt::MouseEventNotSynthesized && !hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
}

void SeekBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed || !m_controller) {
        event->ignore();
        return;
    }
    event->accept();
    // Small moves stay a click: with a start distance of 10, a press at 200 moved to 207 does
    // nothing yet and 212 starts the drag. Once dragging, the check is skipped, so the knob can
    // return to the press point.
    if (!m_dragging && std::abs(event->position().x() - m_pressX) < QApplication::styleHints()->startDragDistance()) {
        return;
    }
    m_dragging = true;
    m_controller->setDragTarget(timeAt(event->position().x()));
}

void SeekBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_pressed || event->button() != Qt::LeftButton || !m_controller) {
        event->ignore();
        return;
    }
    event->accept();
    m_pressed = false;
    // A drag commits the target of its last move; a click has set none and seeks to where the
    // button came up.
    if (m_dragging) {
        m_dragging = false;
        m_controller->commitPendingNow();
        return;
    }
    m_controller->seekTo(timeAt(event->position().x()));
}

void SeekBar::cancelDrag() {
    // Read before it is cleared. A press that never became a drag is simply forgotten, so a seek
    // pending from the keys is not cancelled.
    const bool dragging = m_dragging;
    m_pressed = false;
    m_dragging = false;
    if (dragging && m_controller) {
        m_controller->cancelSeek();
    }
}

void SeekBar::hideEvent(QHideEvent* event) {
    cancelDrag();
    FocusTile::hideEvent(event);
}

void SeekBar::paintTile(QPainter& painter, bool showFocus) {
    // Kept as a picture: the bar lies over the video and is repainted with each of its frames.
    const bool focused = showFocus || hasFocus();
    SeekController* c = m_controller;
    const auto ms = [](Micros t) { return qint64(std::chrono::duration_cast<Millis>(t).count()); };
    // A value that paintBar starts to read belongs in this key too, or the kept picture goes
    // stale. Times are coarsened to save repaints: buffered positions of 12300 and 12900 ms both
    // count as 12. The -1 tells no pending target from a target at 0.
    const std::size_t key =
        c ? qHashMulti(0, focused, ms(c->displayedPosition()) / SeekController::kDisplayStepMs,
                       c->pendingTarget() ? ms(*c->pendingTarget()) : -1, ms(c->duration()), ms(c->bufferedPosition()) / 1000,
                       c->barFocused(), m_metrics.scale, m_metrics.timeStyle.font.key())
          : 0;
    m_picture.draw(painter, *this, key, [&](QPainter& p) { paintBar(p, focused); });
}

void SeekBar::paintBar(QPainter& painter, bool focused) {
    painter.setRenderHint(QPainter::Antialiasing);
    const VodBarMetrics& m = m_metrics;
    const QRectF box = barBox();
    if (focused) {
        const double border = std::max(2.0, 5 * m.scale);
        // A soft glow: wider, fainter rounded outlines around the box.
        const double blur = 18 * m.scale;
        // Widest first, so the stronger inner ones lie on top. At scale 1 they grow by 18, 12 and
        // 6 with alphas of about 0.06, 0.08 and 0.13.
        for (int i = 3; i >= 1; --i) {
            QColor glow = palette::kAccent;
            glow.setAlphaF(0.25 / (i + 1));
            const double grow = blur * i / 3;
            painter.setPen(Qt::NoPen);
            painter.setBrush(glow);
            painter.drawRoundedRect(box.adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2).adjusted(border, border,
                                                                                                  -border, -border),
                                    14 + grow / 2, 14 + grow / 2);
        }
        painter.setBrush(QColor(0, 0, 0, 153));
        painter.setPen(QPen(palette::kAccent, border));
        painter.drawRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), 14, 14);
    }
    if (!m_controller) {
        return;
    }
    SeekController& c = *m_controller;
    const double pad = 22 * m.scale;
    const QRectF track = trackBox();
    drawStyledText(painter, QRectF(box.left() + pad, box.top(), track.left() - pad - box.left() - pad, box.height()),
                   currentTimeText(), m.timeStyle, Qt::AlignLeft | Qt::AlignVCenter);
    drawStyledText(painter, QRectF(track.right() + pad, box.top(), box.right() - pad - track.right() - pad, box.height()),
                   durationText(), m.timeStyle, Qt::AlignRight | Qt::AlignVCenter);
    if (track.width() <= 0) {
        return;
    }
    const Micros duration = c.duration();
    const double played = fractionOf(c.displayedPosition(), duration);
    const double target = c.pendingTarget() ? fractionOf(*c.pendingTarget(), duration) : played;
    // Held at or above played, so the buffered part never looks shorter than what was played.
    const double buffered = std::max(fractionOf(c.bufferedPosition(), duration), played);
    const double thickness = std::max(3.0, (c.barFocused() ? 12 : 8) * m.scale);
    const double knob = std::max(12.0, (c.barFocused() ? 34 : 26) * m.scale);
    const double cy = track.center().y();
    const auto bar = [&](double from, double to, const QColor& colour) {
        if (to <= from) {
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        const QRectF r(track.left() + from * track.width(), cy - thickness / 2, (to - from) * track.width(), thickness);
        painter.drawRoundedRect(r, thickness / 2, thickness / 2);
    };
    // Painted from back to front: track, buffered, played, then the span of a pending seek.
    // Seeking from 0.3 to 0.5 or from 0.5 to 0.3 gives the same solid part up to 0.3 and faint
    // part up to 0.5; the knob at the target tells them apart.
    bar(0, 1, QColor(255, 255, 255, 46));
    bar(0, buffered, QColor(255, 255, 255, 77));
    bar(0, std::min(played, target), palette::kAccent);
    if (c.pendingTarget()) {
        QColor span = palette::kAccent;
        span.setAlphaF(0.45);
        bar(std::min(played, target), std::max(played, target), span);
    }
    const QPointF centre(track.left() + target * track.width(), cy);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 90));
    painter.drawEllipse(centre + QPointF(0, knob * 0.08), knob / 2 + 2, knob / 2 + 2);
    painter.setBrush(palette::kAccent);
    painter.setPen(QPen(palette::kWhite, std::max(1.5, 3 * m.scale)));
    painter.drawEllipse(centre, knob / 2, knob / 2);
    if (!c.pendingTarget()) {
        return;
    }
    const QString label = formatSeekTime(*c.pendingTarget(), duration);
    const KvTextStyle style = m.timeStyle.withColor(palette::kAccent);
    const double w = std::ceil(textWidth(label, style.font)) + 28 * m.scale;
    const double h = targetLabelSize(m).height();
    // Keeps the label inside the widget: 300 wide and centred on 876 it would start at 726, and in
    // a widget of 1000 it moves to 700. The inner max keeps the upper limit from falling below 0,
    // which std::clamp does not allow.
    const double left = std::clamp(centre.x() - w / 2, 0.0, std::max(0.0, width() - w));
    const QRectF labelBox(left, centre.y() - knob / 2 - 6 * m.scale - h, w, h);
    painter.setBrush(QColor(0, 0, 0, 210));
    painter.setPen(QPen(palette::kAccent, std::max(1.0, 2 * m.scale)));
    painter.drawRoundedRect(labelBox, 8, 8);
    drawStyledText(painter, labelBox, label, style, Qt::AlignCenter);
}

} // namespace kvio

#include "moc_seek_bar.cpp"
