/*
 * Runs one request over a line's servers in turn until one gives a decisive answer. runOverOrigins
 * cleans the list, loads the health of the servers, takes their order from the registry, and hands
 * each attempt to runOriginAttempt, which races it against a timer and the cancel token. Each
 * outcome is recorded in the registry before the next server is chosen or the run ends. One clock,
 * started after the health is loaded, bounds attempts and retry pauses together.
 */
#pragma once

#include "core/async_state.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "lines/origin_health_registry.h"
#include "lines/provider_replies.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace kvio {

// Told of every provider attempt (origin, outcome detail, milliseconds); a
// line points it at its session's login telemetry.
using ProviderAttemptHook = std::function<void(const QString& origin, const QString& detail, qint64 ms)>;

struct OriginFailoverPolicy {
    Millis connectTimeout{4000};
    // Upper bound only: an attempt late in the run gets just what is left of overallDeadline.
    Millis attemptTimeout{8000};
    Millis overallDeadline{20000};
    // Counts servers given up on, not requests; a retry on the same server does not use up another
    // place.
    int maxOrigins = 6;
    // No attempt starts with less than this left. With the defaults the last possible start is
    // 19000 ms into the run, and that attempt gets 1000 ms.
    Millis minRemaining{1000};
    // Allows one second try per server after a temporary outcome.
    bool retryTemporary = true;
    Millis retryDelayMin{400};
    Millis retryDelayMax{800};
    // None: the attempts are reported nowhere.
    ProviderAttemptHook reportAttempt;
};

// What one attempt on one server may use.
struct AttemptLimits {
    Millis connectTimeout{0};
    Millis attemptTimeout{0};
    std::optional<CancelToken> cancel;
};

// One request as it was made; a retried server appears twice. originIndex counts in the cleaned
// list, which may differ from the list the caller passed.
struct OriginAttempt {
    int originIndex = 0;
    OriginOutcome outcome;
    qint64 ms = 0;
};

template <typename T> struct OriginFailoverResult {
    OriginOutcome outcome;
    std::optional<T> value;
    std::optional<QString> origin;
    // Set together with origin, and only when a server ended the run with ok, account or
    // rateLimited.
    std::optional<int> originIndex;
    QList<OriginAttempt> attempts;
    bool deadlineHit = false;
    // The registry still held a rate limit for this key, so no request was made and attempts is
    // empty.
    bool rateLimitedBeforeStart = false;
    qint64 elapsedMs = 0;
};

template <typename T> using AttemptResult = std::pair<OriginOutcome, std::optional<T>>;
// Turns every answer into an outcome; what it throws is classified as a transport failure.
template <typename T> using AttemptFunction = std::function<QCoro::Task<AttemptResult<T>>(QString, AttemptLimits)>;

OriginOutcome classifyTransportError(const std::exception_ptr& error);
OriginOutcome cancelledOutcome();

// Tells hook of one attempt; what the hook throws is ignored.
void reportProviderAttempt(const ProviderAttemptHook& hook, const QString& origin, const QString& detail, qint64 ms);

namespace detail {
// Takes its arguments by value: they live in this coroutine's frame, so the references in the
// lambda stay valid while the attempt is suspended, even after runOriginAttempt has returned.
template <typename T>
QCoro::Task<> forwardAttempt(AttemptFunction<T> attempt, QString origin, AttemptLimits limits,
                             AsyncStatePtr<AttemptResult<T>> state) {
    Settled<AttemptResult<T>> outcome =
        co_await settle<AttemptResult<T>>([&attempt, &origin, &limits] { return attempt(origin, limits); });
    outcome.applyTo(state);
}
std::exception_ptr attemptTimeoutError();
} // namespace detail

// One attempt, limited to attemptTimeout and ended at once by a cancel (the
// attempt's own work goes on unless it listens to the token). Never fails.
template <typename T>
QCoro::Task<AttemptResult<T>> runOriginAttempt(std::optional<CancelToken> token, Millis attemptTimeout,
                                               AttemptLimits limits, QString origin, AttemptFunction<T> attempt) {
    auto state = makeAsyncState<AttemptResult<T>>();
    int callbackId = 0;
    if (token) {
        // The cancel callback, the timer and the attempt all settle the same state. Each holds its
        // own share of it, so one that comes late still finds it alive.
        callbackId = token->onCancel([state] { state->setValue(cancelledOutcome(), std::nullopt); });
    }
    auto timer = appClock().after(attemptTimeout, [state] { state->setError(detail::attemptTimeoutError()); });
    // Not awaited: a QCoro task starts at once and runs on after its Task object is gone, so the
    // result comes back through state alone.
    detail::forwardAttempt<T>(std::move(attempt), std::move(origin), std::move(limits), state);
    AttemptResult<T> result;
    try {
        result = co_await awaitState(state);
    } catch (...) {
        result = {classifyTransportError(std::current_exception()), std::nullopt};
    }
    // Timer and callback are dropped once the race is over; otherwise a long-lived token would
    // gather one callback per attempt.
    timer.reset();
    if (token && callbackId) {
        token->removeCallback(callbackId);
    }
    co_return result;
}

