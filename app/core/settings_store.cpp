/*
 * Holds the settings in memory, saves them as three JSON records and reconciles twelve of them
 * with the service. loadSettings fills the value, chosen and version maps and migrates the live
 * aspect ratio; until it has run, reads give defaults. A write changes memory, signals, saves and
 * then starts a push. A pull takes the server's value for keys the user has not chosen here and
 * sends the local value for chosen keys that differ. These coroutines share the three maps and can
 * interleave at each co_await, so most check a QPointer before touching the store again. The free
 * functions at the end turn stored JSON into typed values with fallbacks.
 */
#include "core/settings_store.h"

#include "core/debug_log.h"
#include "core/detached.h"

#include <QJsonArray>
#include <QPointer>
#include <QJsonDocument>

#include <cmath>
#include <stdexcept>

namespace kvio {

namespace {

// TextOrNone and Text pass the same check in fitsForm, since null fits every form; the difference
// only tells the reader that null is a normal value for the key.
enum class Form { TextOrNone, Text, Boolean, Number };

struct SettingDef {
    const char* key;
    QJsonValue defaultValue;
    Form form;
};

// Order matters: syncedKeys takes the first twelve rows, up to subtitle_size. A row inserted among
// those would push subtitle_size out of synchronisation, so a setting local to the device belongs
// after it.
const QList<SettingDef>& definitions() {
    static const QList<SettingDef> defs = {
        {"ui_language", QJsonValue(QJsonValue::Null), Form::TextOrNone},
        {"start_page", QStringLiteral("home"), Form::Text},
        {"continue_watching", true, Form::Boolean},
        {"reduce_motion", false, Form::Boolean},
        {"time_format", QStringLiteral("24h"), Form::Text},
        {"aspect_ratio", QStringLiteral("fit"), Form::Text},
        {"resume_mode", QStringLiteral("ask"), Form::Text},
        {"decoder", QStringLiteral("auto"), Form::Text},
        {"audio_language", QJsonValue(QJsonValue::Null), Form::TextOrNone},
        {"subtitle_language", QJsonValue(QJsonValue::Null), Form::TextOrNone},
        {"subtitles_default", false, Form::Boolean},
        {"subtitle_size", 24, Form::Number},
        {"player_engine", QStringLiteral("native"), Form::Text},
        {"seek_step", 10, Form::Number},
        {"autoplay_next", true, Form::Boolean},
        {"live_aspect_ratio", QStringLiteral("stretch"), Form::Text},
        {"video_output", QStringLiteral("auto"), Form::Text},
    };
    return defs;
}

// Returns nullptr for an unknown key. The pointer stays valid because the list is static and
// const.
const SettingDef* definition(const QString& key) {
    for (const auto& def : definitions()) {
        if (key == QLatin1String(def.key)) {
            return &def;
        }
    }
    return nullptr;
}

const QString kValuesKey = QStringLiteral("kvio_settings_v1");
const QString kChosenKey = QStringLiteral("kvio_settings_chosen_v1");
const QString kVersionsKey = QStringLiteral("kvio_settings_versions_v1");
const QString kLiveAspect = QStringLiteral("live_aspect_ratio");
const QString kAspect = QStringLiteral("aspect_ratio");
// The marker is kept in m_values and saved with the settings, but it has no row in the
// definitions, so writeSetting refuses it and it is never synchronised.
const QString kMarker = QStringLiteral("live_aspect_v2");
const QString kSettingsPath = QStringLiteral("/v1/devices/me/settings");

bool isLiveAspect(const QString& value) {
    static const QStringList allowed = {QStringLiteral("stretch"), QStringLiteral("fit"), QStringLiteral("fill"),
                                        QStringLiteral("original"), QStringLiteral("zoom")};
    return allowed.contains(value);
}

// The value when it has the key's form, else the key's default.
QJsonValue formed(const QString& key) {
    // A stored null fits every form, so it comes back as null and not as the default; callers
    // still need their own fallback.
    const QJsonValue value = SettingsStore::instance().readSetting(key);
    return SettingsStore::fitsForm(key, value) ? value : SettingsStore::defaultValue(key);
}

QString textOr(const QString& key, const QString& fallback) {
    const QJsonValue value = formed(key);
    return value.isString() ? value.toString() : fallback;
}

std::optional<QString> optionalText(const QString& key) {
    const QJsonValue value = formed(key);
    if (value.isString()) {
        return value.toString();
    }
    return std::nullopt;
}

// A version is a number made whole by dropping the fraction; anything else is a bad reply.
QJsonObject patchBody(const QJsonObject& settings, const QJsonObject& versions) {
    QJsonObject body;
    body.insert(QStringLiteral("settings"), settings);
    body.insert(QStringLiteral("versions"), versions);
    return body;
}

QJsonObject singleEntry(const QString& key, const QJsonValue& value) {
    QJsonObject object;
    object.insert(key, value);
    return object;
}

// The throw leaves pullSettings or pushSettings before its save, so the versions of a bad reply
// are not written to disk by that call.
qint64 wholeNumber(const QJsonValue& value) {
    if (!value.isDouble()) {
        throw std::runtime_error("settings reply: version is not a number");
    }
    return qint64(std::trunc(value.toDouble()));
}

// A missing or null member counts as an empty object, so a reply without conflicts or settings
// needs no special case; any other type throws.
QJsonObject objectMember(const QJsonObject& body, const QString& name) {
    const QJsonValue member = body.value(name);
    if (member.isUndefined() || member.isNull()) {
        return {};
    }
    if (!member.isObject()) {
        throw std::runtime_error("settings reply: member is not an object");
    }
    return member.toObject();
}

} // namespace

// Created at the first call and never deleted, so it stays usable while other static objects are
// destroyed at exit.
SettingsStore& SettingsStore::instance() {
    static SettingsStore* store = new SettingsStore;
    return *store;
}

const QStringList& SettingsStore::settingKeys() {
    static const QStringList keys = [] {
        QStringList out;
        for (const auto& def : definitions()) {
            out << QString::fromLatin1(def.key);
        }
        return out;
    }();
    return keys;
}

// The keys from player_engine on are left out and stay on this device.
const QStringList& SettingsStore::syncedKeys() {
    static const QStringList keys = settingKeys().mid(0, 12);
    return keys;
}

QJsonValue SettingsStore::defaultValue(const QString& key) {
    const auto* def = definition(key);
    return def ? def->defaultValue : QJsonValue(QJsonValue::Null);
}

// An unknown key fits too. loadSettings relies on this to keep the migration marker, which would
// otherwise be dropped and the migration repeated at each start.
bool SettingsStore::fitsForm(const QString& key, const QJsonValue& value) {
    const auto* def = definition(key);
    if (!def || value.isNull()) {
        return true;
    }
    switch (def->form) {
    case Form::TextOrNone:
    case Form::Text:
        return value.isString();
    case Form::Boolean:
        return value.isBool();
    case Form::Number:
        return value.isDouble();
    }
    return false;
}

// The stored value is returned unchecked, a stored null included; the default applies only when
// the key is absent.
QJsonValue SettingsStore::readSetting(const QString& key) const {
    auto it = m_values.constFind(key);
    if (it != m_values.constEnd()) {
        return *it;
    }
    return defaultValue(key);
}

// nullopt means no version was ever recorded, which differs from 0, recorded when a server entry
// carries no version.
std::optional<qint64> SettingsStore::version(const QString& key) const {
    auto it = m_versions.constFind(key);
    if (it == m_versions.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// Gives the live aspect ratio its own entry, copied from aspect_ratio, or null when that is
// absent. Even a null entry counts as present, so the copy happens once. Returns whether anything
// changed, so the loader knows to save.
bool SettingsStore::migrateLiveAspectRatio() {
    if (m_values.contains(kLiveAspect)) {
        return false;
    }
    m_values.insert(kLiveAspect, m_values.value(kAspect, QJsonValue(QJsonValue::Null)));
    return true;
}

// Runs once, guarded by the marker, and replaces a live value the user did not choose. With
// aspect_ratio "fill" stored and no live entry, the first migration copies "fill" and this one
// then sets "stretch"; a chosen live value is kept.
bool SettingsStore::migrateLiveAspectV2() {
    if (m_values.value(kMarker) == QJsonValue(true)) {
        return false;
    }
    if (!m_chosen.contains(kLiveAspect)) {
        m_values.insert(kLiveAspect, QStringLiteral("stretch"));
    }
    m_values.insert(kMarker, true);
    return true;
}

// Memory and listeners are updated before the save, so the new value holds even if the save
// throws; in that case no push is started. The value's form is not checked here, only the key.
QCoro::Task<> SettingsStore::writeSetting(QString key, QJsonValue value) {
    if (!definition(key)) {
        throw std::invalid_argument(QStringLiteral("unknown setting %1").arg(key).toStdString());
    }
    // Must come before the insert: with "fit" stored and "zoom" being written to aspect_ratio, the
    // live entry still receives the old "fit".
    migrateLiveAspectRatio();
    m_values.insert(key, value);
    m_chosen.insert(key);
    emit changedSignal();
    QPointer self(this);
    co_await saveSettings();
    if (self && syncedKeys().contains(key)) {
        startDetached(pushSettings(singleEntry(key, value)));
    }
}

// All three snapshots are taken before the first co_await, so the records describe the same moment
// even if settings change during the writes. A failed write throws and skips the records after it.
QCoro::Task<> SettingsStore::saveSettings() {
    QJsonObject values;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        values.insert(it.key(), it.value());
    }
    // QSet has no fixed order; sorting makes the same choices give the same text.
    QStringList chosen(m_chosen.cbegin(), m_chosen.cend());
    chosen.sort();
    QJsonObject versions;
    for (auto it = m_versions.cbegin(); it != m_versions.cend(); ++it) {
        versions.insert(it.key(), it.value());
    }
    const auto compact = [](const auto& json) {
        return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    };
    // A local copy, so the writes do not touch this object after a suspension.
    const KeyValueStore store = m_store;
    co_await store.writeStoredString(kValuesKey, compact(values));
    co_await store.writeStoredString(kChosenKey, compact(QJsonArray::fromStringList(chosen)));
    co_await store.writeStoredString(kVersionsKey, compact(versions));
}

QCoro::Task<> SettingsStore::loadSettings() {
    // Each record is read under its own guard: one unreadable record must not
    // cost the others (nor make the migration's save overwrite them with nothing).
    auto readObject = [](QString key) -> QCoro::Task<std::optional<QJsonValue>> {
        try {
            auto text = co_await KeyValueStore().readStoredString(key);
            if (!text) {
                co_return std::nullopt;
            }
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
            if (error.error != QJsonParseError::NoError) {
                co_return std::nullopt;
            }
            co_return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        } catch (const std::exception& error) {
            debugLog(QStringLiteral("Setting record %1 not read: %2").arg(key, QString::fromUtf8(error.what())));
            co_return std::nullopt;
        }
    };

    // All three records are read before any member changes, so one check of self covers the
    // merging below.
    QPointer self(this);
    const auto values = co_await readObject(kValuesKey);
    const auto chosen = co_await readObject(kChosenKey);
    const auto versions = co_await readObject(kVersionsKey);
    if (!self) {
        co_return;
    }
    if (values && values->isObject()) {
        const QJsonObject object = values->toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // A value of the wrong form counts as absent, so its default applies.
            if (fitsForm(it.key(), it.value())) {
                m_values.insert(it.key(), it.value());
            }
        }
    }
    if (chosen && chosen->isArray()) {
        for (const QJsonValue& v : chosen->toArray()) {
            if (v.isString()) {
                m_chosen.insert(v.toString());
            }
        }
    }
    if (versions && versions->isObject()) {
        const QJsonObject object = versions->toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // An entry that is not a number is dropped here, where wholeNumber would throw, so one
            // bad entry does not stop the load.
            if (it->isDouble()) {
                m_versions.insert(it.key(), qint64(std::trunc(it->toDouble())));
            }
        }
    }

