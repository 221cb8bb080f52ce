/*
 * Turns the tab's available size into an arrangement and column widths, and derives texts and
 * focus targets from the section's state. The layout pass writes its results back into the
 * section, and the focus helpers later read the panel width from there. The helpers themselves
 * change nothing, so they can be called again whenever the state changes.
 */
#include "screens/live/live_view_layout.h"

#include "core/ui_texts.h"
#include "screens/live/live_preview_layout.h"
#include "screens/live/live_section.h"
#include "ui_kit/layout_scale.h"

#include <algorithm>

namespace kvio {

LiveColumns computeLiveColumns(bool panelWanted, bool scaledLayout, double gap, double budget, double width) {
    LiveColumns c;
    if (scaledLayout) {
        if (panelWanted) {
            c.channels = 0.335 * width;
            c.categories = 0.235 * width;
            c.preview = width - c.categories - c.channels;
        } else {
            // The panel's 0.235 is shared out so that channels and preview keep their ratio: at
            // width 1000 the channels grow from 335 to about 438 and the preview from 430 to about
            // 562.
            c.channels = 0.335 * width / 0.765;
            c.preview = width - c.channels;
        }
        return c;
    }
    // At width 1000, 24% is 240, so the panel is held at 220; at 640 it is raised from 153.6 to
    // 160.
    c.categories = panelWanted ? std::clamp(0.24 * width, 160.0, 220.0) : 0;
    // The preview is as wide as a 16:9 picture of the budget's height plus the gap. Width 1000,
    // gap 16 and budget 200 give about 372, within 300 to 450. A negative budget counts as 0 and
    // ends at the 30% floor.
    c.preview = std::clamp(gap + std::max(budget, 0.0) * 16 / 9, 0.3 * width, 0.45 * width);
    c.channels = width - c.categories - c.preview;
    return c;
}

LiveBodyLayout layoutLiveSectionBody(LiveSection& section, QSizeF available, const LiveLayoutMetrics& m,
                                     bool shortScreen) {
    const double w = available.width();
    // Must come first: the narrow flag and the panel width read below are set by this call.
    section.layoutCategorySection(w, 112, shortScreen);
    const bool wide = !section.narrowLayout() && w >= 640;
    section.context().setPreviewLayout(wide);
    LiveBodyLayout out;
    out.columnGap = m.columnGap;
    out.topInset = m.frameTopPad;
    out.bottomInset = m.frameBottomPad;
    if (!wide) {
        out.arrangement = section.narrowLayout() ? LiveArrangement::narrow : LiveArrangement::medium;
        return out;
    }
    out.arrangement = LiveArrangement::wide;
    // Height left for the picture once the paddings, the fixed preview parts and the now card are
    // taken off.
    const double budget =
        available.height() - m.frameTopPad - m.frameBottomPad - previewFixedHeight(m) - m.nowCardBaseHeight;
    out.columns = computeLiveColumns(section.panelWidth() > 0, m.scaledLayout, m.columnGap, budget, w);
    // The old width was just used as the sign that a panel is wanted; only after that may the
    // split's width replace it.
    section.setPanelWidth(out.columns.categories);
    return out;
}

std::optional<QString> liveChannelCountText(const LiveSection& section) {
    const LiveChannelState& channels = section.channelState();
    const qsizetype n = channels.channels().size();
    if (channels.loading() || n == 0) {
        return std::nullopt;
    }
    if (n == 1) {
        return translate(u"section.one_channel", {{QStringLiteral("n"), 1}});
    }
    return translate(u"section.n_channels", {{QStringLiteral("n"), qlonglong(n)}});
}

QString livePositionText(int index, int count) {
    // The inner max keeps the clamp's upper bound from falling below 0 when count is 0. Index 7 of
    // 5 reads "5 / 5".
    const int k = std::clamp(index, 0, std::max(0, count - 1)) + 1;
    return groupThousands(k) + QStringLiteral(" / ") + groupThousands(count);
}

bool liveRefreshBannerShown(const LiveSection& section) {
    const LiveChannelState& channels = section.channelState();
    return channels.lastLiveLoadFailure().has_value() && !channels.channels().isEmpty() && !channels.loading() &&
           !channels.loadFailed();
}

QString liveFirstRowUpKey(const LiveSection& section) {
    // The banner is checked before the toggle, and the tab button is the last resort.
    if (liveRefreshBannerShown(section)) {
        return QStringLiteral("live_refresh_retry");
    }
    return section.categoriesToggleShown() ? kLiveCategoriesToggleKey : QStringLiteral("tab_1");
}

QString liveRefreshDownKey(LiveSection& section) {
    auto& list = section.channelState().channelList();
    const int count = int(section.channelState().channels().size());
    // Selected row 9 with 4 channels gives row 3; without channels it gives row 0.
    return kLiveStreamKeyPrefix + QString::number(std::clamp(list.selectedIndex(), 0, std::max(count - 1, 0)));
}

std::optional<QString> liveSelectedCategoryKey(const LiveSection& section) {
    const std::optional<QString>& selected = section.channelState().selectedCategoryId();
    if (section.panelWidth() <= 0 || !selected) {
        return std::nullopt;
    }
    const UiRows& categories = section.categoryState().categories();
    // The key holds the row's position, not the category id, so it is valid only for the current
    // list; an id not in the list gives no key.
    for (int i = 0; i < categories.size(); ++i) {
        if (categories[i].value(QStringLiteral("id")).toString() == *selected) {
            return QStringLiteral("live_cat_") + QString::number(i);
        }
    }
    return std::nullopt;
}

} // namespace kvio
