#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kvio {

// One paragraph of a licence notice; indent -1 marks a centred paragraph.
struct LicenceParagraph {
    QString text;
    int indent = 0;
    bool operator==(const LicenceParagraph&) const = default;
};

// One notice: the packages it applies to and its paragraphs.
struct LicenceEntry {
    QStringList packages;
    QList<LicenceParagraph> paragraphs;
};

// Yields entries when the licences page reads the registry.
using LicenceSource = std::function<QList<LicenceEntry>()>;

// The process's licence registry: the start-up adds the sources once, the
// licences page reads them.
void addLicenceSource(LicenceSource source);
// Every source's entries, sources in the order they were added.
QList<LicenceEntry> readLicenceEntries();
// Tests start from an empty registry.
void clearLicenceSources();

// A notice text as paragraphs: blank lines (and the " ." lines of Debian
// copyright files) separate them; a paragraph whose lines are all indented
// gets indent 1, with the common indentation removed.
QList<LicenceParagraph> licenceParagraphsOf(const QString& text);

} // namespace kvio
