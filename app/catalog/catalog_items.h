#pragma once

#include "catalog/catalog_row.h"

#include <QString>

#include <initializer_list>
#include <optional>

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

// New item rows with the app's keys only, in a fixed order.
RowPtr normaliseMovieItem(const CatalogRow* row);
RowPtr normaliseSeriesItem(const CatalogRow* row);

} // namespace kvio
