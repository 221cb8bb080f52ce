/*
 * Collects licence notices from registered callbacks and splits raw notice text into paragraphs.
 * Sources are kept in one process-wide list and run anew on each read, so nothing is cached
 * between reads. The paragraph splitter stands apart from that list and can be used by a source to
 * build its entries.
 */
#include "core/licence_registry.h"

#include <algorithm>
#include <limits>

namespace kvio {

namespace {

QList<LicenceSource>& sources() {
    static QList<LicenceSource> list;
    return list;
}

int leadingSpaces(const QString& line) {
    int n = 0;
    while (n < line.size() && line.at(n).isSpace()) {
        ++n;
    }
    return n;
}

} // namespace

void addLicenceSource(LicenceSource source) {
    // An empty function is dropped here, because calling it in readLicenceEntries would throw.
    if (source) {
        sources().append(std::move(source));
    }
}

QList<LicenceEntry> readLicenceEntries() {
    QList<LicenceEntry> entries;
    for (const LicenceSource& source : sources()) {
        entries.append(source());
    }
    return entries;
}

void clearLicenceSources() {
    sources().clear();
}

QList<LicenceParagraph> licenceParagraphsOf(const QString& text) {
    QList<LicenceParagraph> paragraphs;
    QStringList lines;
    const auto flush = [&] {
        if (lines.isEmpty()) {
            return;
        }
        // The smallest indentation decides the indent level. Lines indented by 2 and 4 give common
        // = 2, so indent is 1; trimmed() then strips the second line's other 2 spaces as well.
        int common = std::numeric_limits<int>::max();
        for (const QString& line : lines) {
            common = std::min(common, leadingSpaces(line));
        }
        for (QString& line : lines) {
            line = line.mid(common).trimmed();
        }
        paragraphs.append({lines.join(QLatin1Char('\n')), common > 0 ? 1 : 0});
        lines.clear();
    };
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString& line : normalised.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // A lone "." is the blank line inside a Debian copyright field.
        if (trimmed.isEmpty() || (trimmed == QLatin1String(".") && leadingSpaces(line) > 0)) {
            flush();
        } else {
            lines.append(line);
        }
    }
    // The last paragraph usually has no blank line after it to flush it.
    flush();
    return paragraphs;
}

} // namespace kvio
