#pragma once

#include <QObject>

#include <optional>

namespace kvio {

// Keeps a platform back request from acting a second time right after the
// back key already did: the press of a back key is remembered, and a
// platform request less than 2 s later is swallowed (once). The mouse's
// back button is this desktop's platform back request.
class BackKeyObserver : public QObject {
    Q_OBJECT

public:
    static BackKeyObserver& instance();
    static constexpr qint64 kSwallowWindowMs = 2000;

    bool isInstalled() const { return m_installed; }
    void install();
    // The navigator's platform back observer: true swallows the request.
    bool onPlatformBackRequest();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BackKeyObserver() = default;
    bool m_installed = false;
    std::optional<qint64> m_lastBackPress;
};

void installBackKeyObserver();

} // namespace kvio
