/*
 * Splits the reseller links screen into a state object, which talks to the service and can work
 * without widgets, and a QWidget that draws it. The widget owns the state and learns of news
 * through changed(), then reads the accessors again.
 */
#pragma once

#include "signin/device_screens_backend.h"
#include "signin/reseller_links.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kvio {

class PanelScrollColumn;
class ServiceApiClient;

// The decisions of the reseller links screen: the links, the one-time link
// code on screen, and the checks every 5 s while a code is valid.
class ResellerLinksState : public QObject {
    Q_OBJECT

public:
    using Confirm = std::function<QCoro::Task<bool>(const ResellerLink& link, int row)>;

    ResellerLinksState(ServiceApiClient* client, Clock& clock, Confirm confirm);
    ~ResellerLinksState() override;

    const std::optional<QList<ResellerLink>>& links() const { return m_links; }
    const std::optional<ResellerLinkCode>& code() const { return m_code; }
    bool busy() const { return m_busy; }
    bool failed() const { return m_failed; }

    // Loads the links and arms the timer.
    void open();
    void close();
    QCoro::Task<> load();
    QCoro::Task<> requestCode();
    QCoro::Task<> removeLink(ResellerLink link);
    void tick();

    // An expired code is noticed at the next tick, so it can stay on screen for up to about 5 s.
    static inline constexpr Millis kRefresh{5000};
    // The key belongs to a position, not to a link: once row 0 is removed, the former row 1 takes
    // over its key.
    static QString removeKey(int row) { return QStringLiteral("btn_link_remove_%1").arg(row); }

signals:
    void changed();

private:
    QPointer<ServiceApiClient> m_client;
    // Not owned, so the clock must outlive this object.
    Clock* m_clock;
    Confirm m_confirm;
    std::unique_ptr<ClockTimer> m_timer;
    // Unset until a load succeeds; an empty list means loaded, with no links.
    std::optional<QList<ResellerLink>> m_links;
    std::optional<ResellerLinkCode> m_code;
    bool m_busy = false;
    bool m_failed = false;
    bool m_closed = false;
};

class ResellerLinksScreen : public QWidget {
    Q_OBJECT

public:
    explicit ResellerLinksScreen(std::shared_ptr<DeviceScreensBackend> backend, QWidget* parent = nullptr);
    ~ResellerLinksScreen() override;
    ResellerLinksState* state() const { return m_state.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<DeviceScreensBackend> m_backend;
    // Declared after m_backend and so destroyed before it, while the backend that supplied the
    // clock is still held.
    std::unique_ptr<ResellerLinksState> m_state;
    PanelScrollColumn* m_body = nullptr;
    bool m_opened = false;
};

} // namespace kvio
