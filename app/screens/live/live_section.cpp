#include "screens/live/live_section.h"

#include "catalog/catalog_repository.h"
#include "catalog/catalog_scope.h"
#include "catalog/stream_addresses.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/ui_texts.h"
#include "library/favorite_records.h"
#include "library/favorites_manager.h"
#include "library/watch_history_service.h"
#include "screens/live/live_rows.h"
#include "screens/main/main_screen_state.h"
#include "ui_kit/app_navigator.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/route_view.h"

#include <algorithm>

namespace kvio {

namespace {

const QString kStreamPrefix = QStringLiteral("live_stream_");
const QString kCategoryPrefix = QStringLiteral("live_cat_");
const QString kRefreshRetryKey = QStringLiteral("live_refresh_retry");
const QString kTabKey = QStringLiteral("tab_1");
constexpr int kLiveTab = 1;

QString textOf(const QVariantMap& map, const char* key) {
    return map.value(QLatin1String(key)).toString();
}

bool isFavoritesItem(const std::optional<UiRow>& item) {
    return item && textOf(*item, "type") == QLatin1String("favorites");
}

UiRows contentRows(const QVariant& content) {
    if (content.typeId() == qMetaTypeId<UiRows>()) {
        return content.value<UiRows>();
    }
    UiRows rows;
    for (const QVariant& element : content.toList()) {
        rows.append(element.toMap());
    }
    return rows;
}

int positionOfId(const UiRows& list, const QString& id) {
    for (int i = 0; i < list.size(); ++i) {
        if (textOf(list[i], "id") == id) {
            return i;
        }
    }
    return -1;
}

QCoro::Task<UiRows> loadRowsOf(QPointer<MainScreenState> state, QString id) {
    if (!state) {
        co_return UiRows{};
    }
    co_return co_await state->content().loadLiveCategoryRows(std::move(id));
}

QCoro::Task<> playPreview(std::shared_ptr<PreviewPlayer> player, QString url) {
    co_await player->session()->playSessionStream(std::move(url));
}

QCoro::Task<> stopAndRelease(std::shared_ptr<PreviewPlayer> player) {
    co_await player->stopPreviewPlayer();
}

bool focusInChannelList(const std::optional<QString>& key) {
    const QString k = key.value_or(QString());
    return k.startsWith(kStreamPrefix) || k == kRefreshRetryKey;
}

} // namespace

LiveSectionInputs liveSectionInputsOf(MainScreenState& state, QWidget* mainFocus) {
    QPointer<MainScreenState> guarded(&state);
    LiveSectionInputs inputs;
    inputs.sectionCategories = state.content().categoriesOfTab(kLiveTab);
    inputs.loadCategoryRows = [guarded](QString id) { return loadRowsOf(guarded, std::move(id)); };
    inputs.mainFocus = mainFocus;
    inputs.catalogue = state.catalog() ? state.catalog()->repository() : nullptr;
    inputs.favorites = state.favorites();
    inputs.openCategory = [guarded](UiRow category) {
        if (guarded) {
            startDetached(guarded->content().openCategoryItem(std::move(category)));
        }
    };
    if (state.tabs().selectedTabIndex() == kLiveTab) {
        inputs.selectedItem = state.content().selectedCategory();
    }
    inputs.livePlayer = state.itemScreens().livePlayer;
    inputs.leaveFavorites = [guarded] {
        if (guarded) {
            guarded->content().leaveFavoritesCategory();
        }
    };
    return inputs;
}

LiveSection::LiveSection(LiveSectionInputs inputs, LiveSectionHooks hooks, Clock* clock, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_hooks(std::move(hooks)), m_clock(clock ? *clock : appClock()),
      m_channelList(std::make_unique<FocusListController>([](int i) { return kStreamPrefix + QString::number(i); })),
      m_categoryList(std::make_unique<FocusListController>([](int i) { return kCategoryPrefix + QString::number(i); })),
      m_rowState(m_clock.now()) {}

LiveSection::~LiveSection() {
    close();
}

void LiveSection::setHostWidget(QWidget* host) {
    m_host = host;
    if (host) {
        onTickersChanged(host, this, [this](bool enabled) { updateSectionVisibility(enabled); });
    }
}

NowNextLoader& LiveSection::guideLoader() {
    if (!m_guideLoader) {
        m_guideLoader = std::make_unique<NowNextLoader>(
            [this](QString channelId) { return fetchShortGuide(std::move(channelId)); }, &m_clock);
        if (m_closed) {
            m_guideLoader->disposeGuideStripLoader();
        }
    }
    return *m_guideLoader;
}

QCoro::Task<QJsonArray> LiveSection::fetchShortGuide(QString channelId) {
    QPointer<CatalogRepository> catalogue = m_inputs.catalogue;
    if (!catalogue) {
        co_return QJsonArray{};
    }
    co_return co_await catalogue->loadShortEpg(std::move(channelId), false);
}

// ---- lifecycle ----

void LiveSection::firstShown() {
    if (m_shown || m_closed) {
        return;
    }
    m_shown = true;
    m_lifecycleListener = connect(&AppLifecycle::instance(), &AppLifecycle::stateChanged, this,
                                  [this](AppLifecycleState state) { onLifecycle(state); });
    m_rowState.setClock(m_clock.now());
    m_clockTimer = m_clock.every(kClockTick, [this] { tickLiveClock(); });
    m_channelIndexListener = connect(m_channelList.get(), &FocusListController::selectedIndexChanged, this,
                                     [this] { onChannelIndexChanged(); });
    m_categories = buildLiveCategoryList(m_inputs.sectionCategories);
    startDetached(loadLiveFavoriteIds());
    listenToFavorites();
    listenToCatalogue();
    rebuild();
    afterFrame([this] {
        if (!m_inputs.selectedItem) {
            autoSelectLiveCategory();
        } else {
            applyLiveFavoritesSelection(false);
        }
    });
}

void LiveSection::listenToFavorites() {
    disconnect(m_favoritesListener);
    m_listenedFavorites = m_inputs.favorites;
    if (m_listenedFavorites) {
        m_favoritesListener = connect(m_listenedFavorites.data(), &FavoritesManager::changeCountChanged, this,
                                      [this] { startDetached(loadLiveFavoriteIds()); });
    }
}

void LiveSection::listenToCatalogue() {
    stopListeningToCatalogue();
    m_listenedCatalogue = m_inputs.catalogue;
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
    m_lastLiveLoadFailure = shownFailure();
    m_failureListener = connect(catalogue, &CatalogRepository::lastFailureChanged, this,
                                [this, shownFailure] { onLiveFailureChanged(shownFailure()); });
    m_reachListener = connect(catalogue, &CatalogRepository::providerReachChanged, this,
                              [this, shownFailure] { onLiveFailureChanged(shownFailure()); });
    m_revisionListener =
        connect(catalogue, &CatalogRepository::refreshRevisionChanged, this, [this] { refreshSelectedLiveCategory(); });
}

void LiveSection::stopListeningToCatalogue() {
    disconnect(m_dataLoadedSubscription);
    disconnect(m_failureListener);
    disconnect(m_reachListener);
    disconnect(m_revisionListener);
}

void LiveSection::replaceInputs(LiveSectionInputs inputs) {
    const LiveSectionInputs old = std::exchange(m_inputs, std::move(inputs));
    if (!isOpen()) {
        return;
    }
    if (m_inputs.favorites != old.favorites) {
        listenToFavorites();
        startDetached(loadLiveFavoriteIds());
    }
    // A new line's catalogue: its signals, not the old one's.
    if (m_inputs.catalogue != old.catalogue) {
        listenToCatalogue();
    }
    if (m_inputs.sectionCategories.size() != old.sectionCategories.size()) {
        m_categories = buildLiveCategoryList(m_inputs.sectionCategories);
        rebuild();
    }
    const std::optional<UiRow>& now = m_inputs.selectedItem;
    if (now != old.selectedItem) {
        if (isFavoritesItem(now) && isFavoritesItem(old.selectedItem) &&
            textOf(*now, "id") == textOf(*old.selectedItem, "id") && !m_favoritesMode && m_selectedCategoryId &&
            *m_selectedCategoryId != textOf(*now, "id")) {
            return;
        }
        const bool refresh =
            isRefreshRequest(now) && old.selectedItem && textOf(*now, "id") == textOf(*old.selectedItem, "id");
        if (refresh) {
            const int length = int(contentRows(now->value(QStringLiteral("content"))).size());
            const QString last = lastFocusedKey().value_or(QString());
            bool ok = false;
            const int n = last.startsWith(kStreamPrefix) ? last.mid(kStreamPrefix.size()).toInt(&ok) : -1;
            if (ok && n >= length) {
                afterFrame([this, length] {
                    if (!isOpen()) {
                        return;
                    }
                    if (length > 0) {
                        focusByKey(kStreamPrefix + QString::number(length - 1));
                    } else if (const std::optional<int> at = shownSelectedPosition()) {
                        focusByKey(kCategoryPrefix + QString::number(*at));
                    } else {
                        focusByKey(kTabKey);
                    }
                });
            }
        }
        afterFrame([this, refresh] {
            if (!isOpen()) {
                return;
            }
            if (m_inputs.selectedItem) {
                applyLiveFavoritesSelection(refresh);
            } else if (m_channels.isEmpty()) {
                autoSelectLiveCategory();
            }
        });
    } else if (!m_selectedCategoryId) {
        afterFrame([this] {
            if (isOpen()) {
                autoSelectLiveCategory();
            }
        });
    }
}

void LiveSection::onLifecycle(AppLifecycleState state) {
    if (m_fullPlayerOpen || !m_previewPlayer) {
        return;
    }
    if (state == AppLifecycleState::paused || state == AppLifecycleState::hidden) {
        startDetached(m_previewPlayer->session()->suspendPlaybackSession());
    } else if (state == AppLifecycleState::resumed && m_sectionVisible && m_previewChannel) {
        startDetached(m_previewPlayer->session()->resumePreviewPlayback());
    }
}

void LiveSection::updateSectionVisibility(bool visible) {
    if (visible == m_sectionVisible) {
        return;
    }
    m_sectionVisible = visible;
    if (visible) {
        m_rowState.setClock(m_clock.now());
    }
    if (!m_previewPlayer || m_fullPlayerOpen || m_closed) {
        return;
    }
    if (!visible) {
        startDetached(m_previewPlayer->session()->suspendPlaybackSession());
    } else if (m_previewChannel) {
        startDetached(m_previewPlayer->session()->resumePreviewPlayback());
    }
}

void LiveSection::tickLiveClock() {
    if (isOpen() && m_sectionVisible && m_previewLayout) {
        m_rowState.setClock(m_clock.now());
    }
}

void LiveSection::close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    stopListeningToCatalogue();
    disconnect(m_favoritesListener);
    disconnect(m_lifecycleListener);
    m_clockTimer.reset();
    m_guideSettleTimer.reset();
    if (std::shared_ptr<PreviewPlayer> player = std::exchange(m_previewPlayer, nullptr)) {
        startDetached(stopAndRelease(std::move(player)));
    }
    disconnect(m_channelIndexListener);
    if (m_guideLoader) {
        m_guideLoader->disposeGuideStripLoader();
    }
    disposeCategoryScroll();
}

void LiveSection::rebuild() {
    if (m_closed) {
        return;
    }
    m_channelList->configureFocusList(int(m_channels.size()), m_channelList->itemExtent(),
                                      m_channelList->trailingExtent());
    m_categoryList->configureFocusList(int(m_categories.size()), m_categoryList->itemExtent(),
                                       m_categoryList->trailingExtent());
    emit changed();
}

void LiveSection::afterFrame(std::function<void()> step) {
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)] {
            if (!m_closed) {
                step();
            }
        },
        Qt::QueuedConnection);
}

