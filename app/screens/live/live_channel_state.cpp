/*
 * Loads the channels of one Live category at a time and keeps the list, its selection and the
 * settled channel consistent. showCategory() clears the old state and starts loadLiveCategory(),
 * which takes the next m_loadSequence and checks it again after the wait, so an overtaken load
 * changes nothing. Catalogue signals arrive at refreshSelectedLiveCategory() and
 * reloadOpenLiveCategory(), which reload a shown list silently or start a waiting one again.
 * Moving the selection pauses the guide loader until settleFocusedChannel() publishes the channel.
 * Favourites skip the loader and are filled straight from the menu item.
 */
#include "screens/live/live_channel_state.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "screens/live/live_rows.h"

#include <algorithm>

namespace kvio {

namespace {

// No key counts as outside the list. The retry key counts as inside, so a reload that follows a
// retry brings focus back to a channel.
bool focusInChannelList(const std::optional<QString>& key) {
    const QString k = key.value_or(QString());
    return k.startsWith(kLiveStreamKeyPrefix) || k == kLiveRefreshRetryKey;
}

} // namespace

LiveChannelState::LiveChannelState(LiveSectionContext& context, QObject* parent)
    : QObject(parent), m_context(context), m_channelList(std::make_unique<FocusListController>(
                                               [](int i) { return kLiveStreamKeyPrefix + QString::number(i); })) {}

LiveChannelState::~LiveChannelState() = default;

// Pair each call with close(): a second start() would overwrite the handle and leave the first
// connection active, handling every move twice.
void LiveChannelState::start() {
    m_channelIndexListener = connect(m_channelList.get(), &FocusListController::selectedIndexChanged, this,
                                     [this] { onChannelIndexChanged(); });
}

// Ends only the selection side; the catalogue connections need stopListeningToCatalogue().
void LiveChannelState::close() {
    m_guideSettleTimer.reset();
    disconnect(m_channelIndexListener);
}

void LiveChannelState::listenToCatalogue() {
    // Dropping the old connections first lets this be called again for a new catalogue without
    // reacting twice.
    stopListeningToCatalogue();
    m_listenedCatalogue = m_context.inputs().catalogue;
    CatalogRepository* catalogue = m_listenedCatalogue.data();
    if (!catalogue) {
        return;
    }
    // One change of the lists, one reaction each: the data-loaded broadcast
    // reloads a waiting category, the revision reloads the shown one.
    m_dataLoadedSubscription =
        connect(catalogue, &CatalogRepository::catalogChanged, this, [this] { reloadOpenLiveCategory(); });
    // The list on show is the last one also when the provider could not be
    // reached at all, not only after a failed preparation of the section.
    const auto shownFailure = [catalogue = QPointer<CatalogRepository>(catalogue)]() -> std::optional<CatalogFailure> {
        if (!catalogue) {
            return std::nullopt;
        }
        const std::optional<CatalogFailure> prepared = catalogue->lastFailureNotifier();
        return prepared ? prepared : catalogue->providerUnreachable();
    };
    // Set before the listeners are connected, because onLiveFailureChanged() compares against it:
    // a failure that already exists now must count as the previous one when it clears.
    m_lastLiveLoadFailure = shownFailure();
    m_failureListener = connect(catalogue, &CatalogRepository::lastFailureChanged, this,
                                [this, shownFailure] { onLiveFailureChanged(shownFailure()); });
    // Both signals evaluate the same combined failure, so if one cause clears while the other
    // remains, it still reads as a failure and no reload starts.
    m_reachListener = connect(catalogue, &CatalogRepository::providerReachChanged, this,
                              [this, shownFailure] { onLiveFailureChanged(shownFailure()); });
    m_revisionListener =
        connect(catalogue, &CatalogRepository::refreshRevisionChanged, this, [this] { refreshSelectedLiveCategory(); });
}

void LiveChannelState::stopListeningToCatalogue() {
    disconnect(m_dataLoadedSubscription);
    disconnect(m_failureListener);
    disconnect(m_reachListener);
    disconnect(m_revisionListener);
}

void LiveChannelState::setFocusedChannel(std::optional<UiRow> channel) {
    m_focusedChannel = std::move(channel);
    emit focusedChannelChanged();
}

void LiveChannelState::setChannelListFocused(bool focused) {
    if (focused != m_channelListFocused) {
        m_channelListFocused = focused;
        emit channelListFocusedChanged();
    }
}

// The guide loader rests while the selection is moving. Each move installs a new timer, so the
// wait counts from the latest one: after moves at 0 and 200 ms, it is due at 500 ms.
void LiveChannelState::onChannelIndexChanged() {
    m_context.guideLoader().setGuideLoaderPaused(true);
    m_guideSettleTimer = m_context.timerClock().after(kGuideSettle, [this] { settleFocusedChannel(); });
}

void LiveChannelState::settleFocusedChannel() {
    // The timer may be the caller: it is released after this turn.
    if (m_guideSettleTimer) {
        // Loads and restores call this directly too; stopping the timer keeps a pending one from
        // settling a second time.
        m_guideSettleTimer->stop();
    }
    if (m_context.closed()) {
        return;
    }
    const int index = m_channelList->selectedIndex();
    std::optional<UiRow> row;
    // An empty list or an index outside it leaves row empty, which is published as no focused
    // channel; the loader is still resumed.
    if (index >= 0 && index < m_channels.size()) {
        row = m_channels[index];
    }
    setFocusedChannel(row);
    if (row) {
        // Requested while the loader is still paused, so the settled channel's guide is already
        // asked for when the loader resumes.
        m_context.guideLoader().requestNowNext(channelIdOf(*row), true);
    }
    m_context.guideLoader().setGuideLoaderPaused(false);
}

void LiveChannelState::showCategory(const QString& id, const QString& title, int index, bool autoSelected,
                                    bool focusFirst) {
    resetChannelState();
    // The id has to be in place before the load starts, since loadLiveCategory() drops a result
    // whose id differs from it.
    m_selectedCategoryId = id;
    m_selectedCategoryTitle = title;
    m_selectedCategoryIndex = index;
    m_loading = true;
    m_loadFailed = false;
    m_channels.clear();
    // Rebuilt before the load, so the emptied list and the loading state show while it runs.
    m_context.rebuild();
    startDetached(loadLiveCategory(id, autoSelected, focusFirst));
}

QCoro::Task<> LiveChannelState::loadLiveCategory(QString id, bool autoSelected, bool focusFirst, bool silent) {
    // The coroutine can outlive this object, so self is tested after the wait before any member is
    // touched. The id is taken by value because a caller's reference may be gone by then.
    QPointer self(this);
    const int sequence = ++m_loadSequence;
    QString rememberedId;
    const int index = m_channelList->selectedIndex();
    // A silent reload remembers the selected channel by id, as its index can shift in the new
    // list.
    if (silent && index >= 0 && index < m_channels.size()) {
        rememberedId = channelIdOf(m_channels[index]);
    }
    // A copy, so the loader stays valid if the inputs are replaced during the wait. A missing
    // loader is treated as a failed load.
    const LiveCategoryRowsLoader loader = m_context.inputs().loadCategoryRows;
    UiRows rows;
    bool failed = !loader;
    if (loader) {
        try {
            rows = co_await loader(id);
        } catch (...) {
            // Any failure of the load reads as a failed load; a late one is dropped below.
            failed = true;
        }
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        // A failed silent reload leaves the channels on show untouched, and an overtaken load must
        // not mark the newer one as failed.
        if (m_context.isOpen() && sequence == m_loadSequence && !silent) {
            m_loadFailed = true;
            m_loading = false;
            m_context.rebuild();
        }
        co_return;
    }
    // The id is compared as well as the sequence, because forgetSelectedCategory() and
    // showFavoriteChannels() change the category without taking a new sequence number.
    if (!m_context.isOpen() || sequence != m_loadSequence || m_selectedCategoryId != id) {
        co_return;
    }
    // Focus and index are read before the rebuild below, which may change both.
    const bool focusWasInList = focusInChannelList(m_context.lastFocusedKey());
    const int previousIndex = m_channelList->selectedIndex();
    m_channels = std::move(rows);
    m_loading = false;
    m_loadFailed = false;
    m_context.rebuild();
    if (silent) {
        m_context.afterFrame([this, sequence, rememberedId, focusWasInList, previousIndex] {
            restoreChannelSelection(sequence, rememberedId, focusWasInList, previousIndex);
        });
    } else if (autoSelected) {
        // An automatically chosen category only settles its channel; focus is not moved into the
        // list.
        settleFocusedChannel();
    } else if (!m_channels.isEmpty()) {
        m_context.afterFrame([this, sequence, focusFirst] {
            // Checked again, since the tab may have closed or another load begun before the frame
            // came.
            if (m_context.isOpen() && sequence == m_loadSequence) {
                focusFirstChannel(focusFirst);
            }
        });
    }
}

void LiveChannelState::restoreChannelSelection(int sequence, const QString& rememberedId, bool focusWasInList,
                                               int previousIndex) {
    if (!m_context.isOpen() || sequence != m_loadSequence) {
        return;
    }
    // The remembered channel wins wherever it now is: one that moved from 5 to 3 gives 3. If it is
    // gone and focus was in the list, the old position is clamped: 9 in a list of 4 gives 3. With
    // neither, the selection is left alone.
    int d = -1;
    if (!rememberedId.isEmpty()) {
        for (int i = 0; i < m_channels.size(); ++i) {
            if (channelIdOf(m_channels[i]) == rememberedId) {
                d = i;
                break;
            }
        }
    }
    if (d < 0 && focusWasInList && !m_channels.isEmpty()) {
        d = std::clamp(previousIndex, 0, int(m_channels.size()) - 1);
    }
    if (d < 0) {
        return;
    }
    // The key is read again because focus may have entered the list since the load landed.
    if (focusWasInList || focusInChannelList(m_context.lastFocusedKey())) {
        m_channelList->selectListIndex(d);
    } else {
        m_channelList->selectListIndexQuietly(d);
    }
    // Settles at once instead of waiting for kGuideSettle, and stops a timer the selection change
    // may have started.
    settleFocusedChannel();
}

void LiveChannelState::focusFirstChannel(bool focusFirst) {
    settleFocusedChannel();
    if (focusFirst && !m_channels.isEmpty()) {
        // The preview layout moves through the list controller, the other layout by the focus key
        // of row 0.
        if (m_context.previewLayout()) {
            m_channelList->selectListIndex(0);
        } else {
            m_context.focusByKey(kLiveStreamKeyPrefix + QStringLiteral("0"));
        }
    }
}

void LiveChannelState::showFavoriteChannels(const UiRow& item, bool inPlace) {
    const UiRows content = contentRows(item.value(QStringLiteral("content")));
    // In place, the selection, the category id and the settled channel are kept; otherwise
    // everything is reset as for a new category.
    if (!inPlace) {
        resetChannelState();
        m_selectedCategoryId = rowText(item, "id");
        const QString title = rowText(item, "title");
        m_selectedCategoryTitle = title.isEmpty() ? translate(u"menu.favorites") : title;
        m_loading = true;
        m_loadFailed = false;
        m_channels.clear();
        m_context.rebuild();
    }
    UiRows rows;
    rows.reserve(content.size());
    for (const UiRow& favorite : content) {
        rows.append(favoriteChannelRow(favorite));
    }
    m_channels = std::move(rows);
    m_loading = false;
    // An item without a title keeps the heading already shown.
    if (inPlace && !rowText(item, "title").isEmpty()) {
        m_selectedCategoryTitle = rowText(item, "title");
    }
    m_context.rebuild();
    if (!inPlace && !m_channels.isEmpty()) {
        m_context.afterFrame([this] {
            if (m_context.isOpen()) {
                focusFirstChannel(true);
            }
        });
    }
}

void LiveChannelState::resetChannelState() {
    // Stopped first, or a pending settle could publish a channel again after this reset.
    if (m_guideSettleTimer) {
        m_guideSettleTimer->stop();
    }
    m_channelList->resetListSelection();
    m_context.guideLoader().resetNowNextLoader();
    setFocusedChannel(std::nullopt);
}

// Needs a selected category, as the optional is dereferenced untested. Callers check
// m_selectedCategoryId earlier in the same condition.
bool LiveChannelState::showsFavorites() const {
    return m_selectedCategoryId->startsWith(QLatin1String("favorites")) ||
           isFavoritesItem(m_context.inputs().selectedItem);
}

void LiveChannelState::refreshSelectedLiveCategory() {
    if (!m_context.isOpen() || !m_selectedCategoryId || showsFavorites()) {
        return;
    }
    if (!m_loading) {
        CatalogRepository* catalogue = m_context.inputs().catalogue;
        // The shown list is reloaded only when the catalogue already holds rows for the category;
        // until then the old channels stay.
        if (catalogue && catalogue->hasLiveCategoryRows(*m_selectedCategoryId)) {
            startDetached(loadLiveCategory(*m_selectedCategoryId, false, false, true));
        }
        return;
    }
    reloadOpenLiveCategory();
}

void LiveChannelState::reloadOpenLiveCategory() {
    if (!m_context.isOpen() || !m_loading) {
        return;
    }
    if (!m_selectedCategoryId || showsFavorites()) {
        return;
    }
    CatalogRepository* catalogue = m_context.inputs().catalogue;
    if (!catalogue || !catalogue->hasLiveCategoryRows(*m_selectedCategoryId)) {
        return;
    }
    bool locked = false;
    try {
        locked = ParentalStore::instance().isLockedNow(catalogScope(), QStringLiteral("live"), *m_selectedCategoryId);
    } catch (const std::exception&) {
        // A failing check counts as unlocked: the main screen's loader asks for the PIN itself.
        logDroppedFailure(QStringLiteral("Parental check of a live category"));
    }
    // A locked category stays in its loading state and no load is started for it.
    if (locked) {
        return;
    }
    // Takes a new sequence number, so the load that was still waiting is dropped if it returns
    // later. Without focusFirst the rows appear without taking focus.
    startDetached(loadLiveCategory(*m_selectedCategoryId, false, false));
}

void LiveChannelState::onLiveFailureChanged(const std::optional<CatalogFailure>& current) {
    // Stored before the early return, so the value stays current while the tab is closed. Only the
    // step from a failure to none goes on; one failure replacing another is just recorded.
    const std::optional<CatalogFailure> previous = std::exchange(m_lastLiveLoadFailure, current);
    if (!m_context.isOpen() || !previous || current) {
        return;
    }
    if (m_context.lastFocusedKey() == kLiveRefreshRetryKey && !m_channels.isEmpty()) {
        // Moves focus off the retry control and into the list. The clamp turns -1 into 0, and 12
        // with 5 channels into 4.
        m_channelList->selectListIndex(std::clamp(m_channelList->selectedIndex(), 0, int(m_channels.size()) - 1));
    }
    if (!m_refreshRetryBusy) {
        refreshSelectedLiveCategory();
    }
}

// True means the move was dealt with here. A failed load leads to its retry button; outside the
// preview layout, false leaves the move to the caller.
bool LiveChannelState::moveRightFromCategories() {
    if (!m_loadFailed || m_loading) {
        if (!m_context.previewLayout()) {
            return false;
        }
        if (!m_channels.isEmpty()) {
            // Selects the current index again rather than 0, so the list keeps its place. With no
            // channels the move is still consumed.
            m_channelList->selectListIndex(m_channelList->selectedIndex());
        }
        return true;
    }
    m_context.focusByKey(QStringLiteral("live_retry"));
    return true;
}

// The category index is ignored: from any category, the way right leads to the first channel. The
// preview layout gets no key, as moveRightFromCategories() handles it.
std::optional<QString> LiveChannelState::liveCategoryRightKey(int) const {
    if (!m_context.previewLayout() && !m_channels.isEmpty()) {
        return kLiveStreamKeyPrefix + QStringLiteral("0");
    }
    return std::nullopt;
}

} // namespace kvio

#include "moc_live_channel_state.cpp"
#include "screens/main/category_rows.h"
