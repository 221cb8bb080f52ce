/*
 * Turns stored settings and the screen's state into pages, and builds them again when either
 * changes. A section number becomes a plain list of row specs, and that list becomes widgets. A
 * wide window shows a rail of sections beside the selected one, while a stacked one shows either
 * the section list or a single open section. Actions do not touch the widgets: they write to a
 * store or go through changeState, and the rebuild that follows reads everything afresh. The
 * rebuild replaces the whole frame when the frame signature differs or no rail layout stands, else
 * just the section body, and carries the focus across by key.
 */
#include "screens/settings/settings_screen.h"

#include "catalog/catalog_scope.h"
#include "core/detached.h"
#include "core/parental_store.h"
#include "core/settings_store.h"
#include "core/ui_texts.h"
#include "net/dns_settings.h"
#include "screens/settings/settings_actions.h"
#include "screens/settings/settings_rows.h"
#include "screens/settings/update_check_texts.h"
#include "service/build_facts.h"
#include "ui_kit/focus_button.h"
#include "ui_kit/focus_registry.h"
#include "ui_kit/kit_appearance.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/kit_palette.h"
#include "ui_kit/layout_scale.h"
#include "ui_kit/modal_queue.h"
#include "ui_kit/panel_kit.h"
#include "ui_kit/route_view.h"
#include "ui_kit/screen_frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QJsonValue>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kvio {

namespace {

// The page's scrolling columns: no frame, no bars (the focus scrolls them), the page's background through them.
QScrollArea* transparentScrollArea() {
    // Returned without a parent, so the caller has to put it into a widget tree that will own it.
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The second selector reaches the scrolled content, which sits inside the viewport.
    // QScrollArea turns on background filling for the widget it is given, so the content needs its
    // own transparent background.
    area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    return area;
}

// The colours of the last update check's result: a problem, an available update, and any other
// outcome.
const QColor kProblemColor{0xF5, 0xA6, 0x23};
const QColor kAvailableColor{0xF2, 0xC1, 0x4E};
const QColor kFineColor{0x59, 0xD1, 0x8C};

// The rail and the stacked section list share these keys, so the focus on a section can be
// restored in either layout.
QString railKey(int i) {
    return QStringLiteral("set_rail_%1").arg(i);
}

// k counts just the rows that have an action, so the keys run from 0 without gaps and a row's
// neighbours follow from k alone. The prefix is tested again in rebuild.
QString rowKey(int k) {
    return QStringLiteral("set_row_%1").arg(k);
}

const QString kPlaylistKey = QStringLiteral("set_playlist");

// The order follows sectionNames, so index 3, the parental section, gets the heart. An index
// outside the range takes the nearest end.
KitIcon sectionIcon(int section) {
    static const KitIcon icons[] = {KitIcon::settings, KitIcon::play, KitIcon::info,   KitIcon::heart,
                                    KitIcon::navigate, KitIcon::sort, KitIcon::refresh};
    return icons[std::clamp(section, 0, 6)];
}

// A stored value as the sheets compare it: none, a number, a text or a switch.
QVariant settingVariant(const QJsonValue& value) {
    // Null, undefined, arrays and objects all become an invalid variant, which is also what the
    // options for no choice carry. JSON numbers arrive as doubles, whatever they were written
    // from.
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool();
    default:
        return {};
    }
}

// Two invalid values are equal, and an invalid one differs from any valid one. Numbers compare by
// value, so the int 10 equals 10.0, but a number does not equal the text "10".
bool sameValue(const QVariant& a, const QVariant& b) {
    if (!a.isValid() || !b.isValid()) {
        return a.isValid() == b.isValid();
    }
    const bool aNumber = a.typeId() == QMetaType::Double || a.typeId() == QMetaType::Int;
    const bool bNumber = b.typeId() == QMetaType::Double || b.typeId() == QMetaType::Int;
    if (aNumber || bNumber) {
        return aNumber && bNumber && a.toDouble() == b.toDouble();
    }
    return a.typeId() == b.typeId() && a == b;
}

// The first option carries an invalid value, which the sheet stores as null. The codes are plain
// ASCII, while the names hold accents and Arabic and must be decoded as UTF-8.
ChoiceOptions languageOptions() {
    ChoiceOptions options{{QVariant(), translate(u"settings.none")}};
    const std::pair<const char*, const char*> languages[] = {
        {"en", "English"}, {"fr", "Français"}, {"ar", "العربية"},    {"es", "Español"},   {"de", "Deutsch"},
        {"it", "Italiano"}, {"pt", "Português"}, {"tr", "Türkçe"}, {"nl", "Nederlands"}};
    for (const auto& [code, name] : languages) {
        options.append({QString::fromLatin1(code), QString::fromUtf8(name)});
    }
    return options;
}

ChoiceOptions aspectOptions(const QStringList& values) {
    ChoiceOptions options;
    for (const QString& value : values) {
        // The zoom label lives under a text key of another group; the stored value is still the
        // plain word.
        options.append({value, translate(value == u"zoom" ? QStringLiteral("lp.zoom")
                                                          : QStringLiteral("settings.aspect.") + value)});
    }
    return options;
}

} // namespace

// An entry of the rail: the section's icon and title, gold when selected.
class SettingsRailItem : public FocusTile {
public:
    SettingsRailItem(int section, QWidget* parent) : FocusTile(railKey(section), parent), m_section(section) {
        setObjectName(railKey(section));
        // m_look runs from 0, plain, to 1, selected. It follows the selection and not the focus,
        // since the selected item stays marked while the focus is among the rows.
        m_animation.setStartValue(0.0);
        m_animation.setEndValue(1.0);
        connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_look = v.toDouble();
            update();
        });
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setSelected(bool selected) {
        // rebuild calls this for each item after every change, so without the early return a
        // running fade would start over each time.
        if (selected == m_selected) {
            return;
        }
        m_selected = selected;
        const auto duration = reducedMotionDuration(std::chrono::milliseconds(110));
        m_animation.stop();
        // An item just built is not visible yet and takes its final look at once, so a new frame
        // does not open with a fade.
        if (duration.count() <= 0 || !isVisible()) {
            m_look = selected ? 1 : 0;
            update();
            return;
        }
        m_animation.setDuration(int(duration.count()));
        // Starts from the present look, so a selection reversed halfway turns back smoothly.
        m_animation.setStartValue(m_look);
        m_animation.setEndValue(selected ? 1.0 : 0.0);
        m_animation.start();
    }
    bool isSelected() const { return m_selected; }
    // The rail's fixed width decides the real width. The height is 84 at scale 1 and stops
    // shrinking at 40.
    QSize sizeHint() const override { return {200, int(std::max(40.0, 84 * uiScaleOf(this)))}; }

