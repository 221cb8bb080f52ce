#include "screens/live/live_row_actions.h"

#include "catalog/catalog_repository.h"
#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/live/live_rows.h"
#include "screens/live/live_section.h"
#include "screens/live/live_view_layout.h"
#include "ui_kit/focus_registry.h"

#include <QPointer>

namespace kvio {

void onLiveRowSelected(LiveSection& section, int index) {
    if (index < 0 || index >= section.channels().size()) {
        return;
    }
    section.channelList().setFocusListIndex(index);
    section.settleFocusedChannel();
    const UiRow row = section.channels().at(index);
    const auto& preview = section.previewChannel();
    if (preview && channelIdOf(*preview) == channelIdOf(row)) {
        startDetached(section.openLiveFullScreen(row, true));
        return;
    }
    section.startLivePreview(row);
}

bool onLiveRowDirection(LiveSection& section, int, const QString& direction) {
    FocusListController& list = section.channelList();
    if (direction == QLatin1String("down")) {
        list.moveFocusListBy(1);
        return true;
    }
    if (direction == QLatin1String("up")) {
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
        section.focusLiveCategoryList();
        return true;
    }
    if (direction == QLatin1String("right")) {
        section.settleFocusedChannel();
        if (section.focusedChannel()) {
            focusByKey(QStringLiteral("live_preview_full"));
        }
        return true;
    }
    return false;
}

QCoro::Task<> retryLiveRefresh(LiveSection& section) {
    if (section.refreshRetryBusy()) {
        co_return;
    }
    section.setRefreshRetryBusy(true);
    QPointer<LiveSection> self(&section);
    QPointer<CatalogRepository> catalogue = section.inputs().catalogue;
    // The flag drops however this ends, errors included.
    struct ClearBusy {
        QPointer<LiveSection> section;
        ~ClearBusy() {
            if (section) {
                section->setRefreshRetryBusy(false);
            }
        }
    } clear{self};
    const LivePrep prep = catalogue ? co_await catalogue->retryLivePreparation() : LivePrep::failed;
    if (!self || !self->isOpen()) {
        co_return;
    }
    const std::optional<QString> id = self->selectedCategoryId();
    if (!id || id->startsWith(QLatin1String("favorites"))) {
        co_return;
    }
    if (prep == LivePrep::ready) {
        co_await self->loadLiveCategory(*id, false, false, true);
    } else {
        self->showSectionToast(translate(u"refresh.failed"), KvToastTone::error);
    }
}

bool isFavoriteLiveChannel(const LiveSection& section, const UiRow& channel) {
    QString id = channel.value(QStringLiteral("stream_id")).toString();
    if (id.isEmpty()) {
        id = channel.value(QStringLiteral("id")).toString();
    }
    return !id.isEmpty() && section.favoriteIds().contains(id);
}

} // namespace kvio
