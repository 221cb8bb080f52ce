#include "core/key_value_store.h"

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/serial_queue.h"
#include "core/storage_errors.h"
#include "core/storage_notices.h"
#include "core/worker_task.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace kvio {

namespace {

// A file larger than this is encoded and written off the calling loop (a
// line's 2,000 favourites alone are about 170,000 characters).
constexpr qsizetype kWorkerSaveCharacters = 32 * 1024;

// "preferences.backup.json" beside "preferences.json": the file as it was
// before the last good save, read in its place when the file itself is
// missing or unreadable. A write whose save fails is taken back, so that a
// read then gives the value on disk.
QString backupPathOf(QString path) {
    if (path.endsWith(QLatin1String(".json"))) {
        path.chop(5);
    }
    return path + QStringLiteral(".backup.json");
}

// What a file of the store held: nothing (no file), something that is not
// the store's JSON object, or its values.
struct FileContent {
    enum class State { missing, unreadable, read } state = State::missing;
    QMap<QString, QString> values;
    QByteArray bytes;
};

FileContent readContent(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    FileContent content;
    content.bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        content.state = FileContent::State::unreadable;
        return content;
    }
    content.state = FileContent::State::read;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isString()) {
            content.values.insert(it.key(), it->toString());
        }
    }
    return content;
}

// The file about to be replaced becomes the backup: a second name for it
// (no copy), given atomically. A backup that cannot be made never stops the save.
void keepAsBackup(const QString& path, const QString& backup) {
    const QByteArray from = QFile::encodeName(path);
    const QByteArray part = QFile::encodeName(backup + QStringLiteral(".part"));
    ::unlink(part.constData());
    if (::link(from.constData(), part.constData()) != 0) {
        if (errno == ENOENT || !QFile::copy(path, backup + QStringLiteral(".part"))) {
            return;
        }
    }
    if (std::rename(part.constData(), QFile::encodeName(backup).constData()) != 0) {
        ::unlink(part.constData());
    }
}

class PreferencesFile {
public:
    explicit PreferencesFile(QString path) : m_path(std::move(path)) { open(); }

    std::optional<QString> read(const QString& key) const {
        auto it = m_values.constFind(key);
        if (it == m_values.constEnd()) {
            return std::nullopt;
        }
        return *it;
    }

    QCoro::Task<> write(const QList<std::pair<QString, QString>>& values) {
        const quint64 generation = ++m_generation;
        for (const auto& [key, value] : values) {
            m_values.insert(key, value);
            m_changedBy.insert(key, generation);
        }
        co_await save(generation);
    }

    QCoro::Task<> remove(const QString& key) {
        if (m_values.remove(key) == 0) {
            co_return;
        }
        const quint64 generation = ++m_generation;
        m_changedBy.insert(key, generation);
        co_await save(generation);
    }

    QCoro::Task<> drain() {
        co_await m_writes.enqueue<void>([]() -> QCoro::Task<> { co_return; });
    }

private:
    QString backupPath() const { return backupPathOf(m_path); }

