/*
 * Sorts the keys of a focused search input into those used up here, those left to the enclosing
 * handlers and plain text for the input alone. The tests run in a fixed order, from releases and
 * back keys through the arrows and Select to text, and the first match decides.
 */
#include "ui_kit/type_to_search.h"

#include "ui_kit/kit_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace kvio {

double keyboardInsetHeight() {
    return 0;
}

// As the inset height is fixed at 0, this returns true whatever has the focus, and Down can reach
// onArrowDown.
bool isSoftKeyboardClosed() {
    const bool inputFocused = qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr;
    // No watch for a keyboard not reported yet: this desktop has none to watch.
    return !(inputFocused && keyboardInsetHeight() > 0);
}

// Space (0x20) counts as text; Escape (0x1B) and Return (0x0D) don't. DEL lies above that limit
// and needs its own test.
bool producesText(const QKeyEvent& event) {
    const QString text = event.text();
    return !text.isEmpty() && text.front().unicode() >= 0x20 && text.front().unicode() != 0x7F;
}

bool typesText(const KitKeyEvent& key) {
    return !key.text.isEmpty() && key.text.front().unicode() >= 0x20 && key.text.front().unicode() != 0x7F &&
           !(key.modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

void clearSearchField(QLineEdit* field) {
    if (!field) {
        return;
    }
    field->clear();
    field->setCursorPosition(0);
}

TypeToSearchResult typeToSearchKeyHandler(const QKeyEvent& event, QLineEdit* /*field*/,
                                          const std::function<void()>& onArrowDown,
                                          const std::function<void()>& onBack) {
    if (event.type() == QEvent::KeyRelease) {
        return TypeToSearchResult::ignored;
    }
    const bool fresh = !event.isAutoRepeat();
    if (isBackKey(event)) {
        if (fresh && onBack) {
            onBack();
        }
        return TypeToSearchResult::handled;
    }
    const int key = event.key();
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && !isSoftKeyboardClosed()) {
        return TypeToSearchResult::handled;
    }
    // Without a callback Down falls through and ends up ignored, so an enclosing handler can still
    // use it.
    if (key == Qt::Key_Down && onArrowDown) {
        if (fresh) {
            onArrowDown();
        }
        return TypeToSearchResult::handled;
    }
    if (key == Qt::Key_Select) {
        // There is no on-screen keyboard to raise here: the input takes the focus.
        if (fresh) {
            if (auto* input = qobject_cast<QLineEdit*>(QApplication::focusWidget()); input && !input->isReadOnly()) {
                input->setFocus(Qt::OtherFocusReason);
            }
        }
        return TypeToSearchResult::handled;
    }
    if (producesText(event)) {
        // Alt with a letter can still carry printable text, so the modifiers are tested before the
        // key is passed on as typing.
        if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) {
            return TypeToSearchResult::ignored;
        }
        return TypeToSearchResult::textOnly;
    }
    return TypeToSearchResult::ignored;
}

} // namespace kvio
