#pragma once

#include "core/key_value_store.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace kvio {

// What the settings synchronisation needs of the service's API client. The
// service connection implements it; until it is set nothing is sent.
class SettingsApi {
public:
    struct Reply {
        int status = 0;
        QJsonObject body;
    };
    virtual ~SettingsApi() = default;
    virtual QCoro::Task<Reply> getSettings() = 0;
    virtual QCoro::Task<Reply> patchSettings(QJsonObject body) = 0;
};

// The seventeen user settings of the device, with the keys the user chose on
// this device and the server's version of each synchronised key. One instance
// for the process; changedSignal follows every change.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    static SettingsStore& instance();

    static const QStringList& settingKeys();
    static const QStringList& syncedKeys();
    static QJsonValue defaultValue(const QString& key);
    // Whether value has the form the key's readers expect (none always fits).
    static bool fitsForm(const QString& key, const QJsonValue& value);

    QJsonValue readSetting(const QString& key) const;
    QCoro::Task<> writeSetting(QString key, QJsonValue value);
    QCoro::Task<> loadSettings();
    QCoro::Task<> saveSettings();

    QCoro::Task<> pullSettings();
    QCoro::Task<> pushSettings(QJsonObject changes);

    void setApiClient(SettingsApi* client) { m_apiClient = client; }
    SettingsApi* apiClient() const { return m_apiClient; }

    bool isChosen(const QString& key) const { return m_chosen.contains(key); }
    std::optional<qint64> version(const QString& key) const;
    bool holds(const QString& key) const { return m_values.contains(key); }

    // Forgets everything in memory (a test starting a new run).
    void resetForTests();

signals:
    void changedSignal();

private:
    SettingsStore() = default;
    bool migrateLiveAspectRatio();
    bool migrateLiveAspectV2();

    SettingsApi* m_apiClient = nullptr;
    QMap<QString, QJsonValue> m_values;
    QSet<QString> m_chosen;
    QMap<QString, qint64> m_versions;
    KeyValueStore m_store;
};

// Typed reads. None of them throws: a stored value of the wrong form reads as
// the key's default.
std::chrono::milliseconds reducedMotionDuration(std::chrono::milliseconds duration);
bool uses24HourClock();
QString readStartPage();
bool readSubtitlesDefault();
std::optional<QString> readSubtitleLanguage();
std::optional<QString> readAudioLanguage();
QString readDecoderSetting();
QString readResumeMode();
QString playerEngineSetting();
int readSeekStepSetting();
bool readAutoplayNextSetting();
int subtitleFontSize();
QString effectiveLiveAspectRatio();

} // namespace kvio

namespace kvio {
QJsonValue readSetting(const QString& key);
QCoro::Task<> writeSetting(QString key, QJsonValue value);
} // namespace kvio
