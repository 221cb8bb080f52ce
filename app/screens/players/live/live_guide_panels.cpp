/*
 * Keeps the state behind the live player's guide, all-programmes and replay panels, and carries
 * out what their buttons and cards ask for. A load runs detached in loadGuide, puts its answer
 * into the shared player state and ends in rebuild, whose changed signal asks for a redraw. The
 * panels' open flags are read from and written to the player's controls, with no copy here. Focus
 * keys are applied from after-frame or timer callbacks, which check again that the player is still
 * open. The two coroutines test the m_alive token after waiting, before they touch a member.
 */
#include "screens/players/live/live_guide_panels.h"

#include "catalog/catalog_log.h"
#include "catalog/catalog_repository.h"
#include "catalog/stream_addresses.h"
#include "core/debug_log.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "player/player_engine.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_screen.h"
#include "screens/players/live/live_player_state.h"
#include "screens/players/vod/replay_player_screen.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/route_view.h"

#include <QJsonObject>

#include <stdexcept>

namespace kvio {

namespace {

// A map's value as text; whole numbers without a fraction.
QString textOf(const QVariantMap& map, const QString& key) {
    const QVariant value = map.value(key);
    // A missing key and a null value both read as empty text, which the callers take as having no
    // id.
    if (!value.isValid() || value.isNull()) {
        return QString();
    }
    // An id held as a double must match the same id held as text: 1234.0 becomes "1234", while
    // 12.5 fails the round trip through qint64 and falls to toString.
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        if (number == double(qint64(number))) {
            return QString::number(qint64(number));
        }
    }
    return value.toString();
}

QString channelIdOf(const QVariantMap& channel) {
    return textOf(channel, QStringLiteral("id"));
}

// The position becomes the number in a focus key such as day_tab_2; none when the day is unset or
// not listed.
std::optional<int> indexOfDay(const QList<QDate>& days, const std::optional<QDate>& day) {
    if (!day) {
        return std::nullopt;
    }
    const qsizetype index = days.indexOf(*day);
    return index < 0 ? std::nullopt : std::optional<int>(int(index));
}

} // namespace

QDate closestGuideDay(const QList<QDate>& days, const QDateTime& now) {
    const QDate today = now.toLocalTime().date();
    // Returning here for an empty list also guarantees that last() below has an element.
    if (days.isEmpty() || days.contains(today)) {
        return today;
    }
    // Relies on days being in ascending order. With 3, 5 and 8 May listed, 4 May picks 5 May; 9
    // May finds no later day and falls back to 8 May.
    for (const QDate& day : days) {
        if (day > today) {
            return day;
        }
    }
    return days.last();
}

std::optional<ReplaySpan> programmeReplaySpan(const GuideProgramme& programme) {
    const std::optional<int> minutes = programmeMinutes(programme);
    // Without a start on the provider's clock or a length of at least one minute there is nothing
    // to ask for; playReplayFromGuide then reports the replay as unavailable.
    if (!programme.serverStart || !minutes || *minutes < 1) {
        return std::nullopt;
    }
    return ReplaySpan{*minutes, *programme.serverStart};
}

QString buildTimeshiftUrlForProgramme(const CatalogRepository& repository, const QString& streamId,
                                      const QDateTime& start, const QDateTime& end) {
    // The division drops a partial minute: 5459 seconds give 90. playReplayFromGuide passes an end
    // that is a whole number of minutes after the start, so nothing is lost there.
    return buildTimeshiftUrl(repository.currentEndpoint(), streamId, start, int(start.secsTo(end) / 60));
}

LiveGuidePanels::LiveGuidePanels(LivePlayerScreen& screen, LivePlayerState& state, CatalogRepository* catalog,
                                 QObject* parent)
    : QObject(parent), m_screen(screen), m_state(state), m_catalog(catalog) {
    // Sets the channel id and its archive window at once, so the panels can be asked for them
    // before the first load.
    noteChannel();
}

LiveGuidePanels::~LiveGuidePanels() = default;

// ---- guide state ----

const ChannelGuide& LiveGuidePanels::liveGuide() const {
    return m_state.guide().guide;
}

bool LiveGuidePanels::guideFailed() const {
    return m_state.guide().failed;
}

