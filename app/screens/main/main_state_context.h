#pragma once

#include "core/clock.h"
#include "lines/line_services.h"
#include "screens/main/browse_tabs_shared.h"
#include "screens/main/item_screens.h"
#include "screens/main/main_catalog.h"
#include "ui_kit/toast.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kvio {

class LineSession;
class MainHomeFeed;
class MainStateContext;
class ServiceSession;

// The Home rows of a main screen, made by the Home tab's layer (none: the
// screen runs without them).
using MainHomeFeedMaker =
    std::function<std::unique_ptr<MainHomeFeed>(MainStateContext& context, ServiceSession* session)>;

// What the state is made over. Every member may stay empty: no session means
// the program runs without the service; the two factories default to the
// line's own restore and the line's provider catalogue.
struct MainScreenLinks {
    ServiceSession* session = nullptr;
    // What the screen's line is made with when no session is given (the session's otherwise).
    LineServices lines;
    Clock* clock = nullptr; // the app clock when null
    std::function<QCoro::Task<bool>(LineSession& line)> restoreLine;
    std::function<std::unique_ptr<MainCatalog>(LineSession& line)> makeCatalog;
    // The line the stream resolver plays on (the session's, by default): it
    // takes this screen's line once that is restored.
    LineSession* playedLine = nullptr;
    // The Home rows (the main screen's sections hand theirs in when empty).
    MainHomeFeedMaker makeHomeFeed;
    // The screens the tabs open for an item (the main screen's sections').
    ItemScreenBuilders itemScreens;
    // What the browsing tabs share (the main screen's sections hand theirs in).
    std::shared_ptr<BrowseTabsShared> browseTabs = std::make_shared<BrowseTabsShared>();
};

// What the screen around the state does for it. Empty members take their
// neutral answer (the focus registry and the kit's toasts where they exist;
// a PIN prompt that cannot be shown refuses).
struct MainScreenHooks {
    std::function<bool()> routeCurrent;
    std::function<std::optional<QString>()> currentFocusKey;
    std::function<bool(const QString& key)> hasFocusKey;
    std::function<void(const QString& key)> focusByKey;
    std::function<void(const QString& text, KvToastTone tone)> toast;
    std::function<QCoro::Task<bool>(QString message)> askPin;
    std::function<QCoro::Task<>(QString url)> precacheArtwork;
    std::function<QCoro::Task<>()> checkAccountStatus;
    std::function<QCoro::Task<>()> showPendingNotices;
    std::function<QCoro::Task<>()> presentInboxEvents;
    // Whether the inbox holds link requests or deliveries to show (the
    // session's inbox by default).
    std::function<bool()> inboxPending;
    // Self-update fills these two; until then an update request does nothing.
    std::function<void()> markUpdateRequested;
    std::function<void()> checkForUpdateOnHome;
    // The Live tab's reload of its selected category.
    std::function<void()> refreshSelectedLiveCategory;
    std::function<void()> openHelp;
    // The tab bodies' entry focus: true when the body of the tab took it.
    std::function<bool(int tab)> focusTabEntry;
    // The Live section's category list takes the focus; false when it is not built.
    std::function<bool()> focusLiveCategoryList;
    // A dialog or popup holds the focus (the screen's route is not on top).
    std::function<bool()> modalOnTop;
    std::function<void()> hideToast;
    // Opens a Home item (a card, a favourite): its player or detail screen.
    std::function<void(QVariantMap item, bool playNow)> openHomeItem;
};

// What the parts of the main screen's state share: the screen's hooks with
// their neutral answers, the clock, the line and its catalogue once made,
// whether the screen is still shown, and the report that something the
// layout shows changed.
class MainStateContext {
public:
    MainStateContext(MainScreenHooks hooks, Clock* clock, std::function<void()> changed);
    ~MainStateContext();

    const MainScreenHooks& hooks() const { return m_hooks; }
    Clock* clock() const { return m_clock; }
    bool isShown() const { return !m_closed; }
    void close() { m_closed = true; }
    // After this, nothing reports a change any more.
    void markDisposed() { m_disposed = true; }

    // Made by the state's start; none before it and after the disposal.
    LineSession* lineSession() const { return m_lineSession.get(); }
    MainCatalog* catalog() const { return m_catalog.get(); }
    void setLine(std::unique_ptr<LineSession> line);
    void setCatalog(std::unique_ptr<MainCatalogHooks> hooks, std::unique_ptr<MainCatalog> catalog);
    void dropCatalogAndLine();
    // The address of a live stream on the catalogue's line; throws
    // NotSignedInError without a catalogue.
    QString liveAddress(const QString& streamId) const;

    bool routeCurrent() const;
    std::optional<QString> currentFocusKey() const;
    bool hasFocusKey(const QString& key) const;
    void focusKey(const QString& key);
    void toast(const QString& text, KvToastTone tone);
    void hideToast();
    // Starts an optional hook while the screen is shown.
    void runHook(const std::function<QCoro::Task<>()>& hook);
    void rebuild();

private:
    MainScreenHooks m_hooks;
    Clock* m_clock;
    std::function<void()> m_changed;
    bool m_closed = false;
    bool m_disposed = false;
    std::unique_ptr<MainCatalogHooks> m_catalogHooks;
    std::unique_ptr<LineSession> m_lineSession;
    std::unique_ptr<MainCatalog> m_catalog;
};

} // namespace kvio
