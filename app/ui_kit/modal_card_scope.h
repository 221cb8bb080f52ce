#pragma once

#include <QWidget>

namespace kvio {

// Marks the content of a modal card (a dialog card, a side sheet):
// components that look different inside one find it up the parent chain.
class ModalCardScope : public QWidget {
    Q_OBJECT

public:
    explicit ModalCardScope(QWidget* child, QWidget* parent = nullptr);
};

bool isInsideModalCard(const QWidget* widget);

} // namespace kvio
