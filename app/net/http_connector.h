#pragma once

#include "core/clock.h"
#include "net/connection_task.h"
#include "net/network_core_api.h"
#include "net/tls_context.h"

#include <QHostAddress>
#include <QList>
#include <QUrl>

#include <optional>

namespace kvio {

// A new attempt of a staggered connection starts this long after the one before.
inline constexpr Millis kStaggerInterval{300};
// Each attempt is given up after this long.
inline constexpr Millis kAttemptTimeout{6000};

// Texts that callers classify ("host lookup" counts as a failed lookup).
inline const QString kOriginRefusedText = QStringLiteral("Failed host lookup: origin refused");
inline const QString kNoAddressText = QStringLiteral("no address to connect to");

// Begins one TCP connection to one address. Tests inject their own.
using Dialer = std::function<ConnectionTask(const QHostAddress& address, quint16 port)>;

// A dialer for connections that never carry TLS of ours (a relay's): a plain
// socket, whose buffered bytes are read without the copy a TLS socket makes.
ConnectionTask connectPlainTcp(const QHostAddress& address, quint16 port);

// Whether the address asks for TLS ("https", in any case).
bool isHttps(const QUrl& url);

// IPv4 and IPv6 addresses taken in turns, each family in its given order;
// other families are dropped.
QList<QHostAddress> interleaveAddresses(const QList<QHostAddress>& addresses);

// Dials the addresses in interleaved order, one more every 300 ms (at once
// when every attempt so far has failed); the first socket wins and the other
// attempts are cancelled. When all fail, the last failure is the error.
ConnectionTask connectStaggered(const QList<QHostAddress>& addresses, quint16 port, Dialer dialer = {});

// connectStaggered, then a TLS handshake over the winner with serverName for
// the name indication and the certificate check.
ConnectionTask connectStaggeredSecure(const QList<QHostAddress>& addresses, quint16 port, const QString& serverName,
                                      std::optional<TlsContext> context, Dialer dialer = {});

// The connection factory of clients made under NetworkHttpOverrides: names are
// resolved by the network core (unless its mode is system), guarded origins
// are checked with the guard and dialled only at the checked addresses, https
// without a proxy gets TLS to the request's host. core and guard must outlive
// the connection; guard may be null (nothing is guarded).
ConnectionTask connectViaNetworkCore(NetworkCoreApi* core, OriginGuardApi* guard, std::optional<TlsContext> context,
                                     const QUrl& url, std::optional<QString> proxyHost, std::optional<int> proxyPort);

} // namespace kvio
