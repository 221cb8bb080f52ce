/*
 * Turns a decision payload from the update service into an UpdateDecision and wraps it in an
 * UpdateCheckOutcome. Control runs from buildCheckOutcome to parseUpdateDecision, which reads the
 * fields through small helpers and then puts the release through a chain of tests. The first test
 * that fails leaves its name in blockedReason and the decision stays "none"; a release that passes
 * gets its method and destination filled in. The signature is only copied along, never examined
 * here.
 */
#include "update/update_decision.h"

#include "core/json_members.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <cmath>

namespace kvio {

namespace {

// The result points into the object, so it is usable only while that JSON stays alive and
// unchanged. A value that is not an object reads like one without the member, so callers need not
// test its kind first.
const OrderedJson* member(const OrderedJson& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A present member must be text; null counts as absent.
std::optional<QString> textField(const OrderedJson& object, const char* name) {
    const OrderedJson* value = member(object, name);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        throw UpdateDecisionFormatError(name);
    }
    return json_members::stringText(*value);
}

// A present member must be a number; a fraction is dropped.
std::optional<qint64> wholeField(const OrderedJson& object, const char* name) {
    const OrderedJson* value = member(object, name);
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        throw UpdateDecisionFormatError(name);
    }
    // Unsigned comes first because is_number_integer() is true for it as well, and get<qint64>()
    // would turn a value above INT64_MAX negative. 18446744073709551615 becomes
    // 9223372036854775807 here.
    if (value->is_number_unsigned()) {
        return qint64(std::min<std::uint64_t>(value->get<std::uint64_t>(), std::uint64_t(INT64_MAX)));
    }
    if (value->is_number_integer()) {
        return value->get<qint64>();
    }
    // 2.9 becomes 2 and -2.9 becomes -2. The limit of 9.0e18 lies just under the qint64 maximum of
    // about 9.22e18, because converting a double outside that range is undefined.
    const double number = std::trunc(value->get<double>());
    if (!std::isfinite(number) || std::fabs(number) > 9.0e18) {
        throw UpdateDecisionFormatError(name);
    }
    return qint64(number);
}

// A note that is not text keeps its JSON spelling, so the number 5 reads "5".
QString noteText(const OrderedJson& value) {
    if (value.is_null()) {
        return QString();
    }
    if (value.is_string()) {
        return json_members::stringText(value);
    }
    return QString::fromStdString(value.dump());
}

} // namespace

// The match is exact and case-sensitive. Unknown text gives none, which parseUpdateDecision
// reports as unknown_method.
UpdateMethod updateMethodFrom(const QString& text) {
    if (text == u"play_in_app_update") {
        return UpdateMethod::playInAppUpdate;
    }
    if (text == u"store_listing") {
        return UpdateMethod::storeListing;
    }
    if (text == u"apk_download") {
        return UpdateMethod::apkDownload;
    }
    if (text == u"app_installer") {
        return UpdateMethod::appInstaller;
    }
    if (text == u"app_store") {
        return UpdateMethod::appStore;
    }
    return UpdateMethod::none;
}

bool isTrustedUpdateHost(const QUrl& url, const QStringList& hosts) {
    const QString host = url.host().toLower();
    if (host.isEmpty()) {
        return false;
    }
    QHostAddress address;
    if (address.setAddress(host) || host.startsWith(QLatin1Char('['))) {
        return false;
    }
    for (const QString& name : hosts) {
        // The added dot keeps the match on a label boundary: with "foo.bar" listed, "x.foo.bar"
        // matches and "xfoo.bar" does not. An empty name is skipped because "." alone would match
        // a host written with a trailing dot.
        if (!name.isEmpty() && (host == name || host.endsWith(QLatin1Char('.') + name))) {
            return true;
        }
    }
    return false;
}

// Joins the scheme and host tests into one answer. parseUpdateDecision makes them one by one so
// that it can report not_https and untrusted_host apart.
bool isTrustedDestination(const QUrl& url, const QStringList& hosts) {
    return url.isValid() && url.scheme() == u"https" && isTrustedUpdateHost(url, hosts);
}

std::optional<QString> normalizedSha256(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!hex.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text.toLower();
}

