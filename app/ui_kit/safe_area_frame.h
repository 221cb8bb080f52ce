#pragma once

#include <QWidget>

namespace kvio {

// Keeps content inside the television safe area, applied once through an
// InsetScope.
class SafeAreaFrame : public QWidget {
    Q_OBJECT

public:
    explicit SafeAreaFrame(QWidget* content, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_scope;
};

} // namespace kvio