    // Two separate statements, because calling both inside one || expression would skip the second
    // whenever the first returned true.
    const bool first = migrateLiveAspectRatio();
    const bool second = migrateLiveAspectV2();
    if (first || second) {
        try {
            co_await saveSettings();
        } catch (const std::exception& error) {
            // The migrated values hold in memory; the next save writes them.
            debugLog(QStringLiteral("Migrated settings not saved: %1").arg(QString::fromUtf8(error.what())));
        }
        if (!self) {
            co_return;
        }
    }
    emit changedSignal();
}

QCoro::Task<> SettingsStore::pullSettings() {
    if (!m_apiClient) {
        co_return;
    }
    QPointer self(this);
    const SettingsApi::Reply reply = co_await m_apiClient->getSettings();
    if (!self || reply.status < 200 || reply.status > 299) {
        co_return;
    }
    const QJsonObject server = objectMember(reply.body, QStringLiteral("settings"));
    QJsonObject toSend;
    bool changed = false;
    for (const QString& key : syncedKeys()) {
        const QJsonValue entry = server.value(key);
        // An absent key compares as null, not as its default. If the server sends "home" for
        // start_page and nothing is stored here, the values differ and "home" is stored.
        const QJsonValue local = m_values.value(key, QJsonValue(QJsonValue::Null));
        if (entry.isObject()) {
            const QJsonObject object = entry.toObject();
            const QJsonValue version = object.value(QStringLiteral("version"));
            // Recorded even when the local value wins, because the push below must name the
            // server's current version. With "fit" chosen here and "zoom" at version 4 there,
            // "fit" is sent with version 4. A missing version counts as 0; a null one throws.
            m_versions.insert(key, version.isUndefined() ? 0 : wholeNumber(version));
            QJsonValue value = object.value(QStringLiteral("value"));
            if (value.isUndefined()) {
                value = QJsonValue(QJsonValue::Null);
            }
            if (!m_chosen.contains(key)) {
                // A value of the wrong form is not adopted; the local one stays.
                if (value != local && fitsForm(key, value)) {
                    m_values.insert(key, value);
                    changed = true;
                }
            } else if (value != local) {
                toSend.insert(key, local);
            }
        } else if (m_chosen.contains(key)) {
            toSend.insert(key, local);
        }
    }
    co_await saveSettings();
    if (!self) {
        co_return;
    }
    if (changed) {
        emit changedSignal();
    }
    if (!toSend.isEmpty()) {
        startDetached(pushSettings(toSend));
    }
}

