#pragma once

#include <QWidget>

namespace kvio {

// Around every route: a back key that nothing below handled pops the top
// route if it may, on the press only; repeats and releases are consumed.
// Never takes focus.
class BackKeyHandler : public QWidget {
    Q_OBJECT

public:
    explicit BackKeyHandler(QWidget* content, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};

// Fills a container with one child, edge to edge.
void fillWith(QWidget* container, QWidget* child);

} // namespace kvio
