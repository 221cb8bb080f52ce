#include "core/number_text.h"

#include <QLocale>

#include <cmath>

namespace kvio {

QString numberText(double value) {
    // Below 2^53 every whole number is exact; ids and timestamps stay digits.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) {
        return QString::number(qint64(value));
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace kvio
