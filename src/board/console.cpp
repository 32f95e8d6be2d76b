/*
 * Sends commands to the firmware console and collects its text, both by polling over mapped board
 * memory. A command goes into the log ring under the ring's lock, is announced by control word and
 * doorbell, and counts as done when its pending bit clears. Streaming bypasses the ring: each pass
 * reads the status word, takes at most one byte from a register and acknowledges it.
 */
#include "board/console.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "board/board_registers.h"
#include "board/log_ring.h"
#include "board/physical_memory.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"

namespace rudovad {

namespace {

using namespace firmware;

// Tied to the pause below: 100 polls of 10000 microseconds make one second, so a time-out of 3
// gives 300 polls.
constexpr uint32_t kCommandPollsPerSecond = 100;
constexpr useconds_t kCommandPollMicroseconds = 10000;
constexpr useconds_t kStreamPollMicroseconds = 1;

void writeCommandText(uint64_t ringBase, const char* command, size_t length) {
    // The text and its zero byte, one byte at a time.
    writePhysArray8(ringBase + kCommandTextAt, reinterpret_cast<const uint8_t*>(command),
                    static_cast<uint32_t>(length + 1));
}

bool commandFinished(uint64_t ringBase) {
    return (readPhys32(ringBase + kCommandPendingAt) & 1) == 0;
}

}  // namespace

ConsoleResult runConsoleCommand(Board& board, const char* command, char* output,
                                uint32_t timeoutSeconds) {
    if (command == nullptr || output == nullptr) {
        return ConsoleResult::CommandTooLong;
    }
    // The bounded scan returns kCommandTextRoom when no zero byte turns up, so an unterminated
    // command is refused too.
    size_t length = strnlen(command, kCommandTextRoom);
    if (length >= kCommandTextRoom) {
        return ConsoleResult::CommandTooLong;
    }
    uint64_t ringBase = windowBase(board, kLogRingWindow);
    lockLogRing(ringBase);
    // Set before the doorbell rings: a bit still clear at the first poll would pass for a finished
    // command.
    fillPhys32(ringBase + kCommandPendingAt, 1, 1);
    writeCommandText(ringBase, command, length);
    writeControlField(board, kCommandWord, kConsoleCommandRequest);
    ringDoorbell(board);
    // A time-out of 0 still looks once.
    uint64_t polls = static_cast<uint64_t>(timeoutSeconds) * kCommandPollsPerSecond;
    if (polls == 0) {
        polls = 1;
    }
    for (uint64_t poll = 0; poll < polls; ++poll) {
        if (commandFinished(ringBase)) {
            // Copied out while the ring is still locked.
            readLogRing(board, output, nullptr, true);
            unlockLogRing(ringBase);
            return ConsoleResult::Ok;
        }
        usleep(kCommandPollMicroseconds);
    }
    unlockLogRing(ringBase);
    return ConsoleResult::TimedOut;
}

ConsoleResult readConsoleText(Board& board, char* output, uint32_t capacity, bool wait) {
    if (output == nullptr) {
        // With capacity 0 a null output is never stored to, though the stream is still started.
        capacity = 0;
    }
    // An end bit left in the status word would otherwise end this stream at the first poll.
    writeControlField(board, kStatusWord, 0);
    writeControlField(board, kCommandWord, kConsoleStreamRequest);
    ringDoorbell(board);
    uint64_t registers = registerBlockBase(board);
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    const auto idleLimit = std::chrono::milliseconds(kConsoleIdleLimitMilliseconds);
    uint32_t position = 0;
    while (true) {
        uint32_t status = readControlField(board, kStatusWord);
        bool ended = (status & kConsoleStreamEndBit) != 0;
        bool byteWaiting = (status & kConsoleByteWaitingBit) != 0;
        // Nothing is stored at or beyond capacity.
        if (ended) {
            // The zero byte needs a place as well: with capacity 4, three bytes of text give Ok
            // and four give StreamFilledBuffer.
            if (position >= capacity) {
                return ConsoleResult::StreamFilledBuffer;
            }
            output[position] = '\0';
            return ConsoleResult::Ok;
        }
        if (!wait) {
            return ConsoleResult::TimedOut;
        }
        if (byteWaiting) {
            if (position >= capacity) {
                return ConsoleResult::StreamFilledBuffer;
            }
            output[position++] = static_cast<char>(readPhys8(registers + kConsoleDataRegister));
            fillPhys32(registers + kConsoleAckRegister, status & ~kConsoleByteWaitingBit, 1);
            // The limit covers silence between bytes, not the whole stream.
            lastProgress = Clock::now();
            continue;
        }
        if (position >= capacity) {
            return ConsoleResult::StreamFilledBuffer;
        }
        if (Clock::now() - lastProgress >= idleLimit) {
            return ConsoleResult::TimedOut;
        }
        usleep(kStreamPollMicroseconds);
    }
}

}  // namespace rudovad
