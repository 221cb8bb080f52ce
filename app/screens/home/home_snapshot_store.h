#pragma once

#include "screens/home/home_rows.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kvio {

class ParentalStore;

// Whether a Home item may be written to or restored from a snapshot under the
// parental locks of scope (the unlock grace does not count here).
bool isAllowedByParentalLocks(const HomeItem& item, const ParentalStore& parental, const QString& scope);

// The snapshot content of rows ("v", "curated" and the four item arrays, less
// what the locks of lockScope hide), and the signature that tells whether it
// changed since the last write.
QJsonObject homeSnapshotContent(const HomeRows& rows, const ParentalStore& parental, const QString& lockScope);
QString homeSnapshotSignature(const QString& scope, const QJsonObject& content);

// The Home snapshot files: one small JSON file per catalogue scope in the
// "home" folder of the data folder, the 8 most recently written kept.
class HomeSnapshotStore {
public:
    static constexpr int kKeptFiles = 8;

    // The folder, made when missing; empty when it cannot be made.
    static QString snapshotFolder();
    // The file of a scope: 20 hex digits of its SHA-256 and ".json".
    static QString homeSnapshotFile(const QString& scope);

    // The file's object, or none when missing or not a JSON object.
    std::optional<QJsonObject> readHomeSnapshot(const QString& scope) const;
    QCoro::Task<std::optional<QJsonObject>> readHomeSnapshotInWorker(QString scope) const;
    // Writes through a ".part" file off the UI thread, then prunes; throws on failure.
    QCoro::Task<> writeHomeSnapshot(QString scope, QJsonObject content) const;
    // Keeps the 8 newest ".json" files; stops silently on any error.
    static void pruneHomeSnapshots(const QString& folder);
};

} // namespace kvio
