/*
 * Rewrites stream addresses so that they point at a server of the active line, before an open and
 * after a failure. An address is first adopted into the line's candidates, then found among them
 * by index, and rebased from one candidate onto another; a negative index means it belongs to none
 * of them. Resolving adds the guard's verdict to this, while switching hands the failure to the
 * shared health registry and follows the server it names. No address is kept between calls, and
 * the line is asked for again in each.
 */
#include "player/stream_origin_resolver.h"

#include "core/event_logger.h"
#include "core/origin_text.h"
#include "lines/stream_rebasing.h"

namespace kvio {

int PlaybackLine::originIndexOfUrl(const QString& address, const QStringList& origins) const {
    return kvio::originIndexOfUrl(address, origins);
}

StreamOriginResolver& StreamOriginResolver::instance() {
    static StreamOriginResolver resolver;
    return resolver;
}

QString StreamOriginResolver::adopt(const QString& address, PlaybackLine& line, const QStringList& candidates) const {
    return adoptForeignStreamUrl(address, candidates, line.lineUsername(), line.linePassword());
}

QString StreamOriginResolver::rebaseOntoPreferredOrigin(const QString& address) {
    const auto line = activeLine();
    if (!line) {
        return address;
    }
    const QStringList candidates = line->lineOriginCandidates();
    const QString a = adopt(address, *line, candidates);
    const int i = kvio::originIndexOfUrl(a, candidates);
    const auto preferred = line->currentLineOrigin();
    if (i < 0 || !preferred) {
        return a;
    }
    // The slash turns the bare origin into an address the index lookup can match. With the address
    // on candidate 0 and the preferred server at 1, the first is replaced by the second; a
    // preferred server outside the list leaves the address alone.
    const int j = kvio::originIndexOfUrl(*preferred + QLatin1Char('/'), candidates);
    if (j >= 0 && j != i) {
        return rebaseStreamUrl(a, candidates[i], candidates[j]);
    }
    return a;
}

QCoro::Task<QString> StreamOriginResolver::resolveStreamUrl(QString address, OriginGuard* guard) {
    QString s = rebaseOntoPreferredOrigin(address);
    const auto line = activeLine();
    // A guard given by the caller goes before the installed one. With neither, the rebased address
    // is returned unchecked.
    guard = guard ? guard : m_guard;
    if (!line || !guard) {
        co_return s;
    }
    const auto o = guard->guardedOriginForStream(s, *line);
    if (!o) {
        co_return s;
    }
    const int i = kvio::originIndexOfUrl(s, line->lineOriginCandidates());
    // The shared pointer to the line is held across this wait. An address outside the candidates
    // has a negative index, which is passed as 0.
    const OriginVerdict verdict = co_await guard->checkOrigin(*o, QStringLiteral("stream"), std::max(i, 0));
    if (verdict == OriginVerdict::allowed) {
        co_return s;
    }
    auto liesOnGuarded = [&o](const QString& candidate) { return kvio::originIndexOfUrl(candidate, {*o}) >= 0; };
    // An unresolved server is treated like a failed one: the switch reports it and names another.
    // The result counts only if it has left the guarded origin.
    if (verdict == OriginVerdict::unresolved && i >= 0) {
        const auto t = switchStreamOrigin(s, QStringLiteral("network"));
        if (t && !liesOnGuarded(*t)) {
            co_return *t;
        }
    }
    // The wait or the switch may have changed the preferred server, so the address is rebased once
    // more before the candidates are walked.
    s = rebaseOntoPreferredOrigin(s);
    if (!liesOnGuarded(s)) {
        co_return s;
    }
    // Canonical keys make two spellings of one server compare equal. The walk keeps the line's
    // order and takes the first other server for which the guard holds no refusal, including one
    // it has no entry for.
    const QString guardedKey = canonicalOriginKey(*o);
    for (const QString& candidate : line->lineOriginCandidates()) {
        const QString key = canonicalOriginKey(candidate);
        if (key == guardedKey) {
            continue;
        }
        const GuardedOrigin* entry = guard->guardedEntryOf(candidate);
        if (entry && guard->refusalForOwner(*entry)) {
            continue;
        }
        co_return rebaseStreamUrl(s, *o, candidate);
    }
    // Every server is refused: the empty address fails the open.
    co_return QString();
}

std::optional<QString> StreamOriginResolver::switchStreamOrigin(const QString& address, const QString& kind) {
    const auto line = activeLine();
    if (!line) {
        return std::nullopt;
    }
    const auto key = line->lineOriginKeyOf();
    if (!key) {
        return std::nullopt;
    }
    const QStringList candidates = line->lineOriginCandidates();
    if (candidates.size() < 2) {
        return std::nullopt;
    }
    const QString a = adopt(address, *line, candidates);
    const int i = kvio::originIndexOfUrl(a, candidates);
    if (i < 0) {
        return std::nullopt;
    }
    // Every kind but "timeout" is reported as a connect failure, so the "network" passed by
    // resolveStreamUrl becomes "connect".
    const OriginOutcome outcome{
        AttemptKind::transport,
        kind == QLatin1String("timeout") ? QStringLiteral("timeout") : QStringLiteral("connect"), std::nullopt};
    const auto j = switchToNextOrigin(OriginHealthRegistry::instance(), *key, candidates, candidates[i], outcome);
    if (!j || *j == i) {
        return std::nullopt;
    }
    logEvent(QStringLiteral("playback"), QStringLiteral("origin_switch"),
             {{QStringLiteral("from_index"), i}, {QStringLiteral("to_index"), *j}, {QStringLiteral("kind"), kind}});
    return rebaseStreamUrl(a, candidates[i], candidates[*j]);
}

// The result is at least 1, also without a line or key or for a foreign address, where no switch
// is possible. A line address with three candidates gives 3.
int StreamOriginResolver::countStreamOrigins(const QString& address) {
    const auto line = activeLine();
    if (!line || !line->lineOriginKeyOf()) {
        return 1;
    }
    const QStringList candidates = line->lineOriginCandidates();
    if (kvio::originIndexOfUrl(adopt(address, *line, candidates), candidates) >= 0) {
        return std::max(1, int(candidates.size()));
    }
    return 1;
}

QCoro::Task<std::optional<QString>> StreamOriginResolver::switchVodStreamOrigin(QString address, QString kind) {
    const auto t = switchStreamOrigin(address, kind);
    if (!t) {
        co_return std::nullopt;
    }
    // The new server has to pass the guard too. No value means there was nowhere to switch to,
    // whereas an empty string means that the guard refused every server.
    co_return co_await resolveStreamUrl(*t);
}

QCoro::Task<QString> StreamOriginResolver::resolveReplayStreamUrl(QString address) {
    const auto line = activeLine();
    // A replay address stays on its own server unless the guard watches that origin; the preferred
    // server alone is no reason to move it.
    if (!line || !m_guard || !m_guard->guardedOriginForStream(address, *line)) {
        co_return address;
    }
    co_return co_await resolveStreamUrl(address);
}

} // namespace kvio
