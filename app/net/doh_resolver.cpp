/*
 * Turns host names into addresses through DNS-over-HTTPS providers, the system resolver or a race
 * of both. resolve() answers literals and localhost itself, then tries the cache, then joins a
 * lookup in flight, and only then starts runLookup, which lets strategy() choose the path. The
 * coroutines of one resolution share a Lookup, which carries its policy snapshot, failure reasons,
 * system lookup and stop token. Provider results are cached only while m_generation still matches
 * the Lookup's, so clear() cuts off results of older lookups. The maps have no lock, so calls
 * belong on one thread.
 */
#include "net/doh_resolver.h"

#include "core/clock.h"
#include "core/crypto.h"
#include "core/detached.h"
#include "core/with_timeout.h"

#include <QCoreApplication>
#include <QHostInfo>

namespace kvio {

namespace {

// Given to the transport as a limit and checked again on the body that comes back.
constexpr qint64 kMaxBodyBytes = 65535;
// Lifetimes are in seconds. An answer with a TTL of 3 is kept for 10, one with 86400 for 3600.
constexpr qint64 kPositiveTtlMin = 10;
constexpr qint64 kPositiveTtlMax = 3600;
constexpr qint64 kNegativeTtlMin = 5;
constexpr qint64 kNegativeTtlMax = 300;
// Used when an answer carries no negative TTL of its own.
constexpr qint64 kNegativeTtlDefault = 60;

const QString kLiteral = QStringLiteral("literal");
const QString kSystem = QStringLiteral("system");

// Expects the key form of the name. The leading dot matters: app.localhost matches, mylocalhost
// does not.
bool isLocalhost(const QString& key) {
    return key == QLatin1String("localhost") || key.endsWith(QLatin1String(".localhost"));
}

// Rethrows the error to sort it by type. A DohFailure keeps its own reason, which is how "timeout"
// and "http_503" get through unchanged.
QString reasonOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DohFailure& failure) {
        return failure.reason();
    } catch (const DohTlsError&) {
        return QStringLiteral("tls");
    } catch (const SocketError&) {
        return QStringLiteral("connect");
    } catch (...) {
        // Whatever else goes wrong inside one provider's query counts as that
        // provider failing, so the next provider and the fallback still run.
        return QStringLiteral("connect");
    }
}

// Arguments are taken by value because the coroutine can outlive the caller's expressions. It
// returns only for an answer that settles the question; the rest is thrown, for query() to turn
// into a reason.
QCoro::Task<DohAnswer> sendQuery(std::shared_ptr<DohTransport> transport, DohRequest request, QString host,
                                 DnsRecordType type) {
    // Copied now, because request is moved into the transport before the name is needed for
    // errors.
    const QString provider = request.provider.name;
    if (!transport) {
        throw SocketError(QStringLiteral("no transport for DNS over HTTPS"));
    }
    const DohResponse response = co_await transport->get(std::move(request));
    if (response.status != 200) {
        throw DohFailure(provider, QStringLiteral("http_%1").arg(response.status));
    }
    if (response.body.size() > kMaxBodyBytes) {
        throw DohFailure(provider, QStringLiteral("bad_answer"));
    }
    DohAnswer answer;
    try {
        answer = parseDohAnswer(response.body, host, type);
    } catch (const DnsFormatError&) {
        throw DohFailure(provider, QStringLiteral("bad_answer"));
    }
    // Code 3 says that the name does not exist. That is a valid answer, not a provider failure, so
    // the provider gets no rest for it.
    if (answer.rcode == 0 || answer.rcode == 3) {
        co_return answer;
    }
    // Code 2 is a server failure; the remaining codes, such as 1 or 5, are all reported as
    // "refused".
    throw DohFailure(provider, answer.rcode == 2 ? QStringLiteral("servfail") : QStringLiteral("refused"));
}

} // namespace

// The base class is initialised first, so the message is built before provider and reason are
// moved into the members.
DohFailure::DohFailure(QString provider, QString reason)
    : std::runtime_error(QStringLiteral("DNS resolver %1 unavailable (%2)").arg(provider, reason).toStdString()),
      m_provider(std::move(provider)), m_reason(std::move(reason)) {}

