/*
 * Maps focus keys to the tiles that carry them and moves the keyboard focus by key. A request that
 * finds no eligible tile is kept as the single pending key, and registerFocusTile fulfils it if a
 * tile with that key arrives in time. Several tiles may share a key, and the newest eligible one
 * wins. Focus changes reported by Qt are passed on to the tiles around the old and the new widget.
 */
#include "ui_kit/focus_registry.h"

#include "core/clock.h"
#include "ui_kit/focus_tile.h"
#include "ui_kit/kit_keys.h"
#include "ui_kit/route_scope.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kvio {

FocusRegistry& FocusRegistry::instance() {
    // Not deleted, so tiles destroyed during program exit can still reach it.
    static auto* registry = new FocusRegistry();
    return *registry;
}

FocusRegistry::FocusRegistry() {
    // The connection is made only here, so the first use has to come after the QApplication is
    // created.
    if (qApp) {
        connect(qApp, &QApplication::focusChanged, this, &FocusRegistry::onFocusChanged);
    }
}

void FocusRegistry::onFocusChanged(QWidget* old, QWidget* now) {
    // Guarded pointers are collected first because an update may delete another tile in the list.
    // A tile that contains both widgets is listed, and updated, twice.
    QList<QPointer<FocusTile>> touched;
    for (QWidget* start : {old, now}) {
        for (QWidget* w = start; w; w = w->parentWidget()) {
            if (auto* tile = qobject_cast<FocusTile*>(w)) {
                touched.append(tile);
            }
        }
    }
    for (const auto& tile : touched) {
        if (tile) {
            tile->updateFocused();
        }
    }
}

// A tile outside any route scope needs only to be attached; inside one, its route has to be the
// topmost.
bool FocusRegistry::isEligible(const FocusTile* tile) {
    if (!tile || !tile->isAttached()) {
        return false;
    }
    auto* route = routeScopeOf(tile);
    return !route || route->isTopmostRoute();
}

FocusTile* FocusRegistry::findFocusEntry(const QString& key) const {
    auto it = m_entries.constFind(key);
    if (it == m_entries.constEnd()) {
        return nullptr;
    }
    for (auto tile = it->crbegin(); tile != it->crend(); ++tile) {
        if (isEligible(tile->data())) {
            return tile->data();
        }
    }
    return nullptr;
}

bool FocusRegistry::focusByKey(const QString& key) {
    auto* tile = findFocusEntry(key);
    if (!tile) {
        // Replaces an earlier pending request, so only the latest key can still take the focus.
        m_pendingKey = key;
        m_pendingSince = appClock().elapsedMs();
        m_focusPendingAfterFrame = false;
        return false;
    }
    m_pendingKey.reset();
    m_lastFocusedKey = key;
    requestFocusOfEntry(tile);
    return true;
}

void FocusRegistry::requestFocusOfEntry(FocusTile* tile) {
    if (tile && tile->isAttached()) {
        tile->setFocus(Qt::OtherFocusReason);
    }
}

// Does nothing, and leaves no pending request, while an editable text field has the focus.
bool FocusRegistry::focusByKeyWhenIdle(const QString& key) {
    if (isTextFieldFocused()) {
        return false;
    }
    auto* tile = findFocusEntry(key);
    if (!tile) {
        focusByKey(key);
        // Has to come after focusByKey, which clears the flag.
        m_focusPendingAfterFrame = true;
        return false;
    }
    if (!isTileFocusable(tile)) {
        return false;
    }
    return focusByKey(key);
}

void FocusRegistry::registerFocusTile(const QString& key, FocusTile* tile) {
    auto& list = m_entries[key];
    // Removing the tile before appending it keeps it listed once and makes it the newest for its
    // key.
    list.removeIf([tile](const QPointer<FocusTile>& p) { return p.isNull() || p == tile; });
    list.append(tile);
    if (m_pendingKey != key || !m_pendingSince) {
        return;
    }
    // A tile that arrives too late is registered but does not take the focus.
    if (appClock().elapsedMs() - *m_pendingSince >= kPendingLimitMs) {
        return;
    }
    m_pendingKey.reset();
    if (m_focusPendingAfterFrame) {
        QPointer<FocusTile> guard(tile);
        afterFrame(this, [this, guard] {
            // Checked again after the frame, since by then the tile may be gone or disabled, or a
            // text field may have the focus.
            if (guard && !isTextFieldFocused() && isTileFocusable(guard)) {
                guard->setFocus(Qt::OtherFocusReason);
            }
        });
    } else {
        requestFocusOfEntry(tile);
    }
}

void FocusRegistry::unregisterFocusTile(const QString& key, FocusTile* tile) {
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return;
    }
    it->removeIf([tile](const QPointer<FocusTile>& p) { return p.isNull() || p == tile; });
    // The last focused key is kept if another tile under the same key holds the focus.
    bool anyFocused = false;
    for (const auto& other : *it) {
        anyFocused = anyFocused || (other && other->isFocusedWithin());
    }
    if (it->isEmpty()) {
        m_entries.erase(it);
    }
    if (m_lastFocusedKey == key && !anyFocused) {
        m_lastFocusedKey.reset();
    }
}

void FocusRegistry::pruneFocusRegistry() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        it->removeIf([](const QPointer<FocusTile>& p) { return p.isNull() || !p->isAttached(); });
        it = it->isEmpty() ? m_entries.erase(it) : std::next(it);
    }
    if (m_lastFocusedKey && !hasFocusKey(*m_lastFocusedKey)) {
        m_lastFocusedKey.reset();
    }
    // Drops a pending request as well, so a new one has to be made after pruning.
    m_pendingKey.reset();
}

// Moves the focus when a numbered list has shrunk past the last focused item. With length 5, a
// last index of 7 leads to item 4, while index 3 still exists and nothing happens. An empty list
// uses the key from fallback.
void FocusRegistry::restoreNumberedFocus(const std::function<QString()>& fallback, int length, const QString& prefix) {
    const QString last = m_lastFocusedKey.value_or(QString());
    if (!last.startsWith(prefix)) {
        return;
    }
    bool ok = false;
    const int index = last.mid(prefix.size()).toInt(&ok, 10);
    if (!ok || index < length) {
        return;
    }
    const QString target = length < 1 ? (fallback ? fallback() : QString()) : prefix + QString::number(length - 1);
    afterFrame(this, [this, target] { focusByKey(target); });
}

bool FocusRegistry::isTileFocusable(const FocusTile* tile) const {
    return isEligible(tile) && tile->isEnabled() && tile->focusPolicy() != Qt::NoFocus;
}

// Walks up from the focused widget, and the nearest editor decides: a read-only line edit gives
// false without a look at its parents.
bool FocusRegistry::isTextFieldFocused() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            return !line->isReadOnly();
        }
        if (auto* text = qobject_cast<QTextEdit*>(w)) {
            return !text->isReadOnly();
        }
        if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            return !plain->isReadOnly();
        }
        if (qobject_cast<QAbstractSpinBox*>(w)) {
            return true;
        }
    }
    return false;
}

void FocusRegistry::resetForTests() {
    m_entries.clear();
    m_pendingKey.reset();
    m_pendingSince.reset();
    m_focusPendingAfterFrame = false;
    m_lastFocusedKey.reset();
    m_isRepeatMove = false;
    m_mouseFocused = nullptr;
}

} // namespace kvio

#include "moc_focus_registry.cpp"
