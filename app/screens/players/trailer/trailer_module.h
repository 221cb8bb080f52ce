#pragma once

#include "screens/players/trailer/trailer_screen.h"

namespace kvio {

// The trailer playback of the web engine, kept in its own module beside the
// app library (libkestrivio_trailer.so) and loaded when the first trailer
// page opens, so nothing of the engine is loaded before. Null views when the
// module or the engine cannot start here; then the trailer opens outside.
TrailerPlayback& moduleTrailerPlayback();

// Where the module is looked for: the app library's own folder.
QString trailerModulePath();

// The engine's sandbox cannot run for root; there the page is made only when
// the process itself turned the sandbox off (its switch in the environment),
// as the tests do. False, with a line on stderr, when the page must not run.
bool trailerSandboxAllows();

// The module's entry point, by this name.
using TrailerModuleEntry = TrailerPlayback* (*)();
inline constexpr const char* kTrailerModuleEntry = "kvioTrailerPlayback";

} // namespace kvio
