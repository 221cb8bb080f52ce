#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kvio {

// Text values by key, kept as one JSON object file in the data folder. Owners
// name their keys and encode their values (mostly JSON text) themselves.
// Stateless: every instance talks to the one preferences file of the process.
class KeyValueStore {
public:
    QCoro::Task<std::optional<QString>> readStoredString(QString key) const;
    QCoro::Task<> writeStoredString(QString key, QString value) const;
    // Several values in one save of the file: a reader of the file, or a run
    // after a crash, finds all of them or none.
    QCoro::Task<> writeStoredStrings(QList<std::pair<QString, QString>> values) const;
    QCoro::Task<> removeStoredValue(QString key) const;

    // The file's path (in the data folder).
    static QString filePath();

    // Drops the in-memory copy; the next call opens the file again (as a new
    // run would). Pending writes are finished first.
    static QCoro::Task<> closeProcessStore();
};

} // namespace kvio