QDateTime LiveGuidePanels::now() const {
    return m_state.guide().clock();
}

const QVariantMap& LiveGuidePanels::channel() const {
    return m_state.channel();
}

// Tells whether the player state is still open, not whether this object still exists; after a
// co_await the m_alive token has to be tested first.
bool LiveGuidePanels::mounted() const {
    return !m_state.isClosed();
}

void LiveGuidePanels::rebuild() {
    // The version moves even when the state is closed; the signal is held back then.
    ++m_version;
    if (mounted()) {
        emit changed();
    }
}

ChannelArchive LiveGuidePanels::currentArchiveWindow() const {
    // Without a window of its own the channel gets one worked out from the loaded guide on each
    // call, so the result can change with the guide and the clock.
    return m_archive ? *m_archive : archiveDaysFromGuide(liveGuide(), now());
}

ServerClock LiveGuidePanels::serverClockOfLine() const {
    try {
        // A missing catalogue, session or server info ends at the same default clock as an
        // exception does.
        if (m_catalog && m_catalog->lineSession()) {
            if (const std::optional<QJsonObject> info = m_catalog->lineSession()->serverInfo()) {
                return readServerClock(QJsonValue(*info));
            }
        }
    } catch (...) {
        // No server info reads as the provider's clock at UTC.
    }
    return ServerClock{};
}

std::optional<ChannelArchive> LiveGuidePanels::channelArchiveOf(const QVariantMap& channel) const {
    try {
        // The channel's own fields win; the catalogue record is looked up when they hold no
        // archive.
        if (std::optional<ChannelArchive> own = readChannelArchive(QJsonObject::fromVariantMap(channel))) {
            return own;
        }
        // The stream id is tried before the plain id as the key of the catalogue record.
        QString id = textOf(channel, QStringLiteral("stream_id"));
        if (id.isEmpty()) {
            id = channelIdOf(channel);
        }
        if (id.isEmpty() || !m_catalog) {
            return std::nullopt;
        }
        const RowPtr record = m_catalog->findCatalogRecord(id);
        return readChannelArchive(record.get());
    } catch (...) {
        return std::nullopt;
    }
}

void LiveGuidePanels::noteChannel() {
    // Another channel: its own window, and the days chosen for the last one go.
    const QString id = channelIdOf(channel());
    // Reloading the same channel stops here and so keeps the chosen days. The stored id is
    // optional, so the first call passes even when the channel's id is empty.
    if (m_stateChannelId && *m_stateChannelId == id) {
        return;
    }
    m_stateChannelId = id;
    m_selectedGuideDay.reset();
    m_selectedReplayDay.reset();
    m_selectedReplayKey.reset();
    m_archive = channelArchiveOf(channel());
    ++m_version;
}

void LiveGuidePanels::loadLivePlayerGuide() {
    // Returns before the answer is there; callers learn of it through changed.
    startDetached(loadGuide());
}

