#pragma once

#include <QString>

#include <optional>

namespace kvio {

// The language code of the system locale, not the UI language setting, with
// deprecated codes replaced by their current ones ("iw" -> "he").
QString systemLocaleLanguage();
// Makes the system seem to have this language (none: the system's own again).
void setSystemLocaleLanguageForTests(std::optional<QString> language);

} // namespace kvio
