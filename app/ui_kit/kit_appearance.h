#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kvio {

// The kit-wide signal that every shown screen and control follows when the
// interface language or reduced motion changes, so they take their new texts
// and durations at once. Other settings changes do nothing here.
class KitAppearance : public QObject {
    Q_OBJECT

public:
    static KitAppearance& instance();

    std::optional<QString> uiLanguageSetting() const { return m_language; }
    bool reduceMotion() const { return m_reduceMotion; }
    // Re-reads both settings; emits appearanceChanged when either differs.
    void refresh();

signals:
    void appearanceChanged();

private:
    KitAppearance();
    static std::optional<QString> readLanguage();
    static bool readReduceMotion();

    std::optional<QString> m_language;
    bool m_reduceMotion = false;
};

// Runs update whenever the appearance changes, for as long as context lives.
void onAppearanceChanged(QObject* context, std::function<void()> update);

} // namespace kvio
