#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <span>

namespace kvio {

struct UiTextEntry {
    const char* key;
    const char* english;
    const char* french;
};

// The one table of every text the screens show, in table order.
std::span<const UiTextEntry> uiTextTable();

using TextArgs = QList<QPair<QString, QVariant>>;

// "fr" or "en": the ui_language setting when it is one of them, else French
// when the platform locale's language is French.
QString uiLanguage();

// The text of a dotted key in the interface language, with every "{name}"
// replaced by its argument. A key missing from the table shows as itself.
QString translate(QStringView key, const TextArgs& args = {});

// Every language's text of a key, in table order (English, French); empty
// for a key the table does not hold.
QStringList translationsOf(QStringView key);

// Texts shown on one line, apart: joined with "  ·  ".
QString joinWithDots(const QStringList& texts);

} // namespace kvio
