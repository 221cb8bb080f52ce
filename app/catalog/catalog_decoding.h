#pragma once

#include "catalog/catalog_row.h"
#include "catalog/category_indexes.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kvio {

// Inputs longer than this are decoded off the UI thread.
constexpr qsizetype kBackgroundDecodeBytes = 524288;

// Set once at start-up: machines with at most 1536 MB leave long texts and
// links out of decoded list items.
void setLowMemoryMode(bool low);
bool lowMemoryMode();
QSet<QString> heavyItemFields();
// The 13 names left out in low-memory mode (and always out of the first-category file).
const QSet<QString>& lowMemoryHeavyFields();
// Provider fields of list rows that nothing reads (order numbers, types,
// flags, other sites' ids and links): a bulk list keeps its rows without them;
// its file keeps the provider's bytes.
const QSet<QString>& unreadListFields();
// What a bulk list's rows leave out: these and, in low-memory mode, the heavy fields.
QSet<QString> bulkListLeftOutFields();

class CatalogFormatError : public std::runtime_error {
public:
    explicit CatalogFormatError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A decoded body: a list of rows, or any other JSON value.
struct DecodedCatalog {
    RowList list;
    QJsonValue value;
    // A large bulk list's category index, built by the worker that decoded it.
    CategoryIndexPtr index = {};
    bool isList() const { return list != nullptr; }
};

// Reads a top-level JSON array element by element; null when the input is not
// an array this reader can take (the caller then decodes the whole input).
RowList readJsonArrayTolerant(const QByteArray& bytes, const QSet<QString>& leaveOut);
// The same reader without its fast path for strict JSON: both give the same rows.
RowList readJsonArrayByElement(const QByteArray& bytes, const QSet<QString>& leaveOut);
// Throws CatalogFormatError when the input is not JSON.
DecodedCatalog decodeCatalogBytes(const QByteArray& bytes, const QSet<QString>& leaveOut);
QCoro::Task<DecodedCatalog> decodeCatalogJson(QByteArray bytes);
// A bulk list's answer: decoded, and a list indexed by category, in one worker
// while no other thread holds its rows.
QCoro::Task<DecodedCatalog> decodeBulkListJson(QByteArray bytes);
// Reads and decodes a file in a worker; null when it does not hold a list.
QCoro::Task<RowList> decodeFileInWorker(QString path);
// The same, with the list's category index built in that worker.
QCoro::Task<DecodedCatalog> decodeListFileInWorker(QString path);
std::optional<QJsonArray> parseSmallListFile(const QByteArray& bytes);
// Rows of an already parsed array (maps interned as by the decoders).
RowList rowsOfJsonArray(const QJsonArray& array, const QSet<QString>& leaveOut);

} // namespace kvio
