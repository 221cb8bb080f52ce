#pragma once

#include "ui_kit/kit_painting.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace kvio {

// The hints at the bottom of the player options sheet: OK selects, back does
// what the sheet says.
class SheetHintBar : public QWidget {
    Q_OBJECT

public:
    explicit SheetHintBar(QString backHint, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QStringList texts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_backHint;
};

// The framed panel of the information screens.
class CardPanel : public QWidget {
    Q_OBJECT

public:
    explicit CardPanel(QWidget* child, std::optional<double> padding = std::nullopt, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<double> m_padding;
};

// Shown in place of a component whose build failed.
class BuildErrorPanel : public QWidget {
    Q_OBJECT

public:
    explicit BuildErrorPanel(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A poster box of a fixed size: the network image fitted inside, else (no
// address, loading, failure) a grey placeholder icon of at most 48 pixels.
class PosterWithFallback : public QWidget {
    Q_OBJECT

public:
    PosterWithFallback(std::optional<QString> url, double width, double height, QWidget* parent = nullptr);
    bool showsFallback() const { return m_image.isNull(); }
    double fallbackIconSize() const;
    int decodeWidth() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::optional<QString> m_url;
    double m_width;
    double m_height;
    QImage m_image;
    bool m_requested = false;
};

} // namespace kvio