protected:
    void paintTile(QPainter& p, bool showFocus) override {
        p.setRenderHint(QPainter::Antialiasing);
        const double s = uiScaleOf(this);
        TileDecoration d = tileDecoration(this, showFocus, false, 14);
        // The focus picks the base colour and the selection blends the accent over it, so the two
        // states can overlap while the selection fades.
        d.fill = mixColors(showFocus ? palette::kSurfaceFocused : palette::kSurface, palette::kAccent, m_look);
        paintDecoration(p, QRectF(rect()), d);
        // The ink moves together with the fill, so icon and title keep their contrast during the
        // fade.
        const QColor ink = mixColors(palette::kWhite, palette::kOnAccent, m_look);
        const double pad = std::max(8.0, 24 * s);
        const double icon = std::max(16.0, 34 * s);
        drawKitIcon(p, sectionIcon(m_section), QRectF(pad, (height() - icon) / 2, icon, icon), ink);
        const QString title = translate(QStringLiteral("settings.") + SettingsScreen::sectionNames().at(m_section));
        // The weight follows the flag and changes at once, while the colours fade.
        const KvTextStyle style = bodyTextStyle(this).withColor(ink).withWeight(m_selected ? QFont::Bold : QFont::Normal);
        // At scale 1 the title starts at 24 + 34 + 16.8 = 74.8.
        const double left = pad + icon + pad * 0.7;
        drawStyledText(p, QRectF(left, 0, width() - left - pad, height()), title, style, Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    int m_section;
    bool m_selected = false;
    double m_look = 0;
    QVariantAnimation m_animation;
};

// The position in this list is the section number used by sectionIcon and by the cases of
// sectionContents, so all three must keep the same order. The names also form the text keys:
// "audio" gives settings.audio for the title and settings.audio_sub for the line under it.
const QStringList& SettingsScreen::sectionNames() {
    static const QStringList names{QStringLiteral("general"), QStringLiteral("playback"), QStringLiteral("audio"),
                                   QStringLiteral("parental"), QStringLiteral("network"), QStringLiteral("storage"),
                                   QStringLiteral("updates")};
    return names;
}

SettingsScreen::SettingsScreen(SettingsScreenArgs args, SettingsScreenServices services, QWidget* parent)
    : QWidget(parent), m_args(std::move(args)), m_services(std::move(services)) {
    setObjectName(QStringLiteral("SettingsScreen"));
    // The requested section comes from outside, so a number out of range opens the nearest
    // section.
    m_state.selectedSection = std::clamp(m_args.initialSection, 0, kSectionCount - 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Despite its name it rebuilds at once, inside the signal. One action can therefore cause
    // several rebuilds in a single turn, which is what m_restoreKey is for.
    const auto later = [this] {
        if (!m_closed) {
            rebuild();
        }
    };
    connect(&SettingsStore::instance(), &SettingsStore::changedSignal, this, later);
    connect(&ParentalStore::instance(), &ParentalStore::changedSignal, this, later);
    connect(&m_services.network.dnsSettings(), &DnsSettings::changed, this, later);
    onAppearanceChanged(this, [this] {
        // A change of appearance can leave the signature as it was. The empty text matches no
        // signature, because a real one holds slashes, and so forces a whole new frame.
        m_signature.clear();
        rebuild();
    });
    // The frame has to stand before the loads start: a detached task runs at once up to its first
    // suspension and may already change the state.
    rebuildFrame();
    startDetached(loadImageCacheSize());
    startDetached(loadLastUpdateCheck());
    startDetached(loadActivePlaylistName());
}

SettingsScreen::~SettingsScreen() {
    // Set first, so a signal or task that arrives while the members are being destroyed finds the
    // screen closed.
    m_closed = true;
}

bool SettingsScreen::mounted() const {
    return !m_closed && isMountedWidget(this);
}

bool SettingsScreen::isStacked() const {
    // A compact layout alone is not enough: a compact window at least kStackedWidth wide keeps the
    // rail.
    return isCompactLayout(this) && width() < kStackedWidth;
}

void SettingsScreen::run(QCoro::Task<> task) {
    // Nobody waits for the task or sees its result, so each coroutine has to check after a
    // suspension whether the screen is still there.
    startDetached(std::move(task));
}

// Applies the change and rebuilds in the same call. When it returns, the new widgets stand and
// pointers to the old section body or frame should no longer be used. After closing it does
// nothing, so late results are dropped.
void SettingsScreen::changeState(const std::function<void(SettingsScreenState&)>& change) {
    if (m_closed) {
        return;
    }
    change(m_state);
    rebuild();
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The signature holds no width, so resizing within one layout does not rebuild; crossing the
    // stacked or compact limit does.
    if (frameSignature() != m_signature) {
        rebuild();
    }
}

// Names what the frame depends on besides the section body. A wide window with a playlist called
// Home gives "0/-1/Home/0", a stacked one with section 4 open gives "1/4//1". The selected section
// is left out on purpose of the rail: selecting another one must not replace the rail item that
// holds the focus.
QString SettingsScreen::frameSignature() const {
    const bool stacked = isStacked();
    const bool playlist = !stacked && m_state.playlistName && !m_state.playlistName->isEmpty();
    return QStringLiteral("%1/%2/%3/%4")
        .arg(stacked)
        .arg(stacked && m_state.openSection ? *m_state.openSection : -1)
        .arg(playlist ? *m_state.playlistName : QString())
        .arg(isCompactLayout(this));
}

void SettingsScreen::selectSection(int section) {
    section = std::clamp(section, 0, kSectionCount - 1);
    // A rail item calls this whenever it gains the focus, also when the focus merely returns to it
    // from the rows, and that must not rebuild.
    if (section == m_state.selectedSection) {
        return;
    }
    changeState([section](SettingsScreenState& s) { s.selectedSection = section; });
    // The image cache may have grown or shrunk since it was last measured, so entering the storage
    // section measures it again.
    if (section == kStorageSection) {
        run(loadImageCacheSize());
    }
}

void SettingsScreen::openStackedSection(int section) {
    section = std::clamp(section, 0, kSectionCount - 1);
    // There is no early return as in selectSection, because the section may be selected already
    // without being open. selectedSection is set as well, so the list puts its autofocus on this
    // section when the user comes back.
    changeState([section](SettingsScreenState& s) {
        s.selectedSection = section;
        s.openSection = section;
    });
    if (section == kStorageSection) {
        run(loadImageCacheSize());
    }
}

// A value that matches no option shows the first option's label rather than a blank, so an unknown
// start page reads as Home. An empty list gives an empty text.
QString SettingsScreen::optionLabel(const ChoiceOptions& options, const QVariant& current) {
    for (const auto& [value, label] : options) {
        if (sameValue(value, current)) {
            return label;
        }
    }
    return options.isEmpty() ? QString() : options.first().second;
}

QCoro::Task<> SettingsScreen::openChoiceSheet(QString key, QString title, ChoiceOptions options,
                                              std::optional<QVariant> current,
                                              std::function<QCoro::Task<>(QVariant)> onChosen) {
    // The screen can be destroyed while the sheet is open. The parameters are taken by value for a
    // similar reason: the coroutine still needs them after its caller has returned.
    QPointer self(this);
    // A caller passes current when the raw stored value is not what should be marked, as with the
    // DNS mode; otherwise the setting is read at the moment the sheet opens.
    const QVariant marked = current ? *current : settingVariant(SettingsStore::instance().readSetting(key));
    // The kit's rows compare with ==; hand them the option's own value so that
    // a number stored as 10.0 marks the option 10.
    QVariant selected;
    // Kept apart from selected, because an invalid value is a real option in some lists and so
    // cannot stand for "not found".
    bool found = false;
    for (const auto& option : options) {
        if (sameValue(option.first, marked)) {
            selected = option.first;
            found = true;
            break;
        }
    }
    if (!found) {
        // Marks nothing: no option carries this value.
        selected = QVariant::fromValue(ChoiceSheetResult{});
    }
    // Captures copies, so building the sheet does not depend on when it is called.
    auto builder = [title, options, selected](ModalClose close) {
        return buildChoiceSheetRows(title, options, selected, QStringLiteral("opt"), close, 760);
    };
    const QVariant result = co_await showQueuedModal(this, builder, QStringLiteral("choose_") + key);
    // Closing the sheet without a choice yields a result of another type and must write nothing.
    // Choosing the option for none is different: it yields a ChoiceSheetResult whose value is
    // invalid.
    if (!self || m_closed || result.typeId() != qMetaTypeId<ChoiceSheetResult>()) {
        co_return;
    }
    const QVariant value = result.value<ChoiceSheetResult>().value;
    if (onChosen) {
        co_await onChosen(value);
    } else {
        // An invalid value is stored as null, which settingVariant reads back as invalid, so the
        // option for none is marked next time.
        co_await writeSetting(key, value.isValid() ? QJsonValue::fromVariant(value) : QJsonValue(QJsonValue::Null));
    }
}

// Describes a section without creating widgets. It reads the stores and the state on each call, so
// calling it again is all it takes to show a change. A spec without an action becomes a row that
// cannot take the focus.
SettingsSectionSpec SettingsScreen::sectionContents(int section) {
    SettingsSectionSpec built;
    // A row whose sheet writes the key (or hands the choice to onChosen), and a switch row.
    const auto sheetRow = [this, &built](KitIcon icon, QStringView titleKey, const QString& key,
                                        const ChoiceOptions& options, const QVariant& shown,
                                        std::optional<QString> subtitle = std::nullopt,
                                        std::optional<QVariant> current = std::nullopt) {
        const QString title = translate(titleKey);
        // shown picks the label on the row, current the mark in the sheet. Without current, the
        // sheet reads the stored value itself. Title and options are captured by value, since they
        // are locals of the section's case.
        built.rows.append({.icon = icon,
                          .title = title,
                          .subtitle = std::move(subtitle),
                          .value = optionLabel(options, shown),
                          .action = [this, key, title, options, current] {
                              run(openChoiceSheet(key, title, options, current));
                          }});
    };
    // The action writes the opposite of the state captured when the row was built. That holds
    // because a changed setting rebuilds the rows with a fresh state.
    const auto switchRow = [this, &built](KitIcon icon, QStringView titleKey, QStringView subtitleKey,
                                         const QString& key, bool on) {
        built.rows.append({.icon = icon,
                          .title = translate(titleKey),
                          .subtitle = translate(subtitleKey),
                          .switchOn = on,
                          .action = [this, key, on] { run(writeSetting(key, QJsonValue(!on))); }});
    };
    // A stored value, none read as the fallback.
    const auto storedOr = [](const QString& key, const QString& fallback) {
        const QVariant value = settingVariant(SettingsStore::instance().readSetting(key));
        // An invalid value, from a missing or null setting, gives the fallback; any stored number,
        // text or switch is passed on as it is.
        return value.isValid() ? value : QVariant(fallback);
    };
    const SettingsStore& store = SettingsStore::instance();
    switch (section) {
    case 0: {
        // The invalid first value stands for following the device, so choosing it stores null
        // instead of a language code.
        const ChoiceOptions languages{{QVariant(), translate(u"common.device_language")},
                                      {QStringLiteral("en"), QStringLiteral("English")},
                                      {QStringLiteral("fr"), QStringLiteral("Français")}};
        sheetRow(KitIcon::settings, u"settings.language", QStringLiteral("ui_language"), languages,
                 settingVariant(store.readSetting(QStringLiteral("ui_language"))));
        const ChoiceOptions pages{{QStringLiteral("home"), translate(u"nav.home")},
                                  {QStringLiteral("live"), translate(u"nav.live")},
                                  {QStringLiteral("movies"), translate(u"nav.movies")},
                                  {QStringLiteral("series"), translate(u"nav.series")}};
        sheetRow(KitIcon::navigate, u"settings.start_on", QStringLiteral("start_page"), pages,
                 storedOr(QStringLiteral("start_page"), QStringLiteral("home")));
        // The two switches have opposite defaults: continue watching is on unless false is stored,
        // and reduced motion is off unless true is stored. A missing value therefore leaves the
        // first on and the second off.
        switchRow(KitIcon::play, u"settings.continue_watching", u"settings.continue_watching_sub",
                  QStringLiteral("continue_watching"),
                  store.readSetting(QStringLiteral("continue_watching")) != QJsonValue(false));
        switchRow(KitIcon::select, u"settings.reduce_motion", u"settings.reduce_motion_sub",
                  QStringLiteral("reduce_motion"), store.readSetting(QStringLiteral("reduce_motion")) == QJsonValue(true));
        const ChoiceOptions clocks{{QStringLiteral("24h"), translate(u"settings.24h")},
                                   {QStringLiteral("12h"), translate(u"settings.12h")}};
        sheetRow(KitIcon::info, u"settings.time_format", QStringLiteral("time_format"), clocks,
                 uses24HourClock() ? QStringLiteral("24h") : QStringLiteral("12h"));
        built.notes << translate(u"settings.rule");
        break;
    }
    case 1: {
        const ChoiceOptions live = aspectOptions({QStringLiteral("stretch"), QStringLiteral("fit"), QStringLiteral("fill"),
                                                  QStringLiteral("original"), QStringLiteral("zoom")});
        // The effective ratio is passed as current too, so the sheet marks what the row shows even
        // when nothing is stored under this key.
        sheetRow(KitIcon::live, u"settings.aspect_live", QStringLiteral("live_aspect_ratio"), live,
                 effectiveLiveAspectRatio(), std::nullopt, QVariant(effectiveLiveAspectRatio()));
        // Zoom is offered for live channels but not here.
        const ChoiceOptions vod = aspectOptions(
            {QStringLiteral("fit"), QStringLiteral("fill"), QStringLiteral("stretch"), QStringLiteral("original")});
        sheetRow(KitIcon::movie, u"settings.aspect_vod", QStringLiteral("aspect_ratio"), vod,
                 storedOr(QStringLiteral("aspect_ratio"), QStringLiteral("fit")));
        const ChoiceOptions resume{{QStringLiteral("ask"), translate(u"settings.resume.ask")},
                                   {QStringLiteral("always"), translate(u"settings.resume.always")},
                                   {QStringLiteral("never"), translate(u"settings.resume.never")}};
        sheetRow(KitIcon::play, u"settings.resume", QStringLiteral("resume_mode"), resume, readResumeMode());
        ChoiceOptions steps;
        for (int n : {5, 10, 15, 30, 60}) {
            // The value is a double because that is how a stored number comes back; the label is
            // made from the int, so it reads 10 and not 10.0.
            steps.append({double(n), translate(u"settings.seconds", {{QStringLiteral("n"), QString::number(n)}})});
        }
        sheetRow(KitIcon::navigate, u"settings.seek_step", QStringLiteral("seek_step"), steps,
                 double(readSeekStepSetting()));
        switchRow(KitIcon::series, u"settings.autoplay_next", u"settings.autoplay_next_sub",
                  QStringLiteral("autoplay_next"), readAutoplayNextSetting());
        const ChoiceOptions decoders{{QStringLiteral("auto"), translate(u"settings.decoder.auto")},
                                     {QStringLiteral("hardware"), translate(u"settings.decoder.hardware")},
                                     {QStringLiteral("software"), translate(u"settings.decoder.software")}};
        sheetRow(KitIcon::settings, u"settings.decoder", QStringLiteral("decoder"), decoders, readDecoderSetting(),
                 translate(u"settings.decoder_sub"));
        built.notes << translate(u"settings.playback_note_live");
        break;
    }
    case 2: {
        const ChoiceOptions languages = languageOptions();
        // No preferred language becomes an invalid value, which matches the list's first option
        // and shows its label.
        const auto shownLanguage = [](const std::optional<QString>& code) {
            return code ? QVariant(*code) : QVariant();
        };
        sheetRow(KitIcon::play, u"settings.audio_lang", QStringLiteral("audio_language"), languages,
                 shownLanguage(readAudioLanguage()));
        sheetRow(KitIcon::info, u"settings.subtitle_lang", QStringLiteral("subtitle_language"), languages,
                 shownLanguage(readSubtitleLanguage()));
        switchRow(KitIcon::check, u"settings.subtitles_default", u"settings.subtitles_default_sub",
                  QStringLiteral("subtitles_default"), readSubtitlesDefault());
        const ChoiceOptions sizes{{18.0, translate(u"settings.size.small")},
                                  {24.0, translate(u"settings.size.medium")},
                                  {32.0, translate(u"settings.size.large")}};
        const int size = subtitleFontSize();
        // Sorts any stored size into the three choices: up to 20 shows as small, 21 to 29 as
        // medium, 30 and more as large. A stored 28 thus reads as medium and stays 28 until the
        // user picks a size.
        sheetRow(KitIcon::search, u"settings.subtitle_size", QStringLiteral("subtitle_size"), sizes,
                 size <= 20 ? 18.0 : size < 30 ? 24.0 : 32.0);
        built.notes << translate(u"settings.tracks_note");
        break;
    }
    case 3: {
        const ParentalStore& parental = ParentalStore::instance();
        // Without a PIN the section offers just the row to set one; the locks and the rows to
        // change or remove the PIN appear once it exists.
        if (!parental.hasPin()) {
            built.rows.append({.icon = KitIcon::heart,
                              .title = translate(u"settings.pin_set"),
                              .subtitle = translate(u"settings.pin_set_sub"),
                              .action = [this] { run(setPinAndConfirm()); }});
        } else {
            // An empty scope means there is no playlist whose locks could be counted. The count is
            // then 0, and the row explains what is needed instead of getting an action.
            const QString scope = catalogScope();
            const int count = scope.isEmpty() ? 0 : int(parental.lockedKeys(scope).size());
            SettingRowSpec locks{.icon = KitIcon::heart,
                                 .title = translate(u"settings.locked_categories"),
                                 .value = translate(u"settings.locked_count", {{QStringLiteral("n"), QString::number(count)}})};
            if (scope.isEmpty()) {
                locks.subtitle = translate(u"settings.parental_need_playlist");
            } else {
                locks.action = [this] { run(openLockedCategories()); };
            }
            built.rows.append(locks);
            // Setting the first PIN and changing it run the same coroutine.
            built.rows.append({.icon = KitIcon::settings,
                              .title = translate(u"settings.pin_change"),
                              .action = [this] { run(setPinAndConfirm()); }});
            built.rows.append({.icon = KitIcon::close,
                              .title = translate(u"settings.pin_off"),
                              .action = [this] { run(confirmTurnPinOff()); },
                              .danger = true});
        }
        built.notes << translate(u"settings.parental_local");
        break;
    }
    case 4: {
        DnsSettings& dns = m_services.network.dnsSettings();
        // policy is what applies by default, from the provider or else built in; effective is the
        // mode in force, which may come from the user's choice. The rows below show both.
        const ServerDnsPolicy policy = dns.serverPolicy().value_or(ServerDnsPolicy::builtInDefault());
        const ResolverPolicy effective = dns.effectiveDnsPolicy();
        SettingRowSpec resolver{.icon = KitIcon::navigate,
                                .title = translate(u"net.resolver"),
                                .subtitle = translate(policy.userOverride ? u"net.resolver_sub" : u"net.managed"),
                                .value = dnsModeLabel(effective.mode)};
        // When the policy does not allow an override the row gets no action: it shows the mode in
        // force and cannot be opened.
        if (policy.userOverride) {
            // The first option carries no mode of its own and names the one it would follow, so
            // the user sees what giving up the choice leads to.
            const ChoiceOptions modes{
                {QVariant(), translate(u"net.follow_default", {{QStringLiteral("mode"), dnsModeLabel(policy.mode)}})},
                {QStringLiteral("automatic"), translate(u"net.mode.automatic_long")},
                {QStringLiteral("cloudflare"), translate(u"net.mode.cloudflare_long")},
                {QStringLiteral("google"), translate(u"net.mode.google_long")},
                {QStringLiteral("system"), translate(u"net.mode.system_long")}};
            const QVariant current = dns.userMode() ? QVariant(enumName(*dns.userMode())) : QVariant();
            // The sheet can stay open for long, so the DNS settings are watched by a guarded
            // pointer and checked before use.
            QPointer<DnsSettings> settings(&dns);
            resolver.action = [this, modes, current, settings] {
                // Because a callback is given, nothing is written to the settings store under
                // dns_mode; here the key just names the sheet, as choose_dns_mode.
                run(openChoiceSheet(QStringLiteral("dns_mode"), translate(u"net.resolver"), modes, current,
                                    [settings](QVariant value) -> QCoro::Task<> {
                                        if (!settings) {
                                            co_return;
                                        }
                                        // The option to follow the default arrives as an invalid
                                        // value and is passed on as no mode.
                                        const std::optional<DnsMode> mode =
                                            value.isValid() ? enumFromName<DnsMode>(value.toString()) : std::nullopt;
                                        co_await settings->setUserDnsChoice(mode);
                                    }));
            };
        }
        built.rows.append(resolver);
        // Stays visible beside a user's own choice, so it is clear what a reset would return to.
        built.rows.append({.icon = KitIcon::info,
                          .title = translate(u"net.default"),
                          .value = dnsModeLabel(policy.mode) + QStringLiteral(" · ") +
                                   translate(dns.serverPolicy() ? u"net.source.provider" : u"net.source.built_in")});
        // The order of resolvers and the system fallback are shown just for the automatic mode.
        if (effective.mode == DnsMode::automatic) {
            QStringList order;
            for (const QString& entry : effective.priority) {
                order << (entry == u"cloudflare" ? QStringLiteral("Cloudflare") : QStringLiteral("Google"));
            }
            built.rows.append({.icon = KitIcon::sort, .title = translate(u"net.order"), .value = order.join(QStringLiteral(" → "))});
            built.rows.append({.icon = KitIcon::refresh,
                              .title = translate(u"net.fallback"),
                              .value = translate(effective.systemFallback ? u"net.fallback_on" : u"net.fallback_off")});
        }
        built.rows.append({.icon = KitIcon::search,
                          .title = translate(u"net.diagnostics"),
                          .subtitle = translate(u"net.diagnostics_sub"),
                          .action = [this] { run(openNetworkScreen()); }});
        built.rows.append({.icon = KitIcon::refresh,
                          .title = translate(u"net.reset"),
                          .subtitle = translate(u"net.reset_sub"),
                          .action = [this] { run(resetNetworkChoice()); }});
        built.notes << translate(u"net.note_scope") << translate(u"net.note_new_connections");
        break;
    }
    case 5: {
        built.rows.append({.icon = KitIcon::info, .title = translate(u"settings.cache"),
                          .value = formatCacheSize(m_state.imageCacheBytes)});
        built.rows.append({.icon = KitIcon::close,
                          .title = translate(u"settings.clear_images"),
                          .subtitle = translate(u"settings.clear_images_sub"),
                          .value = m_state.clearingImages ? std::optional<QString>(translate(u"common.loading")) : std::nullopt,
                          .action = [this] { run(clearImages()); }});
        SettingRowSpec refresh{.icon = KitIcon::refresh,
                               .title = translate(u"settings.refresh_catalog"),
                               .subtitle = translate(u"settings.refresh_catalog_sub")};
        // While a refresh runs the row has no action and becomes an information row, so a second
        // refresh cannot be started from it.
        if (m_state.refreshing) {
            refresh.value = translate(u"common.loading");
        } else {
            refresh.action = [this] { run(refreshCatalogue()); };
        }
        built.rows.append(refresh);
        built.rows.append({.icon = KitIcon::close,
                          .title = translate(u"settings.clear_history"),
                          .subtitle = translate(u"settings.clear_history_sub"),
                          .action = [this] { run(confirmClearHistory()); }});
        // Comes before the fixed note, so the outcome of the last storage action stands directly
        // under the rows.
        if (m_state.storageNote) {
            built.notes << *m_state.storageNote;
        }
        built.notes << translate(u"settings.storage_kept");
        break;
    }
    case 6: {
        built.rows.append({.icon = KitIcon::info,
                          .title = translate(u"settings.installed"),
                          .value = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(build::kAppVersion)).arg(build::kAppBuild)});
        built.rows.append({.icon = KitIcon::info, .title = translate(u"settings.channel"), .value = updateChannelText()});
        // Stays empty until a check result is known. It is set exactly when lastCheckReport is,
        // which is why it can be dereferenced inside the branch below.
        const std::optional<ManualCheckResult> kind =
            m_state.lastCheckReport ? std::optional(m_state.lastCheckReport->result) : std::nullopt;
        if (m_state.lastCheckReport) {
            SettingRowSpec status{.title = describeUpdateCheckResult(*m_state.lastCheckReport)};
            // Problems are tested first, then an available update; whatever remains counts as fine
            // and gets the check mark.
            if (isProblemCheck(*kind)) {
                status.icon = KitIcon::error;
                status.color = kProblemColor;
            } else if (*kind == ManualCheckResult::available) {
                status.icon = KitIcon::refresh;
                status.color = kAvailableColor;
            } else {
                status.icon = KitIcon::check;
                status.color = kFineColor;
            }
            built.rows.append(status);
        }
        // One row serves both purposes: after a result that can be retried it reads as retry,
        // otherwise as a normal check. The action is the same.
        const bool retry = kind && isRetryableCheck(*kind);
        SettingRowSpec check{.icon = retry ? KitIcon::refresh : KitIcon::search,
                             .title = translate(retry ? u"common.retry" : u"settings.check_updates"),
                             .action = [this] { run(runManualUpdateCheck()); }};
        // The subtitle shows the most immediate news: a running check hides the last message, and
        // a message hides the time of the last check.
        if (m_state.checkingUpdates) {
            check.subtitle = translate(u"settings.checking");
        } else if (m_state.updateMessage) {
            check.subtitle = m_state.updateMessage;
        } else if (m_state.lastCheckAt) {
            check.subtitle = translate(u"settings.last_check",
                                       {{QStringLiteral("when"), formatSinceLastCheck(*m_state.lastCheckAt, appClock().now())}});
        }
        built.rows.append(check);
        // With no result the comparison is false, so the row to show the update appears just when
        // the last check found one.
        if (kind == ManualCheckResult::available) {
            built.rows.append({.icon = KitIcon::play,
                              .title = translate(u"settings.update_show"),
                              .action = [this] { run(showAvailableUpdate()); }});
        }
        break;
    }
    default:
        break;
    }
    return built;
}

// Turns the specs of a section into widgets and returns them without a parent; the caller places
// them. Stacked pages pass false for withTitle, because the frame's own title already names the
// section.
QWidget* SettingsScreen::buildSectionBody(int section, bool withTitle) {
    const SettingsSectionSpec built = sectionContents(section);
    const QString name = sectionNames().at(section);
    const bool stacked = isStacked();
    // In a roomy window the header stands still above the scrolling rows. In a compact one it
    // scrolls away with them, which leaves more height for the rows.
    const bool fixedHeader = !stacked && !isCompactLayout(this);
    const double s = uiScaleOf(this);
    const int gap = std::max(6, int(12 * s));

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("settings_body_") + name);
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(gap);

    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(std::max(2, int(6 * s)));
    if (withTitle) {
        auto* title = new QLabel(translate(QStringLiteral("settings.") + name));
        // Without this QLabel would guess the format and could read a text with tags as rich text.
        title->setTextFormat(Qt::PlainText);
        title->setFont(headingTextStyle(this).withWeight(QFont::Bold).font);
        QPalette colours = title->palette();
        colours.setColor(QPalette::WindowText, palette::kWhite);
        title->setPalette(colours);
        headerColumn->addWidget(title);
    }
    headerColumn->addWidget(new PanelTextLabel(translate(QStringLiteral("settings.") + name + QStringLiteral("_sub")),
                                               palette::kTextBody));

    auto* area = transparentScrollArea();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(gap);
    if (fixedHeader) {
        outer->addWidget(header);
    } else {
        column->addWidget(header);
    }

    // Counted beforehand, because a row has to know whether another one with an action follows
    // before that one is built.
    int actionCount = 0;
    for (const SettingRowSpec& row : built.rows) {
        actionCount += row.action ? 1 : 0;
    }
    const bool showsPlaylist = !stacked && m_state.playlistName && !m_state.playlistName->isEmpty();
    // k numbers the rows with an action, j the others. In the storage section the cache size
    // becomes storage_info_0, and the clear images row after it becomes set_row_0.
    int k = 0;
    int j = 0;
    for (const SettingRowSpec& row : built.rows) {
        // The chevron marks a row that leads somewhere; a switch row acts in place and shows its
        // switch instead.
        SettingsRowConfig config{.title = row.title,
                                 .subtitle = row.subtitle,
                                 .icon = row.icon,
                                 .iconColor = row.color,
                                 .value = row.value,
                                 .switchOn = row.switchOn,
                                 .chevron = bool(row.action) && !row.switchOn,
                                 .danger = row.danger,
                                 .action = row.action};
        // Information rows get no focus key and are no one's neighbour, so Up and Down step over
        // them.
        if (!row.action) {
            config.key = name + QStringLiteral("_info_") + QString::number(j++);
            column->addWidget(new SettingsInfoRow(std::move(config)));
            continue;
        }
        const QString key = rowKey(k);
        config.key = key;
        // A row at an edge names itself as its neighbour, so the focus has nowhere else to go. The
        // first row leads up to the playlist button when there is one.
        config.up = k > 0 ? rowKey(k - 1) : (showsPlaylist ? kPlaylistKey : key);
        config.down = k + 1 < actionCount ? rowKey(k + 1) : key;
        // A stacked page has no rail to go back to.
        config.left = stacked ? key : railKey(m_state.selectedSection);
        config.right = key;
        // Beside a rail the selected rail item has the autofocus, so a row asks for it just on a
        // stacked page.
        config.autofocus = stacked && k == 0;
        auto* tile = new SettingsListRow(std::move(config));
        // Replaces the name the constructor took from the focus key. Keys repeat from section to
        // section, while these names also tell the section.
        tile->setObjectName(name + QStringLiteral("_row_") + QString::number(k));
        // The callback is kept by the tile it refers to, so it holds a guarded pointer. Scrolling
        // the tile into view matters because the area shows no scroll bars.
        QPointer<SettingsListRow> guard(tile);
        tile->setOnFocus([guard] {
            if (guard) {
                revealInScrollable(guard);
            }
        });
        column->addWidget(tile);
        ++k;
    }
    for (const QString& note : built.notes) {
        column->addWidget(new SettingsNote(note));
    }
    column->addWidget(new SettingsNote(translate(u"settings.autosave"), palette::kAccent));
    // Takes up the spare height, so a short section stays at the top instead of spreading its
    // rows.
    column->addStretch(1);
    area->setWidget(content);
    outer->addWidget(area, 1);
    return body;
}

