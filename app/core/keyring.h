#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kvio {

// One kind of item in the system keyring (the Secret Service over D-Bus): its
// schema's name and the names of its attributes, whose values pick an item.
struct KeyringSchema {
    QString name;
    QStringList attributes;
    // Matched by attributes alone, so an item written under an earlier schema
    // name is still found.
    bool matchAttributesOnly = false;
};

using KeyringAttributes = QList<std::pair<QString, QString>>;

struct KeyringAnswer {
    bool ok = false; // the keyring answered
    QString error;   // why it did not
    std::optional<QByteArray> secret; // a lookup's secret; none when no item matches
};

// Every keyring call blocks on D-Bus, so all of them run in order on one thread
// of their own and the UI loop never waits for the keyring. Neither throws.
QCoro::Task<KeyringAnswer> lookupKeyringSecret(KeyringSchema schema, KeyringAttributes attributes);
// Stored as text. A store made dismissable ends when dismissKeyringPrompts is
// called while the desktop's prompt for it is open.
QCoro::Task<KeyringAnswer> storeKeyringSecret(KeyringSchema schema, KeyringAttributes attributes, QString label,
                                              QByteArray secret, bool dismissable);
void dismissKeyringPrompts();
// Lets the next dismissable store prompt again.
void allowKeyringPrompts();

} // namespace kvio
