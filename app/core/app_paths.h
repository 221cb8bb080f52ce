#pragma once

#include <QString>

#include <optional>

namespace kvio {

// Folders of the app's own state. The environment variable KESTRIVIO_HOME moves
// all of them under one root (every test points it at a fresh folder).
QString appDataDir();
QString appCacheDir();
QString appDocumentsDir();
QString appTempDir();

// Writes data to path + ".part", flushes it to disk and renames it over path,
// so a crash never leaves a half-written file. With ownerOnly the file is
// readable by its owner only before its first byte is written. Throws
// FileSystemError.
void writeFileAtomically(const QString& path, const QByteArray& data, bool ownerOnly = false);

// Removes what a write cut short by a crash left beside path: its ".part"
// file can hold a value deleted since.
void removeLeftOverPart(const QString& path);

// Why no new file can be made in the data folder (a read-only home), or none.
std::optional<QString> dataFolderWriteProblem();

} // namespace kvio
