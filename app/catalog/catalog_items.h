#pragma once

#include "catalog/catalog_row.h"

#include <QString>

#include <initializer_list>
#include <optional>
#include <span>

namespace kvio {

// The current local year plus 2, fixed at first use.
int maxCatalogYear();

std::optional<QString> cleanText(const CatalogValue& value);
std::optional<int> extractYear(const CatalogRow* row, std::initializer_list<const char*> keys);
std::optional<double> normaliseRating(const CatalogValue& rating, const CatalogValue& rating5);
std::optional<qint64> normaliseAdded(const CatalogValue& value);
std::optional<double> parseLeadingNumber(const CatalogValue& value);
std::optional<QString> yearFromTitle(const QString& title);
// A date text that starts with a year of 1900..2099, or seconds since the epoch.
std::optional<QString> yearFromDateValue(const QString& raw);

// The cleaned display title, memoised in the row under "display".
QString displayTitle(CatalogRow* row);
QString cleanTitle(const QString& title);
bool isTagPrefix(QStringView group);

// New item rows with the app's keys only, in a fixed order, packed: a text
// that needs no cleaning keeps the row's bytes. With poster keys, "icon" is
// the first clean text among them, else null.
RowPtr normaliseMovieItem(const CatalogRow* row, std::span<const char* const> posterKeys = {});
RowPtr normaliseSeriesItem(const CatalogRow* row, std::span<const char* const> posterKeys = {});

} // namespace kvio
