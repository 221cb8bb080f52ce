#pragma once

#include <QString>

namespace kvio {

// A number as people and providers write it: whole numbers without a point or
// an exponent ("12345"), others in their shortest exact form ("5.7", never
// "5.7000000000000002").
QString numberText(double value);

} // namespace kvio
