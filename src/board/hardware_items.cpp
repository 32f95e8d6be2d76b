/*
 * Turns raw entries of the board information blocks into the text of single items. The readers
 * mostly use the caller's buffer twice: lookup puts the stored value there, then the reader
 * decodes that value and formats the result over it. A number must therefore be taken out of the
 * buffer before the next lookup or format call replaces it. False means the item has no value, and
 * the buffer may then still hold the bytes of an earlier lookup.
 */
#include "board/hardware_items.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board_info_block.h"
#include "board/board_info_lookup.h"
#include "board/byte_fields.h"
#include "common/bounded.h"
#include "host/memory_usage.h"

namespace rudovad {

namespace {

bool lookup(char* buffer, uint32_t size, BoardRegion block, const char* key, Board& board) {
    return lookupBoardInfo(reinterpret_cast<uint8_t*>(buffer), size, block, key, board);
}

// Counts and flags are stored as one raw byte, not as digits; the cast keeps values from 128 to
// 255 positive where char is signed.
uint8_t firstByte(const char* buffer) {
    return static_cast<uint8_t>(buffer[0]);
}

uint32_t bigEndian16(const char* buffer) {
    return bigEndianValue(reinterpret_cast<const uint8_t*>(buffer), 2);
}

// Pairs the entry that holds an output's count with the text written after that count.
struct DisplayOutput {
    const char* countKey;
    const char* suffix;
};

// Table order is the order in the printed text. Every suffix has to end in one separator, because
// readDisplayOutputs drops exactly one character at the end.
constexpr DisplayOutput kDisplayOutputs[] = {
    {"HW_DISPLAY_HDMI_NUMS", "*HDMI/"}, {"HW_DISPLAY_DP_NUMS", "*DP/"},
    {"HW_DISPLAY_LVDS_NUMS", "*LVDS/"}, {"HW_DISPLAY_DVI_NUMS", "*DVI/"},
    {"HW_DISPLAY_VGA_NUMS", "*VGA/"},
};

struct PowerMode {
    const char* name;
    const char* frequencyKey;
};

// The name is compared with the whole stored mode text; the key names the entry that holds the
// frequency for that mode.
constexpr PowerMode kPowerModes[] = {
    {"f0", "NORMAL_MODE_FREQ"},
    {"f1", "POWERSAVE_MODE_FREQ"},
    {"f2", "PERFORMANCE_MODE_FREQ"},
    {"f3", "DYN_MODE_MODE_FREQ"},
};

struct MemoryType {
    const char* letter;
    const char* name;
};

constexpr MemoryType kMemoryTypes[] = {
    {"A", "DDR3"},   {"B", "DDR4"},  {"C", "LPDDR4"}, {"D", "LPDDR4X"}, {"E", "DDR5"},
    {"F", "LPDDR5"}, {"G", "GDDR5"}, {"H", "GDDR6"},  {"I", "GDDR6X"},  {"J", "LPDDR5X"},
};

bool storedText(const char* key, char* buffer, uint32_t size, Board& board) {
    return lookup(buffer, size, BoardRegion::HwInfoBlock, key, board);
}

bool subsystemId(const char* key, char* buffer, uint32_t size, Board& board) {
    if (!lookup(buffer, size, BoardRegion::HwInfoBlock, key, board)) {
        return false;
    }
    // The two bytes are combined into a number before formatText starts writing, so source and
    // target can share the buffer: bytes 0x0A 0x2B become "0a2b".
    formatText(buffer, size, "%04x", bigEndian16(buffer));
    return true;
}

// A board whose serial numbers are marked not legal shows neither of them.
bool serialNumbersHidden(char* buffer, uint32_t size, Board& board) {
    // A missing flag counts as legal: only an entry that is found and whose first byte is zero
    // hides the numbers.
    return lookup(buffer, size, BoardRegion::HwInfoBlock, "HW_SN_LEGAL", board) &&
           firstByte(buffer) == 0;
}

}  // namespace

bool readDisplayOutputs(char* buffer, uint32_t size, Board& board) {
    // The text grows outside the buffer because each lookup of a count reuses it.
    std::string text;
    for (const DisplayOutput& output : kDisplayOutputs) {
        // One missing count fails the whole item, even when other outputs were already found; a
        // count of zero merely leaves its output out.
        if (!lookup(buffer, size, BoardRegion::HwInfoBlock, output.countKey, board)) {
            return false;
        }
        uint8_t count = firstByte(buffer);
        if (count != 0) {
            text += std::to_string(count) + output.suffix;
        }
    }
    // With all counts zero there is no last separator to remove, and pop_back on an empty string
    // is undefined.
    if (text.empty()) {
        return false;
    }
    text.pop_back();  // the "/" of the last suffix
    copyText(buffer, size, text.c_str());
    return true;
}

bool readMemorySize(char* buffer, uint32_t size, Board& board) {
    if (!lookup(buffer, size, BoardRegion::HwInfoBlock, "HW_MEM_UNIT_NUMS", board)) {
        return false;
    }
    // Saved now, since the next lookup overwrites the buffer. Two bytes multiply to at most 65025,
    // so the product cannot overflow: 8 units of 2 give "16".
    uint32_t units = firstByte(buffer);
    if (!lookup(buffer, size, BoardRegion::HwInfoBlock, "HW_MEM_UNIT_SIZE_GB", board)) {
        return false;
    }
    formatDecimal(buffer, size, units * firstByte(buffer));
    return true;
}

bool readPowerModeFrequency(char* buffer, uint32_t size, Board& board) {
    if (!lookup(buffer, size, BoardRegion::CuInfoBlock, "PWR_CTRL_MODE", board)) {
        return false;
    }
    for (const PowerMode& mode : kPowerModes) {
        if (std::strcmp(buffer, mode.name) == 0) {
            if (!lookup(buffer, size, BoardRegion::CuInfoBlock, mode.frequencyKey, board)) {
                return false;
            }
            // The buffer now holds a frequency instead of a mode name, so it must not be compared
            // with the remaining names. Bytes 0x03 0xE8 print as "1000".
            break;
        }
    }
    // A mode of no known name prints its own first two bytes: the board tools do the same.
    formatDecimal(buffer, size, bigEndian16(buffer));
    return true;
}

bool readOdmVersion(char* buffer, uint32_t size, Board& board) {
    return storedText("HW_ODM_GEN_VERSION", buffer, size, board);
}

bool readSubsystemId(char* buffer, uint32_t size, Board& board) {
    return subsystemId("HW_SUBSYSTEM_ID", buffer, size, board);
}

bool readSubsystemVendorId(char* buffer, uint32_t size, Board& board) {
    return subsystemId("HW_SUBSYSTEM_VENDOR_ID", buffer, size, board);
}

bool readProductNumber(char* buffer, uint32_t size, Board& board) {
    if (serialNumbersHidden(buffer, size, board)) {
        return false;
    }
    return storedText("HW_PRODUCT_NUMBER", buffer, size, board);
}

bool readSerialNumber(char* buffer, uint32_t size, Board& board) {
    if (serialNumbersHidden(buffer, size, board)) {
        return false;
    }
    // "SN" takes precedence; "HW_SN" is looked up only when the first lookup fails.
    return storedText("SN", buffer, size, board) || storedText("HW_SN", buffer, size, board);
}

bool readMemoryChip(char* buffer, uint32_t size, Board& board) {
    return storedText("HW_MEM_CHIP", buffer, size, board);
}

bool readMemoryType(char* buffer, uint32_t size, Board& board) {
    if (!storedText("HW_MEM_TYPE", buffer, size, board)) {
        return false;
    }
    // A stored text that matches no letter stays in the buffer unchanged and still counts as
    // success.
    for (const MemoryType& type : kMemoryTypes) {
        if (std::strcmp(buffer, type.letter) == 0) {
            copyText(buffer, size, type.name);
            break;
        }
    }
    return true;
}

bool readVideoMemoryUsePercent(char* buffer, uint32_t size, Board& board) {
    int32_t used = 0;
    if (!readVramUsedMiB(board.pci(), used)) {
        return false;
    }
    // A found value clears its buffer whole: the two values go through one that holds the
    // largest value a block can have, not through the caller's far larger one.
    char value[kBoardInfoMaxValueLength];
    // Neither the local array nor the size the caller allowed is exceeded.
    const uint32_t room = size < sizeof value ? size : static_cast<uint32_t>(sizeof value);
    if (!lookup(value, room, BoardRegion::HwInfoBlock, "HW_MEM_UNIT_NUMS", board)) {
        return false;
    }
    // Copied out because the second lookup reuses value; the caller's buffer is first written by
    // the final formatting.
    const uint8_t units = firstByte(value);
    if (!lookup(value, room, BoardRegion::HwInfoBlock, "HW_MEM_UNIT_SIZE_GB", board)) {
        return false;
    }
    return formatUsagePercent(buffer, size, used, units, firstByte(value));
}

}  // namespace rudovad