    void open() {
        removeLeftOverPart(m_path);
        removeLeftOverPart(backupPath());
        const FileContent current = readContent(m_path);
        if (current.state == FileContent::State::read) {
            m_values = current.values;
            m_saved = m_values;
            return;
        }
        std::optional<QString> aside;
        if (current.state == FileContent::State::unreadable) {
            // Kept for a look by hand instead of overwritten.
            aside = QStringLiteral("%1.unreadable-%2")
                        .arg(m_path, appClock().now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
            if (!QFile::rename(m_path, *aside)) {
                throw FileSystemError(QStringLiteral("cannot move aside unreadable %1").arg(m_path));
            }
        }
        if (!aside) {
            // A missing file is a first start or a reset by hand: the backup
            // stands in only for a file that is there and damaged.
            return;
        }
        FileContent backup;
        try {
            backup = readContent(backupPath());
        } catch (const FileSystemError&) {
            // An unreadable backup is no backup.
        }
        const QString what = QStringLiteral("%1 could not be read (moved aside as %2)").arg(m_path, *aside);
        if (backup.state == FileContent::State::read) {
            m_values = backup.values;
            m_saved = m_values;
            try {
                writeFileAtomically(m_path, backup.bytes);
            } catch (const std::exception&) {
                // The next save writes the restored values.
            }
            StorageNotices::instance().noteSettingsRestored(
                QStringLiteral("%1; restored from %2").arg(what, backupPath()));
            return;
        }
        StorageNotices::instance().noteSettingsSetAside(what);
    }

    // A failed save takes back what the failed writes changed, as the file
    // still has it, so that readers and the callers told of the failure agree
    // with the disk; a later write of the same key keeps its own value.
    void rollBack(quint64 generation) {
        for (auto it = m_changedBy.begin(); it != m_changedBy.end();) {
            if (it.value() != generation) {
                ++it;
                continue;
            }
            const auto saved = m_saved.constFind(it.key());
            if (saved != m_saved.constEnd()) {
                m_values.insert(it.key(), *saved);
            } else {
                m_values.remove(it.key());
            }
            it = m_changedBy.erase(it);
        }
    }

    // Each write waits for a save that includes it; saves run one at a time and
    // a save that finds nothing new to write is skipped.
    QCoro::Task<> save(quint64 wanted) {
        co_await m_writes.enqueue<void>([this, wanted]() -> QCoro::Task<> {
            if (m_savedGeneration >= wanted) {
                co_return;
            }
            const quint64 generation = m_generation;
            const QMap<QString, QString> values = m_values;
            const auto writeOut = [values, path = m_path, backup = backupPath()] {
                QJsonObject object;
                for (auto it = values.cbegin(); it != values.cend(); ++it) {
                    object.insert(it.key(), it.value());
                }
                const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
                keepAsBackup(path, backup);
                writeFileAtomically(path, bytes);
            };
            qsizetype characters = 0;
            for (const QString& value : values) {
                characters += value.size();
            }
            try {
                if (characters > kWorkerSaveCharacters) {
                    // A worker encodes and writes the copy taken now (the values
                    // are shared, not copied); saves still go out one at a time.
                    co_await runInWorker(writeOut);
                } else {
                    writeOut();
                }
            } catch (...) {
                // Before the next save starts, so that it does not write them after all.
                rollBack(wanted);
                throw;
            }
            m_savedGeneration = generation;
            m_saved = values;
        });
    }

    QString m_path;
    QMap<QString, QString> m_values;
    // The values as the file holds them after the last good save.
    QMap<QString, QString> m_saved;
    // The write that last changed each key, by its generation.
    QHash<QString, quint64> m_changedBy;
    SerialQueue m_writes;
    quint64 m_generation = 0;
    quint64 m_savedGeneration = 0;
};

std::shared_ptr<PreferencesFile>& instanceSlot() {
    static std::shared_ptr<PreferencesFile> instance;
    return instance;
}

// Opened on first use; a failed opening is attempted again on the next call.
std::shared_ptr<PreferencesFile> preferences() {
    auto& slot = instanceSlot();
    if (!slot) {
        slot = std::make_shared<PreferencesFile>(KeyValueStore::filePath());
    }
    return slot;
}

} // namespace

QString KeyValueStore::filePath() {
    return QDir(appDataDir()).filePath(QStringLiteral("preferences.json"));
}

QCoro::Task<std::optional<QString>> KeyValueStore::readStoredString(QString key) const {
    co_return preferences()->read(key);
}

QCoro::Task<> KeyValueStore::writeStoredString(QString key, QString value) const {
    co_await writeStoredStrings({{std::move(key), std::move(value)}});
}

QCoro::Task<> KeyValueStore::writeStoredStrings(QList<std::pair<QString, QString>> values) const {
    auto prefs = preferences();
    co_await prefs->write(values);
}

QCoro::Task<> KeyValueStore::removeStoredValue(QString key) const {
    auto prefs = preferences();
    co_await prefs->remove(key);
}

QCoro::Task<> KeyValueStore::closeProcessStore() {
    auto prefs = instanceSlot();
    instanceSlot().reset();
    if (prefs) {
        co_await prefs->drain();
    }
}

} // namespace kvio
