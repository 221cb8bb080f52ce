#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kvio {

// The values of the About screen's rows and the what's new notes, apart from
// the screen so that each rule can be checked alone.

// "1.5.14 (20)"; the name alone below code 1, the code alone without a name,
// "common.unknown" with neither.
QString versionText(const QString& name, int code);
// The first 14 digits of the build's commit; "common.unknown" without one.
QString buildIdText(const QString& revision);
// Maker and model (the model alone when it already starts with the maker),
// then " · " and the form factor; the form factor alone without either.
QString deviceText(const QString& manufacturer, const QString& model);
// The display's physical size, else (none, or a side not positive) the
// window's, as "width x height"; "common.unknown" when neither has a size.
QString screenSizeText(std::optional<QSizeF> display, QSizeF window);
// The value, or "common.unknown" when computing it fails.
QString safeRowValue(const std::function<QString()>& value);
// "1.5.14 (20) · <14 digits of the commit> · sideload": the build as the
// help page's version line and the About rows name it.
QString buildSummaryText();

// The built-in release notes of the language (English for any other), then
// the three notes every language shares.
QStringList whatsNewNotes(const QString& language);
// The built-in release notes alone, by language ("en", "fr").
const QStringList& releaseNotes(const QString& language);

} // namespace kvio
