#include "core/key_value_store.h"

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/serial_queue.h"
#include "core/storage_errors.h"
#include "core/worker_task.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <memory>

namespace kvio {

namespace {

// A file larger than this is encoded and written off the calling loop (a
// line's 2,000 favourites alone are about 170,000 characters).
constexpr qsizetype kWorkerSaveCharacters = 32 * 1024;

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
        for (const auto& [key, value] : values) {
            m_values.insert(key, value);
        }
        co_await save();
    }

    QCoro::Task<> remove(const QString& key) {
        if (m_values.remove(key) == 0) {
            co_return;
        }
        co_await save();
    }

    QCoro::Task<> drain() {
        co_await m_writes.enqueue<void>([]() -> QCoro::Task<> { co_return; });
    }

private:
    void open() {
        removeLeftOverPart(m_path);
        QFile file(m_path);
        if (!file.exists()) {
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString()));
        }
        const QByteArray data = file.readAll();
        file.close();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            // Keep the unreadable file for a look by hand instead of overwriting it.
            const QString aside = QStringLiteral("%1.unreadable-%2")
                                      .arg(m_path, appClock().now().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
            if (!QFile::rename(m_path, aside)) {
                throw FileSystemError(QStringLiteral("cannot move aside unreadable %1").arg(m_path));
            }
            qWarning("key-value store: unreadable file moved aside");
            return;
        }
        const QJsonObject object = doc.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it->isString()) {
                m_values.insert(it.key(), it->toString());
            }
        }
    }

    // Each write waits for a save that includes it; saves run one at a time and
    // a save that finds nothing new to write is skipped.
    QCoro::Task<> save() {
        const quint64 wanted = ++m_generation;
        co_await m_writes.enqueue<void>([this, wanted]() -> QCoro::Task<> {
            if (m_savedGeneration >= wanted) {
                co_return;
            }
            const quint64 generation = m_generation;
            const auto writeOut = [values = m_values, path = m_path] {
                QJsonObject object;
                for (auto it = values.cbegin(); it != values.cend(); ++it) {
                    object.insert(it.key(), it.value());
                }
                writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
            };
            qsizetype characters = 0;
            for (const QString& value : m_values) {
                characters += value.size();
            }
            if (characters > kWorkerSaveCharacters) {
                // A worker encodes and writes the copy taken now (the values
                // are shared, not copied); saves still go out one at a time.
                co_await runInWorker(writeOut);
            } else {
                writeOut();
            }
            m_savedGeneration = generation;
        });
    }

    QString m_path;
    QMap<QString, QString> m_values;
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