QCoro::Task<> LiveGuidePanels::loadGuide() {
    if (!mounted()) {
        co_return;
    }
    noteChannel();
    const QString channelId = channelIdOf(channel());
    if (channelId.isEmpty()) {
        co_return;
    }
    // Numbers the load so that a late answer can be told apart. If load 1 is still waiting when
    // load 2 starts, load 1 finds 1 against 2 and leaves without clearing m_loading, which by then
    // belongs to load 2.
    const int seq = ++m_seq;
    m_loading = true;
    if (m_state.guide().channelId != channelId) {
        // A guide of the same channel stays on screen while it reloads.
        m_state.setLiveGuide(ChannelGuide{}, std::nullopt);
    }
    // Only an empty guide shows the load; the panels compare what they show.
    if (mounted()) {
        emit changed();
    }

    // Held in the coroutine's frame, so it can still be tested if this object is destroyed during
    // the wait. The check after the wait reads it first for that reason.
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<QJsonArray> answer;
    try {
        if (!m_catalog) {
            throw std::runtime_error("no catalogue");
        }
        answer = co_await m_catalog->loadGuideTable(channelId);
    } catch (...) {
        debugLog(QStringLiteral("EPG not loaded: ") + catalog_log::typeNameOf(std::current_exception()));
        // An error is turned into an absent answer, so both outcomes pass the same check for a
        // newer load.
        answer.reset();
    }
    // A newer load or another channel came in between: its answer counts.
    if (alive.expired() || !mounted() || seq != m_seq || channelIdOf(channel()) != channelId) {
        co_return;
    }
    m_loading = false;
    if (!answer) {
        // A failed reload of a guide already held for this channel sets no failure, and the old
        // guide keeps showing.
        if (m_state.guide().channelId != channelId) {
            m_state.setGuideFailed(true);
        }
    } else {
        m_state.setGuideFailed(false);
        // Moves on success alone, so after a failed reload the age still counts from the last good
        // answer.
        m_loadedAt = now();
        m_state.setLiveGuide(buildChannelGuide(*answer, serverClockOfLine()), channelId);
    }
    // A channel that had no window when it was noted is looked up once more, now that the load has
    // finished.
    if (!m_archive) {
        m_archive = channelArchiveOf(channel());
    }
    rebuild();
    if (replayListOpen()) {
        // Passing true moves the focus just from the close or retry button, or from nowhere, so
        // someone who has already moved to a day or row is not pulled away.
        focusReplayPanelTarget(true);
    }
    if (allProgrammesOpen()) {
        focusAllProgrammesTarget(true);
    }
}

// ---- which panel ----

bool LiveGuidePanels::guidePanelOpen() const {
    return m_state.controls().panelOpen(LivePanel::guide);
}

bool LiveGuidePanels::allProgrammesOpen() const {
    return m_state.controls().panelOpen(LivePanel::allProgrammes);
}

bool LiveGuidePanels::replayListOpen() const {
    return m_state.controls().panelOpen(LivePanel::replayList);
}

GuideLayerKind LiveGuidePanels::shownLayer() const {
    // Several flags can be set at once, since the replay list opens without closing the panel
    // beneath it; testing from the top layer down picks the visible one.
    if (replayListOpen()) {
        return GuideLayerKind::replayList;
    }
    if (allProgrammesOpen()) {
        return GuideLayerKind::allProgrammes;
    }
    return guidePanelOpen() ? GuideLayerKind::guide : GuideLayerKind::none;
}

bool LiveGuidePanels::focusOnCloseOrRetry(const QString& close, const QString& retry) const {
    const std::optional<QString> key = m_screen.focusedKey();
    // No focused key counts as well, so a focus lost in a rebuild is placed again.
    return !key || *key == close || *key == retry;
}

void LiveGuidePanels::focusAfterFrame(const QString& key) {
    // The key is captured by value because the callback runs after the caller has returned.
    afterFrame(this, [this, key] {
        if (mounted()) {
            focusByKey(key);
        }
    });
}

// ---- guide panel ----

void LiveGuidePanels::toggleGuidePanel() {
    if (!mounted()) {
        return;
    }
    const bool open = !guidePanelOpen();
    // Lets go of the timer from an earlier toggle before the flag changes; the callback also
    // checks that the panel is still open.
    m_openFocusTimer.reset();
    m_state.controls().setPanelOpen(LivePanel::guide, open);
    if (!open) {
        m_state.controls().show(QStringLiteral("epg_more_button"));
    } else {
        // The target is settled now and used 300 ms later: the first card when there are
        // programmes, otherwise the close button.
        const QString target = guidePanelProgrammes(liveGuide(), now()).isEmpty() ? QStringLiteral("epg_close_button")
                                                                                   : QStringLiteral("epg_program_0");
        m_openFocusTimer = m_state.clock().after(kOpenFocusDelay, [this, target] {
            if (mounted() && guidePanelOpen()) {
                focusByKey(target);
            }
        });
    }
    debugLog(QStringLiteral("New EPG state: ") + (open ? QStringLiteral("true") : QStringLiteral("false")));
}

