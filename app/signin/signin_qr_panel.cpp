/*
 * Turns the state of a QR sign-in session into one view and draws it, either as the code with its
 * address, short code and remaining time, or as an icon with a message. A change signal leads to
 * refresh(), which stores the view, rebuilds the button when needed, lays out the children and
 * asks for a repaint. Layout and painting both start from geometryFor(), and the height methods
 * repeat the sums that paintEvent() walks through, so a spacing changed in one place has to change
 * in the others. The cached view, code text and code image are shared by these steps, and
 * refresh() sets the view before anything reads it.
 */
#include "signin/signin_qr_panel.h"

#include "core/ui_texts.h"
#include "signin/qr_code_image.h"
#include "signin/signin_screen_state.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kvio {

using namespace signin_api;

namespace {

// Every rebuilt refresh button takes this same key, so focus asked for by key after a rebuild
// lands on the new button and not on the one it replaced.
const QString kRefreshKey = QStringLiteral("btn_refresh_qr");
const QColor kSuccess{0x4C, 0xD9, 0x7B};

// A missing state falls to the user name field, as does any method other than the activation code.
QString fieldKeyOf(const SignInScreenState* state) {
    return state && state->method() == LoginMethod::activationCode ? QStringLiteral("code_field")
                                                                   : QStringLiteral("username_field");
}

} // namespace

// Text that already fits keeps the requested size. The loop gives up at 8 pixels, so a very long
// text in a narrow column can still come out wider than width.
QFont shrunkToFit(const QString& text, double size, int weight, double width) {
    QFont font = kitFont(size, weight);
    // Pixel sizes are whole: step down until the text really fits.
    for (double s = size; s > 8 && textWidth(text, font) > width; s = std::floor(s - 1)) {
        // The first pass jumps straight to a size in proportion to the overshoot: size 50, width
        // 300 and a measured 400 give floor(37.5) = 37. The result is held at 8 or more.
        font = kitFont(std::max(8.0, std::min(s - 1, std::floor(s * width / textWidth(text, font)))), weight);
    }
    return font;
}

namespace {

// The save and restore pair keeps the pen and render hints set here from leaking into the caller's
// later drawing. The views without a case of their own get the error icon.
void drawStateIcon(QPainter& p, QrPanelView view, const QRectF& box, double spin) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = std::max(2.0, box.width() / 12);
    switch (view) {
    case QrPanelView::starting: {
        QPen pen(palette::kAccent, w, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, hence the factor 16
        // and the minus sign that makes a growing spin turn clockwise. The box is inset by the pen
        // width so the round stroke stays inside it.
        p.drawArc(box.adjusted(w, w, -w, -w), int(-spin * 16), 270 * 16);
        break;
    }
    case QrPanelView::receiving:
        drawKitIcon(p, KitIcon::check, box, kSuccess);
        break;
    case QrPanelView::expired: {
        // A clock face.
        p.setPen(QPen(palette::kTextBody, w));
        const QRectF face = box.adjusted(w, w, -w, -w);
        p.drawEllipse(face);
        const QPointF c = face.center();
        p.drawLine(c, QPointF(c.x(), face.top() + face.height() * 0.22));
        p.drawLine(c, QPointF(c.x() + face.width() * 0.22, c.y()));
        break;
    }
    case QrPanelView::locked: {
        // A padlock.
        p.setPen(QPen(palette::kTextBody, w));
        const QRectF body(box.left() + box.width() * 0.2, box.top() + box.height() * 0.45, box.width() * 0.6,
                          box.height() * 0.45);
        p.drawRoundedRect(body, w, w);
        // The shackle's rectangle is centred at 0.12 + 0.66 / 2 = 0.45 of the box height, which is
        // the top edge of the body, so the two ends of the upper half arc meet the body exactly.
        const QRectF shackle(box.left() + box.width() * 0.32, box.top() + box.height() * 0.12, box.width() * 0.36,
                             box.height() * 0.66);
        p.drawArc(shackle, 0, 180 * 16);
        break;
    }
    default:
        drawKitIcon(p, KitIcon::error, box, palette::kError);
        break;
    }
    p.restore();
}

// Refused, unavailable and the placeholder share the default text. The code view has no message,
// and callers ask only for the other views.
QString messageOf(QrPanelView view) {
    switch (view) {
    case QrPanelView::starting:
        return translate(u"login.qr_starting");
    case QrPanelView::receiving:
        return translate(u"login.qr_receiving");
    case QrPanelView::expired:
        return translate(u"login.qr_expired");
    case QrPanelView::locked:
        return translate(u"login.qr_locked");
    case QrPanelView::openFailed:
        return translate(u"login.qr_open_failed");
    default:
        return translate(u"login.qr_unavailable");
    }
}

// Offers a new code wherever one could help, which includes the code view itself. A view added to
// the enum gets a button unless it is listed here.
bool hasRefresh(QrPanelView view) {
    switch (view) {
    case QrPanelView::unavailablePlaceholder:
    case QrPanelView::starting:
    case QrPanelView::receiving:
        return false;
    default:
        return true;
    }
}

} // namespace

