/*
 * Wraps a modal's content in a plain widget whose type alone is the mark that an ancestor search
 * looks for.
 */
#include "ui_kit/modal_card_scope.h"

#include "ui_kit/back_key_handler.h"
#include "ui_kit/kit_keys.h"

namespace kvio {

ModalCardScope::ModalCardScope(QWidget* child, QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    fillWith(this, child);
}

bool isInsideModalCard(const QWidget* widget) {
    return findAncestor<ModalCardScope>(widget) != nullptr;
}

} // namespace kvio

#include "moc_modal_card_scope.cpp"