// ---- notifiers ----

void LiveSection::setPreviewChannel(std::optional<UiRow> channel) {
    m_previewChannel = std::move(channel);
    m_rowState.setPlayingId(m_previewChannel ? std::optional<QString>(channelIdOf(*m_previewChannel)) : std::nullopt);
    emit previewChannelChanged();
}

void LiveSection::setFocusedChannel(std::optional<UiRow> channel) {
    m_focusedChannel = std::move(channel);
    emit focusedChannelChanged();
}

void LiveSection::setChannelListFocused(bool focused) {
    if (focused != m_channelListFocused) {
        m_channelListFocused = focused;
        emit channelListFocusedChanged();
    }
}

void LiveSection::onChannelIndexChanged() {
    guideLoader().setGuideLoaderPaused(true);
    m_guideSettleTimer = m_clock.after(kGuideSettle, [this] { settleFocusedChannel(); });
}

void LiveSection::settleFocusedChannel() {
    // The timer may be the caller: it is released after this turn.
    if (m_guideSettleTimer) {
        m_guideSettleTimer->stop();
    }
    if (m_closed) {
        return;
    }
    const int index = m_channelList->selectedIndex();
    std::optional<UiRow> row;
    if (index >= 0 && index < m_channels.size()) {
        row = m_channels[index];
    }
    setFocusedChannel(row);
    if (row) {
        guideLoader().requestNowNext(channelIdOf(*row), true);
    }
    guideLoader().setGuideLoaderPaused(false);
}