void LiveGuidePanels::selectGuideProgramme(const GuideProgrammePtr& programme, const QString& rowKey) {
    if (!programme || !mounted()) {
        return;
    }
    switch (guideProgrammeStatus(liveGuide(), programme, now(), currentArchiveWindow())) {
    case EpgStatus::live: {
        LivePlayerControls& controls = m_state.controls();
        // The guide panel first: the all-programmes panel shown over it stays until both are shut.
        controls.setPanelOpen(LivePanel::guide, false);
        controls.setPanelOpen(LivePanel::allProgrammes, false);
        controls.show(QStringLiteral("epg_more_button"));
        return;
    }
    case EpgStatus::replay:
        // The card's key becomes the return key, so closing the replay list focuses this card
        // again, and the programme's key lets the list focus its row.
        openReplayList(rowKey, programme->start->toLocalTime().date(), programme->key);
        return;
    case EpgStatus::ended:
        // An ended programme and one that has not started each get a toast, and the panels stay as
        // they are.
        m_screen.showLivePlayerToast(translate(u"epg.no_replay_programme"), KitIcon::info);
        return;
    case EpgStatus::upNext:
    case EpgStatus::upcoming:
        m_screen.showLivePlayerToast(translate(u"epg.not_started"), KitIcon::info);
        return;
    case EpgStatus::unknown:
        return;
    }
}

// ---- all programmes ----

std::optional<QDate> LiveGuidePanels::pickGuideTabDay(const QList<QDate>& days) const {
    if (days.isEmpty()) {
        return std::nullopt;
    }
    // A chosen day the guide does not list is passed over but not cleared, so it shows again once
    // a later guide lists it.
    if (m_selectedGuideDay && days.contains(*m_selectedGuideDay)) {
        return m_selectedGuideDay;
    }
    return closestGuideDay(days, now());
}

void LiveGuidePanels::toggleAllProgrammes() {
    if (!mounted()) {
        return;
    }
    if (allProgrammesOpen()) {
        closeAllProgrammes();
        return;
    }
    // Each opening starts from the day closest to today and drops the tab chosen last time. Day
    // and version are set before the open flag, so whatever reacts to the flag finds them in
    // place.
    m_selectedGuideDay = closestGuideDay(listGuideDays(liveGuide()), now());
    ++m_version;
    m_state.controls().setPanelOpen(LivePanel::allProgrammes, true);
    // A loaded guide is not reloaded for its age here.
    if (!m_loading && (liveGuide().isEmpty() || guideFailed())) {
        loadLivePlayerGuide();
    }
    focusAllProgrammesTarget();
}

void LiveGuidePanels::closeAllProgrammes() {
    m_state.controls().setPanelOpen(LivePanel::allProgrammes, false);
    focusAfterFrame(QStringLiteral("all_epgs_button"));
}

void LiveGuidePanels::selectGuideTabDay(const QDate& day) {
    m_selectedGuideDay = day;
    // changed goes out before listToTop, so the new day's list can be built before it is told to
    // scroll.
    rebuild();
    emit listToTop();
}

void LiveGuidePanels::focusAllProgrammesTarget(bool onlyFromCloseOrRetry) {
    afterFrame(this, [this, onlyFromCloseOrRetry] {
        // The replay list lies over this panel, so the focus is left alone while it is open.
        if (!mounted() || !allProgrammesOpen() || replayListOpen()) {
            return;
        }
        if (onlyFromCloseOrRetry &&
            !focusOnCloseOrRetry(QStringLiteral("all_epgs_close"), QStringLiteral("all_epgs_retry"))) {
            return;
        }
        const QList<QDate> days = listGuideDays(liveGuide());
        // With 3, 4 and 5 May listed and 4 May picked, the key is day_tab_1.
        if (const std::optional<int> index = indexOfDay(days, pickGuideTabDay(days))) {
            focusByKey(QStringLiteral("day_tab_%1").arg(*index));
        } else {
            // No days means no tab to land on, so one of the panel's buttons takes the focus.
            focusByKey(guideFailed() ? QStringLiteral("all_epgs_retry") : QStringLiteral("all_epgs_close"));
        }
    });
}

// ---- replay list ----

std::optional<QDate> LiveGuidePanels::pickGuideDay(const QList<QDate>& days) const {
    if (days.isEmpty()) {
        return std::nullopt;
    }
    // A day outside the window stays chosen, but today shows.
    if (m_selectedReplayDay && days.contains(*m_selectedReplayDay)) {
        return m_selectedReplayDay;
    }
    // Relies on the archive days starting with today.
    return days.first();
}

