/*
 * Runs a set of connection checks and shows each one as a painted row, next to a button that
 * starts another run. The screen's state object holds the results together with the running and
 * closed flags; its changed signal leads to rebuild, which sets the button and repaints the rows.
 * A row stores no result: when it paints, it asks the screen through a callback, and the screen
 * looks the name up in the state and turns it into texts and colours. The first run is a detached
 * coroutine started by the constructor, so it may outlast the screen.
 */
#include "screens/settings/connection_check_screen.h"

#include "catalog/catalog_repository.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/line_session.h"
#include "net/network_core.h"
#include "screens/settings/settings_pieces.h"
#include "session/service_session.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/panel_column.h"
#include "ui_kit/screen_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kvio {

namespace {

constexpr double kColumnWidth = 1100;
const QColor kGrey{0x7D, 0x84, 0x91};
const QColor kGreen{0x59, 0xD1, 0x8C};
const QColor kRed{0xFF, 0x5D, 0x5D};
const QColor kAmber{0xF5, 0xA6, 0x23};

// The text is a translation key, not the shown words. describeCheckRow translates it at each call,
// so the next paint uses the current language.
struct StatusLook {
    KitIcon icon;
    const char16_t* text;
    QColor color;
};

// A skipped check leaves the switch and takes the last return, which also gives a look to a value
// outside the four cases. With no default label, the compiler can warn when a new status has no
// case.
StatusLook statusLook(CheckStatus status) {
    switch (status) {
    case CheckStatus::ok:
        return {KitIcon::check, u"check.ok", kGreen};
    case CheckStatus::fail:
        return {KitIcon::error, u"check.fail", kRed};
    case CheckStatus::timeout:
        return {KitIcon::info, u"check.timeout", kAmber};
    case CheckStatus::skipped:
        break;
    }
    return {KitIcon::close, u"check.skipped", kGrey};
}

// One check's row: icon, title, the code of a result that is not ok, status.
class CheckRow : public QWidget {
public:
    CheckRow(QString name, std::function<CheckRowView()> view) : m_view(std::move(view)) {
        setObjectName(QStringLiteral("check_row_") + name);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Only the height binds, because the vertical policy is Fixed and the horizontal one
    // Expanding. At scale 0.5 a row is 46 pixels high.
    QSize sizeHint() const override { return {600, int(std::round(92 * uiScaleOf(this)))}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const double s = uiScaleOf(this);
        const QSizeF screen = viewSizeOf(this);
        // Taken once for the whole paint, since each call builds the view anew from the state.
        const CheckRowView view = m_view();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette::kBorder, 1));
        p.setBrush(palette::kSurface);
        // The pen is centred on the outline, so the half pixel inset keeps the border from being
        // cut at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14 * s, 14 * s);
        // This is the space still free: the icon takes from its left, the status from its right,
        // and the title gets the rest. At scale 1 the text begins at 24 + 36 + 20 = 80.
        QRectF inner = QRectF(rect()).adjusted(24 * s, 0, -24 * s, 0);
        const double icon = 36 * s;
        drawKitIcon(p, view.icon, QRectF(inner.left(), inner.center().y() - icon / 2, icon, icon), view.color);
        inner.setLeft(inner.left() + icon + 20 * s);
        const KvTextStyle statusStyle{kitFont(scaled(screen, 26), QFont::DemiBold), view.color, 1.2};
        // The status is measured before the title is placed and gets at most a third of the space,
        // so a long translation cannot crowd the title out.
        const double statusWidth = std::min(inner.width() / 3, textWidth(view.status, statusStyle.font) + 2);
        drawStyledText(p, QRectF(inner.right() - statusWidth, inner.top(), statusWidth, inner.height()), view.status,
                       statusStyle, Qt::AlignRight | Qt::AlignVCenter);
        inner.setRight(inner.right() - statusWidth - 20 * s);
        const KvTextStyle titleStyle{kitFont(scaled(screen, 28), QFont::DemiBold), palette::kWhite, 1.2};
        if (!view.code) {
            drawStyledText(p, inner, view.title, titleStyle, Qt::AlignLeft | Qt::AlignVCenter);
            return;
        }
        const KvTextStyle codeStyle = bodyTextStyle(this);
        const double titleH = styledTextHeight(view.title, titleStyle, inner.width(), 1);
        const double codeH = styledTextHeight(*view.code, codeStyle, inner.width(), 1);
        // Title and code are centred as one block. With heights of 34 and 30 at scale 1 the block
        // is 68 high and starts 34 above the middle.
        const double top = inner.center().y() - (titleH + codeH + 4 * s) / 2;
        drawStyledText(p, QRectF(inner.left(), top, inner.width(), titleH), view.title, titleStyle,
                       Qt::AlignLeft | Qt::AlignVCenter);
        drawStyledText(p, QRectF(inner.left(), top + titleH + 4 * s, inner.width(), codeH), *view.code, codeStyle,
                       Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    std::function<CheckRowView()> m_view;
};

} // namespace

// The names are also keys: they end the "check." translation keys, name the row widgets and find
// the results in the state. A renamed check must change in all of these places.
const QStringList& connectionCheckNames() {
    static const QStringList names{QStringLiteral("internet"), QStringLiteral("api"), QStringLiteral("playlist"),
                                   QStringLiteral("catalog"), QStringLiteral("images")};
    return names;
}

QString checkCodeText(const QString& code) {
    const QString key = QStringLiteral("check.code.") + code;
    // This test relies on translate returning the key itself when it has no text for it.
    if (const QString text = translate(key); text != key) {
        return text;
    }
    // Exactly three digits are needed. Without a text of its own, "http_503" uses the key
    // "check.code.http_status" with status 503, while "http_50" goes on to the general text.
    static const QRegularExpression withStatus(QStringLiteral("^(http|refused)_(\\d{3})$"));
    if (const auto match = withStatus.match(code); match.hasMatch()) {
        return translate(QStringLiteral("check.code.%1_status").arg(match.captured(1)),
                         {{QStringLiteral("status"), match.captured(2)}});
    }
    // A code without its own text still says what it is, never only the raw code.
    return translate(u"check.code.other", {{QStringLiteral("code"), code}});
}

CheckRowView describeCheckRow(const QString& name, const std::optional<ConnectionCheckResult>& result, bool running) {
    CheckRowView view;
    view.title = translate(QStringLiteral("check.") + name);
    // The running flag counts only while there is no result. A result that is present is shown
    // even during a new run.
    if (!result) {
        view.icon = running ? KitIcon::refresh : KitIcon::none;
        view.status = running ? translate(u"check.running") : QString();
        view.color = kGrey;
        return view;
    }
    const StatusLook look = statusLook(result->status);
    view.icon = look.icon;
    view.status = translate(look.text);
    view.color = look.color;
    // An ok result's code (the catalogue's category count) is for diagnostics only.
    if (result->code && result->status != CheckStatus::ok) {
        view.code = checkCodeText(*result->code);
    }
    return view;
}

ConnectionCheckScreen::ConnectionCheckScreen(ConnectionCheckScreenArgs args, QWidget* parent)
    : QWidget(parent), m_args(args), m_state(new ConnectionCheckPanelState(this)) {
    setObjectName(QStringLiteral("ConnectionCheckScreen"));
    m_state->lineSession = m_args.lineSession;
    m_state->catalog = m_args.catalog;
    connect(m_state, &ConnectionCheckPanelState::changed, this, &ConnectionCheckScreen::rebuild);

    auto* body = new QWidget();
    body->installEventFilter(this);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    m_column = new SettingsPageColumn(kColumnWidth);
    // The rows hold a guarded pointer, so a paint after the screen is gone gets an empty view.
    QPointer self(this);
    for (const QString& name : connectionCheckNames()) {
        auto* check = new CheckRow(name, [self, name] { return self ? self->rowView(name) : CheckRowView{}; });
        m_rows << check;
        m_column->column()->addWidget(check);
    }
    m_column->column()->addWidget(
        new StyledLabel(translate(u"check.note"), [](const QWidget* w) { return captionTextStyle(w); }));
    m_column->column()->addStretch(1);
    row->addWidget(m_column, 1);
    // A widget instead of layout spacing, so that placeColumn can change its width with the scale.
    m_gap = new QWidget();
    row->addWidget(m_gap);
    // No action is given here, because rebuild sets or clears it depending on whether a run is
    // going on.
    m_button = new FocusButton({.focusKey = QString::fromLatin1(kRunKey),
                                .label = translate(u"check.run"),
                                .icon = KitIcon::refresh,
                                .tone = KvTone::primary,
                                .upKey = QString::fromLatin1(kRunKey),
                                .autofocus = true,
                                .width = 420});
    row->addWidget(m_button, 0, Qt::AlignTop);
    row->addStretch(1);

    auto* frame = new ScreenFrame(
        {.title = translate(u"help.connection"), .subtitle = translate(u"help.connection_sub"), .body = body});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);

