#pragma once

#include <functional>

class QKeyEvent;
class QLineEdit;

namespace kvio {

enum class TypeToSearchResult { handled, ignored, passedOn };

// True unless an on-screen keyboard is showing; a desktop has none.
bool isSoftKeyboardClosed();

// The keys of a search field that holds the keyboard focus: Escape, Back and
// browser back run onBack when pressed and are handled (their repeats too);
// with an on-screen keyboard showing, Up and Down are handled doing nothing;
// otherwise Down runs onArrowDown. Releases are ignored; printable keys and
// the rest are passed on to the field.
TypeToSearchResult typeToSearchKeyHandler(const QKeyEvent& event, QLineEdit* field,
                                          const std::function<void()>& onArrowDown,
                                          const std::function<void()>& onBack);

} // namespace kvio
