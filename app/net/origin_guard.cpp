/*
 * Keeps a table of guarded origins and refuses those whose host leads to a loopback, private,
 * reserved or otherwise special address. registerGuardedOrigin fills the table, except for origins
 * the caller declares as its own servers. checkOrigin resolves the host and judges the result,
 * with one running check shared by its callers; verdictForConnect judges addresses the caller
 * already has. A refusal is remembered under the owner's tag until resetOriginVerdict, while an
 * allowed verdict is not stored. Lookups in the table go through canonicalOriginKey, so spellings
 * with the same key share an entry.
 */
#include "net/origin_guard.h"

#include "core/crypto.h"
#include "core/detached.h"
#include "core/event_logger.h"
#include "core/origin_text.h"

#include <array>
#include <span>

namespace kvio {

namespace {

// One address range and its class. The first bits of prefix are compared and the rest is ignored,
// so a short initializer with zeros after it is enough.
struct AddressRule {
    std::array<quint8, 16> prefix;
    int bits;
    const char* addressClass; // null: classify the embedded IPv4 address
    // Index of the first of the four embedded bytes, read when addressClass is null: 12 takes
    // bytes 12 to 15, and 2 takes bytes 2 to 5.
    int ipv4Offset = 0;
    bool outside = false; // the rule matches addresses outside the prefix
};

// Tested in order; the first matching rule decides.
const AddressRule kIpv4Rules[] = {
    {{0, 0, 0, 0}, 32, "unspecified"},
    {{0}, 8, "reserved"},
    {{127}, 8, "loopback"},
    {{10}, 8, "private"},
    {{172, 16}, 12, "private"},
    {{192, 168}, 16, "private"},
    {{100, 64}, 10, "cgnat"},
    {{169, 254}, 16, "link_local"},
    {{224}, 4, "multicast"},
    {{240}, 4, "reserved"},
    {{192, 0, 0}, 24, "reserved"},
    {{192, 0, 2}, 24, "reserved"},
    {{192, 88, 99}, 24, "reserved"},
    {{198, 18}, 15, "reserved"},
    {{198, 51, 100}, 24, "reserved"},
    {{203, 0, 113}, 24, "reserved"},
};

// The order carries meaning. The all-zero address and ::1 also lie in the zero /96 range, so their
// own rules stand before it. The rule that matches everything outside 2000::/3 follows the named
// ranges outside it: fc00::1 is private, and would be reserved if the two were swapped. The rules
// after it pick out parts of 2000::/3 itself.
const AddressRule kIpv6Rules[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, nullptr, 12},
    {{}, 128, "unspecified"},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "loopback"},
    {{}, 96, "reserved"},
    {{0, 0x64, 0xff, 0x9b}, 96, nullptr, 12},
    {{0, 0x64, 0xff, 0x9b}, 32, "reserved"},
    {{0xff}, 8, "multicast"},
    {{0xfe, 0x80}, 10, "link_local"},
    {{0xfe, 0xc0}, 10, "private"},
    {{0xfc}, 7, "private"},
    {{0x20}, 3, "reserved", 0, true},
    {{0x20, 0x02}, 16, nullptr, 2},
    {{0x20, 0x01, 0x0d, 0xb8}, 32, "reserved"},
    {{0x20, 0x01}, 23, "reserved"},
    {{0x3f, 0xff}, 20, "reserved"},
};

bool matchesPrefix(std::span<const quint8> bytes, const std::array<quint8, 16>& prefix, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const int mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
        if ((bytes[i] & mask) != (prefix[i] & mask)) {
            return false;
        }
    }
    return true;
}

// Declared ahead because it and applyRules call each other. The recursion goes one level deep:
// every IPv4 rule names a class, so none leads to another embedded address.
std::optional<QString> classifyBytes(std::span<const quint8> bytes);

std::optional<QString> applyRules(std::span<const quint8> bytes, std::span<const AddressRule> rules) {
    for (const AddressRule& rule : rules) {
        // Skips a normal rule that does not match, and an outside rule whose prefix does match.
        if (matchesPrefix(bytes, rule.prefix, rule.bits) == rule.outside) {
            continue;
        }
        if (rule.addressClass) {
            return QString::fromLatin1(rule.addressClass);
        }
        return classifyBytes(bytes.subspan(rule.ipv4Offset, 4));
    }
    return std::nullopt;
}