QCoro::Task<> LiveSection::loadLiveFavoriteIds() {
    QPointer self(this);
    const int sequence = ++m_favoritesSequence;
    QPointer<FavoritesManager> favorites = m_inputs.favorites;
    if (!favorites) {
        co_return;
    }
    QSet<QString> ids = co_await favorites->idsOfFavoriteType(QStringLiteral("live"));
    if (!self || !isOpen() || sequence != m_favoritesSequence) {
        co_return;
    }
    m_rowState.setFavoriteIds(std::move(ids));
}

// ---- categories ----

void LiveSection::setCategorySearchText(const QString& text) {
    if (text != m_searchText) {
        m_searchText = text;
        filterLiveCategories();
    }
}

void LiveSection::filterLiveCategories() {
    const QString query = m_searchText.trimmed().toLower();
    const qsizetype before = m_categories.size();
    const UiRows all = buildLiveCategoryList(m_inputs.sectionCategories);
    if (query.isEmpty()) {
        m_filterActive = false;
        m_categories = all;
    } else {
        m_filterActive = true;
        m_categories.clear();
        for (const UiRow& entry : all) {
            if (textOf(entry, "title").toLower().contains(query)) {
                m_categories.append(entry);
            }
        }
    }
    rebuild();
    if (m_categories.size() != before) {
        m_categoryList->resetListSelection();
    }
}

