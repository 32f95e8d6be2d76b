// The firmware console: commands posted in the log ring and answered there, and the console
// text streamed one byte at a time through two registers.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "common/result_codes.h"

namespace rudovad {

// How long readConsoleText with wait goes on while the firmware neither offers a byte nor ends
// the stream.
constexpr uint32_t kConsoleIdleLimitMilliseconds = 5000;

// Runs command and copies its output (the ring text the firmware leaves) into output (0xFFB00
// bytes). Ok; TimedOut when not finished within timeoutSeconds (0 polls once);
// CommandTooLong for a null command or one that with its zero byte does not fit the command
// area: nothing is written to the board.
ConsoleResult runConsoleCommand(Board& board, const char* command, char* output,
                                uint32_t timeoutSeconds);

// Starts the console stream and collects its bytes into output. Ok: the stream ended (the
// text is zero-terminated); StreamFilledBuffer: output filled before the end; TimedOut: not
// waiting and not ended at the first poll, or waiting and no byte nor end for
// kConsoleIdleLimitMilliseconds.
ConsoleResult readConsoleText(Board& board, char* output, uint32_t capacity, bool wait);

}  // namespace rudovad
