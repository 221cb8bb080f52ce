/*
 * Builds the sign-in page in one of three layouts and builds it anew whenever its state changes.
 * SignInScreen owns a SignInScreenState; its changed signal, a new view size and a new appearance
 * all go through scheduleRebuild to rebuildNow, which picks the layout and swaps the page. The
 * layouts share the form card and differ in where they put the MAC value and the action buttons.
 * Input flows back through callbacks holding guarded pointers to the state, and typed text goes
 * straight into the state's strings, so it outlives the widgets. Remote movement is wired by
 * string focus keys, which must match between tiles and their neighbours.
 */
#include "signin/signin_screen.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "ui_kit/app_logo.h"
#include "ui_kit/back_scope.h"
#include "ui_kit/card_panels.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_icon_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/focus_traversal.h"
#include "ui_kit/key_hint_bar.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/scroll_reveal.h"
#include "ui_kit/tv_form_field.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kvio {

using namespace signin_api;

namespace {

// The layouts reuse these keys for buttons in different places. That lets rebuildNow put the focus
// back on the same action after the page, or even the layout, has changed.
const QString kHelpKey = QStringLiteral("btn_help");
const QString kPlaylistsKey = QStringLiteral("btn_my_playlists");
const QString kRestoreKey = QStringLiteral("btn_restore_device");
const QString kRefreshKey = QStringLiteral("btn_refresh_qr");
const QString kCopyKey = QStringLiteral("btn_copy_mac");

// Returns a label without a parent; the layout it is added to takes it over. A style without a
// valid colour gets white, and the label never takes the focus, so the remote passes over it.
QLabel* textLabel(const QString& text, const KvTextStyle& style, bool wrap = true) {
    auto* label = new QLabel(text);
    // Texts from outside (a MAC, a service message) are never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(style.font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color.isValid() ? style.color : palette::kWhite);
    label->setPalette(p);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

KvTextStyle heroTitleStyle(QSizeF view, double size) {
    return KvTextStyle{.font = kitFont(scaled(view, size), QFont::Bold), .color = palette::kWhite};
}

// The title of the card on the right.
KvTextStyle cardTitleStyle(SignInFormKind kind, QSizeF view) {
    // short_ leaves the switch and takes the return at the end, which also gives the function a
    // value on every path.
    switch (kind) {
    case SignInFormKind::wide:
        return heroTitleStyle(view, 64);
    case SignInFormKind::standard:
        return titleTextStyle(view).withColor(palette::kWhite);
    case SignInFormKind::short_:
        break;
    }
    return heroTitleStyle(view, 40);
}

// The focus key of the tile holding the focus inside root, or "".
QString focusedKeyIn(QWidget* root) {
    // The focus usually sits deeper than the tile, for example in the line edit of a form field,
    // so the search climbs from the focused widget. It ends at the first tile met: if that one
    // lies outside root or has no key, the answer is empty and no outer tile is tried.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* tile = qobject_cast<FocusTile*>(w)) {
            return root->isAncestorOf(tile) && !tile->focusKey().isEmpty() ? tile->focusKey() : QString();
        }
    }
    return {};
}

// A column standing vertically centred and left-aligned in its scroll area.
QWidget* centredColumn(const QList<QWidget*>& items, const QList<double>& gapsBefore) {
    // gapsBefore[i] is the space above items[i], so callers must add to both lists in step. The
    // equal stretches at the top and bottom centre the column while there is room and shrink to
    // nothing when the content is taller than the view and has to scroll.
    auto* content = new QWidget();
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addStretch(1);
    for (int i = 0; i < items.size(); ++i) {
        // A missing or zero gap adds no spacing at all. Scaled gaps are rounded to whole pixels:
        // 12 at a scale of 0.7 is 8.4 and becomes 8.
        if (i < gapsBefore.size() && gapsBefore[i] > 0) {
            v->addSpacing(int(std::lround(gapsBefore[i])));
        }
        v->addWidget(items[i]);
    }
    v->addStretch(1);
    return content;
}

// The password field's show/hide switch: pointer only, the remote reaches
// the field's text directly.
class PasswordToggle : public QWidget {
public:
    // The hidden flag is fixed for the life of the widget. A click only runs the callback; the
    // changed icon and tooltip come with the new toggle that buildFields makes from the state on
    // the next rebuild.
    PasswordToggle(bool hidden, std::function<void()> toggle, QWidget* parent = nullptr)
        : QWidget(parent), m_hidden(hidden), m_toggle(std::move(toggle)) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setToolTip(translate(hidden ? u"login.show" : u"login.hide"));
        setAccessibleName(toolTip());
    }
    QSize sizeHint() const override {
        const int side = int(std::ceil(44 * uiScaleOf(this)));
        return QSize(side, side);
    }

protected:
    // The base handler would ignore the event and let it travel to the parent. Not calling it
    // keeps the release here, away from the field the toggle sits in.
    void mouseReleaseEvent(QMouseEvent*) override {
        if (m_toggle) {
            m_toggle();
        }
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The stroke grows with the widget: 44 pixels give 2.75, and below 24 pixels it stays at
        // 1.5 so the outline remains visible.
        const double w = std::max(1.5, width() / 16.0);
        p.setPen(QPen(palette::kTextBody, w));
        const QRectF eye = QRectF(rect()).adjusted(width() * 0.15, height() * 0.3, -width() * 0.15, -height() * 0.3);
        QPainterPath path;
        path.moveTo(eye.left(), eye.center().y());
        // The control points lie half the eye's height beyond its box because a quadratic curve
        // only gets halfway to its control point. In a 44 pixel widget the box runs from 13.2 to
        // 30.8 with its centre at 22; the upper control point is at 4.4, and the curve peaks at
        // (22 + 4.4) / 2 = 13.2, just the top of the box.
        path.quadTo(eye.center().x(), eye.top() - eye.height() * 0.5, eye.right(), eye.center().y());
        path.quadTo(eye.center().x(), eye.bottom() + eye.height() * 0.5, eye.left(), eye.center().y());
        p.drawPath(path);
        const double r = eye.height() * 0.3;
        p.drawEllipse(eye.center(), r, r);
        // The stroke across the eye stands for a hidden password; a visible one gets the bare eye.
        if (!m_hidden) {
            return;
        }
        p.drawLine(QPointF(eye.left() + w, eye.bottom() + eye.height() * 0.3),
                   QPointF(eye.right() - w, eye.top() - eye.height() * 0.3));
    }

private:
    bool m_hidden;
    std::function<void()> m_toggle;
};