// The first page of the stacked layout. Its rows use the rail's keys, so a focus on section 2
// survives a resize from the rail to the list and back.
QWidget* SettingsScreen::buildSectionList() {
    auto* area = transparentScrollArea();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(std::max(6, int(12 * uiScaleOf(this))));
    for (int i = 0; i < kSectionCount; ++i) {
        const QString name = sectionNames().at(i);
        // The ends are clamped, so Up on the first row and Down on the last name the row itself.
        // The autofocus goes to the section opened or selected last.
        auto* row = new SettingsListRow({.key = railKey(i),
                                         .title = translate(QStringLiteral("settings.") + name),
                                         .subtitle = translate(QStringLiteral("settings.") + name + QStringLiteral("_sub")),
                                         .icon = sectionIcon(i),
                                         .chevron = true,
                                         .action = [this, i] { openStackedSection(i); },
                                         .up = railKey(std::max(i - 1, 0)),
                                         .down = railKey(std::min(i + 1, kSectionCount - 1)),
                                         .left = railKey(i),
                                         .right = railKey(i),
                                         .autofocus = i == m_state.selectedSection});
        QPointer<SettingsListRow> guard(row);
        row->setOnFocus([guard] {
            if (guard) {
                revealInScrollable(guard);
            }
        });
        column->addWidget(row);
    }
    column->addStretch(1);
    area->setWidget(content);
    return area;
}