void LiveSection::autoSelectLiveCategory() {
    if (m_selectedCategoryId) {
        return;
    }
    if (isFavoritesItem(m_inputs.selectedItem) &&
        !contentRows(m_inputs.selectedItem->value(QStringLiteral("content"))).isEmpty()) {
        applyLiveFavoritesSelection(false);
        return;
    }
    const UiRows& source = m_inputs.sectionCategories;
    int firstAt = -1;
    for (int i = 0; i < source.size(); ++i) {
        if (textOf(source[i], "id") != QLatin1String("favorites_live") &&
            textOf(source[i], "type") != QLatin1String("favorites")) {
            firstAt = i;
            break;
        }
    }
    if (firstAt < 0) {
        return;
    }
    const QString id = textOf(source[firstAt], "id");
    const QString title = textOf(source[firstAt], "title");
    const int listed = positionOfId(m_categories, id);
    resetChannelState();
    m_selectedCategoryId = id;
    m_selectedCategoryTitle = title;
    m_selectedCategoryIndex = listed >= 0 ? listed : firstAt;
    m_loading = true;
    m_loadFailed = false;
    m_channels.clear();
    rebuild();
    startDetached(loadLiveCategory(id, true, false));
}

void LiveSection::selectLiveCategory(const QString& id, const QString& title, int index) {
    if (m_selectedCategoryId && id == *m_selectedCategoryId) {
        return;
    }
    if (id == QLatin1String("favorites_live")) {
        m_favoritesMode = true;
        afterFrame([this, title] {
            if (isOpen() && m_inputs.openCategory) {
                m_inputs.openCategory(UiRow{{QStringLiteral("id"), QStringLiteral("favorites_live")},
                                            {QStringLiteral("title"), title},
                                            {QStringLiteral("type"), QStringLiteral("favorites")},
                                            {QStringLiteral("contentType"), QStringLiteral("live")}});
            }
        });
        return;
    }
    m_favoritesMode = false;
    resetChannelState();
    m_selectedCategoryId = id;
    m_selectedCategoryTitle = title;
    m_selectedCategoryIndex = index;
    m_loading = true;
    m_loadFailed = false;
    m_channels.clear();
    rebuild();
    startDetached(loadLiveCategory(id, false, true));
    if (isFavoritesItem(m_inputs.selectedItem) && m_inputs.leaveFavorites) {
        m_inputs.leaveFavorites();
    }
}

void LiveSection::selectLiveCategoryById(const QString& id, const QString& title) {
    int index = positionOfId(m_categories, id);
    const bool listed = index >= 0;
    if (!listed) {
        index = positionOfId(m_inputs.sectionCategories, id);
        if (index < 0) {
            return;
        }
    }
    selectLiveCategory(id, title, index);
    // The fallback index counts in the main screen's list, which lacks
    // "All channels": only a listed row is revealed.
    if (listed) {
        m_categoryList->selectListIndexQuietly(index);
    }
}

void LiveSection::onLiveCategoryRowSelected(int index) {
    if (index < 0 || index >= m_categories.size()) {
        return;
    }
    const UiRow entry = m_categories[index];
    if (m_selectedCategoryId && textOf(entry, "id") == *m_selectedCategoryId) {
        if (!m_loadFailed || m_loading) {
            moveRightFromCategories();
        } else {
            retryLiveCategory();
        }
        return;
    }
    selectLiveCategory(textOf(entry, "id"), textOf(entry, "title"), index);
}

void LiveSection::retryLiveCategory() {
    if (!m_selectedCategoryId || !m_selectedCategoryTitle) {
        return;
    }
    focusLiveCategoryList();
    const QString id = *std::exchange(m_selectedCategoryId, std::nullopt);
    selectLiveCategory(id, *m_selectedCategoryTitle, m_selectedCategoryIndex);
}