void LiveGuidePanels::setLivePlaying(bool playing) {
    // Without an engine this does nothing; otherwise the command is started and not waited for.
    if (PlayerEngine* engine = m_state.playback().engine()) {
        startDetached(playing ? engine->play() : engine->pause());
    }
}

void LiveGuidePanels::openReplayList(const QString& returnKey, std::optional<QDate> day,
                                     std::optional<QString> programmeKey) {
    if (!mounted()) {
        return;
    }
    const QDateTime at = now();
    // Pauses on the first opening alone. A call while the list is already open changes the day and
    // programme but keeps the note that a resume is owed.
    if (!replayListOpen()) {
        m_pausedForReplay = m_state.playback().engine() != nullptr;
        setLivePlaying(false);
    }
    m_replayReturnKey = returnKey;
    m_selectedReplayDay = day ? *day : at.toLocalTime().date();
    m_selectedReplayKey = std::move(programmeKey);
    ++m_version;
    m_state.controls().setPanelOpen(LivePanel::replayList, true);
    // A guide without a load time counts as stale. The limit is 1800 seconds and exclusive: loaded
    // at 20:00:00, it is still fresh at 20:30:00 and stale a second later.
    const bool stale = !m_loadedAt || m_loadedAt->secsTo(at) > kStaleSecs;
    if (!m_loading && (liveGuide().isEmpty() || guideFailed() || stale)) {
        loadLivePlayerGuide();
    }
    focusReplayPanelTarget();
}

void LiveGuidePanels::toggleReplayList() {
    if (replayListOpen()) {
        closeReplayList();
    } else {
        openReplayList(QStringLiteral("replay_button"));
    }
}

void LiveGuidePanels::resumeAfterReplayList() {
    if (!m_pausedForReplay) {
        return;
    }
    // Cleared before playing, so a second close does not start the picture again.
    m_pausedForReplay = false;
    setLivePlaying(true);
}

void LiveGuidePanels::closeReplayList() {
    resumeAfterReplayList();
    // The chosen day can stay, because openReplayList sets it anew on each call.
    m_selectedReplayKey.reset();
    ++m_version;
    m_state.controls().setPanelOpen(LivePanel::replayList, false);
    focusAfterFrame(m_replayReturnKey);
}

void LiveGuidePanels::selectReplayDay(const QDate& day) {
    m_selectedReplayDay = day;
    // The remembered programme belongs to the former day; without it the focus target falls back
    // to the day's tab.
    m_selectedReplayKey.reset();
    rebuild();
    emit listToTop();
}

QString LiveGuidePanels::replayPanelFocusKey() const {
    if (guideFailed()) {
        return QStringLiteral("replay_retry");
    }
    const QDateTime at = now();
    const ChannelArchive archive = currentArchiveWindow();
    const QList<QDate> days = listArchiveDays(at, archive);
    const std::optional<QDate> day = pickGuideDay(days);
    // A reload with a guide already held does not count here, since its rows can still take the
    // focus.
    if ((m_loading && liveGuide().isEmpty()) || !day) {
        return QStringLiteral("replay_close");
    }
    if (m_selectedReplayKey) {
        // The row number is the position in this filtered list, so it has to be built as the shown
        // list is: the third programme is replay_row_2. One no longer in the list falls through to
        // the day's tab.
        const QList<GuideProgrammePtr> rows = listReplayableProgrammesOfDay(liveGuide(), *day, at, archive);
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i]->key == *m_selectedReplayKey) {
                return QStringLiteral("replay_row_%1").arg(i);
            }
        }
    }
    // The index exists because pickGuideDay returned a member of this same list.
    return QStringLiteral("replay_day_%1").arg(*indexOfDay(days, day));
}

void LiveGuidePanels::focusReplayPanelTarget(bool onlyFromCloseOrRetry) {
    afterFrame(this, [this, onlyFromCloseOrRetry] {
        if (!mounted() || !replayListOpen()) {
            return;
        }
        if (onlyFromCloseOrRetry &&
            !focusOnCloseOrRetry(QStringLiteral("replay_close"), QStringLiteral("replay_retry"))) {
            return;
        }
        focusByKey(replayPanelFocusKey());
    });
}

