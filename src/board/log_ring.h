// The firmware's log ring in the log ring window: a 16-byte header {ringControl,
// commandPending, ringStart, ringEnd}, the console command area and 0xFFB00 bytes of text.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace rudovad {

// Takes the ring's busy bits after waiting up to 1000 polls of 10 ms for the firmware to let
// go; after that the ring is taken anyway.
void lockLogRing(uint64_t ringBase);
void unlockLogRing(uint64_t ringBase);

// Copies the ring text into output (0xFFB00 bytes) followed by a zero byte and returns the
// number of text bytes. With a cursor only the text after the previous call's end index is
// copied and the cursor receives the new end index. lockHeld: the caller already holds the
// ring. A header whose start or end index lies outside the text area gives no text (0, with
// the zero byte) and leaves the cursor as it was.
uint32_t readLogRing(Board& board, char* output, uint32_t* cursor, bool lockHeld);

}  // namespace rudovad
