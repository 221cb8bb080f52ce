#pragma once

#include <QWidget>

namespace kvio {

class KitSpinner;

// The picture's place before there is an engine: a spinner while opening,
// else the load failure text.
class LiveVideoPlaceholder final : public QWidget {
    Q_OBJECT

public:
    explicit LiveVideoPlaceholder(QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KitSpinner* m_spinner = nullptr;
    bool m_busy = true;
};

} // namespace kvio