    // The first frame already shows every row checking.
    startDetached(runConnectionChecks());
    rebuild();
}

ConnectionCheckScreen::~ConnectionCheckScreen() {
    // A run still going on replaces the last results, and touches nothing here.
    m_state->closed = true;
}

// The filter is installed before the column and the button exist. The button is created last, so
// testing it first keeps the column and the gap from being used while they are null.
bool ConnectionCheckScreen::eventFilter(QObject* watched, QEvent* event) {
    // The frame sizes the body after this screen's own resize.
    if (m_button && watched == m_column->parentWidget() && event->type() == QEvent::Resize) {
        placeColumn();
    }
    return QWidget::eventFilter(watched, event);
}

void ConnectionCheckScreen::placeColumn() {
    const double s = uiScaleOf(this);
    m_gap->setFixedWidth(int(std::round(40 * s)));
    // The rows take what the button leaves, up to their design width; the
    // button stands beside them, not at the far edge.
    const int available = m_column->parentWidget()->width() - m_gap->width() - m_button->sizeHint().width();
    // With a gap of 40, a button of 420 and a maximum of 1100, a body 1500 wide gives 1040 and one
    // 1700 wide gives 1116. A body too narrow for the button gives 0, not a negative width.
    m_column->setFixedWidth(std::clamp(available, 0, m_column->maxPixelWidth() + 16));
}