// The form's status: an indeterminate bar and the stage while busy, the
// last error otherwise.
class StatusBar : public QWidget {
public:
    explicit StatusBar(QWidget* parent = nullptr) : QWidget(parent) {
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_motion.setStartValue(0.0);
        m_motion.setEndValue(1.0);
        m_motion.setDuration(1200);
        // Loops without end. The animation is a member, so it stops when the bar is deleted along
        // with its page; a bar made by a rebuild starts again from the left.
        m_motion.setLoopCount(-1);
        connect(&m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_t = v.toDouble();
            update();
        });
        m_motion.start();
    }
    // The width of 100 is only a hint, as the policy expands sideways. The height is fixed by this
    // hint and never drops below 4 pixels, however small the scale.
    QSize sizeHint() const override { return QSize(100, int(std::ceil(std::max(4.0, 6 * uiScaleOf(this))))); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kBorder);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const double w = track.width() * 0.3;
        // The moving piece starts fully left of the track and ends fully right of it, so the jump
        // back at the end of a loop is not seen. On a 200 pixel track it is 60 wide and x goes
        // from -60 to 200, passing 70 at half time. Cutting it to the track keeps it from being
        // drawn outside.
        const double x = -w + (track.width() + w) * m_t;
        p.setBrush(palette::kAccent);
        p.drawRoundedRect(QRectF(x, 0, w, track.height()).intersected(track), track.height() / 2, track.height() / 2);
    }

private:
    QVariantAnimation m_motion;
    double m_t = 0;
};

// Returns null when the form is idle and has no message, and the caller then adds nothing. Being
// busy wins over a message: an old error is not shown while a new attempt runs.
QWidget* buildStatusArea(SignInScreenState* state, QSizeF view) {
    if (!state->busy() && state->status().isEmpty()) {
        return nullptr;
    }
    auto* area = new QWidget();
    auto* v = new QVBoxLayout(area);
    v->setContentsMargins(0, int(14 * uiScaleOf(view)), 0, 0);
    v->setSpacing(int(10 * uiScaleOf(view)));
    const auto body = bodyTextStyle(view);
    if (state->busy()) {
        v->addWidget(new StatusBar());
        // The stage may be unset while busy, and then only the bar shows. Any stage other than
        // service gets the general checking text.
        if (const auto stage = state->stage()) {
            v->addWidget(
                textLabel(translate(*stage == SignInStage::service ? u"login.checking_service" : u"login.checking"),
                          body.withColor(palette::kTextBody)));
        }
        // This line does not replace the stage text; both can stand under the bar at once.
        if (state->restoreWaiting()) {
            v->addWidget(textLabel(state->restoreWaitText(), body.withColor(palette::kTextBody)));
        }
    } else {
        auto* row = new QHBoxLayout();
        row->setSpacing(int(12 * uiScaleOf(view)));
        auto* icon = new QWidget();
        // The mark is a little larger than the text, 24 pixels beside 20 pixel text, and is
        // aligned to the top so it stays at the first line when a long message wraps.
        const int side = int(body.pixelSize() * 1.2);
        icon->setFixedSize(side, side);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* label = textLabel(state->status(), body.withColor(palette::kError));
        label->setObjectName(QStringLiteral("signin_status"));
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(label, 1);
        v->addLayout(row);
        // The error mark beside the text.
        class Painter : public QObject {
        public:
            using QObject::QObject;
            // Draws on a plain widget without a widget subclass of its own. Returning true for the
            // paint event keeps the widget's own paintEvent from running; every other event passes
            // through untouched.
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Paint) {
                    auto* w = static_cast<QWidget*>(o);
                    QPainter p(w);
                    p.setRenderHint(QPainter::Antialiasing);
                    drawKitIcon(p, KitIcon::error, QRectF(w->rect()), palette::kError);
                    return true;
                }
                return false;
            }
        };
        // The filter is a child of the icon it paints, so both go together when the page is
        // deleted.
        icon->installEventFilter(new Painter(icon));
    }
    return area;
}

// A tab of the form: a tile drawn selected while its method is open.
FocusTile* buildTab(SignInScreenState* state, LoginMethod method, SignInLayout layout, QSizeF view) {
    const bool user = method == LoginMethod::userPassword;
    const QString key = user ? QStringLiteral("tab_userpass") : QStringLiteral("tab_code");
    const QString label = translate(user ? u"login.user_password" : u"login.activation_code");
    // Down leads to the field of the method that is open now, not to that of this tab, because
    // buildFields makes only the open method's fields. With the password form open, Down from the
    // code tab goes to username_field.
    const QString field =
        state->method() == LoginMethod::userPassword ? QStringLiteral("username_field") : QStringLiteral("code_field");
    auto* tile = new FocusTile(key);
    // The two tabs form a chain from left to right, with the code tab at its end. The third key is
    // the tile's own, so no other tile is named for that direction.
    tile->setNeighbours(user ? kRefreshKey : QStringLiteral("tab_userpass"),
                        user ? QStringLiteral("tab_code") : QStringLiteral("tab_code"), key, field);
    // The state is a member of the screen, so it is destroyed before QWidget's destructor deletes
    // the child tiles. A callback can therefore outlive it; the guard turns null then, and the
    // callback does nothing. The other builders guard their callbacks for the same reason.
    QPointer<SignInScreenState> guard(state);
    tile->setOnSelect([guard, method] {
        if (guard) {
            guard->selectLoginMethod(method);
        }
    });
    const bool selected = state->method() == method;
    const bool compact = layout == SignInLayout::compact;
    // The label, selected and compact are copied when the tile is built, so a switch of method
    // shows on the tabs only after a rebuild. Only the focus is passed in anew at each painting.
    tile->setPainter([tile, label, selected, compact](QPainter& p, const QRect& rect, bool focused) {
        p.setRenderHint(QPainter::Antialiasing);
        paintDecoration(p, QRectF(rect).adjusted(1, 1, -1, -1), tileDecoration(tile, focused, selected, 12));
        auto style = headingTextStyle(tile).withColor(selected ? palette::kOnAccent : palette::kWhite);
        style.font.setWeight(QFont::DemiBold);
        const QRectF box = QRectF(rect).adjusted(12, 4, -12, -4);
        // In the compact layout the label may take two lines at full size. Elsewhere it has one
        // line, and the font shrinks until the text fits the width between the 12 pixel margins.
        if (compact) {
            drawStyledText(p, box, label, style, Qt::AlignCenter, 2);
        } else {
            style.font = shrunkToFit(label, style.pixelSize(), QFont::DemiBold, box.width());
            drawStyledText(p, box, label, style, Qt::AlignCenter, 1);
        }
    });
    // Outside the compact layout the height follows the scale but keeps a floor of 44: a scale of
    // 1 gives 70, while 0.5 would give 35 and is raised to 44.
    tile->setMinimumHeight(int(std::ceil(compact ? 44 : std::max(44.0, 70 * uiScaleOf(view)))));
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return tile;
}

