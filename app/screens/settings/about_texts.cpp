/*
 * Turns raw build, device and display values into the texts of the About rows, the build summary
 * and the release notes. Missing or unusable input gives a translated fallback instead of an empty
 * text or an error. The functions share no changing state, so they can be called in any order.
 */
#include "screens/settings/about_texts.h"

#include "core/ui_texts.h"
#include "service/build_facts.h"

#include <QRegularExpression>

#include <cmath>

namespace kvio {

QString versionText(const QString& name, int code) {
    if (!name.isEmpty() && code >= 1) {
        return QStringLiteral("%1 (%2)").arg(name).arg(code);
    }
    if (!name.isEmpty()) {
        return name;
    }
    if (code >= 1) {
        return QString::number(code);
    }
    return translate(u"common.unknown");
}

QString buildIdText(const QString& revision) {
    // Demands at least 14 digits, so the cut below yields exactly 14; a shorter or non-hex
    // revision counts as unknown.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{14,}$"));
    if (!hex.match(revision).hasMatch()) {
        return translate(u"common.unknown");
    }
    return revision.left(14);
}

QString deviceText(const QString& manufacturer, const QString& model) {
    const QString maker = manufacturer.trimmed();
    const QString name = model.trimmed();
    // A maker without a model names no device.
    QString device;
    if (!name.isEmpty()) {
        // Case is ignored: "abc" and "ABC 5" give "ABC 5". An empty maker is a prefix of any name,
        // so the model then stands alone without a leading space.
        device = name.toLower().startsWith(maker.toLower()) ? name : maker + u' ' + name;
    }
    const QString form = translate(u"about.form_desktop");
    return device.isEmpty() ? form : device + QStringLiteral(" · ") + form;
}

QString screenSizeText(std::optional<QSizeF> display, QSizeF window) {
    const auto positive = [](QSizeF size) { return size.width() > 0 && size.height() > 0; };
    QSizeF size;
    if (display && positive(*display)) {
        size = *display;
    } else if (positive(window)) {
        size = window;
    } else {
        return translate(u"common.unknown");
    }
    // Scaled sizes can be fractional: 1707 at ratio 1.5 is 2560.5 and is shown as 2561.
    return QStringLiteral("%1 x %2").arg(std::lround(size.width())).arg(std::lround(size.height()));
}

QString safeRowValue(const std::function<QString()>& value) {
    try {
        return value();
    } catch (...) {
        return translate(u"common.unknown");
    }
}

QString buildSummaryText() {
    const BuildValues build;
    return QStringList{versionText(build.appVersion, build.appBuild), buildIdText(build.sourceRevision),
                       build.installChannel}
        .join(QStringLiteral(" · "));
}

QStringList whatsNewNotes(const QString& language) {
    QStringList notes = releaseNotes(language);
    notes << translate(u"about.note_epg_replay") << translate(u"about.note_favorites_exit")
          << translate(u"about.note_delivery_consent");
    return notes;
}

} // namespace kvio
