// The layers of the live player, rebuilt from its state: the placeholder
// of the picture, the status box, the overlay's inputs and the sidebar.

#include "core/detached.h"
#include "core/ui_texts.h"
#include "screens/players/live/live_guide_layer.h"
#include "screens/players/live/live_key_node.h"
#include "screens/players/live/live_options_sheet.h"
#include "screens/players/live/live_playback.h"
#include "screens/players/live/live_player_channel_list.h"
#include "screens/players/live/live_player_overlay.h"
#include "screens/players/live/live_player_screen.h"
#include "screens/players/live/live_sidebar_layer.h"
#include "screens/players/live/live_status_layer.h"
#include "screens/players/live/live_video_placeholder.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/kit_spinner.h"

#include <QPainter>

namespace kvio {

LiveVideoPlaceholder::LiveVideoPlaceholder(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to what lies beneath, so the placeholder does not swallow a tap on the
    // picture area.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_spinner = new KitSpinner(64, this);
}

void LiveVideoPlaceholder::setBusy(bool busy) {
    // isVisible() is also false while a parent is hidden, so the flag alone does not tell whether
    // the spinner shows. A busy call made then goes through again.
    if (busy == m_busy && m_spinner->isVisible() == busy) {
        return;
    }
    m_busy = busy;
    m_spinner->setVisible(busy);
    update();
}

void LiveVideoPlaceholder::resizeEvent(QResizeEvent*) {
    m_spinner->setGeometry(rect());
}

void LiveVideoPlaceholder::paintEvent(QPaintEvent*) {
    // While busy the spinner child stands in for the text. Not busy, the placeholder shows the
    // failure message, so it has to stay hidden once there is a video.
    if (m_busy) {
        return;
    }
    QPainter painter(this);
    drawStyledText(painter, QRectF(rect()), translate(u"player.load_failed"),
                   KvTextStyle{kitFont(scaled(this, 30)), palette::kWhite}, Qt::AlignCenter, 3);
}

namespace {

OverlayIcon aspectIconOf(AspectRatioMode mode) {
    switch (mode) {
    case AspectRatioMode::original:
        return OverlayIcon::aspectOriginal;
    case AspectRatioMode::fit:
        return OverlayIcon::aspectFit;
    case AspectRatioMode::fill:
        return OverlayIcon::aspectFill;
    case AspectRatioMode::zoom:
        return OverlayIcon::aspectZoom;
    case AspectRatioMode::stretch:
        break;
    }
    return OverlayIcon::aspectStretch;
}

// A missing key and a null value both give an empty string, which rebuildOverlay() takes as the
// sign to try the next name.
QString textValue(const QVariantMap& map, const char* key) {
    const QVariant value = map.value(QLatin1String(key));
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

} // namespace

// ---- building the layers ----

void LivePlayerScreen::rebuild() {
    if (m_state->isClosed()) {
        return;
    }
    // Everything below is read afresh from the state and pushed into the layers, so it can run
    // again after any change. rebuilt() comes last, when the layers already hold the new values.
    const LivePlayback& playback = m_state->playback();
    m_layers.placeholder->setVisible(!m_layers.video);
    applyPictureMode();
    m_layers.placeholder->setBusy(playback.busy());
    m_layers.status->setStatus(playback.status());
    m_layers.status->setOverPicture(m_layers.video != nullptr);
    m_layers.status->setRetryReturnKey(m_state->controls().retryReturnKey());
    rebuildOverlay();
    rebuildSidebar();
    if (m_layers.guide) {
        m_layers.guide->refresh();
    }
    rebuildOptions();
    rebuildSleepPrompt();
    emit rebuilt();
}

void LivePlayerScreen::rebuildOverlay() {
    const LivePlayerControls& controls = m_state->controls();
    const bool guideOpen = controls.panelOpen(LivePanel::guide);
    // The guide and the sidebar replace the overlay; the other panels leave it showing. Its inputs
    // are set even while it is hidden, so it comes back with current values.
    const bool shown = controls.visible() && !guideOpen && !controls.panelOpen(LivePanel::sidebar);
    LivePlayerChannelList* channels = m_state->channelList();
    const QVariantMap& channel = m_state->channel();
    LivePlayerOverlayInputs in;
    in.channelName = textValue(channel, "title");
    if (in.channelName.isEmpty()) {
        in.channelName = textValue(channel, "name");
    }
    if (in.channelName.isEmpty()) {
        in.channelName = translate(u"player.channel");
    }
    in.programme = m_state->guide().currentProgramme();
    in.engine = m_state->playback().engine();
    in.isFavourite = channels->isPlayingFavorite();
    in.aspectIcon = aspectIconOf(m_state->aspectRatio());
    // The overlay keeps these callbacks, so they hold a guarded pointer and do nothing once the
    // screen is gone.
    QPointer self(this);
    in.onBack = [self] {
        if (self) {
            self->handleLivePlayerBack();
        }
    };
    in.onToggleSidebar = [self] {
        if (self) {
            self->m_state->toggleLiveSidebar();
        }
    };
    if (!guideOpen) {
        in.onGuide = [self] {
            if (self) {
                self->m_guidePanels->toggleGuidePanel();
            }
        };
    }
    in.onFavourite = [self] {
        if (self) {
            // The toggle is a coroutine and this callback cannot wait for it, so it is started and
            // left to finish by itself.
            startDetached(self->m_state->channelList()->toggleLiveFavorite());
        }
    };
    in.onAudio = [self] {
        if (self) {
            self->openLiveTrackGroup(QStringLiteral("audio"), QStringLiteral("live_ctl_audio"));
        }
    };
    in.onSubtitles = [self] {
        if (self) {
            self->openLiveTrackGroup(QStringLiteral("subs"), QStringLiteral("live_ctl_subtitles"));
        }
    };
    in.onAspect = [self] {
        if (self) {
            self->m_state->cycleLiveAspectRatio();
        }
    };
    in.onOptions = [self] {
        if (self) {
            self->m_state->options().open();
        }
    };
    in.onChannelDown = [self] {
        if (self) {
            // The pressed button's own key is passed on, so the focus returns to it and the next
            // OK zaps again. The channel keys in onLivePlayerKey() pass "sidebar_toggle" instead.
            self->m_state->channelList()->switchLiveChannelBy(-1, QStringLiteral("live_ctl_ch_down"));
        }
    };
    in.onChannelUp = [self] {
        if (self) {
            self->m_state->channelList()->switchLiveChannelBy(1, QStringLiteral("live_ctl_ch_up"));
        }
    };
    // The callback stays unset until a channel has been left, since there is nothing to go back to
    // before that.
    if (channels->previousChannelIndex()) {
        in.onLastChannel = [self] {
            if (self) {
                self->m_state->channelList()->goToLastLiveChannel(QStringLiteral("last_channel_button"));
            }
        };
    }
    // Only a failed playback names the retry button as the target for up; in other phases upKey
    // keeps its default.
    if (m_state->playback().status().phase == LivePlaybackPhase::failed) {
        in.upKey = QStringLiteral("playback_retry");
    }
    in.onBottomHeight = [self](double height) {
        if (self) {
            self->m_optionsBottomInset = height;
        }
    };
    m_layers.overlay->setInputs(std::move(in));
    // While the options sheet is open, the overlay and its buttons get no mouse events, so a tap
    // there cannot trigger a control behind the sheet.
    m_layers.overlay->setAttribute(Qt::WA_TransparentForMouseEvents, controls.panelOpen(LivePanel::options));
    m_layers.overlay->setVisible(shown);
}

void LivePlayerScreen::rebuildSidebar() {
    const LivePlayerControls& controls = m_state->controls();
    // The guide wins over an open sidebar. The sidebar's flag stays set, so once the guide closes,
    // a new sidebar layer is built.
    const bool shown = controls.panelOpen(LivePanel::sidebar) && !controls.panelOpen(LivePanel::guide);
    if (!shown) {
        if (m_layers.sidebar) {
            // Made anew at each opening, so each opening shows the playing channel once.
            m_layers.sidebar->hide();
            // Deletion waits for the event loop, because the call that closes the sidebar may come
            // from one of its own callbacks. The pointer is cleared at once so that a rebuild
            // before then makes a new layer instead of updating the old one.
            m_layers.sidebar->deleteLater();
            m_layers.sidebar = nullptr;
        }
        return;
    }
    LiveSidebarInputs inputs = m_state->channelList()->sidebarInputs();
    QPointer self(this);
    inputs.onClose = [self] {
        if (self) {
            self->m_state->toggleLiveSidebar();
        }
    };
    // The first rebuild after opening makes the layer; later ones, such as a channel change while
    // it is open, update it in place.
    if (!m_layers.sidebar) {
        m_layers.sidebar =
            new LiveSidebarLayer(std::move(inputs), m_state->channel(), &m_state->clock(), m_layers.park);
        // The geometry is set by hand to cover the whole screen. A child added to a parent that is
        // already visible stays hidden until show(), and raise() puts it above its siblings in the
        // park.
        m_layers.sidebar->setGeometry(QRect(QPoint(0, 0), size()));
        m_layers.sidebar->show();
        m_layers.sidebar->raise();
    } else {
        m_layers.sidebar->updateInputs(std::move(inputs), m_state->channel());
    }
}

} // namespace kvio