// A form field in a tile under its focus key, so the remote reaches it by key.
FocusTile* buildField(const QString& key, const QString& label, QString* text, bool obscure, TVKeyboardType type,
                      std::function<void()> onSubmit, QWidget* suffix, std::optional<QString> up,
                      std::optional<QString> down) {
    // The tile and the field inside it share one key. The text pointer is kept by the connection
    // below for as long as the tile lives, so it must point to something lasting, as the state's
    // strings do, and never to a local of the caller.
    auto* tile = new FocusTile(key);
    auto* field = new TvFormField({.focusKey = key,
                                   .label = label,
                                   .obscure = obscure,
                                   .keyboardType = type,
                                   .onSubmit = std::move(onSubmit),
                                   .suffix = suffix},
                                  tile);
    auto* v = new QVBoxLayout(tile);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(field);
    // Fills the field from the state before textChanged is connected. This is what carries
    // half-typed text over a rebuild, and the order means the filling itself is not written back.
    field->setText(*text);
    // Focusing the tile puts the cursor into the line edit. The focused widget is then the edit
    // and not the tile, which is why focusedKeyIn has to climb to find the key.
    tile->setFocusProxy(field->input());
    tile->setUpKey(std::move(up));
    tile->setDownKey(std::move(down));
    QObject::connect(field->input(), &QLineEdit::textChanged, tile, [text](const QString& t) { *text = t; });
    tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return tile;
}

// Takes the height of another widget (a field of the other tab).
class SameHeight : public QWidget {
public:
    explicit SameHeight(QWidget* reference) : m_reference(reference) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The reference's hint is asked for each time, so a change of scale or font is followed. Once
    // the reference is deleted the pointer is null and the height becomes 0.
    QSize sizeHint() const override { return QSize(0, m_reference ? m_reference->sizeHint().height() : 0); }

private:
    QPointer<QWidget> m_reference;
};

} // namespace

SignInLayout signInLayoutFor(QSizeF view) {
    // The order matters: a view that is both short and compact gets the short layout.
    if (isShortScreen(view)) {
        return SignInLayout::short_;
    }
    if (isCompactLayout(view)) {
        return SignInLayout::compact;
    }
    return SignInLayout::wide;
}

SignInScreen::SignInScreen(std::shared_ptr<SignInScreenBackend> backend, QWidget* parent)
    : QWidget(parent), m_state(std::make_unique<SignInScreenState>(std::move(backend), this)) {
    setFocusPolicy(Qt::NoFocus);
    // The holder lives as long as the screen, while the pages inside it come and go. The back
    // handler wraps the holder and so needs no renewal at a rebuild.
    m_holder = new QWidget();
    auto* v = new QVBoxLayout(m_holder);
    v->setContentsMargins(0, 0, 0, 0);
    SignInScreenState* state = m_state.get();
    // Back asks before leaving; it never pops this page.
    auto* back = new BackScope(m_holder, [state] {
        state->confirmSignInExit();
        return true;
    });
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(back);
    // A change of state replaces the whole page, while qrChanged normally touches only the text of
    // the MAC label and leaves the focus and the fields alone.
    connect(state, &SignInScreenState::changed, this, &SignInScreen::scheduleRebuild);
    connect(state, &SignInScreenState::qrChanged, this, &SignInScreen::updateMacValue);
    onAppearanceChanged(this, [this] { scheduleRebuild(); });
    // Builds a first page at once, before the final size is known. showEvent builds it again if
    // the size turns out to be another.
    rebuildNow();
}

SignInScreen::~SignInScreen() {
    // Runs while the state and all widgets still exist; m_state itself is freed only after this
    // body, and the child widgets after that.
    m_state->close();
}

void SignInScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The set-up below belongs to the first showing only. When the screen is hidden and shown
    // again, the state is not set up a second time.
    if (m_shownOnce) {
        return;
    }
    m_shownOnce = true;
    // Rebuilt here and now, not through scheduleRebuild, so the first frame already has the layout
    // for the real size.
    if (size() != m_builtFor) {
        rebuildNow();
    }
    m_state->setUp();
    // afterFrame runs its callback later, when the screen may already be closing, hence the
    // guarded pointer.
    QPointer<SignInScreenState> state = m_state.get();
    afterFrame(this, [state] {
        if (state) {
            state->afterFirstFrame();
        }
    });
}

void SignInScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // m_builtFor holds whole pixels, so the view is rounded before comparing; otherwise a
    // fractional size would differ every time and cause needless rebuilds.
    if (viewSizeOf(this).toSize() != m_builtFor) {
        scheduleRebuild();
    }
}

void SignInScreen::scheduleRebuild() {
    // Requests made before the timer fires share one rebuild: three changed signals in a row build
    // one page, not three.
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    // Waiting for the event loop lets the handler that caused the change finish before its page is
    // replaced. The timer is bound to this, so it is dropped if the screen is deleted first.
    QTimer::singleShot(0, this, [this] {
        // A direct rebuildNow in the meantime clears the flag, and the timer then has nothing left
        // to do.
        if (m_rebuildPending) {
            rebuildNow();
        }
    });
}

