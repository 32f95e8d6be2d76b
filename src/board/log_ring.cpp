/*
 * Copies the firmware's circular text log out of physical memory into a linear, zero-terminated
 * string. A read takes the ring unless the caller already holds it, checks the header's indices,
 * snapshots the whole ring and then unrolls the text from a chosen start up to the write position.
 * Each return path releases the ring only if this call took it.
 */
#include "board/log_ring.h"

#include <unistd.h>

#include <vector>

#include "board/board_registers.h"
#include "board/byte_fields.h"
#include "board/physical_memory.h"
#include "common/firmware_contract.h"

namespace rudovad {

namespace {

using namespace firmware;

constexpr uint32_t kLockPolls = 1000;
constexpr useconds_t kLockPollMicroseconds = 10000;

uint32_t headerWord(const uint8_t* header, uint32_t at) {
    uint32_t value = 0;
    readLittleEndian32(ByteSpan{header, kRingHeaderSize}, at, value);
    return value;
}

// First non-zero byte of data[from, to), or to when there is none.
uint32_t firstText(const uint8_t* data, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
        if (data[i] != 0) {
            return i;
        }
    }
    return to;
}

// The oldest text: after the write position if the ring has wrapped, else before ringStart.
uint32_t searchOldestText(const uint8_t* data, uint32_t ringStart, uint32_t ringEnd) {
    // The byte at ringEnd is skipped, so a start found here leaves at least one byte of the area
    // uncopied and room for the closing zero. Only zeros up to the end of the area mean that the
    // ring has not wrapped.
    uint32_t afterEnd = firstText(data, ringEnd + 1, kRingDataSize);
    if (afterEnd < kRingDataSize) {
        return afterEnd;
    }
    uint32_t beforeStart = firstText(data, 0, ringStart);
    return beforeStart < ringStart ? beforeStart : ringStart;
}

// Copies the text from index from up to ringEnd (wrapping at the end of the data area).
uint32_t copyText(const uint8_t* data, uint32_t from, uint32_t ringEnd, char* output) {
    uint32_t written = 0;
    // A start beyond the write position means the text runs over the end of the area: from two
    // bytes before the end with ringEnd 3, it copies 2 + 3 = 5 bytes. Equal indices copy nothing.
    if (from > ringEnd) {
        for (uint32_t i = from; i < kRingDataSize; ++i) {
            output[written++] = static_cast<char>(data[i]);
        }
        from = 0;
    }
    for (uint32_t i = from; i < ringEnd; ++i) {
        output[written++] = static_cast<char>(data[i]);
    }
    output[written] = '\0';
    return written;
}

}  // namespace

void lockLogRing(uint64_t ringBase) {
    uint32_t control = 0;
    for (uint32_t poll = 0; poll < kLockPolls; ++poll) {
        control = readPhys32(ringBase + kRingControlAt);
        if ((control & kRingBusyBit) == 0) {
            break;
        }
        usleep(kLockPollMicroseconds);
    }
    // Writes back the last value polled with the host bits added, so the other control bits keep
    // their state.
    fillPhys32(ringBase + kRingControlAt, control | kRingHostBits, 1);
}

void unlockLogRing(uint64_t ringBase) {
    uint32_t control = readPhys32(ringBase + kRingControlAt);
    if ((control & kRingHostBits) != 0) {
        fillPhys32(ringBase + kRingControlAt, control & ~kRingHostBits, 1);
    }
}

uint32_t readLogRing(Board& board, char* output, uint32_t* cursor, bool lockHeld) {
    if (output == nullptr) {
        return 0;
    }
    uint64_t ringBase = windowBase(board, kLogRingWindow);
    if (!lockHeld) {
        lockLogRing(ringBase);
    }
    // Zeroed because a failed mapping leaves the array untouched; both indices then read as 0.
    uint8_t header[kRingHeaderSize] = {};
    readPhysArray8(ringBase, header, kRingHeaderSize);
    uint32_t ringStart = headerWord(header, kRingStartAt);
    uint32_t ringEnd = headerWord(header, kRingEndAt);
    uint32_t copied = 0;
    // Nothing was added since the last call, so the large copy of the ring is skipped.
    if (cursor != nullptr && *cursor == ringEnd) {
        if (!lockHeld) {
            unlockLogRing(ringBase);
        }
        return 0;
    }
    // Both values index the copied data below, so they must be checked before any text is touched.
    if (ringStart >= kRingDataSize || ringEnd >= kRingDataSize) {
        output[0] = '\0';
        if (!lockHeld) {
            unlockLogRing(ringBase);
        }
        return 0;
    }
    std::vector<uint8_t> ring(kRingSize, 0);
    readPhysArray8(ringBase, ring.data(), kRingSize);
    const uint8_t* data = ring.data() + kRingDataAt;
    uint32_t from = ringStart;
    // A cursor outside the text area asks for the whole log. Without a usable cursor, a caller
    // that holds the ring starts at ringStart, and any other gets the search for the oldest text.
    if (cursor != nullptr && *cursor < kRingDataSize) {
        from = *cursor;
    } else if (!lockHeld) {
        from = searchOldestText(data, ringStart, ringEnd);
    }
    copied = copyText(data, from, ringEnd, output);
    if (!lockHeld) {
        unlockLogRing(ringBase);
    }
    if (cursor != nullptr) {
        *cursor = ringEnd;
    }
    return copied;
}

}  // namespace rudovad