QCoro::Task<> SettingsStore::pushSettings(QJsonObject changes) {
    QJsonObject copy = changes;
    // A null ui_language is never part of the first request; if it was the only change, nothing is
    // sent.
    if (copy.value(QStringLiteral("ui_language")).isNull()) {
        copy.remove(QStringLiteral("ui_language"));
    }
    if (!m_apiClient || copy.isEmpty()) {
        co_return;
    }
    QJsonObject versions;
    // A key without a recorded version is sent without one.
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        if (auto v = version(it.key())) {
            versions.insert(it.key(), *v);
        }
    }
    QPointer self(this);
    const SettingsApi::Reply reply = co_await m_apiClient->patchSettings(patchBody(copy, versions));
    if (!self) {
        co_return;
    }
    // Captures this, so it may run only while self is known to be alive; both calls come before
    // the next co_await.
    const auto recordVersions = [this](const QJsonObject& entries) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->isObject()) {
                const QJsonValue version = it->toObject().value(QStringLiteral("version"));
                m_versions.insert(it.key(), version.isUndefined() ? 0 : wholeNumber(version));
            }
        }
    };
    recordVersions(objectMember(reply.body, QStringLiteral("settings")));
    // 409 is HTTP Conflict. Any other status ends here, after the versions in the reply are saved.
    if (reply.status != 409) {
        co_await saveSettings();
        co_return;
    }
    const QJsonObject conflicts = objectMember(reply.body, QStringLiteral("conflicts"));
    recordVersions(conflicts);
    co_await saveSettings();
    // The client can be taken away (sign-out) while the first answer was awaited.
    if (!self || conflicts.isEmpty() || !m_apiClient) {
        co_return;
    }
    // The retry takes values from memory, not from changes, so a setting altered meanwhile goes
    // out in its newest state. Versions are those just reported: if 3 was sent and the conflict
    // says 5, the retry names 5.
    QJsonObject again;
    QJsonObject againVersions;
    for (auto it = conflicts.begin(); it != conflicts.end(); ++it) {
        again.insert(it.key(), m_values.value(it.key(), QJsonValue(QJsonValue::Null)));
        auto v = version(it.key());
        againVersions.insert(it.key(), v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null));
    }
    // The answer is not read, so a conflict gets one retry and cannot loop.
    co_await m_apiClient->patchSettings(patchBody(again, againVersions));
}

