/*
 * Fixed colours as inline constants, so that the source files including them share one object per
 * colour; the spinner draws with kBorder and kAccent, while the text styles take kWhite, kTextBody
 * and kTextCaption.
 */
#pragma once

#include <QColor>

namespace kvio::palette {

// The one dark theme of the app, whatever the system prefers.
inline const QColor kAccent{0xF2, 0xC1, 0x4E};
inline const QColor kPageBackground{0x0B, 0x0D, 0x11};
inline const QColor kSurface{0x14, 0x17, 0x1D};
inline const QColor kSurfaceFocused{0x1B, 0x1F, 0x27};
inline const QColor kBorder{0x2A, 0x2F, 0x39};
inline const QColor kError{0xFF, 0x5D, 0x5D};
inline const QColor kSuccess{0x59, 0xD1, 0x8C};
inline const QColor kOnAccent{0x00, 0x00, 0x00};
inline const QColor kTextBody{0xB3, 0xB9, 0xC4};
inline const QColor kTextCaption{0x7D, 0x84, 0x91};
inline const QColor kToggleOff{0x3A, 0x3F, 0x49};
inline const QColor kWhite{0xFF, 0xFF, 0xFF};

} // namespace kvio::palette
