/*
 * Turns row presses, direction keys and the refresh retry into calls on the section's state
 * objects, and answers whether a channel is a favourite. Selecting a row starts its preview, and
 * selecting the channel already in preview opens it full screen. Nothing is stored here: list
 * position, busy flag and favourite ids are all reached through LiveSection. The retry is a
 * coroutine and checks that the section still exists and is open after its wait.
 */
#include "screens/live/live_row_actions.h"

#include "catalog/catalog_repository.h"
#include "catalog/refresh_failure_text.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/live/live_rows.h"
#include "screens/live/live_section.h"
#include "screens/live/live_view_layout.h"
#include "ui_kit/focus_registry.h"

#include <QPointer>

namespace kvio {

void onLiveRowSelected(LiveSection& section, int index) {
    LiveChannelState& channels = section.channelState();
    if (index < 0 || index >= channels.channels().size()) {
        return;
    }
    channels.channelList().setFocusListIndex(index);
    channels.settleFocusedChannel();
    // Copied, so the row stays valid even if the calls below lead to the list being replaced.
    const UiRow row = channels.channels().at(index);
    LivePreviewState& preview = section.previewState();
    // Channels are compared by id, so a reloaded row still matches. The first press on id 7
    // previews it, the second opens the player.
    if (preview.previewChannel() && channelIdOf(*preview.previewChannel()) == channelIdOf(row)) {
        startDetached(preview.openLiveFullScreen(row, true));
        return;
    }
    preview.startLivePreview(row);
}

bool onLiveRowDirection(LiveSection& section, int, const QString& direction) {
    FocusListController& list = section.channelState().channelList();
    if (direction == QLatin1String("down")) {
        list.moveFocusListBy(1);
        return true;
    }
    if (direction == QLatin1String("up")) {
        // From index 1, Up moves to 0; from 0, or with nothing selected, focus leaves the list. A
        // held key is reported as handled too, though it moves nothing.
        if (list.selectedIndex() < 1) {
            // A held Up stops on the first row.
            if (!focusRegistry().isRepeatMove()) {
                focusByKey(liveFirstRowUpKey(section));
            }
            return true;
        }
        list.moveFocusListBy(-1);
        return true;
    }
    if (direction == QLatin1String("left")) {
        section.categoryState().focusLiveCategoryList();
        return true;
    }
    if (direction == QLatin1String("right")) {
        section.channelState().settleFocusedChannel();
        if (section.channelState().focusedChannel()) {
            focusByKey(QStringLiteral("live_preview_full"));
        }
        return true;
    }
    return false;
}

QCoro::Task<> retryLiveRefresh(LiveSection& section) {
    if (section.channelState().refreshRetryBusy()) {
        co_return;
    }
    section.channelState().setRefreshRetryBusy(true);
    QPointer<LiveSection> self(&section);
    QPointer<CatalogRepository> catalogue = section.context().inputs().catalogue;
    // The flag drops however this ends, errors included.
    struct ClearBusy {
        QPointer<LiveSection> section;
        ~ClearBusy() {
            if (section) {
                section->channelState().setRefreshRetryBusy(false);
            }
        }
    } clear{self};
    // With no catalogue there is nothing to wait for, and the result counts as failed.
    const LivePrep prep = catalogue ? co_await catalogue->retryLivePreparation() : LivePrep::failed;
    if (!self || !self->isOpen()) {
        co_return;
    }
    const std::optional<QString> id = self->channelState().selectedCategoryId();
    // With no category selected, or an id starting with "favorites", the retry ends without a
    // reload and without a message, even after a failure.
    if (!id || id->startsWith(QLatin1String("favorites"))) {
        co_return;
    }
    if (prep == LivePrep::ready) {
        co_await self->channelState().loadLiveCategory(*id, false, false, true);
    } else {
        self->context().toast(refreshFailedText(catalogue.data()), KvToastTone::error);
    }
}

// "id" is used only when "stream_id" is missing or empty. A channel with neither is never a
// favourite, whatever the set holds.
bool isFavoriteLiveChannel(const LiveSection& section, const UiRow& channel) {
    QString id = channel.value(QStringLiteral("stream_id")).toString();
    if (id.isEmpty()) {
        id = channel.value(QStringLiteral("id")).toString();
    }
    return !id.isEmpty() && section.favoritesState().favoriteIds().contains(id);
}

} // namespace kvio
