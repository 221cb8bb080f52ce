#pragma once

#include "ui_kit/focus_tile.h"
#include <QHash>
#include <QList>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kvio {

// Maps string focus keys to the live tiles registered under them, so that
// screens move focus by key and never hold each other's controls. A key
// asked for before its tile exists is honoured if the tile registers
// within 1.5 s.
class FocusRegistry : public QObject {
    Q_OBJECT

public:
    static FocusRegistry& instance();
    static constexpr qint64 kPendingLimitMs = 1500;

    FocusTile* findFocusEntry(const QString& key) const;
    bool focusByKey(const QString& key);
    void requestFocusOfEntry(FocusTile* tile);
    bool focusByKeyWhenIdle(const QString& key);
    void registerFocusTile(const QString& key, FocusTile* tile);
    void unregisterFocusTile(const QString& key, FocusTile* tile);
    bool hasFocusKey(const QString& key) const { return findFocusEntry(key) != nullptr; }
    void pruneFocusRegistry();
    void restoreNumberedFocus(const std::function<QString()>& fallback, int length, const QString& prefix);
    bool isTileFocusable(const FocusTile* tile) const;
    static bool isTextFieldFocused();

    std::optional<QString> lastFocusedKey() const { return m_lastFocusedKey; }
    void setLastFocusedKey(std::optional<QString> key) { m_lastFocusedKey = std::move(key); }
    std::optional<QString> pendingKey() const { return m_pendingKey; }
    bool isRepeatMove() const { return m_isRepeatMove; }
    void setRepeatMove(bool value) { m_isRepeatMove = value; }

    // The tile the latest handled primary mouse press landed on.
    FocusTile* mouseFocusedTile() const { return m_mouseFocused; }
    void setMouseFocusedTile(FocusTile* tile) { m_mouseFocused = tile; }

    // Forgets every entry and request (a test starting afresh).
    void resetForTests();

private:
    FocusRegistry();
    static bool isEligible(const FocusTile* tile);
    void onFocusChanged(QWidget* old, QWidget* now);

    QHash<QString, QList<QPointer<FocusTile>>> m_entries;
    std::optional<QString> m_pendingKey;
    std::optional<qint64> m_pendingSince;
    bool m_focusPendingAfterFrame = false;
    std::optional<QString> m_lastFocusedKey;
    bool m_isRepeatMove = false;
    QPointer<FocusTile> m_mouseFocused;
};

inline FocusRegistry& focusRegistry() {
    return FocusRegistry::instance();
}
inline bool focusByKey(const QString& key) {
    return FocusRegistry::instance().focusByKey(key);
}

} // namespace kvio
