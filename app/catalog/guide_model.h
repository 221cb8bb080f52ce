#pragma once

#include "catalog/catalog_row.h"
#include "core/printable.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kvio {

// One programme of a channel's guide. start and end are local times;
// serverStart is the provider's wall-clock reading of the start, tagged UTC.
struct GuideProgramme {
    QString key;
    QString title;
    QString description;
    QString language;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    std::optional<QDateTime> serverStart;
    std::optional<bool> hasArchive;
    QJsonObject listing;

    // Both times known and start before end.
    bool isTimed() const { return start && end && *start < *end; }
};
using GuideProgrammePtr = std::shared_ptr<const GuideProgramme>;

// Timed programmes sorted by start then end, then the untimed ones in listing order.
struct ChannelGuide {
    QList<GuideProgrammePtr> programmes;
    bool isEmpty() const { return programmes.isEmpty(); }
};

// The offset of the provider's wall clock from UTC, in quarter hours within ±14 h.
struct ServerClock {
    std::optional<int> offsetMinutes;
};

// A channel's catch-up window, 0 to 365 days; 0 means no catch-up.
struct ChannelArchive {
    int days = 0;
    bool operator==(const ChannelArchive& other) const { return days == other.days; }
    QString toString() const { return QStringLiteral("ChannelArchive(%1)").arg(days); }
};

enum class EpgStatus { ended, live, replay, unknown, upNext, upcoming };

// Base64 of UTF-8 text is decoded; anything else (not base64, not UTF-8, or
// decoding to control characters other than tab and line breaks) stays as it is.
QString decodeGuideText(const QJsonValue& value);
// A character of the Cc class other than tab, LF and CR.
bool holdsControlCharacter(const QString& text);
bool readArchiveFlag(const QJsonValue& value);
std::optional<QDateTime> parseWallClockText(const QJsonValue& value);
std::optional<QDateTime> readEpochTime(const QJsonValue& value);
ServerClock readServerClock(const QJsonValue& serverInfo);
std::optional<QDateTime> readProviderTime(const ServerClock& clock, const QJsonValue& value);
QDateTime providerWallTime(const ServerClock& clock, const QDateTime& time);
std::optional<ChannelArchive> readChannelArchive(const QJsonObject& channel);
std::optional<ChannelArchive> readChannelArchive(const CatalogRow* channel);

GuideProgramme parseGuideProgramme(const QJsonObject& listing, const ServerClock& clock, bool textsAreUtc);
ChannelGuide buildChannelGuide(const QJsonArray& listings, const ServerClock& clock);
bool compareProgrammes(const GuideProgramme& a, const GuideProgramme& b);

QList<QDate> listGuideDays(const ChannelGuide& guide);
QList<GuideProgrammePtr> listProgrammesOfDay(const ChannelGuide& guide, const QDate& day);
GuideProgrammePtr nextProgramme(const ChannelGuide& guide, const QDateTime& now);
QList<GuideProgrammePtr> guidePanelProgrammes(const ChannelGuide& guide, const QDateTime& now);
EpgStatus guideProgrammeStatus(const ChannelGuide& guide, const GuideProgrammePtr& programme, const QDateTime& now,
                               const ChannelArchive& archive);
bool isReplayable(const GuideProgramme& programme, const QDateTime& now, const ChannelArchive& archive);
QList<GuideProgrammePtr> listReplayableProgrammesOfDay(const ChannelGuide& guide, const QDate& day,
                                                       const QDateTime& now, const ChannelArchive& archive);
ChannelArchive archiveDaysFromGuide(const ChannelGuide& guide, const QDateTime& now);
QList<QDate> listArchiveDays(const QDateTime& now, const ChannelArchive& archive);
std::optional<int> programmeMinutes(const GuideProgramme& programme);

bool isSameDate(const QDateTime& a, const QDateTime& b);
QString programmeTimeText(const GuideProgramme& programme);
QString programmeDurationText(const GuideProgramme& programme);
QString guideDateText(const QDate& day);
QString guideDayLabel(const QDate& day, const QDateTime& now);
QString programmeStatusLabel(EpgStatus status);
QString archiveWindowText(int days);
QString archiveWindowShortText(int days);

} // namespace kvio

KVIO_ENUM_NAMES(kvio::EpgStatus, ended, live, replay, unknown, upNext, upcoming)
