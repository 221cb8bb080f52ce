#pragma once

#include "catalog/guide_model.h"
#include "core/clock.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace kvio {

class CatalogRepository;
class LivePlayerScreen;
class LivePlayerState;

// Which of the guide layers shows: at most one, the replay list over the
// all-programmes panel over the guide panel.
enum class GuideLayerKind { none, guide, allProgrammes, replayList };

// The pair a catch-up address is built from: the length in whole minutes
// (rounded up) and the start on the provider's wall clock.
struct ReplaySpan {
    int minutes = 0;
    QDateTime start;
};

// The closest day of days to now's date: today when listed (or when days is
// empty), else the first later day, else the last one.
QDate closestGuideDay(const QList<QDate>& days, const QDateTime& now);
std::optional<ReplaySpan> programmeReplaySpan(const GuideProgramme& programme);
// The catch-up address of the line for streamId from start (provider's
// clock) for the whole minutes between start and end; throws when the line
// cannot address streams.
QString buildTimeshiftUrlForProgramme(const CatalogRepository& repository, const QString& streamId,
                                      const QDateTime& start, const QDateTime& end);

// The live player's programme guide of the playing channel and its three
// panels' state and actions: the guide load (the latest answer for the
// playing channel wins), the catch-up window, the chosen days, the replay
// list's pause of the live picture and the replay player it opens. The
// panels' open flags are the controls' (so the controls stay while one is
// open); the screen builds what shows from here.
class LiveGuidePanels final : public QObject {
    Q_OBJECT

public:
    static constexpr Millis kOpenFocusDelay{300};
    static constexpr qint64 kStaleSecs = 30 * 60;

    LiveGuidePanels(LivePlayerScreen& screen, LivePlayerState& state, CatalogRepository* catalog,
                    QObject* parent = nullptr);
    ~LiveGuidePanels() override;

    // ---- guide state ----
    const ChannelGuide& liveGuide() const;
    bool guideLoading() const { return m_loading; }
    bool guideFailed() const;
    std::optional<QDateTime> guideLoadedAt() const { return m_loadedAt; }
    int guideRequestSeq() const { return m_seq; }
    QDateTime now() const;
    const QVariantMap& channel() const;
    ChannelArchive currentArchiveWindow() const;
    ServerClock serverClockOfLine() const;
    std::optional<ChannelArchive> channelArchiveOf(const QVariantMap& channel) const;
    // Bumped on every change of what the panels show besides the guide itself.
    int version() const { return m_version; }

    void loadLivePlayerGuide();

    // ---- which panel ----
    bool guidePanelOpen() const;
    bool allProgrammesOpen() const;
    bool replayListOpen() const;
    GuideLayerKind shownLayer() const;

    // ---- guide panel ----
    void toggleGuidePanel();
    void selectGuideProgramme(const GuideProgrammePtr& programme, const QString& rowKey);

    // ---- all programmes ----
    void toggleAllProgrammes();
    void closeAllProgrammes();
    void selectGuideTabDay(const QDate& day);
    std::optional<QDate> pickGuideTabDay(const QList<QDate>& days) const;
    void focusAllProgrammesTarget(bool onlyFromCloseOrRetry = false);

    // ---- replay list ----
    void openReplayList(const QString& returnKey, std::optional<QDate> day = std::nullopt,
                        std::optional<QString> programmeKey = std::nullopt);
    void toggleReplayList();
    void closeReplayList();
    void selectReplayDay(const QDate& day);
    std::optional<QDate> pickGuideDay(const QList<QDate>& days) const;
    QString replayPanelFocusKey() const;
    void focusReplayPanelTarget(bool onlyFromCloseOrRetry = false);
    QCoro::Task<> playReplayFromGuide(GuideProgrammePtr programme);
    bool pausedForReplay() const { return m_pausedForReplay; }
    const std::optional<QString>& selectedReplayKey() const { return m_selectedReplayKey; }
    const QString& replayReturnKey() const { return m_replayReturnKey; }
    // The page of a replay, pushed by playReplayFromGuide (tests reach it).
    QWidget* replayPage() const { return m_replayPage; }

    // The back key's part: closes the replay list, else the all-programmes
    // panel, else the guide panel; false when none of them was open.
    bool handleBack();

signals:
    // The screen rebuilds what shows.
    void changed();
    // The programme list of a panel goes back to its top (another day).
    void listToTop();

private:
    QCoro::Task<> loadGuide();
    void noteChannel();
    void resumeAfterReplayList();
    void setLivePlaying(bool playing);
    void rebuild();
    bool mounted() const;
    bool focusOnCloseOrRetry(const QString& close, const QString& retry) const;
    void focusAfterFrame(const QString& key);

    LivePlayerScreen& m_screen;
    LivePlayerState& m_state;
    QPointer<CatalogRepository> m_catalog;
    int m_seq = 0;
    bool m_loading = false;
    std::optional<QDateTime> m_loadedAt;
    std::optional<ChannelArchive> m_archive;
    // The channel the archive and the chosen days belong to.
    std::optional<QString> m_stateChannelId;
    std::optional<QDate> m_selectedGuideDay;
    std::optional<QDate> m_selectedReplayDay;
    std::optional<QString> m_selectedReplayKey;
    QString m_replayReturnKey = QStringLiteral("replay_button");
    bool m_pausedForReplay = false;
    int m_version = 0;
    std::unique_ptr<ClockTimer> m_openFocusTimer;
    QPointer<QWidget> m_replayPage;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kvio