// The code view is returned only when a session exists and holds a ticket with an accepted
// address. refresh() and paintEvent() rely on that when they read the ticket without testing it.
QrPanelView qrPanelViewOf(const SignInScreenState& state) {
    auto* qr = state.qr();
    if (!qr) {
        // Without a session the panel shows the spinner until the check is done, and goes on
        // showing it if the backend has a pairing interface. The placeholder needs both
        // conditions: no such interface and a finished check.
        return !state.backend()->hasPairingApi() && state.checkDone() ? QrPanelView::unavailablePlaceholder
                                                                      : QrPanelView::starting;
    }
    const QrPanelState value = qr->value();
    switch (value.phase) {
    case LoginQrPhase::starting:
        return QrPanelView::starting;
    case LoginQrPhase::waiting:
        if (!value.ticket || !state.backend()->isAcceptedQrUrl(value.ticket->qrUrl)) {
            return QrPanelView::refused;
        }
        return QrPanelView::code;
    case LoginQrPhase::receiving:
    case LoginQrPhase::completed:
        return QrPanelView::receiving;
    case LoginQrPhase::expired:
        return QrPanelView::expired;
    case LoginQrPhase::locked:
        return QrPanelView::locked;
    case LoginQrPhase::unavailable:
        // The reason is optional, and an absent one compares unequal to the text, so a failure
        // without a reason ends in the general unavailable view.
        return value.reason == QLatin1String("open_failed") ? QrPanelView::openFailed : QrPanelView::unavailable;
    }
    return QrPanelView::starting;
}