void SignInScreen::rebuildNow() {
    // Cleared before building, so a change signalled during the build schedules another one and is
    // not lost.
    m_rebuildPending = false;
    // Must be read before the old page is hidden, since hiding a widget takes the focus away from
    // what is inside it.
    const QString focused = m_page ? focusedKeyIn(m_page) : QString();
    const QSizeF view = viewSizeOf(this);
    m_builtFor = view.toSize();
    m_layout = signInLayoutFor(view);
    if (m_page) {
        // Deleted after the event at hand: a tile of it may be running its action.
        m_page->hide();
        // The old page stays in the holder's layout until the event loop deletes it. Being hidden
        // it takes no room there, so the new page gets the full area at once.
        m_page->deleteLater();
    }
    // These point into the page just dropped. Each builder sets only the ones its layout has, so
    // all must be cleared first; a stale m_macValue, for instance, would send updateMacValue to a
    // label about to be deleted.
    m_qrPanel = nullptr;
    m_actionRow = nullptr;
    m_macValue = nullptr;
    m_restoreButton = nullptr;
    switch (m_layout) {
    case SignInLayout::wide:
        m_page = buildWide(view);
        break;
    case SignInLayout::compact:
        m_page = buildCompact(view);
        break;
    case SignInLayout::short_:
        m_page = buildShort(view);
        break;
    }
    m_holder->layout()->addWidget(m_page);
    // Nothing takes the focus by itself; the first arrow or OK starts on the
    // form. Without the service My playlists holds the focus from the start.
    if (m_state->deviceOnly()) {
        setDefaultFocusKey(this, kPlaylistsKey);
    } else {
        setDefaultFocusKey(this, m_state->method() == LoginMethod::userPassword ? QStringLiteral("username_field")
                                                                                 : QStringLiteral("code_field"));
    }
    // Controls size themselves from their window, which they have only now:
    // drop what the layouts measured while the page stood alone.
    for (auto* widget : m_page->findChildren<QWidget*>()) {
        widget->updateGeometry();
    }
    m_page->show();
    // Done last, when the new page is visible and its tiles exist. After the user has left the
    // screen the focus is not pulled back to it.
    if (!focused.isEmpty() && !m_state->hasLeft()) {
        focusByKey(focused);
    }
}

