/*
 * Shows a line's account record as label and value rows in a dialog with a refresh and a close
 * button. accountSheetRows turns the session's record into texts and colours; rebuild discards the
 * body's widgets and makes new ones from them, on construction and after a refresh. A refresh has
 * the session fetch the record, keeps only whether that worked, and rebuilds. The session is held
 * weakly, so a rebuild after it is gone shows the no-account text.
 */
#include "lines/account_sheet.h"

#include "core/detached.h"
#include "core/ui_texts.h"
#include "lines/account_status.h"
#include "lines/line_session.h"
#include "lines/provider_replies.h"
#include "ui_kit/back_key_handler.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/kit_painting.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kvio {

namespace {
// Green marks an active status; red marks any other status, an expired line and a failed refresh.
const QColor kActiveGreen{0x59, 0xD1, 0x8C};
const QColor kRefusedRed{0xFF, 0x5D, 0x5D};

// The text of a record value, or the default when the record lacks it.
QString valueText(const QJsonObject& info, const char* key, const QString& fallback) {
    const QJsonValue value = info.value(QLatin1String(key));
    // An empty text in the record is kept; only a missing or null value takes the fallback.
    return value.isUndefined() || value.isNull() ? fallback : jsonTextForm(value);
}

// Label on the left, value on the right (one line, semi-bold).
class AccountRowView : public QWidget {
public:
    AccountRowView(AccountSheetRow row, QWidget* parent) : QWidget(parent), m_row(std::move(row)) {
        // The row is painted by hand and has no child labels, so this name is what a screen reader
        // gets.
        setAccessibleName(m_row.label + QStringLiteral(": ") + m_row.value);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const double s = uiScaleOf(this);
        // Measured with the semi-bold font of the value, plus 10 scaled units above and below: a
        // text 20 high at scale 1 gives a row of 40.
        const double text = QFontMetricsF(bodyTextStyle(this).withWeight(QFont::DemiBold).font).height();
        return {int(400 * s), int(std::ceil(text + 2 * 10 * s))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        const KvTextStyle label = bodyTextStyle(this).withColor(palette::kTextBody);
        const KvTextStyle value = bodyTextStyle(this).withWeight(QFont::DemiBold).withColor(m_row.color);
        // The label gets its own width but at most half the row. At width 400 and scale 1, a label
        // measuring 90 takes 91, the value starts at 115 and has 285 left. The lower bound of 0
        // keeps a very narrow row from getting a negative box.
        const double labelWidth = std::min(textWidth(m_row.label, label.font) + 1, width() * 0.5);
        const QRectF labelBox(0, 0, labelWidth, height());
        const QRectF valueBox(labelWidth + 24 * s, 0, std::max(0.0, width() - labelWidth - 24 * s), height());
        drawStyledText(p, labelBox, m_row.label, label, Qt::AlignLeft | Qt::AlignVCenter);
        drawStyledText(p, valueBox, m_row.value, value, Qt::AlignRight | Qt::AlignVCenter);
    }

private:
    AccountSheetRow m_row;
};

} // namespace

std::optional<QList<AccountSheetRow>> accountSheetRows(const LineSession& session) {
    if (!session.userInfo) {
        return std::nullopt;
    }
    const QJsonObject& info = *session.userInfo;
    // A record without a status leaves this empty, which shows as the unknown text in red, since
    // only "active" in any letter case is green.
    const QString status = valueText(info, "status", QString());
    const QColor white = palette::kWhite;
    // The record's user name wins over the session's. A record without connection counts shows "0
    // / 1".
    return QList<AccountSheetRow>{
        {translate(u"login.username"), valueText(info, "username", session.username.value_or(QString())), white},
        {translate(u"account.status"), accountStatusText(status),
         status.toLower() == QLatin1String("active") ? kActiveGreen : kRefusedRed},
        {translate(u"account.expires"), formatAccountExpiry(info.value(QLatin1String("exp_date"))),
         isLineExpired(session) ? kRefusedRed : white},
        {translate(u"account.connections"),
         valueText(info, "active_cons", QStringLiteral("0")) + QStringLiteral(" / ") +
             valueText(info, "max_connections", QStringLiteral("1")),
         white},
    };
}

AccountSheet::AccountSheet(LineSession* session, ModalClose close, QWidget* parent)
    : QWidget(parent), m_session(session), m_close(std::move(close)) {
    m_body = new QWidget();
    new QVBoxLayout(m_body);
    m_body->layout()->setContentsMargins(0, 0, 0, 0);
    m_body->layout()->setSpacing(0);
    // The refresh action may run when the sheet is already gone, so it holds a weak pointer and
    // checks it first.
    QPointer self(this);
    auto* refresh = new FocusButton({.focusKey = QStringLiteral("account_refresh"),
                                     .label = translate(u"account.refresh"),
                                     .action =
                                         [self] {
                                             // A second press starts a second refresh.
                                             return runNow([self] {
                                                 if (self) {
                                                     startDetached(self->refreshAccountSheet());
                                                 }
                                             });
                                         },
                                     .tone = KvTone::secondary,
                                     .rightKey = QStringLiteral("account_close"),
                                     .expand = true});
    // The button and the back action each call their own copy of m_close with an empty QVariant,
    // so neither needs the sheet to be alive. The two buttons name each other's focus keys for
    // moving left and right.
    auto* closeButton = new FocusButton({.focusKey = QStringLiteral("account_close"),
                                         .label = translate(u"common.close"),
                                         .action = [close = m_close] { return runNow([close] { close(QVariant()); }); },
                                         .tone = KvTone::primary,
                                         .leftKey = QStringLiteral("account_refresh"),
                                         .autofocus = true,
                                         .expand = true});
    m_frame = new DialogFrame({.title = translate(u"menu.account"),
                               .content = m_body,
                               .buttons = {refresh, closeButton},
                               .backAction = [close = m_close] { close(QVariant()); }});
    fillWith(this, m_frame);
    // Comes last because rebuild uses both m_body and m_frame.
    rebuild();
}

void AccountSheet::rebuild() {
    // The cast relies on the constructor having given the body a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(m_body->layout());
    // takeAt hands the item over but does not delete the widget in it, so both are deleted here;
    // otherwise old rows would stay visible as children of the body.
    while (QLayoutItem* item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto rows = m_session ? accountSheetRows(*m_session) : std::nullopt;
    if (!rows) {
        auto* none = new QLabel(translate(u"account.none"), m_body);
        none->setTextFormat(Qt::PlainText);
        none->setAlignment(Qt::AlignCenter);
        none->setWordWrap(true);
        none->setFont(bodyTextStyle(this).font);
        column->addWidget(none);
    } else {
        for (const AccountSheetRow& row : *rows) {
            column->addWidget(new AccountRowView(row, m_body));
        }
    }
    // The error goes below the rows, so the record the session still holds stays readable after a
    // failed refresh.
    if (m_refreshError) {
        auto* error = new QLabel(*m_refreshError, m_body);
        error->setTextFormat(Qt::PlainText);
        error->setWordWrap(true);
        error->setFont(captionTextStyle(this).font);
        QPalette p = error->palette();
        p.setColor(QPalette::WindowText, kRefusedRed);
        error->setPalette(p);
        column->addWidget(error);
    }
    // The number of rows may have changed, so the frame has to lay itself out again around the
    // body.
    m_frame->relayout();
}

// The sheet can be closed while the session fetches, so no member may be touched after the wait
// until self has been checked. With no session left, nothing happens and an earlier error stays.
QCoro::Task<> AccountSheet::refreshAccountSheet() {
    QPointer self(this);
    QPointer session = m_session;
    if (!session) {
        co_return;
    }
    const bool ok = co_await session->refreshAccountInfo();
    if (!self) {
        co_return;
    }
    // A success clears the error of an earlier attempt.
    m_refreshError = ok ? std::nullopt : std::optional(translate(u"account.refresh_failed"));
    rebuild();
}

QCoro::Task<> showAccountSheet(QWidget* requester, LineSession* session) {
    // The sheet is built by a callback that may run later, when the session could be gone; the
    // weak pointer then hands the sheet a null session.
    QPointer guarded(session);
    co_await showQueuedModal(
        requester, [guarded](ModalClose close) -> QWidget* { return new AccountSheet(guarded, std::move(close)); },
        QStringLiteral("account_info"), QStringLiteral("account_button"));
}

} // namespace kvio

#include "moc_account_sheet.cpp"
