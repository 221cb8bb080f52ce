#pragma once

#include <QWidget>

namespace kvio {

// The product mark, and optionally its two-part word mark (gold, then white).
class AppLogo : public QWidget {
    Q_OBJECT

public:
    AppLogo(double size, bool wordMark, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    bool m_wordMark;
};

// A page with the logo alone, for a route whose screen is not there yet.
QWidget* createPlainLogoPage();

} // namespace kvio