std::optional<QString> classifyBytes(std::span<const quint8> bytes) {
    if (bytes.size() == 4) {
        return applyRules(bytes, kIpv4Rules);
    }
    if (bytes.size() == 16) {
        return applyRules(bytes, kIpv6Rules);
    }
    return QStringLiteral("reserved");
}

} // namespace

// Gives the name of the special range an address lies in, or nothing for an ordinary address.
// Having a class is what makes the callers refuse, so input that is neither IPv4 nor IPv6, such as
// a null address, is classed as reserved.
std::optional<QString> classifyAddress(const QHostAddress& address) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        const std::array<quint8, 4> bytes{quint8(v4 >> 24), quint8(v4 >> 16), quint8(v4 >> 8), quint8(v4)};
        return classifyBytes(bytes);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::array<quint8, 16> bytes{};
        for (int i = 0; i < 16; ++i) {
            bytes[i] = v6[i];
        }
        return classifyBytes(bytes);
    }
    return QStringLiteral("reserved");
}

QString ownerTagOf(const std::optional<QString>& owner, const std::optional<QString>& extra) {
    QByteArray data = owner.value_or(QString()).toUtf8();
    // The zero byte keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
    // give the same tag. An absent part counts as an empty one.
    data.append('\0');
    data.append(extra.value_or(QString()).toUtf8());
    return sha256Hex(data).toLower().left(16);
}

// One classified address refuses the whole list, even beside ordinary ones, since a connection
// might use any of them. An empty list is unresolved, not allowed.
OriginVerdict verdictForAddresses(const QList<QHostAddress>& addresses) {
    if (addresses.isEmpty()) {
        return OriginVerdict::unresolved;
    }
    for (const QHostAddress& address : addresses) {
        if (classifyAddress(address)) {
            return OriginVerdict::refused;
        }
    }
    return OriginVerdict::allowed;
}

OriginGuard::OriginGuard(NetworkCoreApi* core) : m_core(core) {}

void OriginGuard::pushGuardHosts() {
    if (!m_pushGuardHosts) {
        return;
    }
    try {
        m_pushGuardHosts();
    } catch (...) {
        // The proxy keeps its earlier set; the next registration pushes again.
    }
}

// Returns the key under which the origin is guarded, or nothing when it is absent, cannot be
// normalized or is among the declared servers. The declared servers are handled first, so an
// origin in the same call's list is already exempt when it is looked at.
std::optional<QString> OriginGuard::registerGuardedOrigin(const std::optional<QString>& origin,
                                                          const QStringList& declared,
                                                          const std::optional<QString>& owner,
                                                          const std::optional<QString>& extra) {
    bool changed = false;
    for (const QString& server : declared) {
        const QString cleaned = stripPlayerApiPath(server);
        if (cleaned.isEmpty()) {
            continue;
        }
        const QString key = canonicalOriginKey(cleaned);
        if (!m_trusted.contains(key)) {
            m_trusted.insert(key);
            // A server declared after it had been guarded loses its entry together with its
            // refusals. The removal is noted so that the proxy's set is pushed once at the end,
            // not per server.
            if (m_entries.remove(key) > 0) {
                changed = true;
            }
        }
    }
    const std::optional<QString> normalized = origin ? normalizeOrigin(*origin) : std::nullopt;
    const QString key = normalized ? canonicalOriginKey(*normalized) : QString();
    if (!normalized || key.isEmpty() || m_trusted.contains(key)) {
        if (changed) {
            pushGuardHosts();
        }
        return std::nullopt;
    }
    const QString tag = ownerTagOf(owner, extra);
    // A known origin keeps its entry and takes on the new tag. Refusals stay under the tag they
    // were made for: after a refusal for owner A, registering for B lifts it, and registering for
    // A again brings it back.
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        auto entry = std::make_shared<GuardedOrigin>();
        entry->ownerTag = tag;
        m_entries.insert(key, entry);
        // This push also covers entries removed in the loop above.
        pushGuardHosts();
        return key;
    }
    (*it)->ownerTag = tag;
    if (changed) {
        pushGuardHosts();
    }
    return key;
}

bool OriginGuard::isOriginRefused(const QString& origin) const {
    const GuardedOrigin* entry = guardedEntryOf(origin);
    return entry && refusalForOwner(*entry).has_value();
}