// The programme is taken by value, so the coroutine's own pointer keeps it alive while the replay
// page is open.
QCoro::Task<> LiveGuidePanels::playReplayFromGuide(GuideProgrammePtr programme) {
    if (!programme || !mounted()) {
        co_return;
    }
    const QDateTime at = now();
    // Checked against the clock at the moment of the choice, since a programme can leave the
    // catch-up window while the list is on screen.
    const std::optional<ReplaySpan> span =
        isReplayable(*programme, at, currentArchiveWindow()) ? programmeReplaySpan(*programme) : std::nullopt;
    if (!span) {
        // Redraws the list against the current time, so a row that has expired can go.
        rebuild();
        m_screen.showLivePlayerToast(translate(u"replay.unavailable"), KitIcon::error);
        co_return;
    }
    QString address;
    try {
        if (!m_catalog) {
            throw std::runtime_error("no catalogue");
        }
        address = buildTimeshiftUrlForProgramme(*m_catalog, channelIdOf(channel()), span->start,
                                                span->start.addSecs(qint64(span->minutes) * 60));
    } catch (...) {
        // The address would carry the line's password: only the error's type is logged.
        debugLog(QStringLiteral("Replay address not built: ") + catalog_log::typeNameOf(std::current_exception()));
        m_screen.showLivePlayerToast(translate(u"replay.error"), KitIcon::error);
        co_return;
    }
    // Remembered so that the focus finds this row again when the replay ends.
    m_selectedReplayKey = programme->key;
    setLivePlaying(false);
    rebuild();

    const std::weak_ptr<bool> alive = m_alive;
    try {
        auto* route = findAncestor<RouteView>(&m_screen);
        AppNavigator* navigator = route ? route->navigator() : nullptr;
        if (!navigator) {
            throw std::runtime_error("no navigator");
        }
        auto* page = new ReplayPlayerScreen(
            ReplayPlayerArgs{address, programme->listing.toVariantMap(), channel()}, &m_state.clock());
        m_replayPage = page;
        RouteView* replayRoute = navigator->pushRoute(page, QStringLiteral("ReplayPlayerScreen"));
        if (!replayRoute) {
            throw std::runtime_error("not pushed");
        }
        // Waits here until the replay's route gives its result; the replay list stays open behind
        // it.
        co_await replayRoute->result();
    } catch (...) {
        debugLog(QStringLiteral("Error playing replay: ") + catalog_log::typeNameOf(std::current_exception()));
        // The error may arrive after the player has gone, so the toast needs the same two checks
        // as the code below.
        if (!alive.expired() && mounted()) {
            m_screen.showLivePlayerToast(translate(u"replay.error"), KitIcon::error);
        }
    }
    if (alive.expired() || !mounted()) {
        co_return;
    }
    // Played again behind the list; closing the list then owes no resume.
    m_pausedForReplay = false;
    // Reached after a finished replay and after a failed one alike, because the handler above
    // falls through; the live picture therefore resumes in both cases.
    setLivePlaying(true);
    rebuild();
    afterFrame(this, [this] {
        if (mounted() && replayListOpen()) {
            focusByKey(replayPanelFocusKey());
        }
    });
}

// ---- back ----

bool LiveGuidePanels::handleBack() {
    LivePlayerControls& controls = m_state.controls();
    // Back is not handled here while the sleep prompt or the options panel is open; false leaves
    // the key to the caller.
    if (controls.panelOpen(LivePanel::sleepPrompt) || controls.panelOpen(LivePanel::options)) {
        return false;
    }
    if (replayListOpen()) {
        // One press takes away one layer: from the replay list over all programmes, the first
        // press returns to all programmes and the second closes that.
        closeReplayList();
        return true;
    }
    if (allProgrammesOpen()) {
        closeAllProgrammes();
        return true;
    }
    if (guidePanelOpen()) {
        // Drops a focus move still waiting from the opening, as toggleGuidePanel does.
        m_openFocusTimer.reset();
        controls.closePanel(LivePanel::guide);
        return true;
    }
    return false;
}

} // namespace kvio

#include "moc_live_guide_panels.cpp"