void SettingsScreen::rebuildFrame() {
    // Recorded before building, so the next rebuild compares with the layout made here. The
    // pointers below lead into the frame about to be replaced and are cleared first; in a stacked
    // layout they stay empty, which rebuild takes as a sign to replace the whole frame.
    m_signature = frameSignature();
    m_rail.clear();
    m_playlistButton = nullptr;
    m_sectionHost = nullptr;
    m_sectionBody = nullptr;
    const bool stacked = isStacked();
    ScreenFrameConfig config;
    config.title = translate(u"settings.title");
    if (stacked && m_state.openSection) {
        const int section = *m_state.openSection;
        config.title = translate(QStringLiteral("settings.") + sectionNames().at(section));
        config.body = buildSectionBody(section, false);
        QPointer self(this);
        // Going back closes the section instead of the screen: without openSection the signature
        // changes and the list is built in this call. The row of the section just left is focused
        // a frame later, when the new list is in place, and by then the screen has to be checked
        // again.
        config.backAction = [self, section] {
            if (!self) {
                return false;
            }
            self->changeState([](SettingsScreenState& s) { s.openSection.reset(); });
            afterFrame(self, [self, section] {
                if (self && self->mounted()) {
                    focusByKey(railKey(section));
                }
            });
            return true;
        };
    } else if (stacked) {
        config.body = buildSectionList();
    } else {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        const double s = uiScaleOf(this);
        const bool shortScreen = isShortScreen(this);
        // A short screen gives the rail 28 percent of the width between 190 and 240, so 800 wide
        // gives 224. Elsewhere it is 470 design units.
        const int railWidth = shortScreen ? int(std::clamp(0.28 * width(), 190.0, 240.0)) : int(470 * s);
        row->setSpacing(int((shortScreen ? 24 : 40) * s));
        auto* railArea = transparentScrollArea();
        railArea->setFixedWidth(railWidth);
        auto* railContent = new QWidget;
        auto* railColumn = new QVBoxLayout(railContent);
        railColumn->setContentsMargins(0, 4, 0, 4);
        railColumn->setSpacing(std::max(4, int(10 * s)));
        for (int i = 0; i < kSectionCount; ++i) {
            auto* item = new SettingsRailItem(i, railContent);
            // The order is left, right, up, down. Right leads to the first row of whatever section
            // is shown, since each section numbers its rows from 0.
            item->setNeighbours(railKey(i), rowKey(0), railKey(std::max(i - 1, 0)),
                                railKey(std::min(i + 1, kSectionCount - 1)));
            // Set before the item is visible, so it takes the look without a fade.
            item->setSelected(i == m_state.selectedSection);
            item->setAutofocus(i == m_state.selectedSection);
            QPointer<SettingsRailItem> guard(item);
            // Moving along the rail is enough to switch the section. That works because this
            // rebuild swaps just the body and leaves the focused rail item in place.
            item->setOnFocus([this, guard, i] {
                if (guard) {
                    revealInScrollable(guard);
                }
                selectSection(i);
            });
            // Selecting goes a step further than focusing and moves into the rows. It waits a
            // frame, because the section may have been swapped just now and its first row is new.
            item->setOnSelect([this, i] {
                selectSection(i);
                QPointer self(this);
                afterFrame(this, [self] {
                    if (self && self->mounted()) {
                        focusByKey(rowKey(0));
                    }
                });
                update();
            });
            railColumn->addWidget(item);
            m_rail.append(item);
        }
        railColumn->addStretch(1);
        railArea->setWidget(railContent);
        row->addWidget(railArea);
        // The host stays while rebuild swaps the section bodies inside it.
        m_sectionHost = new QWidget;
        auto* hostLayout = new QVBoxLayout(m_sectionHost);
        hostLayout->setContentsMargins(0, 0, 0, 0);
        m_sectionBody = buildSectionBody(m_state.selectedSection, true);
        hostLayout->addWidget(m_sectionBody);
        row->addWidget(m_sectionHost, 1);
        config.body = body;
        // The playlist name is part of the signature, so a name that is loaded later or changes
        // brings a new frame with this button. The stacked layout leaves it out.
        if (m_state.playlistName && !m_state.playlistName->isEmpty()) {
            config.headerAction = m_playlistButton = new FocusButton({.focusKey = kPlaylistKey,
                                                   .label = *m_state.playlistName,
                                                   .action = [self = QPointer(this)]() -> QCoro::Task<> {
                                                       if (self) {
                                                           co_await self->openPlaylists();
                                                       }
                                                   },
                                                   .tone = KvTone::secondary,
                                                   .upKey = kPlaylistKey,
                                                   .downKey = rowKey(0),
                                                   .leftKey = railKey(m_state.selectedSection),
                                                   .rightKey = kPlaylistKey});
        }
    }
    auto* frame = new ScreenFrame(std::move(config), this);
    // The new frame takes the old one's place in the layout. On the first call there is no old
    // frame and it is simply added.
    if (m_frame) {
        // The layout hands back the old widget's item, ours to free.
        delete layout()->replaceWidget(m_frame, frame);
        // Hidden at once so the two frames do not show together, but deleted later: the action now
        // running may belong to a row inside the old frame.
        m_frame->hide();
        m_frame->deleteLater();
    } else {
        layout()->addWidget(frame);
    }
    // A child created under a visible parent starts hidden. During construction the screen is not
    // visible yet and the frame appears together with it.
    if (isVisible()) {
        frame->show();
    }
    m_frame = frame;
}