// The names are the link to the policy: providerLookup matches them against the priority list, or
// against enumName of the mode. The addresses are numeric, so parsing them needs no name lookup.
QList<DohProvider> defaultDohProviders() {
    const auto addresses = [](std::initializer_list<const char*> texts) {
        QList<QHostAddress> out;
        for (const char* text : texts) {
            out.append(QHostAddress(QString::fromLatin1(text)));
        }
        return out;
    };
    return {
        {QStringLiteral("cloudflare"), QStringLiteral("cloudflare-dns.com"), QStringLiteral("/dns-query"), 443,
         addresses({"1.1.1.1", "1.0.0.1", "2606:4700:4700::1111", "2606:4700:4700::1001"})},
        {QStringLiteral("google"), QStringLiteral("dns.google"), QStringLiteral("/dns-query"), 443,
         addresses({"8.8.8.8", "8.8.4.4", "2001:4860:4860::8888", "2001:4860:4860::8844"})},
    };
}

SystemLookup defaultSystemLookup() {
    return [](QString host) -> QCoro::Task<QList<QHostAddress>> {
        auto state = makeAsyncState<QList<QHostAddress>>();
        // The answer must come back on the thread that asked (the network
        // worker), not on the application's thread: the lookup continues there.
        auto* context = new QObject();
        QHostInfo::lookupHost(host, context, [state, context](const QHostInfo& info) {
            context->deleteLater();
            // HostNotFound is passed on as an empty list, which systemLookup reports as
            // "no_address". Other errors are thrown and end as "resolver_unavailable".
            if (info.error() == QHostInfo::NoError || info.error() == QHostInfo::HostNotFound) {
                state->setValue(info.addresses());
            } else {
                state->setError(std::make_exception_ptr(std::runtime_error(info.errorString().toStdString())));
            }
        });
        co_return co_await awaitState(state);
    };
}

// One resolution by the strategy: what the provider lookup, the race and the
// shared system lookup have in common.
struct DohResolver::Lookup {
    QString host;
    // The value of m_generation at the start; a mismatch later means clear() ran meanwhile and the
    // result must not be cached.
    int generation = 0;
    // A copy, so a setPolicy call in the middle of a lookup does not change its course.
    ResolverPolicy policy;
    qint64 startMs = 0;
    // Provider name to failure reason. Shared because the provider side fills it while the system
    // side may already be running; systemLookup reads it when it ends, so later failures show up
    // in its log line too.
    std::shared_ptr<QMap<QString, QString>> reasons = std::make_shared<QMap<QString, QString>>();
    // Null until startSharedSystemLookup runs; the race uses that to tell whether there is a
    // system result to wait for.
    AsyncStatePtr<ResolveResult> system;
    std::unique_ptr<ClockTimer> raceTimer;
    // Given up: the provider queries still running stop.
    CancelToken stop;

    std::chrono::microseconds elapsed() const { return Millis(appClock().elapsedMs() - startMs); }
    qint64 elapsedMs() const { return appClock().elapsedMs() - startMs; }
    bool raceWithSystem() const { return policy.mode == DnsMode::automatic && policy.systemFallback; }
};

