#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kvio {

class MainCatalog;

// How the wait for Home to be usable ended (also the start-up overlay's
// close reasons "continue" and "retry").
namespace home_wait {
inline const QString kUsable = QStringLiteral("home_usable");
inline const QString kSuperseded = QStringLiteral("superseded");
inline const QString kCap = QStringLiteral("cap");
inline const QString kLiveReady = QStringLiteral("live_ready");
inline const QString kDisposed = QStringLiteral("disposed");
inline const QString kRetry = QStringLiteral("retry");
inline const QString kContinue = QStringLiteral("continue");
} // namespace home_wait

// What the main screen needs of the Home tab's rows, which the Home layer
// makes (MainScreenLinks::makeHomeFeed): their reloads, the start-up's wait
// for Home with its load phases, and what the start-up's focus and backdrop
// read of the rows.
class MainHomeFeed : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~MainHomeFeed() override = default;

    // The screen's catalogue is made: the rows follow it from now on (its
    // provider reach included) and the cold start of Home is timed.
    virtual void startTracking(MainCatalog& catalog, bool homeIsStartPage) = 0;
    // Stops listening and drops the rows.
    virtual void dispose() = 0;

    // Reloads every row for the current scope.
    virtual void refreshRows() = 0;
    // The featured row offers its banner.
    virtual bool heroFocusable() const = 0;
    // The first featured item the user may see, if any.
    virtual std::optional<QVariantMap> firstFeaturedItem() const = 0;
    // One line per row: its title and how many items it holds (or its state).
    virtual QString rowsSummary() const = 0;

    // The start-up's wait for Home (see home_wait for its outcomes).
    virtual void setFullLoad(bool fullLoad) = 0;
    virtual void setScope(const QString& scope) = 0;
    virtual QCoro::Task<QString> waitForUsable(QString scope) = 0;
    virtual bool waitSatisfied(const QString& outcome) const = 0;
    virtual void recordStartupClosed(const QString& reason) = 0;
    virtual void endWait(const QString& outcome) = 0;
    virtual QMap<QString, QString> phases() const = 0;

signals:
    void rowsChanged();
    void phasesChanged(const QMap<QString, QString>& phases);
};

} // namespace kvio
