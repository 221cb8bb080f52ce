#pragma once

#include "screens/main/menu_screens.h"
#include "screens/settings/network_screen.h"
#include "ui_kit/choice_sheet.h"
#include "ui_kit/kit_painting.h"
#include "update/update_manager.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kvio {

class FocusButton;
class FocusTile;
class ImageCacheControl;
class PlaylistStore;
class ScreenFrame;
class SettingsRailItem;

// One row of a section: an action makes it focusable, else it only informs.
struct SettingRowSpec {
    KitIcon icon = KitIcon::settings;
    std::optional<QColor> color;
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> value;
    std::optional<bool> switchOn;
    std::function<void()> action;
    bool danger = false;
};

struct SettingsSectionSpec {
    QList<SettingRowSpec> rows;
    QStringList notes;
};

struct SettingsScreenState {
    int selectedSection = 0;
    std::optional<int> openSection;
    std::optional<qint64> imageCacheBytes;
    std::optional<QString> storageNote;
    bool refreshing = false;
    bool clearingImages = false;
    bool checkingUpdates = false;
    std::optional<QString> updateMessage;
    std::optional<ManualCheckReport> lastCheckReport;
    std::optional<QDateTime> lastCheckAt;
    std::optional<QString> playlistName;
};

// What the page uses of the process besides its arguments; the start-up
// fills it from the session, a test from its own fakes.
struct SettingsScreenServices {
    NetworkPageServices network;
    QPointer<PlaylistStore> playlists;
    // The platform's image cache when none (itself none without a cache store).
    ImageCacheControl* imageCache = nullptr;
    // Where the image download cache is measured without a cache store; the
    // system's temporary folder when empty.
    QString temporaryFolder;
};

// The settings: a rail of seven sections and the rows of the one selected
// (stacked as a list of sections on small compact windows). Every value is
// read from the settings, parental and DNS stores at each build, and the page
// rebuilds when one of them changes.
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSectionCount = 7;
    static constexpr int kStorageSection = 5;
    static constexpr int kUpdatesSection = 6;
    static constexpr double kStackedWidth = 700;

    // The section names: "general" .. "updates".
    static const QStringList& sectionNames();

    SettingsScreen(SettingsScreenArgs args, SettingsScreenServices services, QWidget* parent = nullptr);
    ~SettingsScreen() override;

    const SettingsScreenState& state() const { return m_state; }
    const SettingsScreenArgs& args() const { return m_args; }
    bool isStacked() const;
    SettingsSectionSpec sectionContents(int section);

    // Focusing rail entry i (the body follows at once); select moves on to the rows.
    void selectSection(int section);
    void openStackedSection(int section);

    // Shows the sheet "choose_" + key; the choice goes to onChosen, else to
    // writeSetting (also when it equals the current value). Back changes nothing.
    QCoro::Task<> openChoiceSheet(QString key, QString title, ChoiceOptions options,
                                  std::optional<QVariant> current = std::nullopt,
                                  std::function<QCoro::Task<>(QVariant)> onChosen = {});
    static QString optionLabel(const ChoiceOptions& options, const QVariant& current);

    // Loads made when the page opens.
    QCoro::Task<> loadImageCacheSize();
    QCoro::Task<> loadLastUpdateCheck();
    QCoro::Task<> loadActivePlaylistName();

    // The flows behind the rows.
    QCoro::Task<bool> runPinSetupDialogs();
    QCoro::Task<> setPinAndConfirm();
    QCoro::Task<> confirmTurnPinOff();
    QCoro::Task<> openLockedCategories();
    QCoro::Task<> clearImages();
    QCoro::Task<> refreshCatalogue();
    QCoro::Task<> confirmClearHistory();
    QCoro::Task<> runManualUpdateCheck();
    void applyManualCheckReport(const ManualCheckReport& report);
    QCoro::Task<> showAvailableUpdate();
    QCoro::Task<> resetNetworkChoice();
    QCoro::Task<> openNetworkScreen();
    QCoro::Task<> openPlaylists();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool mounted() const;
    ImageCacheControl* imageCacheControl() const;
    // The cache store when it opened; none sends the size and clearing to
    // the download folder.
    ImageCacheControl* openImageCache() const;
    void changeState(const std::function<void(SettingsScreenState&)>& change);
    void rebuild();
    void rebuildFrame();
    QWidget* buildSectionBody(int section, bool withTitle);
    QWidget* buildSectionList();
    // Runs a row's flow; a failure goes to the uncaught-error report.
    void run(QCoro::Task<> task);
    QCoro::Task<std::optional<QString>> askPin(QString title, std::optional<QString> error);
    QCoro::Task<> pushPage(QWidget* page, QString name);
    QString frameSignature() const;

    SettingsScreenArgs m_args;
    SettingsScreenServices m_services;
    SettingsScreenState m_state;
    bool m_closed = false;
    std::optional<QString> m_restoreKey;
    QString m_signature;
    ScreenFrame* m_frame = nullptr;
    QWidget* m_sectionHost = nullptr;
    QWidget* m_sectionBody = nullptr;
    QList<SettingsRailItem*> m_rail;
    QPointer<FocusButton> m_playlistButton;
};

} // namespace kvio
