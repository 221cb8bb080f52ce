#pragma once

#include "ui_kit/kit_keys.h"

#include <QWidget>

namespace kvio {

// The focusable widget nearest to from in the arrow's direction, among the
// shown, enabled, tab-focusable descendants of scope; none when there is none.
QWidget* nearestInDirection(QWidget* from, KitKey direction, QWidget* scope);

// A widget that takes the focus by key: shown, enabled, tab-focusable, not
// handing its focus to another widget and not a scroll area.
bool isFocusableControl(const QWidget* widget);
// The focusable controls inside scope in reading order: top to bottom, then
// left to right.
QList<QWidget*> focusableControls(QWidget* scope);

// Names the control (by focus key: a tile or a form field) that takes the
// focus when the route holding screen has none and an arrow or OK arrives.
void setDefaultFocusKey(QWidget* screen, const QString& key);
// The control scope's routes start on: the named default when it is shown,
// else the first focusable control in reading order; none when there is none.
QWidget* defaultFocusControl(QWidget* scope);

// A container that moves the focus by direction when an arrow key reaches it
// unhandled (a tile without a neighbour for that arrow). While none of its
// controls holds the focus, the first arrow or OK focuses its default control.
// Tab and Shift+Tab cycle among its controls and never leave it. Routes are
// built on it.
class FocusTraversalScope : public QWidget {
    Q_OBJECT

public:
    explicit FocusTraversalScope(QWidget* parent = nullptr);
    // Focuses the default control; false when the scope has none.
    bool focusDefaultControl();

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};

} // namespace kvio