QWidget* SignInScreen::buildWide(QSizeF view) {
    const double s = uiScaleOf(view);
    const QMarginsF pad = screenEdgePadding(view);
    auto* page = new QWidget();
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(pad.toMargins());
    v->setSpacing(0);
    v->addWidget(new AppLogo(76, true), 0, Qt::AlignLeft);
    v->addSpacing(int(18 * s));
    auto* hints = new KeyHintBar();
    const double hintsHeight = hints->sizeHint().height();
    // The height left for the two columns: the view without its padding, the logo of 76, the gaps
    // of 18 and 10 and the hint bar. At a scale of 1, a 1080 pixel view with paddings of 40 and a
    // 40 pixel hint bar leaves 856. These terms repeat the sizes used in the layout, so a change
    // to one needs a change to the other.
    const double columnHeight = view.height() - pad.top() - pad.bottom() - 76 * s - 18 * s - 10 * s - hintsHeight;

    auto* title = textLabel(translate(u"login.connect_title"), heroTitleStyle(view, 64));
    auto* sub = textLabel(subtitleText(),
                          headingTextStyle(view).withSize(scaled(view, 32)).withColor(palette::kTextBody));
    QList<QWidget*> left{title, sub};
    // gaps[i] belongs to left[i], so each widget added below also adds its gap. Skipping one would
    // shift the spacing of everything after it.
    QList<double> gaps{0, 12 * s};
    if (offersQr()) {
        // Keeps 380 scaled pixels of the column for the widgets around the panel: from a column of
        // 856 at a scale of 1, the panel is given 476.
        m_qrPanel = new SignInQrPanel(m_state.get(), QrPanelForm::wide, columnHeight - 380 * s, {});
        left << m_qrPanel;
        gaps << 40 * s;
    }
    auto* mac = buildMacCard(true, view);
    if (mac) {
        left << mac;
        gaps << 40 * s;
    }
    if (m_state->deviceOnly()) {
        left << buildDeviceOnlyCard(SignInFormKind::standard, view);
        gaps << 40 * s;
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    // The stretches share the width 11 to 10. Of 1744 pixels the gap takes 64, and the remaining
    // 1680 split into about 880 and 800. Each column scrolls by itself.
    row->addWidget(plainScrollArea(centredColumn(left, gaps)), 11);
    row->addSpacing(int(64 * s));
    row->addWidget(plainScrollArea(centredColumn({buildFormCard(SignInFormKind::wide, view)}, {0})), 10);
    v->addLayout(row, 1);
    v->addSpacing(int(10 * s));
    v->addWidget(hints);
    return page;
}

QWidget* SignInScreen::buildCompact(QSizeF view) {
    const double s = uiScaleOf(view);
    const QMarginsF pad = screenEdgePadding(view);
    // One column that scrolls as a whole, unlike the other layouts, where the left and right sides
    // scroll apart.
    auto* content = new QWidget();
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(pad.toMargins());
    v->setSpacing(0);
    v->addWidget(new AppLogo(52, true), 0, Qt::AlignLeft);
    v->addSpacing(int(20 * s));

    auto* intro = new QWidget();
    auto* iv = new QVBoxLayout(intro);
    iv->setContentsMargins(0, 0, 0, 0);
    iv->setSpacing(int(12 * s));
    iv->addWidget(textLabel(translate(u"login.connect_title"), heroTitleStyle(view, 46)));
    iv->addWidget(textLabel(subtitleText(), bodyTextStyle(view).withColor(palette::kTextBody)));
    iv->addSpacing(int(8 * s));
    if (offersQr()) {
        // Infinity means no height to fit into, since this page can scroll as far as it needs.
        m_qrPanel =
            new SignInQrPanel(m_state.get(), QrPanelForm::standard, std::numeric_limits<double>::infinity(), {});
        iv->addWidget(m_qrPanel);
    }
    v->addWidget(new CardPanel(intro));
    v->addSpacing(int(22 * s));
    if (m_state->deviceOnly()) {
        v->addWidget(buildDeviceOnlyCard(SignInFormKind::standard, view));
        v->addSpacing(int(22 * s));
    }
    v->addWidget(buildFormCard(SignInFormKind::standard, view));
    if (auto* mac = buildMacCard(false, view)) {
        v->addSpacing(int(22 * s));
        v->addWidget(mac);
    }
    // Without the service the device-only card above already holds My playlists and Help under the
    // same focus keys. Adding the row as well would give two tiles to one key.
    if (!m_state->deviceOnly()) {
        v->addSpacing(int(22 * s));
        v->addWidget(buildActionRow(false));
    }
    v->addStretch(1);
    auto* page = new QWidget();
    auto* pv = new QVBoxLayout(page);
    pv->setContentsMargins(0, 0, 0, 0);
    pv->addWidget(plainScrollArea(content));
    return page;
}

QWidget* SignInScreen::buildShort(QSizeF view) {
    const QMarginsF pad = screenEdgePadding(view);
    // A factor on the text sizes in the sums below; at 1.0 it leaves them unchanged.
    const double t = 1.0;
    auto* page = new QWidget();
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(pad.toMargins());
    v->setSpacing(0);

    // The usable width of the top bar decides how its contents are shortened: buildMacPill and
    // buildTopBarButtons compare it with their own thresholds.
    const double barWidth = view.width() - pad.left() - pad.right();
    auto* bar = new QWidget();
    bar->setFixedHeight(48);
    auto* bh = new QHBoxLayout(bar);
    bh->setContentsMargins(0, 0, 0, 0);
    bh->setSpacing(10);
    // AppLogo scales the size it is given, as the 76 * s in buildWide reckons with. Dividing by
    // the scale cancels that and leaves 40 pixels for the fixed 48 pixel bar: at a scale of 0.5 it
    // is given 80.
    bh->addWidget(new AppLogo(40 / uiScaleOf(view), true), 0, Qt::AlignVCenter);
    bh->addStretch(1);
    if (auto* pill = buildMacPill(barWidth, view)) {
        bh->addWidget(pill, 0, Qt::AlignVCenter);
    }
    if (!m_state->deviceOnly()) {
        // Without the service the card holds these buttons.
        bh->addWidget(buildTopBarButtons(barWidth, view), 0, Qt::AlignVCenter);
    }
    v->addWidget(bar);
    v->addSpacing(10);

    // The QR side that fits under the title in the left column.
    const double room = view.height() - pad.top() - pad.bottom() - 48 - 10 -
                        ((scaled(view, 46) * 1.15 + scaled(view, 24) * 1.35) * t + 12) - 24;
    // The left column's share of the width, 11 of 21 parts after the 18 pixel gap. It must agree
    // with the stretches and spacing of the row below. A 640 pixel wide view with paddings of 16
    // gives 590 * 11 / 21, about 309.
    const double column = (view.width() - pad.left() - pad.right() - 18) * 11 / 21;
    QrPanelGeometry g;
    // Takes the smallest of the free height, half the column less 24, and 128, but never less than
    // 104. With a room of 177.9 and a column of 309 the candidates are 177.9, 130.5 and 128, so
    // the side is 128.
    g.qrSide = std::clamp(std::min({room, column / 2 - 24, 128.0}), 104.0, 128.0);
    // Narrow when less than 150 pixels remain next to the code. Here 309 - 128 - 24 - 16 is 141,
    // so the panel is narrow.
    g.narrow = column - g.qrSide - 24 - 16 < 150 * t;
    if (g.narrow) {
        // The narrow form gives up another 54 pixels of height: 177.9 - 54 = 123.9, so the side
        // drops from 128 to 123.9. The upper bound is the side found above, which is at least 104;
        // std::clamp needs its bounds in that order.
        g.qrSide = std::clamp(room - 44 * t - 10, 104.0, g.qrSide);
    }

    auto* title = textLabel(translate(u"login.connect_title"), heroTitleStyle(view, 46));
    auto* sub = textLabel(subtitleText(), captionTextStyle(view).withColor(palette::kTextBody));
    QList<QWidget*> left{title, sub};
    QList<double> gaps{0, 6};
    if (offersQr()) {
        m_qrPanel = new SignInQrPanel(m_state.get(), QrPanelForm::short_, 0, g);
        left << m_qrPanel;
        gaps << 12;
    }
    if (m_state->deviceOnly()) {
        left << buildDeviceOnlyCard(SignInFormKind::short_, view);
        gaps << 12;
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addWidget(plainScrollArea(centredColumn(left, gaps)), 11);
    row->addSpacing(18);
    row->addWidget(plainScrollArea(centredColumn({buildFormCard(SignInFormKind::short_, view)}, {0})), 10);
    v->addLayout(row, 1);
    return page;
}

bool SignInScreen::offersQr() const {
    // A session without the service (store-only) has no pairing: no panel at all.
    return m_state->backend()->hasPairingApi();
}

QString SignInScreen::subtitleText() const {
    // Without the service there is no QR code and no code to redeem to speak of.
    return translate(m_state->deviceOnly() ? u"login.connect_sub_local" : u"login.connect_sub");
}

QWidget* SignInScreen::buildDeviceOnlyCard(SignInFormKind kind, QSizeF view) {
    const double s = uiScaleOf(view);
    SignInScreenState* state = m_state.get();
    QPointer<SignInScreenState> guard(state);
    auto* inner = new QWidget();
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(textLabel(translate(u"login.local_title"), cardTitleStyle(kind, view)));
    // The short layout uses plain pixels here and in the other gaps of the card; the other layouts
    // scale theirs.
    v->addSpacing(int(kind == SignInFormKind::short_ ? 6 : 10 * s));
    v->addWidget(textLabel(translate(u"pl.saved_device"), bodyTextStyle(view).withColor(palette::kTextBody)));
    v->addSpacing(int(kind == SignInFormKind::short_ ? 12 : 28 * s));
    // The form stands beside the card, or below it in the compact layout.
    const bool stacked = m_layout == SignInLayout::compact;
    const QString form = QStringLiteral("username_field");
    // A full-width button of the card; Up and Down move between the two.
    auto button = [stacked, form](const QString& key, const QString& label, AsyncAction action, KvTone tone,
                                  const QString& up, const QString& down, bool autofocus) {
        auto* b = new FocusButton({.focusKey = key,
                                   .label = label,
                                   .action = std::move(action),
                                   .tone = tone,
                                   .upKey = up,
                                   .downKey = down,
                                   .leftKey = key,
                                   .rightKey = stacked ? key : form,
                                   .autofocus = autofocus,
                                   .expand = true});
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return b;
    };
    auto* playlists = button(
        kPlaylistsKey, translate(u"login.my_playlists", {{QStringLiteral("n"), state->playlistCount()}}),
        [guard]() -> QCoro::Task<> {
            // The guard is a capture and lives in the lambda, not in the coroutine's own frame. It
            // is read only before the first suspension; code added after the co_await should work
            // on a local copy, because a rebuild may have deleted the button by then.
            if (guard) {
                co_await guard->openPlaylists();
            }
        },
        KvTone::primary, kPlaylistsKey, kHelpKey, true);
    auto* help = button(
        kHelpKey, translate(u"login.help"),
        [guard]() -> QCoro::Task<> {
            if (guard) {
                co_await guard->openHelp();
            }
        },
        KvTone::quiet, kPlaylistsKey, stacked ? form : kHelpKey, false);
    v->addWidget(playlists);
    v->addSpacing(int(kind == SignInFormKind::short_ ? 8 : 14 * s));
    v->addWidget(help);
    // buildActionRow is not called without the service, so this card stands in for the row.
    m_actionRow = inner;
    // The short layout passes a tighter value of its own; nullopt leaves it to CardPanel's
    // default.
    return new CardPanel(inner, kind == SignInFormKind::short_ ? std::optional<double>(16) : std::nullopt);
}

QWidget* SignInScreen::buildFormCard(SignInFormKind kind, QSizeF view) {
    const double s = uiScaleOf(view);
    auto* inner = new QWidget();
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(textLabel(translate(u"login.sign_in"), cardTitleStyle(kind, view)));
    v->addSpacing(int((kind == SignInFormKind::short_ ? 10 : 22 * s)));
    // Without the service there is no activation code to redeem: one form, no tabs.
    if (m_state->backend()->hasActivationCodeService()) {
        auto* tabs = new QHBoxLayout();
        tabs->setSpacing(int(kind == SignInFormKind::short_ ? 8 : 14 * s));
        tabs->addWidget(buildTab(m_state.get(), LoginMethod::userPassword, m_layout, view), 1);
        tabs->addWidget(buildTab(m_state.get(), LoginMethod::activationCode, m_layout, view), 1);
        v->addLayout(tabs);
        v->addSpacing(int(kind == SignInFormKind::short_ ? 6 : 10 * s));
    }
    v->addWidget(buildFields(kind));
    // The status stands between the fields and the actions, and is left out altogether when there
    // is nothing to report.
    if (auto* status = buildStatusArea(m_state.get(), view)) {
        v->addWidget(status);
    }
    // Only the wide card carries the action row itself. The compact page puts it below the cards,
    // and the short one has its buttons in the top bar.
    if (kind == SignInFormKind::wide && !m_state->deviceOnly()) {
        v->addSpacing(int(18 * s));
        v->addWidget(buildActionRow(true));
    }
    return new CardPanel(inner, kind == SignInFormKind::short_ ? std::optional<double>(16) : std::nullopt);
}

QWidget* SignInScreen::buildFields(SignInFormKind kind) {
    SignInScreenState* state = m_state.get();
    QPointer<SignInScreenState> guard(state);
    auto* area = new QWidget();
    auto* v = new QVBoxLayout(area);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    const bool deviceOnly = state->deviceOnly();
    // The first button from the left in the action row: buildActionRow starts with Help when wide
    // and with My playlists otherwise.
    const QString down = kind == SignInFormKind::wide ? kHelpKey : kPlaylistsKey;
    // Captures by reference, which holds only because it is called within buildFields and nowhere
    // kept. The actions passed to it outlive the call and so capture the guard by value.
    auto submitButton = [&](const QString& key, const QString& label, const QString& up, AsyncAction action) {
        // Without the service the card of My playlists stands beside or above the form.
        FocusButtonConfig config{.focusKey = key,
                                 .label = label,
                                 .action = state->busy() ? AsyncAction() : std::move(action),
                                 .tone = KvTone::primary,
                                 .upKey = up,
                                 .downKey = deviceOnly ? key : down,
                                 .leftKey = deviceOnly ? kPlaylistsKey : kRefreshKey,
                                 .rightKey = key,
                                 .expand = true};
        auto* button = new FocusButton(std::move(config));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (kind == SignInFormKind::wide) {
            // Only the wide form has the height to spare for a taller button; the others keep the
            // button's own size.
            button->setMinimumHeight(int(std::ceil(88 * uiScaleOf(viewSizeOf(this)))));
        }
        return button;
    };
    int fieldsShown = 0;
    QWidget* codeField = nullptr;
    if (state->method() == LoginMethod::userPassword) {
        // In the compact layout without the service the device-only card stands above the form, so
        // Up from the first field goes to Help, its lowest button. This mirrors the Down key of
        // Help in buildDeviceOnlyCard.
        const QString tab =
            deviceOnly && m_layout == SignInLayout::compact ? kHelpKey : QStringLiteral("tab_userpass");
        v->addWidget(buildField(
            QStringLiteral("username_field"), translate(u"login.username"), &state->usernameText, false,
            TVKeyboardType::text,
            [] {
                // Submitting the user name moves on to the password instead of signing in. The
                // input registered for that field is preferred; if there is none, the focus goes
                // by the tile's key.
                if (auto* node = formFieldNode(QStringLiteral("password_field"))) {
                    node->setFocus(Qt::OtherFocusReason);
                } else {
                    focusByKey(QStringLiteral("password_field"));
                }
            },
            nullptr, tab, QStringLiteral("password_field")));
        auto* toggle = new PasswordToggle(state->passwordHidden(), [guard] {
            if (guard) {
                guard->togglePasswordHidden();
            }
        });
        v->addWidget(buildField(
            QStringLiteral("password_field"), translate(u"login.password"), &state->passwordText,
            state->passwordHidden(), TVKeyboardType::password,
            [guard] {
                if (guard) {
                    // The field's callback is a plain function and cannot await, so the task is
                    // started on its own. The button below awaits the same method.
                    startDetached(guard->submitUserPassword());
                }
            },
            toggle, QStringLiteral("username_field"), QStringLiteral("login_button")));
        v->addSpacing(int(18 * uiScaleOf(viewSizeOf(this))));
        v->addWidget(submitButton(QStringLiteral("login_button"), translate(u"login.sign_in_button"),
                                  QStringLiteral("password_field"), [guard]() -> QCoro::Task<> {
                                      if (guard) {
                                          co_await guard->submitUserPassword();
                                      }
                                  }));
        // Counts the fields, without the button, for the height adjustment at the end.
        fieldsShown = 2;
    } else {
        // Kept in a variable because SameHeight below measures itself by this field.
        codeField = buildField(
            QStringLiteral("code_field"), translate(u"login.code"), &state->codeText, false, TVKeyboardType::text,
            [guard] {
                if (guard) {
                    startDetached(guard->submitActivationCode());
                }
            },
            nullptr, QStringLiteral("tab_code"), QStringLiteral("activate_button"));
        v->addWidget(codeField);
        v->addSpacing(int(18 * uiScaleOf(viewSizeOf(this))));
        v->addWidget(submitButton(QStringLiteral("activate_button"), translate(u"login.activate_button"),
                                  QStringLiteral("code_field"), [guard]() -> QCoro::Task<> {
                                      if (guard) {
                                          co_await guard->submitActivationCode();
                                      }
                                  }));
        fieldsShown = 1;
    }
    if (kind == SignInFormKind::wide && fieldsShown == 1) {
        // As tall as the user name tab, so the status and the actions keep their place.
        v->addWidget(new SameHeight(codeField));
    }
    return area;
}

QWidget* SignInScreen::buildActionRow(bool wide) {
    SignInScreenState* state = m_state.get();
    QPointer<SignInScreenState> guard(state);
    // Read once, since it decides both whether the restore button is built and where Down leads
    // from the other two.
    const bool restore = state->restoreShown();
    const QString up = state->method() == LoginMethod::userPassword ? QStringLiteral("login_button")
                                                                    : QStringLiteral("activate_button");
    const KvTone tone = wide ? KvTone::quiet : KvTone::secondary;
    // Where Up from restore goes before either button has had the focus: the leftmost one of the
    // row.
    const QString fallback = wide ? kHelpKey : kPlaylistsKey;
    QPointer<SignInScreen> screen(this);
    // Up from restore returns to whichever of the two was focused last.
    auto noteFocus = [guard, screen, fallback](const QString& key) {
        return [guard, screen, fallback, key] {
            if (!guard) {
                return;
            }
            guard->noteActionFocused(key);
            // The button exists only while restore is offered, and the pointer is cleared at each
            // rebuild, so it has to be checked.
            if (screen && screen->m_restoreButton) {
                screen->m_restoreButton->setUpKey(guard->lastFocusedAction().value_or(fallback));
            }
        };
    };
    FocusButtonConfig help{.focusKey = kHelpKey,
                           .label = translate(u"login.help"),
                           .action = [guard]() -> QCoro::Task<> {
                               if (guard) {
                                   co_await guard->openHelp();
                               }
                           },
                           .onFocus = noteFocus(kHelpKey),
                           .tone = tone,
                           .upKey = up,
                           .downKey = restore ? kRestoreKey : kHelpKey,
                           .leftKey = wide ? kRefreshKey : kPlaylistsKey,
                           .rightKey = wide ? kPlaylistsKey : kHelpKey,
                           .expand = !wide};
    FocusButtonConfig playlists{.focusKey = kPlaylistsKey,
                                .label =
                                    translate(u"login.my_playlists", {{QStringLiteral("n"), state->playlistCount()}}),
                                .action = [guard]() -> QCoro::Task<> {
                                    if (guard) {
                                        co_await guard->openPlaylists();
                                    }
                                },
                                .onFocus = noteFocus(kPlaylistsKey),
                                .tone = tone,
                                .upKey = up,
                                .downKey = restore ? kRestoreKey : kPlaylistsKey,
                                .leftKey = wide ? kHelpKey : kRefreshKey,
                                .rightKey = wide ? kPlaylistsKey : kHelpKey,
                                .expand = !wide};
    auto* row = new QWidget();
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(int(14 * uiScaleOf(viewSizeOf(this))));
    auto* h = new QHBoxLayout();
    h->setSpacing(int(14 * uiScaleOf(viewSizeOf(this))));
    auto* helpButton = new FocusButton(std::move(help));
    auto* playlistsButton = new FocusButton(std::move(playlists));
    // Wide buttons keep their natural width and gather at the left; otherwise the two share the
    // row in equal halves.
    if (wide) {
        h->addWidget(helpButton);
        h->addWidget(playlistsButton);
        h->addStretch(1);
    } else {
        helpButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        playlistsButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        h->addWidget(playlistsButton, 1);
        h->addWidget(helpButton, 1);
    }
    v->addLayout(h);
    if (restore) {
        FocusButtonConfig config{.focusKey = kRestoreKey,
                                 .label = state->restoreLabel(),
                                 .action = [guard]() -> QCoro::Task<> {
                                     if (guard) {
                                         co_await guard->openRestore();
                                     }
                                 },
                                 .tone = KvTone::quiet,
                                 .upKey = state->lastFocusedAction().value_or(fallback),
                                 .downKey = kRestoreKey,
                                 .leftKey = kRefreshKey,
                                 .rightKey = kRestoreKey,
                                 .expand = !wide};
        auto* button = new FocusButton(std::move(config));
        m_restoreButton = button;
        if (wide) {
            v->addWidget(button, 0, Qt::AlignLeft);
        } else {
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            v->addWidget(button);
        }
    }
    m_actionRow = row;
    return row;
}

// Returns null when the backend has no device credentials; callers must then leave out the card
// together with its gap. Otherwise it sets m_macValue and m_macValueIsNote, which updateMacValue
// relies on.
QWidget* SignInScreen::buildMacCard(bool wide, QSizeF view) {
    SignInScreenState* state = m_state.get();
    if (!state->backend()->hasDeviceCredentials()) {
        return nullptr;
    }
    const double s = uiScaleOf(view);
    QPointer<SignInScreenState> guard(state);
    const bool note = state->macValueIsNote();
    // Remembers which of the two styles the label was built with, so updateMacValue can tell
    // whether new text still suits it.
    m_macValueIsNote = note;
    const KvTextStyle valueStyle =
        note ? bodyTextStyle(view).withSize(scaled(view, 21)).withColor(palette::kTextBody)
             : KvTextStyle{.font = kitFont(scaled(view, 30), QFont::Bold), .color = palette::kWhite};
    // Only a note may wrap; an address stays on one line.
    m_macValue = textLabel(state->macValueText(), valueStyle, note);
    m_macValue->setObjectName(QStringLiteral("mac_value"));
    auto* inner = new QWidget();
    if (wide) {
        auto* h = new QHBoxLayout(inner);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        h->addWidget(
            textLabel(translate(u"login.device_mac"), captionTextStyle(view).withColor(palette::kTextCaption), false));
        h->addSpacing(int(30 * s));
        h->addWidget(m_macValue, 1);
        // Copy is offered only while an address is shown, not for a note. The narrower card below
        // has no such button.
        if (state->macShown()) {
            auto* copy = new FocusButton({.focusKey = kCopyKey,
                                          .label = translate(u"common.copy"),
                                          .action = [guard]() -> QCoro::Task<> {
                                              if (guard) {
                                                  co_await guard->copyMac();
                                              }
                                          },
                                          .tone = KvTone::quiet,
                                          .upKey = kRefreshKey,
                                          .rightKey = QStringLiteral("username_field")});
            h->addSpacing(int(20 * s));
            h->addWidget(copy);
        }
        return new CardPanel(inner, 20 * s);
    }
    auto* h = new QHBoxLayout(inner);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(int(16 * s));
    auto* icon = new QWidget();
    icon->setFixedSize(int(40 * s + 8), int(40 * s + 8));
    class DeviceIcon : public QObject {
    public:
        using QObject::QObject;
        // Paints the icon as a rounded frame with a short line under it and stops the widget's own
        // painting. At 48 pixels the frame is 42 by 32, and the line runs from 15.6 to 32.4 at a
        // height of 45, centred below it.
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() != QEvent::Paint) {
                return false;
            }
            auto* w = static_cast<QWidget*>(o);
            QPainter p(w);
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF r = QRectF(w->rect()).adjusted(3, 6, -3, -10);
            p.setPen(QPen(palette::kAccent, 2.5));
            p.drawRoundedRect(r, 3, 3);
            p.drawLine(QPointF(r.center().x() - r.width() * 0.2, w->height() - 3.0),
                       QPointF(r.center().x() + r.width() * 0.2, w->height() - 3.0));
            return true;
        }
    };
    icon->installEventFilter(new DeviceIcon(icon));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    texts->addWidget(
        textLabel(translate(u"login.device_mac"), captionTextStyle(view).withColor(palette::kTextCaption)));
    texts->addWidget(m_macValue);
    h->addWidget(icon, 0, Qt::AlignVCenter);
    h->addLayout(texts, 1);
    return new CardPanel(inner, 20 * s);
}