// The pointer belongs to the table and is good only until the entry is removed.
const GuardedOrigin* OriginGuard::guardedEntryOf(const QString& origin) const {
    const auto it = m_entries.constFind(canonicalOriginKey(origin));
    return it == m_entries.constEnd() ? nullptr : it->get();
}

std::optional<QString> OriginGuard::refusalForOwner(const GuardedOrigin& entry) const {
    const auto it = entry.refusals.constFind(entry.ownerTag);
    if (it == entry.refusals.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// An origin that is not guarded is allowed without a lookup, and a remembered refusal is returned
// without one. Callers that arrive during a check wait for its result, so the index and stage in
// its log event are those of the first caller.
QCoro::Task<OriginVerdict> OriginGuard::checkOrigin(QString origin, QString stage, int index) {
    const auto it = m_entries.constFind(canonicalOriginKey(origin));
    if (it == m_entries.constEnd()) {
        co_return OriginVerdict::allowed;
    }
    // A shared copy keeps the entry alive if it leaves the table during the wait.
    std::shared_ptr<GuardedOrigin> entry = *it;
    if (refusalForOwner(*entry)) {
        co_return OriginVerdict::refused;
    }
    AsyncStatePtr<OriginVerdict> state = entry->pendingCheck;
    if (!state) {
        state = makeAsyncState<OriginVerdict>();
        // Stored before the check starts. A literal address needs no lookup, so the check can
        // finish before startDetached returns, and a state stored after that would stay behind as
        // pending.
        entry->pendingCheck = state;
        startDetached(runOriginCheck(entry, origin, index, stage, state));
    }
    co_return co_await awaitState(state);
}

QCoro::Task<> OriginGuard::runOriginCheck(std::shared_ptr<GuardedOrigin> entry, QString origin, int index,
                                          QString stage, AsyncStatePtr<OriginVerdict> state) {
    // Tag and generation are taken before the wait. The verdict then belongs to the owner for whom
    // the check began, and a reset in the meantime can be noticed.
    const QString ownerTag = entry->ownerTag;
    const int generation = entry->generation;
    // Clears pendingCheck only while it is still this check's own, since a reset may have made
    // room for a newer one. It is cleared before the waiters are answered, so one that checks
    // again starts a fresh lookup. The lambda does not capture the guard and works after the guard
    // is gone.
    const auto finish = [entry, state](OriginVerdict verdict) {
        if (entry->pendingCheck == state) {
            entry->pendingCheck.reset();
        }
        state->setValue(verdict);
    };
    const QUrl url(stripPlayerApiPath(origin));
    QString host = url.isValid() ? url.host() : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    if (host.isEmpty()) {
        finish(OriginVerdict::unresolved);
        co_return;
    }
    QList<QHostAddress> addresses;
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        addresses = {literal};
    } else {
        // Expires with the guard. After the wait no member may be used until this is tested; if
        // the guard is gone, the waiters still get a verdict from the addresses alone.
        const std::weak_ptr<int> alive = m_lifetime;
        try {
            addresses = (co_await m_core->resolveHost(host)).addresses;
        } catch (...) {
            // Any failure to resolve leaves the origin unresolved, which refuses it.
            finish(OriginVerdict::unresolved);
            co_return;
        }
        if (alive.expired()) {
            finish(verdictForAddresses(addresses));
            co_return;
        }
    }
    // The table is searched again because the entry may have been removed, replaced or reset
    // during the lookup. In those cases the waiters get their verdict, but it is neither recorded
    // nor logged.
    const auto current = m_entries.constFind(canonicalOriginKey(origin));
    if (current != m_entries.constEnd() && *current == entry && entry->generation == generation) {
        finish(recordOriginVerdict(*entry, ownerTag, addresses, index, stage));
    } else {
        finish(verdictForAddresses(addresses));
    }
}

// A refusal already held for this owner stands whatever the new addresses are, and is not logged a
// second time. Otherwise the first classified address decides, and its class is stored as the
// reason. Unresolved and allowed leave no trace, so the next check looks the host up again.
OriginVerdict OriginGuard::recordOriginVerdict(GuardedOrigin& entry, const QString& ownerTag,
                                               const QList<QHostAddress>& addresses, int index, const QString& stage) {
    if (entry.refusals.contains(ownerTag)) {
        return OriginVerdict::refused;
    }
    if (addresses.isEmpty()) {
        return OriginVerdict::unresolved;
    }
    for (const QHostAddress& address : addresses) {
        if (const auto addressClass = classifyAddress(address)) {
            entry.refusals.insert(ownerTag, *addressClass);
            logEvent(QStringLiteral("playback"), QStringLiteral("origin_refused"),
                     {{QStringLiteral("index"), index},
                      {QStringLiteral("reason"), *addressClass},
                      {QStringLiteral("stage"), stage}});
            return OriginVerdict::refused;
        }
    }
    return OriginVerdict::allowed;
}

QCoro::Task<bool> OriginGuard::isOriginAllowed(QString origin, QString stage, int index) {
    // An unresolved origin counts as not allowed.
    co_return (co_await checkOrigin(std::move(origin), std::move(stage), index)) == OriginVerdict::allowed;
}

// Clears the refusals of all owners of the origin, not just the current one. The raised generation
// stops a running check from recording its result, and dropping pendingCheck lets the next
// checkOrigin start anew; those already waiting still get the old check's verdict.
void OriginGuard::resetOriginVerdict(const std::optional<QString>& origin) {
    const std::optional<QString> normalized = origin ? normalizeOrigin(*origin) : std::nullopt;
    if (!normalized) {
        return;
    }
    const auto it = m_entries.constFind(canonicalOriginKey(*normalized));
    if (it == m_entries.constEnd()) {
        return;
    }
    (*it)->refusals.clear();
    (*it)->generation += 1;
    (*it)->pendingCheck.reset();
}

std::optional<QString> OriginGuard::guardedOriginForStream(const QString& streamAddress, LineOriginSource& line) {
    const QStringList candidates = line.lineOriginCandidates();
    const int index = line.originIndexOfUrl(streamAddress, candidates);
    // An address that belongs to one of the line's candidates is settled by that candidate,
    // guarded or not. The address's own text is looked at only when no candidate fits.
    if (index >= 0 && index < candidates.size()) {
        if (isGuardedOrigin(candidates[index])) {
            return candidates[index];
        }
        return std::nullopt;
    }
    const std::optional<qsizetype> pathStart = pathStartOfUrl(streamAddress);
    const QUrl url(streamAddress);
    if (pathStart && url.isValid() && isGuardedUrl(url)) {
        return streamAddress.left(*pathStart);
    }
    return std::nullopt;
}

bool OriginGuard::isGuardedUrl(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || m_entries.isEmpty() ||
        url.host().isEmpty()) {
        return false;
    }
    const QString host = url.host();
    // QUrl::host returns an IPv6 address without brackets. They are put back so that its colons
    // are not mistaken for the one before the port.
    const QString authority = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return isGuardedOrigin(QStringLiteral("%1://%2:%3").arg(scheme, authority).arg(url.port(defaultPortOf(scheme))));
}

