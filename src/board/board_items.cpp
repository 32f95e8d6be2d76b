/*
 * Turns telemetry fields and board information values into the text of single document items. A
 * reader writes its text into the caller's buffer and returns true, or returns false when there is
 * no value to show. Readers that depend on a memory side flag or memory type can return false;
 * those that only format telemetry always return true. The firmware version joins telemetry
 * numbers with board information texts, and a text that is missing leaves its place empty.
 */
#include "board/board_items.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "board/board_info_lookup.h"
#include "board/telemetry.h"
#include "common/bounded.h"
#include "common/firmware_contract.h"
#include "common/vendor_tables.h"

namespace rudovad {

namespace {

namespace tf = firmware::telemetry;

// Board information texts in the firmware version are looked up into this much room.
constexpr uint32_t kVersionPartSize = 33;

// 1 or 2 for a memory side flag of 0 or 1; 0 (no value) for anything else or no entry.
uint32_t memorySideDivisor(char* buffer, uint32_t size, Board& board) {
    // The caller's text buffer doubles as room for the flag, so this must run before the caller
    // formats its text. The buffer may hold the flag afterwards, even when 0 is returned. Callers
    // stop on 0, which also keeps it from being used as a divisor.
    auto* bytes = reinterpret_cast<uint8_t*>(buffer);
    if (!lookupBoardInfo(bytes, size, BoardRegion::HwInfoBlock, "HW_MEM_SIDE_FLAG", board)) {
        return 0;
    }
    switch (bytes[0]) {
        case 0:
            return 1;
        case 1:
            return 2;
        default:
            return 0;
    }
}

// DdrCount x MemorySpeed x 32 / divisor, in 32-bit unsigned arithmetic as the board tools do.
uint32_t rawBandwidth(const Board& board, uint32_t divisor) {
    // Multiplies before dividing: a count of 8, a speed of 16000 and a divisor of 2 give 4096000 /
    // 2 = 2048000. A product beyond 32 bits wraps.
    uint32_t count = readTelemetryField(board, tf::kDdrCount);
    uint32_t speed = readTelemetryField(board, tf::kMemorySpeed);
    return count * speed * 32u / divisor;
}

// Reads the low byte's top bit as the sign: 0xF6 is 246 and becomes -10, while 0x7F stays 127. The
// field must not exceed 0xFF.
int32_t twosComplement8(uint32_t value) {
    return (value & 0x80u) != 0 ? static_cast<int32_t>(value) - 256 : static_cast<int32_t>(value);
}

// Looks a text up into a cleared 33-byte buffer: a longer value counts as missing, and the
// text is the value up to its first zero byte, at most 32 characters.
std::string lookupVersionPart(BoardRegion block, const char* key, Board& board, bool& found) {
    uint8_t value[kVersionPartSize] = {};
    found = lookupBoardInfo(value, sizeof value, block, key, board);
    if (!found) {
        return "";
    }
    const char* text = reinterpret_cast<const char*>(value);
    return std::string(text, strnlen(text, kVersionPartSize - 1));
}

void replaceUnderscores(std::string& text) {
    for (char& c : text) {
        if (c == '_') {
            c = '-';
        }
    }
}

// Keeps what follows the first "-"; the whole text when it has none.
void cutAfterFirstDash(std::string& text) {
    size_t dash = text.find('-');
    if (dash != std::string::npos) {
        text.erase(0, dash + 1);
    }
}

std::string pcbText(Board& board) {
    bool found = false;
    std::string text = lookupVersionPart(BoardRegion::HwInfoBlock, "HW_PCB_VERSION", board, found);
    if (!found) {
        return "";
    }
    // Must come before the cuts, which look for "-" only. "G_X_B1" becomes "G-X-B1", then "X-B1"
    // once the letter is cut, and "B1" for a model whose rule cuts one more part.
    replaceUnderscores(text);
    if (!text.empty() && (text[0] == 'G' || text[0] == 'I')) {
        cutAfterFirstDash(text);
    }
    // Applies whether or not the text began with G or I.
    if (modelOf(board.pci().modelIndex).pcbRule == PcbVersionRule::CutLetterPrefixAndOneMore) {
        cutAfterFirstDash(text);
    }
    return text;
}

std::string odmText(Board& board) {
    bool found = false;
    std::string text =
        lookupVersionPart(BoardRegion::HwInfoBlock, "HW_ODM_GEN_VERSION", board, found);
    size_t underscore = text.rfind('_');
    // Keeps what follows the last underscore: "A_B_07" gives "07", and a text ending in an
    // underscore gives an empty one.
    return underscore == std::string::npos ? text : text.substr(underscore + 1);
}

std::string cuText(Board& board) {
    bool found = false;
    std::string text =
        lookupVersionPart(BoardRegion::CuInfoBlock, "CU_ODM_GEN_VERSION", board, found);
    // A missing entry is already an empty text here, so found needs no check.
    replaceUnderscores(text);
    return text;
}

std::string firmwareCoreVersion(const Board& board) {
    uint32_t interfaceHigh = readTelemetryField(board, tf::kInterfaceVersionHigh);
    uint32_t interfaceLow = readTelemetryField(board, tf::kInterfaceVersionLow);
    int major = static_cast<int>(readTelemetryField(board, tf::kFirmwareMajor));
    int minor = static_cast<int>(readTelemetryField(board, tf::kFirmwareMinor));
    int build = static_cast<int>(readTelemetryField(board, tf::kFirmwareBuild));
    uint32_t patchField = readTelemetryField(board, tf::kFirmwarePatch);
    // The build number appears only with a nonzero high interface number, a low one of at least 4
    // and a nonzero build; otherwise the version has three parts.
    bool fourParts = interfaceHigh != 0 && interfaceLow >= 4 && build != 0;
    // The top bit of the patch byte marks a revision and the other seven hold its number. With
    // major 2, minor 5, patch 0x83 and build 7, the four-part form is "2.5.rev3.7".
    bool revision = (patchField & 0x80u) != 0;
    int patch = static_cast<int>(revision ? patchField & 0x7Fu : patchField);

    char core[kVersionPartSize] = {};
    if (fourParts) {
        formatText(core, sizeof core, revision ? "%d.%d.rev%d.%d" : "%d.%d.%d.%d", major, minor,
                   patch, build);
    } else {
        formatText(core, sizeof core, revision ? "%d.%d.rev%d" : "%d.%d.%d", major, minor, patch);
    }
    return core;
}

struct RateClock {
    uint32_t dataRate;
    uint32_t clock;
};

// Memory clock of the low-power memory types per data rate (MT/s).
constexpr RateClock kLowPowerClocks[] = {
    {1866, 200}, {3200, 400}, {3733, 466}, {4266, 525},
    {5500, 700}, {6400, 800}, {7500, 950}, {8533, 1050},
};

}  // namespace

bool readMemoryBandwidth(char* buffer, uint32_t size, Board& board) {
    uint32_t divisor = memorySideDivisor(buffer, size, board);
    if (divisor == 0) {
        return false;
    }
    // Continuing with a raw 2048000: divided by 1024 and by 8 it is 250, written with two
    // decimals.
    double gigabytes = static_cast<double>(rawBandwidth(board, divisor)) / 1024 / 8;
    formatFixed(buffer, size, gigabytes, 2);
    return true;
}

bool readEffectiveBandwidth(char* buffer, uint32_t size, Board& board) {
    uint32_t divisor = memorySideDivisor(buffer, size, board);
    if (divisor == 0) {
        return false;
    }
    // Three quarters of the raw figure, without the scaling of readMemoryBandwidth. Multiplying
    // first keeps the fraction: 2048000 gives 1536000.
    formatDecimal(buffer, size, rawBandwidth(board, divisor) * 3u / 4u);
    return true;
}

bool readDdrCount(char* buffer, uint32_t size, Board& board) {
    formatDecimal(buffer, size, readTelemetryField(board, tf::kDdrCount));
    return true;
}

bool readDdrSingleSize(char* buffer, uint32_t size, Board& board) {
    formatDecimal(buffer, size, readTelemetryField(board, tf::kDdrSingleSize));
    return true;
}

bool readBusWidth(char* buffer, uint32_t size, Board& board) {
    uint32_t divisor = memorySideDivisor(buffer, size, board);
    if (divisor == 0) {
        return false;
    }
    // 32 bits per counted unit: a count of 8 gives 256, or 128 when the divisor is 2.
    formatDecimal(buffer, size, readTelemetryField(board, tf::kDdrCount) * 32u / divisor);
    return true;
}

bool readMemorySpeed(char* buffer, uint32_t size, Board& board) {
    formatDecimal(buffer, size, readTelemetryField(board, tf::kMemorySpeed));
    return true;
}

bool readFirmwareVersion(char* buffer, uint32_t size, Board& board) {
    std::string core = firmwareCoreVersion(board);
    std::string pcb = pcbText(board);
    std::string odm = odmText(board);
    std::string cu = cuText(board);
    // The separators are written even around empty parts: core "2.5.3", pcb "B1", odm "07" and no
    // cu text give "2.5.3-firmware_hw-B1-07_cm-".
    formatText(buffer, size, "%s-firmware_hw-%s-%s_cm-%s", core.c_str(), pcb.c_str(), odm.c_str(),
               cu.c_str());
    return true;
}

bool readFanSpeed(char* buffer, uint32_t size, Board& board) {
    formatDecimal(buffer, size, twosComplement8(readTelemetryField(board, tf::kFanSpeed)));
    return true;
}

bool readTemperature(char* buffer, uint32_t size, Board& board) {
    formatDecimal(buffer, size, twosComplement8(readTelemetryField(board, tf::kTemperature)));
    return true;
}

bool readCoreVoltage(char* buffer, uint32_t size, Board& board) {
    float hundredths = static_cast<float>(readTelemetryField(board, tf::kVddc));
    // A field of 85 is written as "0.85".
    formatFixed(buffer, size, hundredths / 100.0, 2);
    return true;
}

bool readCurrentPower(char* buffer, uint32_t size, Board& board) {
    formatDecimal(buffer, size, readTelemetryField(board, tf::kCurrentPower));
    return true;
}

bool readCurrentMemoryClock(char* buffer, uint32_t size, Board& board) {
    // The type through a value's room, not the caller's far larger buffer, which a found value
    // would clear whole.
    uint8_t type[kBoardInfoMaxValueLength];
    if (size == 0 ||
        !lookupBoardInfo(type, sizeof type, BoardRegion::HwInfoBlock, "HW_MEM_TYPE", board)) {
        return false;
    }
    uint32_t speed = readTelemetryField(board, tf::kMemorySpeed);
    uint32_t clock = 0;
    switch (type[0]) {
        case 'C':  // LPDDR4
        case 'D':  // LPDDR4X
        case 'F':  // LPDDR5
        case 'J':  // LPDDR5X
            // Only an exact rate matches: 6400 gives 800. A rate without a row leaves the clock at
            // 0, which is still written as a value, unlike an unknown memory type.
            for (const RateClock& row : kLowPowerClocks) {
                if (row.dataRate == speed) {
                    clock = row.clock;
                }
            }
            break;
        case 'G':  // GDDR5
        case 'H':  // GDDR6
        case 'I':  // GDDR6X
            // Integer division: 16000 gives 8000, and an odd speed is rounded down.
            clock = speed / 2;
            break;
        default:
            return false;
    }
    formatDecimal(buffer, size, clock);
    return true;
}

bool readCurrentCoreClock(char* buffer, uint32_t size, Board& board) {
    // The field counts in steps of ten, so 150 is written as 1500.
    formatDecimal(buffer, size, readTelemetryField(board, tf::kCoreClock) * 10u);
    return true;
}

}  // namespace rudovad
