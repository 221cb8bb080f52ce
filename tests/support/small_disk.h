#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

namespace kvio::test {

// A small tmpfs over dir, read-only or filled to its last block; false where
// nothing can be mounted. The caller unmounts it.
inline bool mountUnwritable(const QString& dir, bool readOnly) {
    const QString options = readOnly ? QStringLiteral("ro,size=64k") : QStringLiteral("size=64k");
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    options, QStringLiteral("tmpfs"), dir}) != 0) {
        return false;
    }
    if (!readOnly) {
        QFile f(dir + QStringLiteral("/filler"));
        if (f.open(QIODevice::WriteOnly)) {
            const QByteArray block(1024, 'x');
            while (f.write(block) == block.size() && f.flush()) {
            }
        }
    }
    return true;
}

} // namespace kvio::test