// The short layout's counterpart of buildMacCard, with the same null result and the same duty to
// set m_macValue and m_macValueIsNote.
QWidget* SignInScreen::buildMacPill(double barWidth, QSizeF view) {
    SignInScreenState* state = m_state.get();
    if (!state->backend()->hasDeviceCredentials()) {
        return nullptr;
    }
    QPointer<SignInScreenState> guard(state);
    auto* pill = new QWidget();
    auto* h = new QHBoxLayout(pill);
    h->setContentsMargins(12, 0, 4, 0);
    h->setSpacing(8);
    const auto caption = captionTextStyle(view);
    // From 640 pixels of bar the full caption fits; below that it is cut to three letters to leave
    // room for the value and the buttons.
    h->addWidget(textLabel(barWidth >= 640 ? translate(u"login.device_mac") : QStringLiteral("MAC"),
                           caption.withColor(palette::kTextCaption), false));
    const bool note = state->macValueIsNote();
    m_macValueIsNote = note;
    // Never wraps, not even for a note, because the bar has a fixed height of 48.
    m_macValue = textLabel(state->macValueText(),
                           note ? caption.withColor(palette::kTextBody)
                                : KvTextStyle{.font = kitFont(scaled(view, 24), QFont::Bold), .color = palette::kWhite},
                           false);
    m_macValue->setObjectName(QStringLiteral("mac_value"));
    h->addWidget(m_macValue);
    if (state->macShown()) {
        h->addWidget(
            new FocusIconButton(QString(), KitIcon::check, translate(u"common.copy"), [guard]() -> QCoro::Task<> {
                if (guard) {
                    co_await guard->copyMac();
                }
            }));
    }
    return pill;
}