bool OriginGuard::isGuardedOrigin(const QString& origin) const {
    return m_entries.contains(canonicalOriginKey(origin));
}

// Judges the addresses handed in, without a lookup of its own, because a name may resolve
// differently now than it did in checkOrigin. A refusal found here is remembered for the current
// owner, and later checks return it.
OriginVerdict OriginGuard::verdictForConnect(const QString& origin, const QList<QHostAddress>& addresses) {
    const auto it = m_entries.constFind(canonicalOriginKey(origin));
    if (it == m_entries.constEnd()) {
        return OriginVerdict::allowed;
    }
    return recordOriginVerdict(**it, (*it)->ownerTag, addresses, 0, QStringLiteral("connect"));
}

// Builds the host and port pairs from the keys of the table. The scheme is dropped, so http and
// https origins on the same host and port give one item.
QSet<QString> OriginGuard::guardHostList() const {
    QSet<QString> hosts;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        const QUrl url(it.key());
        if (!url.isValid() || url.host().isEmpty()) {
            continue;
        }
        const QString scheme = url.scheme().toLower();
        // A key without a port gets 443 for https and 80 otherwise.
        hosts.insert(hostKey(url.host()) + QLatin1Char(':') +
                     QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80)));
    }
    return hosts;
}

} // namespace kvio