// Fractions of a second are dropped and negative times count as zero: 65900 ms gives 65 s, shown
// as "01:05" or "1:05", and 999 ms already shows zero. Minutes do not roll over into hours, so an
// hour reads "60:00".
QString qrTimeText(Millis left, bool padMinutes) {
    const qint64 total = std::max<qint64>(0, left.count() / 1000);
    const qint64 m = total / 60;
    const qint64 s = total % 60;
    return QStringLiteral("%1:%2").arg(m, padMinutes ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

// A NUL character stands in for the time because it will not occur in ordinary translated text,
// which lets the cut follow whatever word order the language uses. A text of the form "A <time> B"
// yields "A " and " B". If the translation has no place for the time, the whole text becomes the
// first piece and the second is empty.
QPair<QString, QString> splitExpiryLine() {
    const QString marker(QChar(0));
    const QString text = translate(u"login.expires_in", {{QStringLiteral("time"), marker}});
    const qsizetype at = text.indexOf(marker);
    if (at < 0) {
        return {text, QString()};
    }
    return {text.left(at), text.mid(at + 1)};
}

// Scheme, port, path and query of the code's address are all dropped. An address that does not
// parse has an empty host, which leaves just "/pair".
QString pairingAddressOf(const QString& qrUrl) {
    return QUrl(qrUrl).host() + QStringLiteral("/pair");
}

// The panel itself takes no focus; that is left to its button. The spinner is set up before the
// first refresh(), since refresh() starts or stops it, and that first call also builds the button
// if the session is already past starting.
SignInQrPanel::SignInQrPanel(SignInScreenState* state, QrPanelForm form, double availableHeight,
                             QrPanelGeometry shortGeometry, QWidget* parent)
    : QWidget(parent), m_state(state), m_form(form), m_available(availableHeight), m_short(shortGeometry) {
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(form == QrPanelForm::standard);
    setSizePolicy(policy);
    setUpSpinner(m_spinner, 1000, this, [this](double angle) {
        m_spin = angle;
        update();
    });
    connect(state, &SignInScreenState::qrChanged, this, &SignInQrPanel::refresh);
    refresh();
}

// A missing state or session reads as zero time left. The standard form shows unpadded minutes,
// the other two pad them.
QString SignInQrPanel::expiryTimeText() const {
    const Millis left = m_state && m_state->qr() ? m_state->qr()->qrTicketRemaining() : Millis(0);
    return qrTimeText(left, m_form != QrPanelForm::standard);
}

void SignInQrPanel::refresh() {
    if (!m_state) {
        return;
    }
    const QrPanelView view = qrPanelViewOf(*m_state);
    // The second test is true when the button's presence disagrees with the view: none there but
    // one wanted, or one there but not wanted. It catches a mismatch even if the view stayed the
    // same.
    const bool changedView = view != m_view || !m_refresh == hasRefresh(view);
    m_view = view;
    if (view == QrPanelView::code) {
        const QString url = m_state->qr()->value().ticket->qrUrl;
        // placeChildren() judges the cached image by its size alone, so it has to be emptied here
        // when the address changes, or the old code would stay on screen. An unchanged address
        // keeps the image.
        if (url != m_qrText) {
            m_qrText = url;
            m_qrImage = QImage();
        }
    }
    // Starting an animation that already runs does nothing, so repeated signals do not make the
    // arc jump back. Stopping it in the other views ends the constant repaints.
    if (view == QrPanelView::starting) {
        m_spinner.start();
    } else {
        m_spinner.stop();
    }
    // Signals that leave the view alone keep the existing button, and with it the focus it may
    // hold. updateGeometry() is needed because both the view and the button enter into the size
    // hint.
    if (changedView) {
        rebuildButtons();
        updateGeometry();
    }
    // Back on the refresh button once the new code (or an error) is drawn.
    if (view != QrPanelView::starting && m_form != QrPanelForm::short_ && m_state->takeRefocusRefresh()) {
        QPointer<SignInScreenState> state = m_state;
        afterFrame(this, [state] {
            if (state && state->isShown()) {
                focusByKey(kRefreshKey);
            }
        });
    }
    // Runs on every refresh, not just on a new view: a new address has emptied the image, and this
    // is where it gets rendered again. It must follow rebuildButtons() so that the new button is
    // placed too.
    placeChildren();
    update();
}

void SignInQrPanel::rebuildButtons() {
    if (m_refresh) {
        m_refresh->hide();
        // The button's own action can lead here, so it is destroyed later from the event loop and
        // not in the middle of its call. hide() removes it from view at once.
        m_refresh->deleteLater();
        m_refresh = nullptr;
    }
    if (!hasRefresh(m_view)) {
        return;
    }
    const bool codeView = m_view == QrPanelView::code;
    FocusButtonConfig config{.focusKey = kRefreshKey,
                             .label = translate(u"login.refresh_qr"),
                             .tone = codeView ? KvTone::secondary : KvTone::primary};
    QPointer<SignInScreenState> state = m_state;
    // The action holds a guarded pointer to the state, so a press after the state is destroyed
    // does nothing. The co_return is what makes this lambda a coroutine that can return a task.
    config.action = [state]() -> QCoro::Task<> {
        if (state) {
            state->refreshQrFromButton();
        }
        co_return;
    };
    // Directions that point at the button's own key keep the focus where it is. Right goes to the
    // form's first field, and down leaves the button only in the wide form's code view. The short
    // form sets no neighbours here.
    if (m_form != QrPanelForm::short_) {
        const QString field = fieldKeyOf(m_state);
        config.upKey = kRefreshKey;
        config.leftKey = kRefreshKey;
        config.rightKey = field;
        config.downKey = codeView && m_form == QrPanelForm::wide ? QStringLiteral("btn_copy_mac") : kRefreshKey;
    }
    m_refresh = new FocusButton(std::move(config), this);
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    m_refresh->show();
}

// Sizes the code's square for a given width. It changes no members, so height queries, layout and
// painting can each call it and agree as long as they pass the same width.
QrPanelGeometry SignInQrPanel::geometryFor(double width) const {
    const double s = uiScaleOf(this);
    QrPanelGeometry g;
    switch (m_form) {
    case QrPanelForm::wide: {
        const double room = std::isfinite(m_available) ? m_available - 44 * s : 340 * s;
        // At scale 1 an available height of 300 gives 256, 500 is capped at 340 and 180 is raised
        // to 150. The inner max keeps the upper bound from falling below the lower one at small
        // scales, which std::clamp does not allow.
        g.qrSide = std::clamp(room, 150.0, std::max(150.0, 340 * s));
        break;
    }
    case QrPanelForm::standard: {
        const double d = 360 * s;
        // With an infinite height the height terms never win in the two minimums below, so the
        // width and the preferred size d decide. At scale 1 a width of 500 stacks the texts under
        // a square of min(504, 460) = 460, while 800 sets them beside one of min(360, 360) = 360.
        const double h = std::numeric_limits<double>::infinity();
        const double p = std::min({1.4 * d, width - 40 * s, h - d - 40 * s});
        const double q = std::min({d, width / 2 - 40 * s, h - 40 * s});
        g.stacked = width < 520 * s && !(q > p);
        g.qrSide = std::clamp(g.stacked ? p : q, 150.0, 600.0);
        break;
    }
    case QrPanelForm::short_:
        g = m_short;
        break;
    }
    return g;
}

// Adds up the same rows and gaps as the code view in paintEvent(). Rows count at their full font
// size even when the text is shrunk to fit, so the height does not depend on the width. The button
// is left out in the narrow short form, where contentHeight() gives it a row of its own.
double SignInQrPanel::textBlockHeight(double width) const {
    const double s = m_form == QrPanelForm::short_ ? 1.0 : uiScaleOf(this);
    const double address = m_form == QrPanelForm::wide     ? scaled(this, 50)
                           : m_form == QrPanelForm::short_ ? scaled(this, 40)
                                                           : titleTextStyle(this).pixelSize();
    const double code = scaled(this, m_form == QrPanelForm::standard ? 52 : 46);
    const double expiry = m_form == QrPanelForm::wide     ? scaled(this, 32)
                          : m_form == QrPanelForm::short_ ? scaled(this, 24)
                                                          : headingTextStyle(this).pixelSize();
    const double caption = captionTextStyle(this).pixelSize();
    const double button = m_refresh ? m_refresh->sizeHint().height() : 0;
    const bool buttonsInColumn = !(m_form == QrPanelForm::short_ && m_short.narrow);
    Q_UNUSED(width);
    return address * 1.25 + 10 * s + caption * 1.3 + code * 1.25 + 8 * s + expiry * 1.3 +
           (buttonsInColumn ? (m_form == QrPanelForm::short_ ? 8 : 22 * s) + button : 0);
}

// Mirrors the centred message drawn by paintEvent(): icon, up to four lines of text, the reason
// line if there is one, then the button.
double SignInQrPanel::messageBlockHeight(double width) const {
    const double s = uiScaleOf(this);
    const double icon = 56 * s;
    const auto heading = headingTextStyle(this);
    double h = icon + 16 * s + styledTextHeight(messageOf(m_view), heading, width, 4);
    if (m_view == QrPanelView::unavailable && m_state && m_state->qr() && m_state->qr()->value().reason) {
        h += 8 * s + captionTextStyle(this).pixelSize() * 1.4;
    }
    if (m_refresh) {
        h += 20 * s + m_refresh->sizeHint().height();
    }
    return h;
}

double SignInQrPanel::contentHeight(double width) const {
    const QrPanelGeometry g = geometryFor(width);
    if (m_form == QrPanelForm::short_) {
        double h = g.qrSide;
        if (m_view == QrPanelView::code) {
            h = std::max(h, textBlockHeight(width));
            if (g.narrow && m_refresh) {
                h += 10 + m_refresh->sizeHint().height();
            }
        } else if (m_refresh) {
            h = std::max(h, 0.0);
        }
        return h;
    }
    // Only the wide form holds the height at qrSide or more here; the standard form takes the
    // height of the message itself.
    if (m_view != QrPanelView::code) {
        // The message view takes the room the code would, so the page does not jump.
        return std::max(m_form == QrPanelForm::wide ? g.qrSide : 0.0, messageBlockHeight(width));
    }
    if (m_form == QrPanelForm::standard && g.stacked) {
        return g.qrSide + 24 * uiScaleOf(this) + textBlockHeight(width);
    }
    return std::max(g.qrSide, textBlockHeight(width));
}

QSize SignInQrPanel::sizeHint() const {
    // Before the first layout the width is zero, so a width of 800 scaled pixels is assumed.
    const double w = width() > 0 ? width() : 800 * uiScaleOf(this);
    return QSize(int(w), int(std::ceil(contentHeight(w))));
}

int SignInQrPanel::heightForWidth(int width) const {
    return int(std::ceil(contentHeight(width)));
}

void SignInQrPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void SignInQrPanel::placeChildren() {
    const double s = uiScaleOf(this);
    const QrPanelGeometry g = geometryFor(width());
    // Whole-pixel modules leave a rest: it widens the light margin evenly.
    const int margin = 0;
    const int side = int(std::floor(g.qrSide));
    if (m_view == QrPanelView::code) {
        // Rendering is skipped while the cached image still suits the square. An image 330 wide
        // serves sides from 330 to 412, and at 413 it falls below 0.8 * 413 = 330.4 and is made
        // anew.
        if (m_qrImage.isNull() || m_qrImage.width() > side || m_qrImage.width() < side * 0.8) {
            m_qrImage = renderQrCode(m_qrText, side);
        }
        const int img = m_qrImage.width();
        // Half of the unused rest goes on each side: a side of 340 with an image of 330 gives an
        // offset of 5.
        const int offset = (side - img) / 2 + margin;
        if (m_form == QrPanelForm::standard && g.stacked) {
            m_qrRect = QRect((width() - img) / 2, offset, img, img);
        } else {
            m_qrRect = QRect(offset, offset, img, img);
        }
    } else {
        m_qrRect = QRect();
    }
    if (!m_refresh) {
        return;
    }
    const QSize hint = m_refresh->sizeHint();
    QRect r(QPoint(0, 0), hint);
    if (m_view == QrPanelView::code) {
        if (m_form == QrPanelForm::short_ && g.narrow) {
            // The 10 pixel gap and the button's height are what contentHeight() adds for this row.
            r = QRect(0, int(g.qrSide + 10), width(), hint.height());
        } else if (m_form == QrPanelForm::standard && g.stacked) {
            r.moveTopLeft(QPoint((width() - hint.width()) / 2, height() - hint.height()));
        } else {
            const double gap = m_form == QrPanelForm::wide ? 44 * s : m_form == QrPanelForm::short_ ? 16 : 30 * s;
            const int x = int(g.qrSide + gap);
            r.setWidth(std::min(hint.width(), width() - x));
            // textBlockHeight() already includes the button in this layout, so its end is the
            // button's lower edge. Taking the smaller of it and the panel's height keeps the
            // button inside a panel that is too short.
            r.moveTopLeft(QPoint(x, int(std::min<double>(textBlockHeight(width()), height()) - hint.height())));
        }
    } else if (m_form == QrPanelForm::short_) {
        const int x = int(g.qrSide + 16);
        r.setWidth(std::min(hint.width(), width() - x));
        r.moveTopLeft(QPoint(x, height() - hint.height()));
    } else {
        r.moveTopLeft(QPoint((width() - hint.width()) / 2, height() - hint.height()));
    }
    m_refresh->setGeometry(r);
}

void SignInQrPanel::paintEvent(QPaintEvent*) {
    if (!m_state) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The short form's gaps are plain pixels, so its scale is 1 here, just as in
    // textBlockHeight().
    const double s = m_form == QrPanelForm::short_ ? 1.0 : uiScaleOf(this);
    const QrPanelGeometry g = geometryFor(width());

    if (m_view != QrPanelView::code) {
        const QString message = messageOf(m_view);
        const auto value = m_state->qr() ? std::optional(m_state->qr()->value()) : std::nullopt;
        const QString further = m_view == QrPanelView::unavailable && value && value->reason
                                    ? translate(u"login.qr_reason", {{QStringLiteral("code"), *value->reason}})
                                    : QString();
        auto heading = headingTextStyle(this).withColor(m_view == QrPanelView::receiving ? kSuccess : palette::kWhite);
        const auto caption = captionTextStyle(this).withColor(palette::kTextCaption);
        if (m_form == QrPanelForm::short_) {
            const QRectF box(0, 0, g.qrSide, g.qrSide);
            p.setPen(Qt::NoPen);
            p.setBrush(palette::kSurfaceFocused);
            p.drawRoundedRect(box, 12, 12);
            // An inset of 0.3 on each side leaves the icon 0.4 of the square, so 80 pixels in a
            // square of 200.
            drawStateIcon(p, m_view, box.adjusted(g.qrSide * 0.3, g.qrSide * 0.3, -g.qrSide * 0.3, -g.qrSide * 0.3),
                          m_spin);
            const double x = g.qrSide + 16;
            const double tw = width() - x;
            const double mh = styledTextHeight(message, heading, tw, 4);
            drawStyledText(p, QRectF(x, 0, tw, mh), message, heading, Qt::AlignLeft | Qt::AlignTop, 4);
            if (!further.isEmpty()) {
                drawStyledText(p, QRectF(x, mh + 6, tw, caption.pixelSize() * 1.4), further, caption,
                               Qt::AlignLeft | Qt::AlignTop, 1);
            }
            return;
        }
        const double icon = 56 * s;
        const double block = messageBlockHeight(width());
        double y = std::max(0.0, (height() - block) / 2);
        // placeChildren() puts the button at the panel's bottom edge, so the block has to end
        // there as well. For a height of 400 and a block of 260 the icon starts at 140, and
        // without a button the block is centred and starts at 70.
        if (m_refresh) {
            y = std::max(0.0, height() - block);
        }
        drawStateIcon(p, m_view, QRectF((width() - icon) / 2, y, icon, icon), m_spin);
        y += icon + 16 * s;
        const double mh = styledTextHeight(message, heading, width(), 4);
        drawStyledText(p, QRectF(0, y, width(), mh), message, heading, Qt::AlignHCenter | Qt::AlignTop, 4);
        y += mh;
        if (!further.isEmpty()) {
            drawStyledText(p, QRectF(0, y + 8 * s, width(), caption.pixelSize() * 1.4), further, caption,
                           Qt::AlignHCenter | Qt::AlignTop, 1);
        }
        return;
    }

    // The code view.
    const QrPanelState value = m_state->qr()->value();
    // Refers into the local copy taken just above, which lives until the end of the function.
    const PairingTicket& ticket = *value.ticket;
    const bool stacked = m_form == QrPanelForm::standard && g.stacked;
    const QRectF square =
        stacked ? QRectF((width() - g.qrSide) / 2, 0, g.qrSide, g.qrSide) : QRectF(0, 0, g.qrSide, g.qrSide);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The white square covers the full side, wider than the image, and so supplies the light
    // margin that scanners need around a QR code. Smoothing is then switched off to keep the
    // module edges sharp.
    p.drawRoundedRect(square, 10 * s, 10 * s);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(m_qrRect.topLeft(), m_qrImage);

    const double gap = m_form == QrPanelForm::wide ? 44 * s : m_form == QrPanelForm::short_ ? 16 : 30 * s;
    const double x = stacked ? 0 : g.qrSide + gap;
    // The lower limit keeps the text boxes at a positive width when the square takes up nearly the
    // whole panel.
    const double tw = std::max(10.0, width() - x);
    double y = stacked ? g.qrSide + 24 * uiScaleOf(this) : 0;
    const Qt::Alignment align = (stacked ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop;

    const QString address = pairingAddressOf(ticket.qrUrl);
    const double addressSize = m_form == QrPanelForm::wide     ? scaled(this, 50)
                               : m_form == QrPanelForm::short_ ? scaled(this, 40)
                                                               : titleTextStyle(this).pixelSize();
    KvTextStyle addressStyle = titleTextStyle(this).withColor(palette::kWhite);
    addressStyle.font =
        m_form == QrPanelForm::standard ? addressStyle.font : shrunkToFit(address, addressSize, QFont::Bold, tw);
    drawStyledText(p, QRectF(x, y, tw, addressSize * 1.25), address, addressStyle, align, 1);
    y += addressSize * 1.25 + 10 * s;

    const auto caption = captionTextStyle(this).withColor(palette::kTextCaption);
    drawStyledText(p, QRectF(x, y, tw, caption.pixelSize() * 1.3), translate(u"login.code_label"), caption, align, 1);
    y += caption.pixelSize() * 1.3;

    const double codeSize = scaled(this, m_form == QrPanelForm::standard ? 52 : 46);
    KvTextStyle codeStyle = titleTextStyle(this).withColor(palette::kAccent);
    codeStyle.font = shrunkToFit(ticket.shortCode, codeSize, QFont::Bold, tw);
    codeStyle.font.setLetterSpacing(QFont::PercentageSpacing, 108);
    drawStyledText(p, QRectF(x, y, tw, codeSize * 1.25), ticket.shortCode, codeStyle, align, 1);
    y += codeSize * 1.25 + 8 * s;

    const QString time = expiryTimeText();
    if (m_form == QrPanelForm::standard) {
        const auto heading = headingTextStyle(this).withColor(palette::kTextBody);
        const QString line = translate(u"login.expires_in", {{QStringLiteral("time"), time}});
        const double lh = heading.pixelSize() * 1.3;
        const double iw = textWidth(line, heading.font) + lh + 8 * s;
        double lx = stacked ? x + (tw - iw) / 2 : x;
        drawStateIcon(p, QrPanelView::expired, QRectF(lx, y + lh * 0.1, lh * 0.8, lh * 0.8), 0);
        // The icon is 0.8 of the line height wide, so the text starts 8 scaled pixels after it:
        // with a line height of 30 at scale 1 the icon takes 24 and the text begins at 32.
        drawStyledText(p, QRectF(lx + lh + 8 * s - lh * 0.2, y, tw, lh), line, heading, Qt::AlignLeft | Qt::AlignTop,
                       1);
    } else {
        // The line cut at its time, the time stressed.
        const double size = scaled(this, m_form == QrPanelForm::wide ? 32 : 24);
        const auto [before, after] = splitExpiryLine();
        const QFont plain = kitFont(size);
        const QFont strong = kitFont(size, QFont::Bold);
        double lx = x;
        const double lh = size * 1.3;
        auto piece = [&](const QString& text, const QFont& font, const QColor& color) {
            if (text.isEmpty()) {
                return;
            }
            KvTextStyle style{.font = font, .color = color};
            const double w = textWidth(text, font);
            // The box gets two spare pixels but stops at the column's right edge, while lx moves
            // on by the measured width alone, so the pieces join without a gap.
            drawStyledText(p, QRectF(lx, y, std::max(1.0, std::min(w + 2, x + tw - lx)), lh), text, style,
                           Qt::AlignLeft | Qt::AlignTop, 1);
            lx += w;
        };
        // The order matters because each piece starts where the last one ended. Empty pieces are
        // skipped, so a translation without a place for the time shows its text followed by the
        // time.
        piece(before, plain, palette::kTextBody);
        piece(time, strong, palette::kWhite);
        piece(after, plain, palette::kTextBody);
    }
}

} // namespace kvio

#include "moc_signin_qr_panel.cpp"