// Holds the actions that buildActionRow shows in the other layouts. It does not set
// m_restoreButton, since Up from the restore button here does not depend on which action was
// focused last.
QWidget* SignInScreen::buildTopBarButtons(double barWidth, QSizeF view) {
    Q_UNUSED(view);
    SignInScreenState* state = m_state.get();
    QPointer<SignInScreenState> guard(state);
    const bool restore = state->restoreShown();
    const QString down =
        state->method() == LoginMethod::userPassword ? QStringLiteral("username_field") : QStringLiteral("code_field");
    auto* box = new QWidget();
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto button = [&](const QString& key, const QString& label, double threshold, AsyncAction action,
                      const QString& left, const QString& right, KitIcon icon) -> QWidget* {
        // Each button has its own width from which it shows text; below that it becomes an icon
        // with the same key and action. A bar of 700 shows My playlists as text and Help as an
        // icon, one of 900 shows both as text, and one of 600 shows both as icons.
        if (barWidth >= threshold) {
            return new FocusButton({.focusKey = key,
                                    .label = label,
                                    .action = std::move(action),
                                    .tone = KvTone::quiet,
                                    .downKey = down,
                                    .leftKey = left,
                                    .rightKey = right});
        }
        auto* b = new FocusIconButton(key, icon, label, std::move(action));
        // No upper neighbour is given, as the bar is the top row of the page.
        b->setNeighbours(left, right, std::nullopt, down);
        return b;
    };
    h->addWidget(button(
        kPlaylistsKey, translate(u"login.my_playlists", {{QStringLiteral("n"), state->playlistCount()}}), 640,
        [guard]() -> QCoro::Task<> {
            if (guard) {
                co_await guard->openPlaylists();
            }
        },
        kCopyKey, kHelpKey, KitIcon::live));
    h->addWidget(button(
        kHelpKey, translate(u"login.help"), 860,
        [guard]() -> QCoro::Task<> {
            if (guard) {
                co_await guard->openHelp();
            }
        },
        kPlaylistsKey, restore ? kRestoreKey : kHelpKey, KitIcon::select));
    // Restore keeps its text at any width and only changes to a shorter label below 640. That
    // label depends on whether the state reports an identity issue.
    if (restore) {
        const QString label = barWidth >= 640
                                  ? state->restoreLabel()
                                  : translate(state->identityIssue() ? u"identity.fix" : u"restore.button_short");
        h->addWidget(new FocusButton({.focusKey = kRestoreKey,
                                      .label = label,
                                      .action = [guard]() -> QCoro::Task<> {
                                          if (guard) {
                                              co_await guard->openRestore();
                                          }
                                      },
                                      .tone = KvTone::quiet,
                                      .downKey = down,
                                      .leftKey = kHelpKey,
                                      .rightKey = kRestoreKey}));
    }
    return box;
}