UpdateDecision parseUpdateDecision(const OrderedJson& payload, const QStringList& hosts, qint64 buildVersionCode) {
    const QString wanted = textField(payload, "decision").value_or(QStringLiteral("none"));
    const OrderedJson* release = member(payload, "release");
    const bool hasRelease = release && release->is_object();
    static const OrderedJson kEmpty = OrderedJson::object();
    const OrderedJson& r = hasRelease ? *release : kEmpty;

    UpdateDecision read;
    const UpdateMethod method = updateMethodFrom(textField(r, "method").value_or(QString()));
    read.versionName = textField(r, "version_name");
    read.versionCode = wholeField(r, "version_code");
    if (const OrderedJson* notes = member(r, "notes"); notes && !notes->is_null()) {
        if (!notes->is_object()) {
            throw UpdateDecisionFormatError("notes");
        }
        for (auto it = notes->begin(); it != notes->end(); ++it) {
            read.notes.insert(QString::fromStdString(it.key()), noteText(it.value()));
        }
    }
    const std::optional<QString> address = textField(r, "destination_url");
    // Unlike the text fields above, a digest of the wrong kind or shape does not throw. It stays
    // empty, and only appInstaller is then blocked, with no_digest.
    if (const OrderedJson* digest = member(r, "sha256"); digest && digest->is_string()) {
        read.sha256 = normalizedSha256(json_members::stringText(*digest));
    }
    read.size = wholeField(r, "size_bytes");
    // Hours outside the range or with a fraction are ignored without failing the check: 720 is
    // kept, 721 and 24.5 leave snoozeHours unset. The cap of 1000 keeps a huge unsigned value out
    // of range instead of letting it wrap into it.
    if (const OrderedJson* snooze = member(r, "snooze_hours"); snooze && snooze->is_number_integer()) {
        const qint64 hours = snooze->is_number_unsigned() ? qint64(std::min<std::uint64_t>(snooze->get<std::uint64_t>(), 1000))
                                                          : snooze->get<qint64>();
        if (hours >= 1 && hours <= 720) {
            read.snoozeHours = int(hours);
        }
    }

    // Returning before the tests leaves blockedReason empty, which buildCheckOutcome reads as
    // upToDate.
    if (wanted == u"none") {
        return read;
    }
    const QUrl destination = address ? QUrl(*address, QUrl::StrictMode) : QUrl();
    // The order decides which reason is reported when several apply: a plain http address on an
    // unlisted host gives not_https. In the last test an equal version code also blocks, so
    // against build 42 a release 42 is not_newer and 43 passes.
    if (!hasRelease) {
        read.blockedReason = QStringLiteral("no_release");
    } else if (method == UpdateMethod::none) {
        read.blockedReason = QStringLiteral("unknown_method");
    } else if (method != UpdateMethod::appInstaller && method != UpdateMethod::storeListing) {
        read.blockedReason = QStringLiteral("wrong_platform");
    } else if (!address || !destination.isValid() || destination.scheme() != u"https") {
        read.blockedReason = QStringLiteral("not_https");
    } else if (!isTrustedUpdateHost(destination, hosts)) {
        read.blockedReason = QStringLiteral("untrusted_host");
    } else if (method == UpdateMethod::appInstaller && !read.sha256) {
        read.blockedReason = QStringLiteral("no_digest");
    } else if (read.versionCode && *read.versionCode <= buildVersionCode) {
        read.blockedReason = QStringLiteral("not_newer");
    }
    if (!read.blockedReason) {
        read.decision = wanted;
        read.method = method;
        read.destination = destination;
    }
    return read;
}

UpdateCheckOutcome buildCheckOutcome(const OrderedJson& payload, const QString& signature, const QStringList& hosts,
                                     qint64 buildVersionCode) {
    UpdateCheckOutcome outcome;
    outcome.decision = parseUpdateDecision(payload, hosts, buildVersionCode);
    // A blocked decision is none as well, so blockedReason is what tells blocked from upToDate.
    if (!outcome.decision.isNone()) {
        outcome.result = CheckResult::available;
    } else if (!outcome.decision.blockedReason) {
        outcome.result = CheckResult::upToDate;
    } else {
        outcome.result = CheckResult::blocked;
    }
    outcome.reason = outcome.decision.blockedReason;
    outcome.payload = payload;
    outcome.signature = signature;
    if (const OrderedJson* status = member(payload, "status"); status && status->is_string()) {
        outcome.status = json_members::stringText(*status);
    }
    return outcome;
}

} // namespace kvio
