#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kvio {

// Names of the files in a line's catalogue folder.
namespace catalog_files {
inline const QString kCategories = QStringLiteral("iptv_categories.json");
inline const QString kCategoriesOnly = QStringLiteral("iptv_categories_only.json");
inline const QString kMetadata = QStringLiteral("full_cache_metadata.json");
inline const QString kLiveStreams = QStringLiteral("iptv_live_streams.json");
inline const QString kVodStreams = QStringLiteral("iptv_vod_streams.json");
inline const QString kSeries = QStringLiteral("iptv_series.json");
inline const QString kLiveInitial = QStringLiteral("live_initial.json");
inline const QString kBehaviour = QStringLiteral("user_behavior.json");
} // namespace catalog_files

// The line's folder under the app's data folder ("catalog/<line key>"),
// created when missing. Throws FileSystemError for a key that is not 16
// hexadecimal digits, so no outside text can steer the path.
QString catalogDirectory(const QString& lineKey);

// Once per process: removes the earlier layout's files from the app's own
// data folder (never from anywhere else).
void deleteLegacyCatalogFiles();

// Local date-time without zone, with milliseconds, as the files keep times.
QString catalogTimeText(const QDateTime& time);
std::optional<QDateTime> parseCatalogTime(const QString& text);

// Atomic write (".part", flush, rename) on a worker thread.
QCoro::Task<> writeFileInWorker(QString path, QByteArray bytes);
QCoro::Task<QByteArray> readFileInWorker(QString path);

} // namespace kvio