DohResolver::DohResolver(DohResolverOptions options, ResolverPolicy policy, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_policy(std::move(policy)) {}

DohResolver::~DohResolver() {
    // Lookups still running end now: their queries stop and their callers
    // hear that no resolver answered.
    for (const auto& weak : std::exchange(m_lookups, {})) {
        if (auto lookup = weak.lock()) {
            lookup->raceTimer.reset();
            lookup->stop.cancel();
        }
    }
    // Taken out of the member first, so that a waiter resumed by setError cannot alter the map
    // being walked.
    const auto inFlight = std::exchange(m_inFlight, {});
    for (auto it = inFlight.cbegin(); it != inFlight.cend(); ++it) {
        it.value()->setError(std::make_exception_ptr(HostLookupError(it.key(), QStringLiteral("resolver_unavailable"))));
    }
}

// Expired entries stay in the map and simply compare as past; the provider's next failure
// overwrites them.
bool DohResolver::isResting(const QString& provider) const {
    const auto it = m_cooldowns.constFind(provider);
    return it != m_cooldowns.constEnd() && *it > appClock().now();
}

void DohResolver::setPolicy(const ResolverPolicy& policy) {
    // Setting an equal policy again keeps the cache, the rests and the lookups in flight.
    if (policy == m_policy) {
        return;
    }
    m_policy = policy;
    clear();
}

void DohResolver::onNetworkChanged() {
    clear();
    if (m_options.transport) {
        m_options.transport->closeConnections();
    }
}

// Running lookups are not stopped and still answer their waiters. With m_inFlight emptied, though,
// a new resolve() starts its own lookup instead of joining one begun under the old policy or
// network.
void DohResolver::clear() {
    ++m_generation;
    m_cache.clear();
    m_inFlight.clear();
    m_cooldowns.clear();
}

void DohResolver::addLog(const QString& host, const QString& via, const QString& outcome, qint64 ms, bool cached,
                         bool fallback, const QMap<QString, QString>& reasons) {
    ResolveLogEntry entry{appClock().now(), host, via, outcome, ms, cached, fallback, reasons};
    m_log.append(entry);
    // The oldest entries go first: with a size of 64, the 65th entry pushes out the first.
    while (m_log.size() > kLogSize) {
        m_log.removeFirst();
    }
    emit logEntryAdded(entry);
}

// Logs before it throws, so the failure is in the log by the time a caller sees the error. Without
// a resolver the log shows "-".
void DohResolver::failLogged(const Lookup& lookup, const QString& kind, std::optional<QString> resolver,
                             const QMap<QString, QString>& reasons) {
    addLog(lookup.host, resolver.value_or(QStringLiteral("-")), kind, lookup.elapsedMs(), false, false, reasons);
    throw HostLookupError(lookup.host, kind, std::move(resolver), reasons);
}

// With fresh set, the lookup neither reads the cache nor joins or registers a lookup in flight,
// but a provider result is still written to the cache. Literals and localhost are answered without
// a log entry.
QCoro::Task<ResolveResult> DohResolver::resolve(QString host, bool fresh) {
    const QString key = hostKey(host);
    const QHostAddress literal(key);
    if (!literal.isNull()) {
        co_return ResolveResult{key, {literal}, kLiteral};
    }
    if (isLocalhost(key)) {
        co_return ResolveResult{
            key, {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}, kLiteral};
    }
    if (!fresh) {
        const auto cached = m_cache.constFind(key);
        if (cached != m_cache.constEnd() && appClock().now() < cached->expiry) {
            // A copy, because addLog emits a signal and a slot could change m_cache, which would
            // invalidate the iterator.
            const CacheEntry entry = *cached;
            if (!entry.kind) {
                addLog(key, entry.via, QStringLiteral("ok"), 0, true, entry.fallback, {});
                co_return ResolveResult{key, entry.addresses, entry.via, {}, true, entry.fallback};
            }
            // A set kind marks a remembered failure: it is thrown again with the same kind and
            // resolver until it expires.
            addLog(key, entry.via, *entry.kind, 0, true, false, {});
            throw HostLookupError(key, *entry.kind, entry.via);
        }
        if (const auto running = m_inFlight.value(key)) {
            co_return co_await awaitState(running);
        }
    }
    auto state = makeAsyncState<ResolveResult>();
    if (!fresh) {
        // Registered before the start, because runLookup removes the entry when it ends. Were it
        // added afterwards, a lookup that finished at once would leave its finished state behind
        // for later callers.
        m_inFlight.insert(key, state);
    }
    startDetached(runLookup(key, m_generation, state));
    co_return co_await awaitState(state);
}

QCoro::Task<> DohResolver::runLookup(QString host, int generation, AsyncStatePtr<ResolveResult> state) {
    QPointer self(this);
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->generation = generation;
    lookup->policy = m_policy;
    lookup->startMs = appClock().elapsedMs();
    // Drops finished lookups here, so the list does not grow with every resolution.
    std::erase_if(m_lookups, [](const std::weak_ptr<Lookup>& l) { return l.expired(); });
    m_lookups.push_back(lookup);
    Settled<ResolveResult> outcome = co_await settle<ResolveResult>([&] { return strategy(lookup); });
    // The entry may belong to someone else: after clear() a newer lookup of the same host can have
    // registered, and a fresh lookup never did. Only the own state is removed.
    if (self && m_inFlight.value(host) == state) {
        m_inFlight.remove(host);
    }
    // Comes after the removal, so a waiter that resolves the same host again right away does not
    // join this finished state.
    outcome.applyTo(state);
}

// In system mode only the system is asked, and without system fallback only the providers.
// Otherwise the providers start at once and the system joins after 2000 ms. If a provider hangs
// and the system answers 50 ms after its start, the race ends at about 2050 ms with the system's
// result.
QCoro::Task<ResolveResult> DohResolver::strategy(std::shared_ptr<Lookup> lookup) {
    if (lookup->policy.mode == DnsMode::system) {
        co_return co_await systemLookup(lookup, false, std::make_shared<QMap<QString, QString>>());
    }
    if (!lookup->raceWithSystem()) {
        co_return co_await providerLookup(lookup);
    }

    auto race = makeAsyncState<ResolveResult>();
    QPointer self(this);
    std::weak_ptr<Lookup> weakLookup = lookup;
    // The timer belongs to the lookup, so its callback holds only a weak pointer; a shared one
    // would form a cycle and keep both alive.
    lookup->raceTimer = appClock().after(kSystemRaceDelay, [self, weakLookup, race] {
        const auto lookup = weakLookup.lock();
        if (race->isDone() || !self || !lookup) {
            return;
        }
        auto system = self->startSharedSystemLookup(lookup);
        // The states are passed as arguments, not captured: the lambda object is gone after this
        // statement, while its coroutine may still be suspended and keeps its own copies of the
        // parameters.
        startDetached([](AsyncStatePtr<ResolveResult> system, AsyncStatePtr<ResolveResult> race) -> QCoro::Task<> {
            // A system failure does not end the race here; the provider side decides.
            Settled<ResolveResult> outcome = co_await settle<ResolveResult>([&] { return awaitState(system); });
            if (outcome.value) {
                race->setValue(std::move(*outcome.value));
            }
        }(system, race));
    });
    startDetached(
        [](DohResolver* resolver, std::shared_ptr<Lookup> lookup, AsyncStatePtr<ResolveResult> race) -> QCoro::Task<> {
            Settled<ResolveResult> outcome =
                co_await settle<ResolveResult>([&] { return resolver->providerLookup(lookup); });
            // The provider side is done, so the delayed start is no longer needed. A system lookup
            // already started goes on.
            lookup->raceTimer.reset();
            if (outcome.value) {
                race->setValue(std::move(*outcome.value));
                co_return;
            }
            // A definite failure concerns the name itself, so it ends the race even while the
            // system lookup runs. A failure such as "resolver_unavailable" leaves the decision to
            // the system's result.
            bool definite = false;
            try {
                std::rethrow_exception(outcome.error);
            } catch (const HostLookupError& error) {
                definite = error.kind() == QLatin1String("no_such_name") ||
                           error.kind() == QLatin1String("no_address") || error.kind() == QLatin1String("bad_name");
            } catch (...) {
                // Any other failure may be the providers' alone: the system lookup still decides.
            }
            if (definite || !lookup->system) {
                race->setError(outcome.error);
                co_return;
            }
            Settled<ResolveResult> system = co_await settle<ResolveResult>([&] { return awaitState(lookup->system); });
            system.applyTo(race);
        }(this, lookup, race));
    // Settled rather than awaited directly, so that the cancel below also runs when the race ends
    // in an error.
    Settled<ResolveResult> outcome = co_await settle<ResolveResult>([&] { return awaitState(race); });
    // Whatever side won, the provider queries still running are given up.
    lookup->stop.cancel();
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(*outcome.value);
}

// Reached from the race timer and from providerLookup when no provider is left. Whichever comes
// first starts the lookup, and the other gets the same state, so the system is asked once per
// resolution.
AsyncStatePtr<ResolveResult> DohResolver::startSharedSystemLookup(const std::shared_ptr<Lookup>& lookup) {
    if (!lookup->system) {
        // Must be set before the start, since the coroutine writes its outcome to this very state.
        lookup->system = makeAsyncState<ResolveResult>();
        startDetached([](DohResolver* resolver, std::shared_ptr<Lookup> lookup) -> QCoro::Task<> {
            Settled<ResolveResult> outcome =
                co_await settle<ResolveResult>([&] { return resolver->systemLookup(lookup, true, lookup->reasons); });
            outcome.applyTo(lookup->system);
        }(this, lookup));
    }
    return lookup->system;
}

// Results from here are not cached. The fallback flag only marks the log entry and the result:
// false when the policy chose the system, true when it stands in for the providers.
QCoro::Task<ResolveResult> DohResolver::systemLookup(std::shared_ptr<Lookup> lookup, bool fallback,
                                                     std::shared_ptr<QMap<QString, QString>> reasons) {
    QPointer self(this);
    std::optional<QList<QHostAddress>> addresses;
    try {
        addresses = co_await withTimeout<QList<QHostAddress>>(m_options.systemLookup(lookup->host), kSystemLimit, [] {
            return std::make_exception_ptr(std::runtime_error("system lookup timed out"));
        });
    } catch (...) {
        // No addresses: reported below as "resolver_unavailable", with the lookup's log line.
    }
    if (!self) {
        throw HostLookupError(lookup->host, QStringLiteral("resolver_unavailable"));
    }
    if (!addresses) {
        // Works on a copy, so the "system" entry does not end up in the map shared with the
        // provider side.
        QMap<QString, QString> failed = *reasons;
        failed.insert(kSystem, QStringLiteral("failed"));
        failLogged(*lookup, QStringLiteral("resolver_unavailable"), kSystem, failed);
    }
    if (addresses->isEmpty()) {
        failLogged(*lookup, QStringLiteral("no_address"), kSystem, *reasons);
    }
    addLog(lookup->host, kSystem, QStringLiteral("ok"), lookup->elapsedMs(), false, fallback, *reasons);
    co_return ResolveResult{lookup->host, *addresses, kSystem, lookup->elapsed(), false, fallback};
}

// Asks the candidates one after another until one gives addresses or a definite negative answer. A
// provider that fails is noted, put to rest and followed by the next; after the last one the
// system takes over if the policy allows it.
QCoro::Task<ResolveResult> DohResolver::providerLookup(std::shared_ptr<Lookup> lookup) {
    QPointer self(this);
    const ResolverPolicy& policy = lookup->policy;
    QStringList candidates;
    if (policy.mode == DnsMode::automatic) {
        for (const QString& name : policy.priority) {
            const bool known = std::any_of(m_options.providers.cbegin(), m_options.providers.cend(),
                                           [&](const DohProvider& p) { return p.name == name; });
            // Names without a configured provider and repeated names are left out; the remaining
            // order is the order of asking.
            if (known && !candidates.contains(name)) {
                candidates.append(name);
            }
        }
    } else {
        // Any other mode names exactly one provider, found below by the mode's own name.
        candidates.append(enumName(policy.mode));
    }
    QStringList available;
    for (const QString& name : candidates) {
        if (!isResting(name)) {
            available.append(name);
        }
    }
    // With all candidates resting, the race goes to the system at once, without waiting for its
    // timer. Where the system may not help, the rest is ignored, since asking a resting provider
    // is the only way left to an answer.
    if (available.isEmpty()) {
        if (lookup->raceWithSystem()) {
            for (const QString& name : candidates) {
                lookup->reasons->insert(name, QStringLiteral("cooldown"));
            }
            co_return co_await awaitState(startSharedSystemLookup(lookup));
        }
        available = candidates;
    }

    std::optional<QString> lastTried;
    for (const QString& name : available) {
        const auto provider = std::find_if(m_options.providers.cbegin(), m_options.providers.cend(),
                                           [&](const DohProvider& p) { return p.name == name; });
        if (provider == m_options.providers.cend()) {
            continue;
        }
        const DohProvider current = *provider;
        lastTried = name;
        // Measured against the full candidate list, not the available one: if cloudflare rests and
        // google answers, that is still a fallback.
        const bool fallback = name != candidates.constFirst();
        // Both queries start before either is awaited, so they share the same time span: a silent
        // provider costs about 4000 ms, not 8000.
        auto aTask = query(current, lookup->host, DnsRecordType::a, lookup->stop);
        auto aaaaTask = query(current, lookup->host, DnsRecordType::aaaa, lookup->stop);
        const QueryOutcome aOutcome = co_await std::move(aTask);
        const QueryOutcome aaaaOutcome = co_await std::move(aaaaTask);
        // The race was decided elsewhere: nobody waits for this side, and a
        // provider stopped on purpose has not failed.
        if (!self || lookup->stop.isCancelled()) {
            throw HostLookupError(lookup->host, QStringLiteral("resolver_unavailable"));
        }
        const std::array<const QueryOutcome*, 2> outcomes{&aOutcome, &aaaaOutcome};
        // The name could not be put into a DNS query. Another provider would get the same name, so
        // the lookup ends here.
        if (std::holds_alternative<Rejected>(aOutcome) || std::holds_alternative<Rejected>(aaaaOutcome)) {
            failLogged(*lookup, QStringLiteral("bad_name"), name);
        }

        QList<QHostAddress> addresses;
        std::optional<qint64> ttl;
        std::optional<qint64> negativeTtl;
        bool noSuchName = false;
        const DohFailure* firstFailure = nullptr;
        for (const QueryOutcome* outcome : outcomes) {
            if (const auto* failure = std::get_if<DohFailure>(outcome)) {
                if (!firstFailure) {
                    firstFailure = failure;
                }
                continue;
            }
            const DohAnswer& answer = std::get<DohAnswer>(*outcome);
            addresses.append(answer.addresses);
            if (!answer.addresses.isEmpty()) {
                // The shortest TTL wins, counting only answers that hold addresses: 300 for one
                // family and 60 for the other gives 60.
                ttl = std::min(ttl.value_or(answer.ttl), answer.ttl);
            }
            noSuchName = noSuchName || answer.rcode == 3;
            const qint64 negative = answer.negativeTtl.value_or(kNegativeTtlDefault);
            negativeTtl = std::min(negativeTtl.value_or(negative), negative);
        }

        // One address family is enough. If the other query failed, the provider is still not put
        // to rest.
        if (!addresses.isEmpty()) {
            const qint64 lifetime = std::clamp(*ttl, kPositiveTtlMin, kPositiveTtlMax);
            if (lookup->generation == m_generation) {
                m_cache.insert(lookup->host,
                               CacheEntry{std::nullopt, addresses, name, appClock().now().addSecs(lifetime), fallback});
            }
            addLog(lookup->host, name, QStringLiteral("ok"), lookup->elapsedMs(), false, fallback, *lookup->reasons);
            co_return ResolveResult{lookup->host, addresses, name, lookup->elapsed(), false, fallback};
        }
        // Negative only if both queries were answered, because a failed one might have had
        // addresses. A missing negative TTL counts as 60, so together with one of 30 the entry
        // lives for 30 seconds.
        if (!firstFailure) {
            const QString kind = noSuchName ? QStringLiteral("no_such_name") : QStringLiteral("no_address");
            const qint64 lifetime =
                std::clamp(negativeTtl.value_or(kNegativeTtlDefault), kNegativeTtlMin, kNegativeTtlMax);
            if (lookup->generation == m_generation) {
                m_cache.insert(lookup->host, CacheEntry{kind, {}, name, appClock().now().addSecs(lifetime), false});
            }
            failLogged(*lookup, kind, name);
        }
        // If both queries failed, the reason of the first in the order a, aaaa is kept. The
        // provider then rests for 30 seconds.
        lookup->reasons->insert(name, firstFailure->reason());
        m_cooldowns.insert(name, appClock().now().addMSecs(kProviderRest.count()));
    }

    if (lookup->raceWithSystem()) {
        co_return co_await awaitState(startSharedSystemLookup(lookup));
    }
    // lastTried is empty if no candidate was configured; the log then shows "-" as the resolver.
    failLogged(*lookup, QStringLiteral("resolver_unavailable"), lastTried, *lookup->reasons);
}

// Returns failures as values instead of throwing, so providerLookup can await both queries and
// weigh them together.
QCoro::Task<DohResolver::QueryOutcome> DohResolver::query(DohProvider provider, QString host, DnsRecordType type,
                                                          CancelToken stop) {
    QByteArray message;
    try {
        message = buildDnsQuery(host, type);
    } catch (const DnsFormatError&) {
        co_return Rejected{};
    }
    DohRequest request{provider, provider.path + QStringLiteral("?dns=") + base64UrlEncode(message, false),
                       m_options.trust, kMaxBodyBytes, std::nullopt};
    const QString name = provider.name;
    // A query given up (its limit, or the lookup's end) stops at once, so it
    // holds none of the provider's connections.
    CancelToken cancel;
    // Each query has its own token, linked to the lookup's. A timeout cancels just this query,
    // while stop reaches all of them. The link must live until the query ends.
    CancelRegistration link(stop, [cancel]() mutable { cancel.cancel(); });
    request.cancel = cancel;
    try {
        co_return co_await withTimeout<DohAnswer>(
            sendQuery(m_options.transport, std::move(request), host, type), kQueryLimit,
            [name] { return std::make_exception_ptr(DohFailure(name, QStringLiteral("timeout"))); }, cancel);
    } catch (...) {
        // The timeout error lands here as well; reasonOf keeps its "timeout" reason.
        co_return DohFailure(name, reasonOf(std::current_exception()));
    }
}

} // namespace kvio

#include "moc_doh_resolver.cpp"