QCoro::Task<> LiveSection::loadLiveCategory(QString id, bool autoSelected, bool focusFirst, bool silent) {
    QPointer self(this);
    const int sequence = ++m_loadSequence;
    QString rememberedId;
    const int index = m_channelList->selectedIndex();
    if (silent && index >= 0 && index < m_channels.size()) {
        rememberedId = channelIdOf(m_channels[index]);
    }
    const LiveCategoryRowsLoader loader = m_inputs.loadCategoryRows;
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
        if (isOpen() && sequence == m_loadSequence && !silent) {
            m_loadFailed = true;
            m_loading = false;
            rebuild();
        }
        co_return;
    }
    if (!isOpen() || sequence != m_loadSequence || m_selectedCategoryId != id) {
        co_return;
    }
    const bool focusWasInList = focusInChannelList(lastFocusedKey());
    const int previousIndex = m_channelList->selectedIndex();
    m_channels = std::move(rows);
    m_loading = false;
    m_loadFailed = false;
    rebuild();
    if (silent) {
        afterFrame([this, sequence, rememberedId, focusWasInList, previousIndex] {
            restoreChannelSelection(sequence, rememberedId, focusWasInList, previousIndex);
        });
    } else if (autoSelected) {
        settleFocusedChannel();
    } else if (!m_channels.isEmpty()) {
        afterFrame([this, sequence, focusFirst] {
            if (isOpen() && sequence == m_loadSequence) {
                focusFirstChannel(focusFirst);
            }
        });
    }
}

void LiveSection::restoreChannelSelection(int sequence, const QString& rememberedId, bool focusWasInList,
                                          int previousIndex) {
    if (!isOpen() || sequence != m_loadSequence) {
        return;
    }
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
    if (focusWasInList || focusInChannelList(lastFocusedKey())) {
        m_channelList->selectListIndex(d);
    } else {
        m_channelList->selectListIndexQuietly(d);
    }
    settleFocusedChannel();
}

void LiveSection::focusFirstChannel(bool focusFirst) {
    settleFocusedChannel();
    if (focusFirst && !m_channels.isEmpty()) {
        if (m_previewLayout) {
            m_channelList->selectListIndex(0);
        } else {
            focusByKey(kStreamPrefix + QStringLiteral("0"));
        }
    }
}

void LiveSection::applyLiveFavoritesSelection(bool inPlace) {
    if (!isFavoritesItem(m_inputs.selectedItem)) {
        return;
    }
    const UiRow item = *m_inputs.selectedItem;
    const UiRows content = contentRows(item.value(QStringLiteral("content")));
    if (!inPlace) {
        resetChannelState();
        m_selectedCategoryId = textOf(item, "id");
        const QString title = textOf(item, "title");
        m_selectedCategoryTitle = title.isEmpty() ? translate(u"menu.favorites") : title;
        m_loading = true;
        m_loadFailed = false;
        m_channels.clear();
        rebuild();
    }
    UiRows rows;
    rows.reserve(content.size());
    for (const UiRow& favorite : content) {
        rows.append(favoriteChannelRow(favorite));
    }
    m_channels = std::move(rows);
    m_loading = false;
    if (inPlace && !textOf(item, "title").isEmpty()) {
        m_selectedCategoryTitle = textOf(item, "title");
    }
    rebuild();
    if (!inPlace && !m_channels.isEmpty()) {
        afterFrame([this] {
            if (isOpen()) {
                focusFirstChannel(true);
            }
        });
    }
}

void LiveSection::resetChannelState() {
    if (m_guideSettleTimer) {
        m_guideSettleTimer->stop();
    }
    m_channelList->resetListSelection();
    guideLoader().resetNowNextLoader();
    setFocusedChannel(std::nullopt);
}

void LiveSection::refreshSelectedLiveCategory() {
    if (!isOpen() || !m_selectedCategoryId || m_selectedCategoryId->startsWith(QLatin1String("favorites")) ||
        isFavoritesItem(m_inputs.selectedItem)) {
        return;
    }
    if (!m_loading) {
        if (m_inputs.catalogue && m_inputs.catalogue->hasLiveCategoryRows(*m_selectedCategoryId)) {
            startDetached(loadLiveCategory(*m_selectedCategoryId, false, false, true));
        }
        return;
    }
    reloadOpenLiveCategory();
}

