#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <variant>

namespace kvio {

// The name of an enumeration value as an event attribute ("tooMany" is sent as "too_many").
struct EventEnum {
    QString name;
};

using EventValue = std::variant<std::monostate, bool, qint64, int, double, QString, EventEnum>;
using EventAttributes = QList<QPair<QString, EventValue>>;
// Sanitised attributes as they reach the sink: booleans, integers, reals and safe texts.
using EventData = QList<QPair<QString, QVariant>>;
using EventSink = std::function<void(const QString& category, const QString& name, const EventData& data)>;

// Reports an app event: dropped silently when its category or name is not
// known, when it is rate-limited (5 per name, 30 in all per minute) or while
// no sink is installed and 20 are already waiting. Attributes are reduced to
// at most 12 safe keys and values; nothing that looks like an address, a
// credential, an identifier or free text passes.
void logEvent(const QString& category, const QString& name, const EventAttributes& attributes = {});
void installEventSink(EventSink sink);

EventData sanitizeEventAttributes(const EventAttributes& attributes);
QVariant sanitizeEventValue(const EventValue& value);
bool isSensitiveValue(const QString& text);
// "waitingConsent" -> "waiting_consent"
QString snakeCaseName(const QString& name);

// Forgets the sink, the waiting events and the rate windows (tests).
void resetEventLoggerForTests();

} // namespace kvio
