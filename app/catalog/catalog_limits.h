#pragma once

#include <QString>

#include <stdexcept>

namespace kvio {

// The largest answer body taken from a provider: a bulk list. The biggest
// real lines send about 100 MB for 300,000 movies.
constexpr qint64 kCatalogListBodyCap = qint64(256) << 20;
// What one decoded answer may hold, whatever its bytes expand to: far above
// the largest real lists, far below what would exhaust the machine.
constexpr qsizetype kMaxListElements = 2'000'000;
// An estimate of the decoded rows' memory; with the body itself, a refused
// answer never holds much more than twice the body cap.
constexpr qint64 kMaxDecodedListBytes = kCatalogListBodyCap;
// A text field longer than this is cut (at a character's boundary); a nested
// list or map, or a field name, longer than this is left out of its row.
constexpr qsizetype kMaxTextFieldBytes = 64 * 1024;
// An answer that is not a list is read whole: info and guide answers, never this large.
constexpr qint64 kMaxWholeInputBytes = qint64(48) << 20;

// An answer past one of the limits above: the provider sent more than the
// program can hold ("too_large"). Its message names the limit.
class CatalogTooLargeError : public std::runtime_error {
public:
    explicit CatalogTooLargeError(const QString& limit)
        : std::runtime_error(QStringLiteral("CatalogTooLargeError(%1)").arg(limit).toStdString()) {}
};

} // namespace kvio