void LiveSection::reloadOpenLiveCategory() {
    if (!isOpen() || !m_loading) {
        return;
    }
    if (!m_selectedCategoryId || m_selectedCategoryId->startsWith(QLatin1String("favorites")) ||
        isFavoritesItem(m_inputs.selectedItem)) {
        return;
    }
    if (!m_inputs.catalogue || !m_inputs.catalogue->hasLiveCategoryRows(*m_selectedCategoryId)) {
        return;
    }
    bool locked = false;
    try {
        locked = ParentalStore::instance().isLockedNow(catalogScope(), QStringLiteral("live"), *m_selectedCategoryId);
    } catch (const std::exception&) {
        // A failing check counts as unlocked: the main screen's loader asks for the PIN itself.
        logDroppedFailure(QStringLiteral("Parental check of a live category"));
    }
    if (locked) {
        return;
    }
    startDetached(loadLiveCategory(*m_selectedCategoryId, false, false));
}

void LiveSection::onLiveFailureChanged(const std::optional<CatalogFailure>& current) {
    const std::optional<CatalogFailure> previous = std::exchange(m_lastLiveLoadFailure, current);
    if (!isOpen() || !previous || current) {
        return;
    }
    if (lastFocusedKey() == kRefreshRetryKey && !m_channels.isEmpty()) {
        m_channelList->selectListIndex(std::clamp(m_channelList->selectedIndex(), 0, int(m_channels.size()) - 1));
    }
    if (!m_refreshRetryBusy) {
        refreshSelectedLiveCategory();
    }
}

LiveSection::CategoryEntry LiveSection::liveCategoryEntry(int index) {
    const UiRow entry = m_categories.value(index);
    CategoryEntry out;
    out.label = textOf(entry, "title");
    if (out.label.isEmpty()) {
        out.label = translate(u"common.untitled");
    }
    out.heart = textOf(entry, "type") == QLatin1String("favorites");
    out.selected = m_selectedCategoryId && textOf(entry, "id") == *m_selectedCategoryId;
    out.count = liveCategoryCount(entry);
    return out;
}

std::optional<int> LiveSection::liveCategoryCount(const UiRow& entry) {
    if (textOf(entry, "type") == QLatin1String("favorites") || !m_inputs.catalogue) {
        return std::nullopt;
    }
    const int total = m_inputs.catalogue->countSectionTitles(QStringLiteral("live"));
    if (total == 0) {
        return std::nullopt;
    }
    const QString id = textOf(entry, "id");
    if (id != QLatin1String("__all__")) {
        return m_inputs.catalogue->categoryItemCounts(QStringLiteral("live")).value(id, 0);
    }
    return isParentalFilterActive() ? std::nullopt : std::optional<int>(total);
}

bool LiveSection::isParentalFilterActive() const {
    const ParentalStore& store = ParentalStore::instance();
    return store.hasPin() && !store.isUnlockGraceActive() && !catalogScope().isEmpty();
}

int LiveSection::selectedPositionInCategories() const {
    return m_selectedCategoryId ? positionOfId(m_categories, *m_selectedCategoryId) : -1;
}

std::optional<int> LiveSection::shownSelectedPosition() const {
    const int at = selectedPositionInCategories();
    return panelWidth() > 0 && at >= 0 ? std::optional<int>(at) : std::nullopt;
}

// ---- focus ----

void LiveSection::focusLiveCategoryList() {
    if (panelWidth() > 0 && !m_categories.isEmpty()) {
        const int at = selectedPositionInCategories();
        m_categoryList->selectListIndex(at >= 0 ? at : m_categoryList->selectedIndex());
        return;
    }
    focusByKey(kTabKey);
}

bool LiveSection::moveRightFromCategories() {
    if (!m_loadFailed || m_loading) {
        if (!m_previewLayout) {
            return false;
        }
        if (!m_channels.isEmpty()) {
            m_channelList->selectListIndex(m_channelList->selectedIndex());
        }
        return true;
    }
    focusByKey(QStringLiteral("live_retry"));
    return true;
}

std::optional<QString> LiveSection::liveCategoryRightKey(int) const {
    if (!m_previewLayout && !m_channels.isEmpty()) {
        return kStreamPrefix + QStringLiteral("0");
    }
    return std::nullopt;
}

// ---- preview ----

std::optional<QString> LiveSection::previewStreamUrl(const UiRow& channel) const {
    return kvio::previewStreamUrl(channel, m_inputs.catalogue);
}

void LiveSection::startLivePreview(const UiRow& channel) {
    const std::optional<QString> url = previewStreamUrl(channel);
    if (!url) {
        toast(translate(u"player.no_url"), KvToastTone::error);
        return;
    }
    QPointer self(this);
    auto onStatus = [self](const LivePlaybackStatus& status) {
        if (self) {
            self->onPreviewStatus(status);
        }
    };
    if (!m_previewPlayer) {
        m_previewPlayer = makePreviewPlayer(onStatus);
    }
    m_previewPlayer->session()->setStatusListener(onStatus);
    setPreviewChannel(channel);
    startDetached(playPreview(m_previewPlayer, *url));
    guideLoader().requestNowNext(channelIdOf(channel), true);
}

