#pragma once

#include "ui_kit/kit_test_helpers.h"

#include <QCoreApplication>
#include <QDir>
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

} // namespace kvio::test
