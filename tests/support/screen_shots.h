#pragma once

#include "ui_kit/kit_test_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QOpenGLWidget>
#include <QSize>
#include <QTest>
#include <QWidget>

namespace kvio::test {

// The data rows of a screenshot test: both languages at both reference sizes.
inline void addShotRows(const char* what) {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    for (const char* language : {"en", "fr"}) {
        for (QSize size : {QSize(1920, 1080), QSize(960, 600)}) {
            QTest::newRow(qPrintable(galleryShotName(language, size, what))) << QString::fromLatin1(language) << size;
        }
    }
}

// Saves what the widget shows as "<language>-<size>-<what>.png" in the
// folder beside the test binary named after the test's own folder.
inline bool saveShot(QWidget& widget, const char* folder, const QString& language, QSize size, const char* what) {
    const QString path = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(folder);
    QDir().mkpath(path);
    return widget.grab().save(path + u'/' + galleryShotName(qPrintable(language), size, what) + QStringLiteral(".png"));
}

// What a video view shows now: the picture of its OpenGL canvas read back,
// else its own painting; none while it is not visible.
inline QImage shownPicture(QWidget* view) {
    if (!view || !view->isVisible()) {
        return {};
    }
    auto* gl = qobject_cast<QOpenGLWidget*>(view);
    if (!gl) {
        gl = view->findChild<QOpenGLWidget*>();
    }
    if (gl && gl->isVisible()) {
        return gl->grabFramebuffer();
    }
    return view->grab().toImage();
}

// Some pixel of what the view shows is not black.
inline bool showsAPicture(QWidget* view) {
    const QImage image = shownPicture(view);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > 90) {
                return true;
            }
        }
    }
    return false;
}

} // namespace kvio::test
