/*
 * Turns the report of a manual update check into one translated sentence for the user. The result
 * picks the text, and a blocked result also embeds a second translated text chosen from the reason
 * code.
 */
#include "screens/settings/update_check_texts.h"

#include "core/ui_texts.h"

namespace kvio {

QString blockedReasonText(const std::optional<QString>& reason) {
    // A missing reason becomes an empty string, matches no code below and ends at the general
    // route text, as an unknown code does.
    const QString why = reason.value_or(QString());
    if (why == u"untrusted_host" || why == u"not_https") {
        return translate(u"upd.why_host");
    }
    if (why == u"no_digest") {
        return translate(u"upd.why_digest");
    }
    if (why == u"not_newer") {
        return translate(u"upd.why_not_newer");
    }
    if (why == u"wrong_platform") {
        return translate(u"upd.why_platform");
    }
    if (why == u"wrong_channel") {
        return translate(u"upd.why_channel");
    }
    return translate(u"upd.why_route");
}

QString describeUpdateCheckResult(const ManualCheckReport& report) {
    switch (report.result) {
    case ManualCheckResult::available: {
        // Without a decision or a version name, the text is still returned, with an empty version
        // in place of v.
        const QString version = report.decision ? report.decision->versionName.value_or(QString()) : QString();
        return translate(u"settings.update_available", {{QStringLiteral("v"), version}});
    }
    case ManualCheckResult::upToDate:
        return translate(u"settings.up_to_date");
    case ManualCheckResult::unreachable:
        return translate(u"settings.update_unreachable");
    case ManualCheckResult::rejected:
        return translate(u"upd.check_rejected");
    case ManualCheckResult::blocked:
        // For example, the reason "not_https" gives upd.why_host, which then fills "why" in
        // upd.check_blocked.
        return translate(u"upd.check_blocked", {{QStringLiteral("why"), blockedReasonText(report.reason)}});
    case ManualCheckResult::unverified:
        return translate(u"upd.check_unverified");
    // Both mean that no answer came yet, so they share the text about waiting.
    case ManualCheckResult::tooSoon:
    case ManualCheckResult::busy:
        return translate(u"settings.update_wait");
    case ManualCheckResult::noRelease:
        return translate(u"settings.update_no_release");
    case ManualCheckResult::cannotCheck:
        return translate(u"settings.update_cannot_check");
    case ManualCheckResult::notInBuild:
        return translate(u"settings.update_not_in_build");
    }
    // Reached only by a value outside the cases above; it reads as unreachable.
    return translate(u"settings.update_unreachable");
}

} // namespace kvio