void LiveSection::onPreviewStatus(const LivePlaybackStatus& status) {
    // Widgets paint from this state on their own turn: nothing is mid-build here.
    if (!isOpen()) {
        return;
    }
    m_playbackStatus = status;
    emit playbackStatusChanged();
}

// ---- opening and favourites ----

LivePlayerArgs LiveSection::playerArgs(const UiRow& channel, const QString& url,
                                       std::shared_ptr<PreviewPlayer> preview) const {
    LivePlayerArgs args;
    args.item = channel;
    args.item.insert(QStringLiteral("streamUrl"), url);
    args.streamUrl = url;
    args.categories = m_inputs.sectionCategories;
    args.initialCategoryId = m_selectedCategoryId.value_or(QString());
    args.loadCategoryRows = m_inputs.loadCategoryRows;
    args.catalog = m_inputs.catalogue;
    args.favorites = m_inputs.favorites;
    args.preview = std::move(preview);
    return args;
}

QCoro::Task<> LiveSection::openLiveFullScreen(UiRow channel, bool restoreFocus) {
    QPointer self(this);
    if (m_fullPlayerOpen) {
        co_return;
    }
    const std::optional<QString> url = previewStreamUrl(channel);
    if (!url) {
        co_return;
    }
    m_fullPlayerOpen = true;
    if (!m_previewPlayer || m_previewPlayer->session()->requestedUrl() != url) {
        startLivePreview(channel);
    }
    recordHistory(channel);
    QPointer<RouteView> route = openPlayer(playerArgs(channel, *url, m_previewPlayer));
    if (!route) {
        m_fullPlayerOpen = false;
        co_return;
    }
    try {
        co_await route->result();
    } catch (...) {
        if (self) {
            m_fullPlayerOpen = false;
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    m_fullPlayerOpen = false;
    if (!isOpen()) {
        co_return;
    }
    startDetached(loadLiveFavoriteIds());
    const std::optional<QString> address =
        m_previewPlayer ? m_previewPlayer->session()->requestedUrl() : std::optional<QString>();
    int i = -1;
    for (int k = 0; address && k < m_channels.size(); ++k) {
        if (previewStreamUrl(m_channels[k]) == address) {
            i = k;
            break;
        }
    }
    if (i < 0) {
        co_return;
    }
    setPreviewChannel(m_channels[i]);
    if (restoreFocus) {
        afterFrame([this, i] {
            if (isOpen() && i < m_channels.size()) {
                m_channelList->selectListIndex(i);
            }
        });
    } else {
        m_channelList->selectListIndexQuietly(i);
    }
    settleFocusedChannel();
}

void LiveSection::openChannelWithoutPreview(const UiRow& channel) {
    QString url;
    for (const char* key : {"streamUrl", "stream_url"}) {
        const QVariant value = channel.value(QLatin1String(key));
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            url = value.toString();
            break;
        }
    }
    if (url.isEmpty() || !url.contains(QLatin1String("http"))) {
        const QString id = channelIdOf(channel);
        if (!id.isEmpty()) {
            try {
                if (!m_inputs.catalogue) {
                    throw NotSignedInError();
                }
                url = liveStreamUrl(m_inputs.catalogue->currentEndpoint(), id);
            } catch (const NotSignedInError&) {
                toast(translate(u"live.not_signed_in"), KvToastTone::error);
                return;
            }
        }
    }
    if (url.isEmpty() || !url.contains(QLatin1String("http"))) {
        toast(translate(u"player.no_url"), KvToastTone::error);
        return;
    }
    if (m_openingChannel) {
        return;
    }
    m_openingChannel = true;
    recordHistory(channel);
    QPointer<RouteView> route = openPlayer(playerArgs(channel, url, nullptr));
    if (!route) {
        m_openingChannel = false;
        return;
    }
    QPointer self(this);
    startDetached([](QPointer<LiveSection> section, QPointer<RouteView> page) -> QCoro::Task<> {
        if (page) {
            co_await page->result();
        }
        if (!section) {
            co_return;
        }
        section->m_openingChannel = false;
        if (section->isOpen()) {
            co_await section->loadLiveFavoriteIds();
        }
    }(self, route));
}

QCoro::Task<> LiveSection::askToggleLiveFavorite(UiRow channel) {
    QPointer self(this);
    QString id;
    for (const char* key : {"stream_id", "id"}) {
        id = textOf(channel, key);
        if (!id.isEmpty()) {
            break;
        }
    }
    if (id.isEmpty()) {
        co_return;
    }
    QString name = textOf(channel, "title");
    if (name.isEmpty()) {
        name = textOf(channel, "name");
    }
    if (name.isEmpty()) {
        name = translate(u"player.channel");
    }
    const bool favorite = favoriteIds().contains(id);
    ConfirmDialogRequest request;
    request.id = QStringLiteral("fav_live_") + id;
    request.title = favorite ? translate(u"fav.remove_q") : translate(u"fav.add_q");
    request.message = name;
    request.confirmLabel = favorite ? translate(u"fav.remove") : translate(u"fav.add");
    request.cancelLabel = translate(u"common.cancel");
    request.danger = favorite;
    bool confirmed = false;
    if (m_hooks.confirm) {
        confirmed = co_await m_hooks.confirm(request);
    } else if (m_host) {
        confirmed = co_await showConfirmDialog(m_host, request);
    }
    if (!self || !confirmed || !isOpen()) {
        co_return;
    }
    co_await toggleLiveChannelFavorite(std::move(channel));
}

QCoro::Task<> LiveSection::toggleLiveChannelFavorite(UiRow channel) {
    QPointer self(this);
    const FavoriteTarget target = favoriteTargetFromChannel(channelJson(channel));
    if (!isValidFavoriteKey(target)) {
        favoriteErrorToast(translate(u"live.bad_channel"));
        co_return;
    }
    const bool wasFavorite = favoriteIds().contains(target.contentId);
    QSet<QString> ids = favoriteIds();
    if (wasFavorite) {
        ids.remove(target.contentId);
    } else {
        ids.insert(target.contentId);
    }
    m_rowState.setFavoriteIds(ids);

    QPointer<FavoritesManager> favorites = m_inputs.favorites;
    bool ok = false;
    std::optional<QString> error;
    std::optional<QString> name = target.name;
    if (favorites) {
        try {
            if (wasFavorite) {
                const FavoritesResult<bool> result = co_await favorites->removeFavorite(target);
                ok = result.ok;
                error = result.error;
            } else {
                const FavoritesResult<FavoriteItem> result = co_await favorites->addFavoriteItem(target);
                ok = result.ok;
                error = result.error;
                if (result.value) {
                    name = result.value->title();
                }
            }
        } catch (const std::exception&) {
            // A store that cannot write throws: the same refusal as a failed result.
            logDroppedFailure(QStringLiteral("Live favourite toggle"));
            ok = false;
        }
    }
    if (!self || !isOpen()) {
        co_return;
    }
    if (ok) {
        favoriteToggledToast(!wasFavorite, name);
        co_return;
    }
    QSet<QString> undone = favoriteIds();
    if (wasFavorite) {
        undone.insert(target.contentId);
    } else {
        undone.remove(target.contentId);
    }
    m_rowState.setFavoriteIds(undone);
    favoriteErrorToast(error);
}

// ---- the screen around ----

std::optional<QString> LiveSection::lastFocusedKey() const {
    return FocusRegistry::instance().lastFocusedKey();
}

bool LiveSection::focusByKey(const QString& key) {
    return FocusRegistry::instance().focusByKey(key);
}

void LiveSection::toast(const QString& text, KvToastTone tone) {
    if (m_hooks.toast) {
        m_hooks.toast(text, tone);
    } else {
        showToast(text, tone, KitIcon::none, m_host);
    }
}

void LiveSection::favoriteErrorToast(std::optional<QString> text) {
    if (m_hooks.toast) {
        m_hooks.toast(text.value_or(translate(u"fav.update_failed")), KvToastTone::error);
    } else {
        showFavoriteErrorToast(m_host, std::move(text));
    }
}

void LiveSection::favoriteToggledToast(bool added, std::optional<QString> name) {
    if (m_hooks.toast) {
        m_hooks.toast(added ? translate(u"fav.added_toast") : translate(u"fav.removed_toast"),
                      added ? KvToastTone::success : KvToastTone::info);
    } else {
        showFavoriteToggledToast(m_host, added, std::move(name));
    }
}

void LiveSection::recordHistory(const UiRow& channel) {
    nlohmann::ordered_json entry = liveHistoryEntry(channel);
    if (m_hooks.recordHistory) {
        m_hooks.recordHistory(std::move(entry));
        return;
    }
    static const WatchHistoryService history;
    startDetached(history.record(std::move(entry)));
}

RouteView* LiveSection::openPlayer(const LivePlayerArgs& args) {
    if (m_hooks.openPlayer) {
        return m_hooks.openPlayer(args);
    }
    return openLivePlayerScreen(m_host ? navigatorOf(m_host) : nullptr, args, m_inputs.livePlayer);
}

} // namespace kvio
