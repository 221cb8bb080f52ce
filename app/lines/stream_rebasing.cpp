/*
 * Moves stream addresses between the origins that serve one line, and chooses another origin when
 * one fails. pathAfterOrigin is the shared test of whether an address lies on an origin: the index
 * lookup and the rebase rest on it, and adoption uses the lookup to leave known addresses alone.
 * switchToNextOrigin does not touch addresses; it works on the registry's health records.
 */
#include "lines/stream_rebasing.h"

#include "core/clock.h"
#include "core/detached.h"
#include "core/origin_text.h"

#include <QUrl>

#include <stdexcept>

namespace kvio {

namespace {
QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}
} // namespace

std::optional<QString> pathAfterOrigin(const QString& address, qsizetype pathStart, const QString& origin) {
    const QUrl url(origin.trimmed());
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const auto originPathStart = pathStartOfUrl(origin.trimmed());
    const QString originAuthority = origin.trimmed().left(originPathStart.value_or(origin.trimmed().size()));
    if (canonicalOriginKey(address.left(pathStart)) != canonicalOriginKey(originAuthority)) {
        return std::nullopt;
    }
    const QString rest = address.mid(pathStart);
    const QString prefix = withoutTrailingSlashes(url.path());
    if (prefix.isEmpty()) {
        return rest;
    }
    if (!rest.startsWith(prefix)) {
        return std::nullopt;
    }
    // The prefix must stop at a path or query boundary, so /tv matches /tv/live and /tv?x but not
    // /tvx.
    const QString after = rest.mid(prefix.size());
    if (after.isEmpty() || after.startsWith(QLatin1Char('/')) || after.startsWith(QLatin1Char('?'))) {
        return after;
    }
    return std::nullopt;
}

int originIndexOfUrl(const QString& address, const QStringList& origins) {
    const auto start = pathStartOfUrl(address);
    if (!start) {
        return -1;
    }
    for (int i = 0; i < origins.size(); ++i) {
        if (pathAfterOrigin(address, *start, origins.at(i))) {
            return i;
        }
    }
    return -1;
}

QString rebaseStreamUrl(const QString& address, const QString& from, const QString& to) {
    const auto start = pathStartOfUrl(address);
    const auto rest = start ? pathAfterOrigin(address, *start, from) : std::nullopt;
    if (!rest) {
        throw std::invalid_argument("the address does not lie on the origin it is moved from");
    }
    return withoutTrailingSlashes(to) + *rest;
}

QString adoptForeignStreamUrl(const QString& address, const QStringList& candidates,
                              const std::optional<QString>& username, const std::optional<QString>& password) {
    if (candidates.isEmpty() || !username || !password || username->isEmpty() ||
        originIndexOfUrl(address, candidates) >= 0) {
        return address;
    }
    const auto start = pathStartOfUrl(address);
    if (!start) {
        return address;
    }
    const QString rest = address.mid(*start);
    qsizetype at = 0;
    // A leading kind is stepped over before the credentials are compared, so /live/u/p/5 and
    // /u/p/5 both match user u with password p.
    for (const char* kind : {"/live", "/movie", "/series", "/timeshift"}) {
        const QString k = QString::fromLatin1(kind);
        if (rest.startsWith(k + QLatin1Char('/'))) {
            at = k.size();
            break;
        }
    }
    const QString credentials = QLatin1Char('/') + encodeUriComponent(*username) + QLatin1Char('/') +
                                encodeUriComponent(*password) + QLatin1Char('/');
    // The trailing slash in the credentials keeps password p from matching a longer one such as
    // p2.
    if (QStringView(rest).mid(at).startsWith(credentials)) {
        return withoutTrailingSlashes(candidates.first()) + rest;
    }
    return address;
}

// The result is an index into the cleaned list, which need not line up with origins. It is empty
// when the failed origin is not in that list or when the others are all cooling down.
std::optional<int> switchToNextOrigin(OriginHealthRegistry& registry, const LineOriginKey& key,
                                      const QStringList& origins, const QString& failed, const OriginOutcome& outcome) {
    const QStringList list = cleanOriginList(origins);
    registry.setLineOrigins(key.lineKey, list);
    registry.recordOriginOutcome(key, failed, outcome);
    const QString failedId = originId(failed);
    int failedIndex = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (originId(list.at(i)) == failedId) {
            failedIndex = i;
            break;
        }
    }
    std::optional<int> chosen;
    if (failedIndex >= 0) {
        const QDateTime now = appClock().now();
        // Starting at step 1 leaves the failed origin out, and the modulo wraps round: with three
        // origins and index 2 failed, 0 is tried, then 1.
        for (int step = 1; step < list.size(); ++step) {
            const int i = (failedIndex + step) % int(list.size());
            const OriginHealthSet* set = registry.healthSet(key.lineKey);
            const OriginHealthRecord record = set ? set->records.value(originId(list.at(i))) : OriginHealthRecord{};
            if (!record.coolingUntil || !(*record.coolingUntil > now)) {
                chosen = i;
                registry.selectOrigin(key.lineKey, originId(list.at(i)));
                break;
            }
        }
    }
    // Saved even when nothing was chosen, because the failure itself has been recorded.
    startDetached(registry.saveOriginHealth(key.lineKey));
    return chosen;
}

} // namespace kvio