// Stored records stay on disk and no signal is sent. The client is only forgotten, not deleted, as
// the store does not own it.
void SettingsStore::resetForTests() {
    m_values.clear();
    m_chosen.clear();
    m_versions.clear();
    m_apiClient = nullptr;
}

QJsonValue readSetting(const QString& key) {
    return SettingsStore::instance().readSetting(key);
}

QCoro::Task<> writeSetting(QString key, QJsonValue value) {
    co_await SettingsStore::instance().writeSetting(std::move(key), std::move(value));
}

std::chrono::milliseconds reducedMotionDuration(std::chrono::milliseconds duration) {
    return readSetting(QStringLiteral("reduce_motion")) == QJsonValue(true) ? std::chrono::milliseconds(0) : duration;
}

// Everything except "12h", null included, means the 24-hour clock.
bool uses24HourClock() {
    return readSetting(QStringLiteral("time_format")) != QJsonValue(QStringLiteral("12h"));
}

QString readStartPage() {
    return textOr(QStringLiteral("start_page"), QStringLiteral("home"));
}

bool readSubtitlesDefault() {
    return readSetting(QStringLiteral("subtitles_default")) == QJsonValue(true);
}

// nullopt means no preferred language is set.
std::optional<QString> readSubtitleLanguage() {
    return optionalText(QStringLiteral("subtitle_language"));
}

