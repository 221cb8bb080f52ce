/*
 * Collects four digits and reports them, or a cancel, through one callback. Key buttons and the
 * keyboard both end in addDigit() and deleteDigit(), which change the digits and repaint the dots;
 * the dots hold no state and read the pad. The fourth digit locks the input and starts a short
 * timer, and finish() delivers the result. The widgets are built once in the constructor, while
 * spacing that depends on the UI scale is set on show.
 */
#include "ui_kit/pin_keypad.h"

#include "core/ui_texts.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <array>

namespace kvio {

// The four dots and the error line under them.
class PinKeypad::Dots : public QWidget {
public:
    explicit Dots(PinKeypad* pad) : m_pad(pad) {}
    QSize sizeHint() const override {
        const double s = uiScaleOf(this);
        // Four cells of a 30 dot and a 24 gap, above a gap of 18 and an error line of 34: 216 by
        // 82 at scale 1.
        return {int(4 * (30 + 24) * s), int((30 + 18 + 34) * s)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        const double d = 30 * s;
        const double step = d + 24 * s;
        // Half a gap goes before the first dot, which centres the row: at width 216 and scale 1
        // the dots start at 12, 66, 120 and 174, and the last ends at 204.
        const double x0 = (width() - 4 * step) / 2 + 12 * s;
        for (int i = 0; i < 4; ++i) {
            const bool filled = i < m_pad->digits().size();
            p.setPen(QPen(filled ? palette::kAccent : palette::kTextBody, 2));
            p.setBrush(filled ? QBrush(palette::kAccent) : QBrush(Qt::NoBrush));
            // The inset of 1 keeps the pen, 2 wide, within the dot's square.
            p.drawEllipse(QRectF(x0 + i * step + 1, 1, d - 2, d - 2));
        }
        // showsError() is true only when the error holds a text, so the optional can be
        // dereferenced here.
        if (m_pad->showsError()) {
            const auto style = bodyTextStyle(this).withColor(palette::kError);
            drawStyledText(p, QRectF(0, d + 18 * s, width(), 34 * s), *m_pad->m_config.error, style, Qt::AlignCenter,
                           1);
        }
    }

private:
    PinKeypad* m_pad;
};

namespace {
const std::array<std::array<const char*, 3>, 4> kLayout{
    {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}, {"del", "0", "cancel"}}};

// Clamping makes a neighbour beyond the edge the key itself: keyOf(-1, 1) is "pin_2", the same as
// keyOf(0, 1). That is what holds the arrows inside the keypad.
QString keyOf(int row, int col) {
    row = std::clamp(row, 0, 3);
    col = std::clamp(col, 0, 2);
    return QStringLiteral("pin_") + QString::fromLatin1(kLayout[row][col]);
}

} // namespace

PinKeypad::PinKeypad(PinKeypadConfig config, QWidget* parent) : QWidget(parent), m_config(std::move(config)) {
    m_body = new QWidget();
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    m_dots = new Dots(this);
    column->addWidget(m_dots);
    for (int row = 0; row < 4; ++row) {
        auto* line = new QHBoxLayout();
        line->addStretch(1);
        for (int col = 0; col < 3; ++col) {
            const QString id = QString::fromLatin1(kLayout[row][col]);
            // The digit keys show their id as the label; the other two replace it with a
            // translated text.
            QString label = id;
            AsyncAction action;
            if (id == QStringLiteral("del")) {
                label = translate(u"pin.delete");
                action = [this] { return runNow([this] { deleteDigit(); }); };
            } else if (id == QStringLiteral("cancel")) {
                label = translate(u"common.cancel");
                action = [this] { return runNow([this] { cancel(); }); };
            } else {
                const QChar digit = id.at(0);
                action = [this, digit] { return runNow([this, digit] { addDigit(digit); }); };
            }
            auto* key = new FocusButton({.focusKey = keyOf(row, col),
                                         .label = label,
                                         .action = std::move(action),
                                         .tone = id == QStringLiteral("cancel") ? KvTone::quiet : KvTone::secondary,
                                         .upKey = keyOf(row - 1, col),
                                         .downKey = keyOf(row + 1, col),
                                         .leftKey = keyOf(row, col - 1),
                                         .rightKey = keyOf(row, col + 1),
                                         .autofocus = id == QStringLiteral("1"),
                                         .expand = false,
                                         .width = 150});
            m_keys.append(key);
            line->addWidget(key);
        }
        line->addStretch(1);
        column->addLayout(line);
    }
    // The frame's back action takes the same path as the cancel key, so both give the empty
    // result.
    m_frame = new DialogFrame({.title = m_config.title,
                               .message = m_config.message,
                               .content = m_body,
                               .backAction = [this] { cancel(); },
                               .width = 640});
    fillWith(this, m_frame);
}

PinKeypad::~PinKeypad() = default;

void PinKeypad::applyMetrics() {
    const double s = uiScaleOf(this);
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    column->setSpacing(int(14 * s));
    column->setContentsMargins(0, 0, 0, 0);
    // The gap under the dots should be 12, but the column's spacing adds 14, so the height gives
    // up the difference: at scale 1, 80 + 14 equals 82 + 12.
    m_dots->setFixedHeight(m_dots->sizeHint().height() + int(12 * s - 14 * s));
    // Item 0 is the dots widget; the key rows start at 1.
    for (int i = 1; i < column->count(); ++i) {
        if (auto* line = column->itemAt(i)->layout()) {
            line->setSpacing(int(16 * s));
        }
    }
    m_frame->relayout();
}

void PinKeypad::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyMetrics();
}

// The error gives way to the first digit typed and shows again if the digits are all deleted.
bool PinKeypad::showsError() const {
    return m_config.error && !m_config.error->isEmpty() && m_digits.isEmpty();
}

void PinKeypad::addDigit(QChar digit) {
    // Once submitted, neither adding nor deleting works, so the digits sent after the delay are
    // the four on display.
    if (m_submitted || m_digits.size() >= 4) {
        return;
    }
    m_digits.append(digit);
    m_dots->update();
    if (m_digits.size() == 4) {
        m_submitted = true;
        // Long enough for the fourth dot to be seen filled.
        m_submitTimer = appClock().after(kSubmitDelay, [this] { finish(m_digits); });
    }
}

void PinKeypad::deleteDigit() {
    if (m_submitted || m_digits.isEmpty()) {
        return;
    }
    m_digits.chop(1);
    m_dots->update();
}

void PinKeypad::cancel() {
    finish(std::nullopt);
}

void PinKeypad::finish(std::optional<QString> result) {
    // One answer only: a cancel during the submit delay wins over the digits.
    if (m_done) {
        return;
    }
    // Set before the callback runs, so a cancel() that the callback causes returns at once and
    // cannot answer twice.
    m_done = true;
    m_submitTimer.reset();
    if (m_config.onDone) {
        m_config.onDone(std::move(result));
    }
}

// Takes the digit and erase keys that a focused child leaves unhandled. Releases and auto-repeats
// are swallowed without effect, so a held key enters one digit and no parent sees the rest.
bool PinKeypad::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        const bool digit = code >= Qt::Key_0 && code <= Qt::Key_9;
        const bool erase = code == Qt::Key_Backspace || code == Qt::Key_Delete;
        if (digit || erase) {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat()) {
                if (digit) {
                    // For Key_7 the difference is 7, and '0' + 7 is the character '7'.
                    addDigit(QChar('0' + (code - Qt::Key_0)));
                } else {
                    deleteDigit();
                }
            }
            key->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

} // namespace kvio

#include "moc_pin_keypad.cpp"