// The light path for a new value: only the label's text changes, so the focus and the page stay as
// they are. Without device credentials there is no label and nothing to do.
void SignInScreen::updateMacValue() {
    if (!m_macValue) {
        return;
    }
    // The label keeps the font, colour and wrapping it was built with. Going from a note to an
    // address therefore needs a rebuild, while one address replacing another just sets the text.
    if (m_state->macValueIsNote() != m_macValueIsNote) {
        // A note and the address have styles of their own: the card is made again.
        scheduleRebuild();
        return;
    }
    m_macValue->setText(m_state->macValueText());
}

// The factory is called each time the route is built, not when the builder is made. The returned
// screen has no parent, so whoever calls the builder must take it over.
AppNavigator::RouteBuilder signInRouteBuilder(std::function<std::shared_ptr<SignInScreenBackend>()> makeBackend) {
    return [makeBackend = std::move(makeBackend)]() -> QWidget* {
        // An empty std::function would throw if called, so it is tested first. A missing factory
        // and a factory that returns null end alike: no page is made and the caller gets null.
        auto backend = makeBackend ? makeBackend() : nullptr;
        if (!backend) {
            return nullptr;
        }
        return new SignInScreen(std::move(backend));
    };
}

} // namespace kvio

#include "moc_signin_screen.cpp"
