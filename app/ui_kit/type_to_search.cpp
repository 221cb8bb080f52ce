#include "ui_kit/type_to_search.h"

#include "ui_kit/kit_keys.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace kvio {

bool isSoftKeyboardClosed() {
    return true;
}

TypeToSearchResult typeToSearchKeyHandler(const QKeyEvent& event, QLineEdit* /*field*/,
                                          const std::function<void()>& onArrowDown,
                                          const std::function<void()>& onBack) {
    if (event.type() == QEvent::KeyRelease) {
        return TypeToSearchResult::ignored;
    }
    if (isBackKey(event)) {
        if (!event.isAutoRepeat() && onBack) {
            onBack();
        }
        return TypeToSearchResult::handled;
    }
    const KitKey key = kitKeyOf(event.key());
    if (key == KitKey::up || key == KitKey::down) {
        if (!isSoftKeyboardClosed()) {
            return TypeToSearchResult::handled;
        }
        if (key == KitKey::down) {
            if (onArrowDown) {
                onArrowDown();
            }
            return TypeToSearchResult::handled;
        }
    }
    return TypeToSearchResult::passedOn;
}

} // namespace kvio
