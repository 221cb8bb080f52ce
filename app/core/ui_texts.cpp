/*
 * Looks up interface texts by key through a hash that is built from the text table on first use.
 * The language is asked for again at each translation of a known key, not stored here.
 */
#include "core/ui_texts.h"

#include "core/settings_store.h"

#include <QHash>
#include <QLocale>

namespace kvio {

namespace {
const QHash<QString, const UiTextEntry*>& index() {
    static const QHash<QString, const UiTextEntry*> map = [] {
        QHash<QString, const UiTextEntry*> m;
        const auto table = uiTextTable();
        m.reserve(qsizetype(table.size()));
        for (const auto& entry : table) {
            // The map points into the table, so its entries must stay in place while the program
            // runs; of two entries with one key, the later wins.
            m.insert(QString::fromUtf8(entry.key), &entry);
        }
        return m;
    }();
    return map;
}
} // namespace

QString uiLanguage() {
    const QJsonValue value = readSetting(QStringLiteral("ui_language"));
    if (value.isString()) {
        const QString language = value.toString();
        if (language == QLatin1String("fr") || language == QLatin1String("en")) {
            return language;
        }
    }
    // Reached for a missing value, one that is not text, or another code such as "de".
    return QLocale().language() == QLocale::French ? QStringLiteral("fr") : QStringLiteral("en");
}

QString translate(QStringView key, const TextArgs& args) {
    const auto& map = index();
    auto it = map.constFind(key.toString());
    QString text;
    if (it == map.constEnd()) {
        text = key.toString();
    } else {
        const bool french = uiLanguage() == QLatin1String("fr");
        text = QString::fromUtf8(french ? (*it)->french : (*it)->english);
    }
    // Runs for a missing key too. With count = 3, "{count} of {count}" becomes "3 of 3".
    for (const auto& [name, value] : args) {
        text.replace(QLatin1Char('{') + name + QLatin1Char('}'), value.toString());
    }
    return text;
}

QStringList translationsOf(QStringView key) {
    const auto& map = index();
    auto it = map.constFind(key.toString());
    if (it == map.constEnd()) {
        return {};
    }
    return {QString::fromUtf8((*it)->english), QString::fromUtf8((*it)->french)};
}

QString joinWithDots(const QStringList& texts) {
    return texts.join(QStringLiteral("  ·  "));
}

} // namespace kvio
