/*
 * Keeps a copy of two settings and turns the store's general change signal into one that fires
 * only when either of them differs. Listeners register through onAppearanceChanged() and read the
 * new values from the getters.
 */
#include "ui_kit/kit_appearance.h"

#include "core/settings_store.h"

#include <QJsonValue>

namespace kvio {

KitAppearance& KitAppearance::instance() {
    static auto* appearance = new KitAppearance();
    return *appearance;
}

KitAppearance::KitAppearance() : m_language(readLanguage()), m_reduceMotion(readReduceMotion()) {
    connect(&SettingsStore::instance(), &SettingsStore::changedSignal, this, &KitAppearance::refresh);
}

std::optional<QString> KitAppearance::readLanguage() {
    const QJsonValue value = SettingsStore::instance().readSetting(QStringLiteral("ui_language"));
    // A missing or non-string value gives no language at all, which is distinct from an empty
    // string.
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

bool KitAppearance::readReduceMotion() {
    const QJsonValue value = SettingsStore::instance().readSetting(QStringLiteral("reduce_motion"));
    return value.isBool() && value.toBool();
}

void KitAppearance::refresh() {
    const auto language = readLanguage();
    const bool reduce = readReduceMotion();
    if (language == m_language && reduce == m_reduceMotion) {
        return;
    }
    // Both copies are updated before the signal, so listeners never read an old value.
    m_language = language;
    m_reduceMotion = reduce;
    emit appearanceChanged();
}

void onAppearanceChanged(QObject* context, std::function<void()> update) {
    QObject::connect(&KitAppearance::instance(), &KitAppearance::appearanceChanged, context, std::move(update));
}

} // namespace kvio

#include "moc_kit_appearance.cpp"
