// A clean end of a repeating query: SIGINT and SIGTERM end the wait between samples at once and
// let the program finish its output and exit 0.
#pragma once

#include <cstdint>

namespace rudovad::query {

// Installs the handlers; false when that fails.
bool catchStopSignals();

// True once SIGINT or SIGTERM arrived.
bool stopRequested();

// Waits milliseconds, or less when a stop signal arrives; returns stopRequested().
bool waitOrStop(uint64_t milliseconds);

}  // namespace rudovad::query
