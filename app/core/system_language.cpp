/*
 * Reduces a locale name to a lower-case language code and swaps deprecated codes for current ones;
 * an override held in a function-local static takes the place of the system's name and goes
 * through the same steps.
 */
#include "core/system_language.h"

#include <QHash>
#include <QLocale>

namespace kvio {

namespace {
std::optional<QString>& languageOverride() {
    static std::optional<QString> language;
    return language;
}
} // namespace

QString systemLocaleLanguage() {
    static const QHash<QString, QString> current = {{QStringLiteral("iw"), QStringLiteral("he")},
                                                    {QStringLiteral("in"), QStringLiteral("id")},
                                                    {QStringLiteral("ji"), QStringLiteral("yi")},
                                                    {QStringLiteral("jw"), QStringLiteral("jv")},
                                                    {QStringLiteral("mo"), QStringLiteral("ro")}};
    QString code = languageOverride().value_or(QLocale::system().name());
    // "iw_IL" becomes "iw" here and "he" below; "pt-BR" becomes "pt", which the table lacks, so it
    // is returned as it is.
    code = code.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).toLower();
    return current.value(code, code);
}

void setSystemLocaleLanguageForTests(std::optional<QString> language) {
    languageOverride() = std::move(language);
}

} // namespace kvio
