/*
 * Turns the playlists screen's questions into modal dialogs and hands them over as a set of
 * callbacks. The action sheet and the rename dialog are coroutines: each gives a builder to
 * showQueuedModal, waits for the answer and converts the QVariant into a plain result. The
 * controls inside a dialog find each other by focus key strings, so a key changed in one place
 * must change wherever a neighbour names it. Confirmations go straight on to confirmAction.
 */
#include "lines/playlists_dialogs.h"

#include "core/ui_texts.h"
#include "lines/playlist_form_screen.h"
#include "ui_kit/dialog_frame.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/sheet_row.h"
#include "ui_kit/tv_form_field.h"

#include <QLineEdit>

#include <memory>

namespace kvio {

namespace {

// Gives back the id of the chosen option. The builder holds its own copies of options and title,
// so it can build the dialog whenever it is called.
QCoro::Task<QString> askPlaylistAction(QPointer<QWidget> screen, QList<PlaylistAction> options, QString title,
                                       QString restoreFocusKey) {
    auto builder = [options, title](ModalClose close) -> QWidget* {
        auto* rows = new SheetRowColumn();
        for (int i = 0; i < options.size(); ++i) {
            const QString key = QStringLiteral("pl_opt_%1").arg(i);
            const QString id = options[i].id;
            // Rows form a vertical chain by index. With three options, pl_opt_0 names itself as
            // its upper neighbour, pl_opt_2 leads down to pl_opt_cancel, and cancel leads back up
            // to pl_opt_2. Left and right name the row itself, as there is nothing beside it.
            rows->addRow(new SheetRow({.key = key,
                                       .label = options[i].label,
                                       .icon = id == QLatin1String("remove") ? KitIcon::error : KitIcon::chevron,
                                       .danger = id == QLatin1String("remove"),
                                       .action = [close, id] { close(id); },
                                       .up = i == 0 ? key : QStringLiteral("pl_opt_%1").arg(i - 1),
                                       .down = i + 1 < options.size() ? QStringLiteral("pl_opt_%1").arg(i + 1)
                                                                      : QStringLiteral("pl_opt_cancel"),
                                       .left = key,
                                       .right = key,
                                       .autofocus = i == 0}));
        }
        auto* cancel = new FocusButton({.focusKey = QStringLiteral("pl_opt_cancel"),
                                        .label = translate(u"common.cancel"),
                                        .action = [close] { return runNow([close] { dismissWithNull(close); }); },
                                        .tone = KvTone::secondary,
                                        .upKey = QStringLiteral("pl_opt_%1").arg(options.size() - 1),
                                        .expand = true});
        return new DialogFrame({.title = title,
                                .content = rows,
                                .buttons = {cancel},
                                .backAction = [close] { dismissWithNull(close); },
                                .width = 760});
    };
    const QVariant chosen = co_await showQueuedModal(screen, builder, QStringLiteral("pl_actions"), restoreFocusKey);
    // An answer without a string, as after cancel or back, converts to an empty QString, so
    // callers see an empty id when nothing was chosen.
    co_return chosen.toString();
}

// The dialog itself answers only yes or no; the typed name travels through the shared string,
// which outlives the field. Cancelling gives nullopt, while saving gives the text exactly as
// typed, even when it is empty or unchanged.
QCoro::Task<std::optional<QString>> askPlaylistName(QPointer<QWidget> screen, QString name) {
    auto text = std::make_shared<QString>(name);
    auto builder = [text](ModalClose close) -> QWidget* {
        auto* field = new TvFormField({.focusKey = QStringLiteral("fld_rename"),
                                       .hint = translate(u"pl.name"),
                                       .autofocus = true,
                                       .onSubmit = [close] { popWithTrue(close); }});
        field->setText(*text);
        // The dialog's transparent scroll style reaches the input: keep it
        // drawing on the field's own box.
        field->input()->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; color: white; border: none; }"));
        focusFieldWhenShown(field);
        // The field is the connection's context, so the link ends with the field, while the
        // captured shared pointer keeps the string alive for the waiting coroutine.
        QObject::connect(field->input(), &QLineEdit::textChanged, field, [text](const QString& t) { *text = t; });
        auto* cancel = new FocusButton({.focusKey = QStringLiteral("pl_rename_cancel"),
                                        .label = translate(u"common.cancel"),
                                        .action = [close] { return runNow([close] { popWithFalse(close); }); },
                                        .tone = KvTone::secondary,
                                        .upKey = QStringLiteral("fld_rename"),
                                        .rightKey = QStringLiteral("pl_rename_ok"),
                                        .expand = true});
        auto* ok = new FocusButton({.focusKey = QStringLiteral("pl_rename_ok"),
                                    .label = translate(u"common.save"),
                                    .action = [close] { return runNow([close] { popWithTrue(close); }); },
                                    .tone = KvTone::primary,
                                    .upKey = QStringLiteral("fld_rename"),
                                    .leftKey = QStringLiteral("pl_rename_cancel"),
                                    .expand = true});
        return new DialogFrame({.title = translate(u"pl.rename_title"),
                                .content = field,
                                .buttons = {cancel, ok},
                                .backAction = [close] { popWithFalse(close); },
                                .width = 760});
    };
    const QVariant answer = co_await showQueuedModal(screen, builder, QStringLiteral("pl_rename"));
    // Only a real boolean true counts as saving. The type is checked first because a modal may
    // also end with an answer that holds no boolean.
    if (answer.typeId() != QMetaType::Bool || !answer.toBool()) {
        co_return std::nullopt;
    }
    co_return *text;
}

} // namespace

PlaylistsScreenDialogs playlistsScreenDialogs(QWidget* screen) {
    // The callbacks can outlive the screen, so they share a QPointer, which turns null when the
    // widget is destroyed.
    QPointer<QWidget> guarded(screen);
    return {.chooseAction =
                [guarded](QList<PlaylistAction> options, QString title, QString restoreFocusKey) {
                    return askPlaylistAction(guarded, std::move(options), std::move(title), std::move(restoreFocusKey));
                },
            .askName = [guarded](QString name) { return askPlaylistName(guarded, std::move(name)); },
            .confirm = [guarded](ConfirmActionRequest request) { return confirmAction(guarded, std::move(request)); }};
}

} // namespace kvio
