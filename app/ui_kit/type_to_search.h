#pragma once

#include <functional>

class QKeyEvent;
class QLineEdit;

namespace kvio {

struct KitKeyEvent;

// What a key handler answers: the key stops here; it travels on to the
// enclosing handlers (and in the end the text input's own editing); or only a
// focused text input still gets its character.
enum class TypeToSearchResult { handled, ignored, textOnly };

// The height an on-screen keyboard covers at the bottom of the main view; a
// desktop has none.
double keyboardInsetHeight();
// False while an on-screen keyboard shows over a focused text input.
bool isSoftKeyboardClosed();

// The key produces text: its first character is neither a control character
// nor DEL.
bool producesText(const QKeyEvent& event);
// A key that types its text into a search field: it produces text and
// neither Control, Alt nor Meta is held (those are shortcuts).
bool typesText(const KitKeyEvent& key);

// Empties a search field with the caret at the start.
void clearSearchField(QLineEdit* field);

// The keys of a search input that holds the focus, shared by the browsing
// tabs and the search screen: Escape, Back and browser back run onBack when
// pressed (their repeats are handled doing nothing); with an on-screen keyboard
// showing Up and Down do nothing; Down runs onArrowDown when there is one;
// Select focuses the input; text typed without Control, Meta or Alt goes to
// the input alone. Releases and every other key are ignored. The field is not
// read.
TypeToSearchResult typeToSearchKeyHandler(const QKeyEvent& event, QLineEdit* field,
                                          const std::function<void()>& onArrowDown,
                                          const std::function<void()>& onBack);

} // namespace kvio