// Tries the line's servers one after another in the order of their health,
// within one overall deadline, and stops at the first that shows it works.
// Never fails: every failure is the final outcome.
template <typename T>
QCoro::Task<OriginFailoverResult<T>>
runOverOrigins(OriginHealthRegistry& registry, LineOriginKey key, QStringList origins, AttemptFunction<T> attempt,
               OriginFailoverPolicy policy, std::optional<CancelToken> token = std::nullopt) {
    OriginFailoverResult<T> result;
    // Every index from here on, in the attempts and in the result, refers to this cleaned list.
    const QStringList list = cleanOriginList(origins);
    if (list.isEmpty()) {
        result.outcome = {AttemptKind::intercepted, QStringLiteral("no_origins"), std::nullopt};
        co_return result;
    }
    registry.setLineOrigins(key.lineKey, list);
    co_await registry.ensureHealthLoaded(key.lineKey);
    if (const auto remaining = registry.providerRateLimitRemaining(key)) {
        result.outcome = {AttemptKind::rateLimited, QStringLiteral("rate_limited"), *remaining};
        result.rateLimitedBeforeStart = true;
        co_return result;
    }
    // Taken after the health is loaded, so a slow load does not eat into the deadline.
    const qint64 start = appClock().elapsedMs();
    const auto finish = [&](OriginOutcome outcome, std::optional<int> index) {
        result.outcome = std::move(outcome);
        result.originIndex = index;
        result.origin = index ? std::optional<QString>(list.at(*index)) : std::nullopt;
        result.elapsedMs = appClock().elapsedMs() - start;
    };
    const auto cancelled = [&token] { return token && token->isCancelled(); };
    // The answer when no attempt was made at all, for example with maxOrigins 0.
    OriginOutcome last{AttemptKind::transport, QStringLiteral("connect"), std::nullopt};
    int tried = 0;
    for (const int index : registry.orderOrigins(key, list)) {
        if (tried >= policy.maxOrigins) {
            break;
        }
        const QString& origin = list.at(index);
        // Fresh for each server, so a value from a failed server cannot reach the result of a
        // later one.
        std::optional<T> value;
        bool retried = false;
        for (;;) {
            if (cancelled()) {
                finish(cancelledOutcome(), std::nullopt);
                co_return result;
            }
            // Example with the defaults: 15000 ms in, 5000 remain and the attempt gets min(5000,
            // 8000) = 5000. At 19001 ms only 999 remain and the run ends with the last outcome.
            const Millis remaining = policy.overallDeadline - Millis(appClock().elapsedMs() - start);
            if (remaining < policy.minRemaining) {
                result.deadlineHit = true;
                finish(last, std::nullopt);
                co_return result;
            }
            const qint64 attemptStart = appClock().elapsedMs();
            AttemptLimits limits{policy.connectTimeout, std::min(remaining, policy.attemptTimeout), token};
            AttemptResult<T> reply =
                co_await runOriginAttempt<T>(token, limits.attemptTimeout, limits, origin, attempt);
            // A cancel outweighs even a good reply that arrived with it, and the registry is then
            // told cancelled instead of a result for this server.
            if (cancelled()) {
                reply = {cancelledOutcome(), std::nullopt};
            }
            const qint64 ms = appClock().elapsedMs() - attemptStart;
            last = reply.first;
            value = std::move(reply.second);
            result.attempts.append({index, last, ms});
            reportProviderAttempt(policy.reportAttempt, origin, last.detail, ms);
            registry.recordOriginOutcome(key, origin, last);

            if (last.kind == AttemptKind::temporary && policy.retryTemporary && !retried) {
                retried = true;
                const int delay =
                    registry.randomBetween(int(policy.retryDelayMin.count()), int(policy.retryDelayMax.count()));
                const Millis left = policy.overallDeadline - Millis(appClock().elapsedMs() - start);
                // The pause must leave room for a real attempt. With 1500 ms left and a delay of
                // 600, 900 is below 1000, so there is no retry and the next server is up.
                if (left - Millis(delay) >= policy.minRemaining) {
                    co_await registry.sleep(Millis(delay));
                    if (cancelled()) {
                        co_await registry.saveOriginHealth(key.lineKey);
                        finish(cancelledOutcome(), std::nullopt);
                        co_return result;
                    }
                    // Back to the top of the inner loop, where cancel and deadline are checked
                    // again for the same server.
                    continue;
                }
            }
            break;
        }
        switch (last.kind) {
        case AttemptKind::ok:
        // The server answered and judged the account, so the run ends as it does for ok, and the
        // value is handed over too.
        case AttemptKind::account:
            co_await registry.saveOriginHealth(key.lineKey);
            result.value = std::move(value);
            finish(last, index);
            co_return result;
        case AttemptKind::rateLimited:
            co_await registry.saveOriginHealth(key.lineKey);
            finish(last, index);
            co_return result;
        case AttemptKind::cancelled:
            co_await registry.saveOriginHealth(key.lineKey);
            finish(last, std::nullopt);
            co_return result;
        // Transport failures, interceptions and temporary trouble that outlasted its retry move on
        // to the next server.
        default:
            ++tried;
        }
    }
    co_await registry.saveOriginHealth(key.lineKey);
    // Reports the last failure but names no server; the earlier failures are found in attempts.
    finish(last, std::nullopt);
    co_return result;
}

} // namespace kvio