std::optional<QString> readAudioLanguage() {
    return optionalText(QStringLiteral("audio_language"));
}

QString readDecoderSetting() {
    return textOr(QStringLiteral("decoder"), QStringLiteral("auto"));
}

QString readResumeMode() {
    return textOr(QStringLiteral("resume_mode"), QStringLiteral("ask"));
}

QString playerEngineSetting() {
    return readSetting(QStringLiteral("player_engine")) == QJsonValue(QStringLiteral("mpv")) ? QStringLiteral("mpv")
                                                                                             : QStringLiteral("native");
}

// Only the listed steps are accepted, compared exactly: 30 gives 30, while 12 or 15.5 gives 10.
int readSeekStepSetting() {
    const QJsonValue value = readSetting(QStringLiteral("seek_step"));
    if (value.isDouble()) {
        const double d = value.toDouble();
        for (int allowed : {5, 10, 15, 30, 60}) {
            if (d == allowed) {
                return allowed;
            }
        }
    }
    return 10;
}

// Only a stored false turns this off; null or a wrong form leaves it on.
bool readAutoplayNextSetting() {
    return readSetting(QStringLiteral("autoplay_next")) != QJsonValue(false);
}

int subtitleFontSize() {
    const QJsonValue value = formed(QStringLiteral("subtitle_size"));
    const double size = value.isDouble() ? value.toDouble() : 24.0;
    // Must precede the conversion, since turning NaN into an int is undefined. After it 9.7
    // becomes 9 and is raised to 14, and 52 is lowered to 40.
    if (!std::isfinite(size)) {
        return 24;
    }
    return int(std::clamp(std::trunc(size), 14.0, 40.0));
}

// Asks holds first because readSetting would answer an absent live key with its default and hide
// aspect_ratio. If only aspect_ratio "fill" is held, the result is "fill"; a held null or unlisted
// text gives "stretch". After loadSettings the live key is always held.
QString effectiveLiveAspectRatio() {
    const auto& store = SettingsStore::instance();
    const QJsonValue value = store.holds(kLiveAspect)
                                 ? store.readSetting(kLiveAspect)
                                 : (store.holds(kAspect) ? store.readSetting(kAspect) : QJsonValue(QJsonValue::Null));
    return value.isString() && isLiveAspect(value.toString()) ? value.toString() : QStringLiteral("stretch");
}

} // namespace kvio

#include "moc_settings_store.cpp"
