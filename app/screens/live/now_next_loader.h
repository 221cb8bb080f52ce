#pragma once

#include "core/clock.h"
#include "ui_kit/screen_pieces.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace kvio {

struct NowNextProgramme {
    QString title;
    std::optional<QDateTime> start;
    std::optional<QDateTime> stop;
    QString description;
};

using NowNextProgrammes = QList<NowNextProgramme>;

struct NowNextPair {
    std::optional<NowNextProgramme> now;
    std::optional<NowNextProgramme> next;
    bool isEmpty() const { return !now && !next; }
};

// The short guide of one channel as the rows see it; rows listen to changed.
class NowNextEntry final : public QObject {
    Q_OBJECT

public:
    // None until the first answer; empty after a failure or without listings.
    const std::optional<NowNextProgrammes>& programmes() const { return m_programmes; }
    // The latest request failed (the provider could not be reached or gave
    // no usable answer): the empty list is not the provider's word.
    bool failed() const { return m_failed; }
    const std::optional<QDateTime>& lastRequested() const { return m_lastRequested; }
    int listenerCount() const { return receivers(SIGNAL(changed())); }

signals:
    void changed();

private:
    friend class NowNextLoader;
    void setProgrammes(NowNextProgrammes programmes, bool failed = false);
    // The latest stop in epoch ms; max when a programme has no stop; min
    // when there is nothing. A request is useless while now is not past it.
    qint64 m_usefulUntil = std::numeric_limits<qint64>::min();
    std::optional<NowNextProgrammes> m_programmes;
    bool m_failed = false;
    std::optional<QDateTime> m_lastRequested;
    qint64 m_lastRequestedMs = 0;
};

// Titles and descriptions of the short guide: base64 of UTF-8 text, else the
// text itself; trimmed.
QString decodeShortGuideText(const QJsonValue& value);
// A timestamp in seconds (text or number) when above 0, else the date text;
// throws std::range_error for a timestamp beyond the range of dates.
std::optional<QDateTime> parseGuideTime(const QJsonValue& timestamp, const QJsonValue& text);
// The listings of an answer, sorted by start (those without one last).
NowNextProgrammes parseNowNextListings(const QJsonArray& listings);

NowNextPair pickNowNext(const NowNextProgrammes& programmes, const QDateTime& t);
double guideProgress(const NowNextProgramme& programme, const QDateTime& t);
QString formatGuideClock(const std::optional<QDateTime>& t);
// "20:00 – 21:30".
QString guideTimeRange(const NowNextProgramme& programme);

using GuideFetch = std::function<QCoro::Task<QJsonArray>(QString channelId)>;

// A bounded cache of the provider's short guide for one channel list: at
// most 2 requests at a time, 24 waiting (newest served first), answers kept
// until their programmes end and at least 10 minutes, 1500 entries kept
// after a reset (those with listeners always).
class NowNextLoader final : public QObject, public ChannelGuideSource {
    Q_OBJECT

public:
    static constexpr int kMaxInFlight = 2;
    static constexpr int kMaxQueued = 24;
    static constexpr Millis kFreshFor{10 * 60 * 1000};
    static constexpr int kMaxEntries = 1500;

    explicit NowNextLoader(GuideFetch fetch, Clock* clock = nullptr, QObject* parent = nullptr);
    ~NowNextLoader() override;

    NowNextEntry* guideEntryFor(const QString& channelId);
    void requestNowNext(const QString& channelId, bool priority);
    void setGuideLoaderPaused(bool paused);
    void resetNowNextLoader();
    void disposeGuideStripLoader();

    // ChannelGuideSource.
    void listen(const QString& channelId, QObject* context, std::function<void()> changed) override;
    void requestNowNext(const QString& channelId) override { requestNowNext(channelId, false); }
    void dequeueGuideRequest(const QString& channelId) override;

    bool isPaused() const { return m_paused; }
    bool isDisposed() const { return m_disposed; }
    int inFlight() const { return m_inFlight; }
    const QStringList& queue() const { return m_queue; }
    bool isPending(const QString& channelId) const { return m_pending.contains(channelId); }
    int entryCount() const { return int(m_entries.size()); }
    bool hasEntry(const QString& channelId) const { return m_entries.contains(channelId); }
    int generation() const { return m_generation; }
    // Pump runs so far (one per burst of requests).
    int pumpRuns() const { return m_pumpRuns; }

signals:
    // The loader goes away or is disposed: bindings drop their requests now.
    void disposing();

private:
    void schedulePump();
    void pump();
    qint64 wallNowMs();
    QCoro::Task<> runFetch(QString channelId, int generation);
    void evict();
    void releaseEntries();

    GuideFetch m_fetch;
    Clock& m_clock;
    QHash<QString, NowNextEntry*> m_entries;
    QStringList m_order;
    QSet<QString> m_pending;
    QStringList m_queue;
    int m_inFlight = 0;
    int m_generation = 0;
    bool m_disposed = false;
    bool m_paused = false;
    bool m_pumpScheduled = false;
    std::optional<QString> m_priorityId;
    int m_pumpRuns = 0;
    std::optional<qint64> m_wallNowMs;
    qint64 m_wallReadAt = 0;
};

} // namespace kvio