CheckRowView ConnectionCheckScreen::rowView(const QString& name) const {
    const auto found = m_state->results.constFind(name);
    return describeCheckRow(name, found == m_state->results.constEnd() ? std::nullopt : std::optional(*found),
                            m_state->running);
}

QCoro::Task<> ConnectionCheckScreen::runConnectionChecks() {
    ConnectionCheckServices services = m_args.services.value_or(ConnectionCheckServices{});
    // Services from the arguments win over the session, even when they are empty. With neither,
    // the run gets default services.
    if (ServiceSession* session = m_args.session; session && !m_args.services) {
        services.apiClient = session->apiClient();
        services.apiDomains = session->apiDomainsSnapshot();
        services.networkCore = session->networkCore();
    }
    // The namespace is needed, as the plain name would find this method again. The screen may be
    // gone when the run ends, so nothing after the co_await may use its members.
    co_await kvio::runConnectionChecks(m_state, services);
}

void ConnectionCheckScreen::rebuild() {
    // The destructor sets this flag, and a change signalled after that must not reach the widgets.
    if (m_state->closed) {
        return;
    }
    const bool fresh = m_state->results.isEmpty() && !m_state->running;
    m_button->setLabel(translate(fresh ? u"check.run" : u"check.again"));
    if (m_state->running) {
        // Without an action the button cannot start a second run over the current one; a rebuild
        // after the run gives it back.
        m_button->setAction({});
    } else {
        QPointer self(this);
        m_button->setAction([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->runConnectionChecks();
            }
        });
    }
    for (QWidget* row : m_rows) {
        row->update();
    }
}

QCoro::Task<> openConnectionCheck(QWidget* from, ConnectionCheckScreenArgs args) {
    co_await pushSettingsPage(from, new ConnectionCheckScreen(args), QStringLiteral("ConnectionCheckScreen"));
}

} // namespace kvio

#include "moc_connection_check_screen.cpp"
