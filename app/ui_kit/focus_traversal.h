#pragma once

#include "ui_kit/kit_keys.h"

#include <QWidget>

namespace kvio {

// The focusable widget nearest to from in the arrow's direction, among the
// shown, enabled, tab-focusable descendants of scope; none when there is none.
QWidget* nearestInDirection(QWidget* from, KitKey direction, QWidget* scope);

// A container that moves the focus by direction when an arrow key reaches it
// unhandled (a tile without a neighbour for that arrow). Routes are built on it.
class FocusTraversalScope : public QWidget {
    Q_OBJECT

public:
    explicit FocusTraversalScope(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

} // namespace kvio