void SettingsScreen::rebuild() {
    if (m_closed) {
        return;
    }
    // Keep the focus on the same key across the new widgets.
    // Only widgets that are replaced lose the focus: the whole frame, or the
    // section body (the rail stays).
    const bool newFrame = frameSignature() != m_signature || !m_sectionHost;
    // Without a section host, as in the stacked layout, there is no body to swap and the whole
    // frame goes. Focus outside the replaced part, for example on the rail during a body swap, is
    // left alone.
    QWidget* replaced = newFrame ? static_cast<QWidget*>(this) : m_sectionBody;
    std::optional<QString> focusKey;
    if (QWidget* focused = QApplication::focusWidget(); focused && replaced && replaced->isAncestorOf(focused)) {
        // The focus may sit on a widget inside a tile, but the key belongs to the tile.
        if (auto* tile = findAncestor<FocusTile>(focused)) {
            focusKey = tile->focusKey();
        }
    }
    if (newFrame) {
        rebuildFrame();
    } else {
        // The rail survives a body swap, so its marks are updated in place and can fade.
        for (int i = 0; i < m_rail.size(); ++i) {
            m_rail[i]->setSelected(i == m_state.selectedSection);
        }
        QWidget* old = m_sectionBody;
        m_sectionBody = buildSectionBody(m_state.selectedSection, true);
        // replaceWidget returns the layout item of the old body, which the caller has to free; the
        // body itself is deleted separately.
        delete m_sectionHost->layout()->replaceWidget(old, m_sectionBody);
        old->hide();
        old->deleteLater();
        // Shown now, not on the next turn, so its keys can take the focus at once.
        m_sectionBody->show();
        // The button also survives the swap, and its left neighbour must follow the newly selected
        // section.
        if (m_playlistButton) {
            m_playlistButton->setLeftKey(railKey(m_state.selectedSection));
        }
    }
    // Several rebuilds in one turn restore the key focused before the first:
    // the later ones see the focus the hidden widgets let go of.
    if (focusKey && !m_restoreKey) {
        m_restoreKey = focusKey;
        QPointer self(this);
        // Waits for the next turn of the event loop, when the rebuilds of this turn are done. Just
        // the first of them starts a timer, since the later ones find m_restoreKey set.
        QTimer::singleShot(0, this, [self] {
            if (!self) {
                return;
            }
            // Emptied before the focus moves, because focusing a rail item can select a section
            // and rebuild, and that rebuild must be able to note a key of its own.
            const std::optional<QString> key = std::exchange(self->m_restoreKey, std::nullopt);
            if (!key || !self->mounted()) {
                return;
            }
            // The key may be gone: turning the PIN off leaves one row where there were three, so a
            // focus on set_row_2 moves to set_row_0. For a missing key of another kind the focus
            // is left as it is.
            if (FocusTile* tile = focusRegistry().findFocusEntry(*key); tile && tile->isVisible()) {
                focusByKey(*key);
            } else if (key->startsWith(QStringLiteral("set_row_"))) {
                focusByKey(rowKey(0));
            }
        });
    }
}

} // namespace kvio

#include "moc_settings_screen.cpp"
