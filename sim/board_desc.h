// What a simulated GPU board holds: register contents, board information blocks, flash, and
// how its firmware behaves. Also the board's layout as the firmware sees it, written down
// here on the simulator's side so that a wrong offset in the library shows up in the tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rudovad::sim {

// A 32-bit register word, relative to the firmware register block.
struct RegisterValue {
    uint32_t offset;
    uint32_t value;
};

// Bytes placed in the simulated flash at an offset; the rest of the flash is erased (0xFF).
struct FlashContent {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

enum class CompletionFault {
    None,
    NeverComplete,  // the completion flag is never set
    WrongCode,      // completes with wrongCompletionCode instead of 7 or 5
};

enum class StreamEnd {
    Prompt,  // the end bit follows the last byte
    Late,    // the end bit follows the last byte after streamEndDelayMs
    Never,   // the end bit is never set
};

// How long the firmware takes over a transfer. A slow one lets a host give up waiting while
// the board finishes; a write in pieces lets a test stop the host (or the write) half way.
struct FirmwareTiming {
    uint32_t completionDelayMs = 0;  // from the transfer's end to the completion flag
    uint32_t writePieceBytes = 0;    // 0: a write reaches the flash at once; else in pieces
    uint32_t writePiecePauseMs = 0;  // between two pieces
    // 0: every piece is written; else the write stops after this many pieces, as on a board
    // reset half way: no completion, the rest of the flash as it was, later requests served.
    uint32_t writeStopsAfterPieces = 0;
};

// Faults drawn at random, one per write request, from a seeded sequence (seed 0: none). A
// write may go through, be refused before the flash is touched, complete late (up to
// maxDelayMs after its end) or stop after a random piece as on a reset half way (writes in
// pieces only: no completion, the rest of the region as it was). Reads are served normally.
struct RandomWriteFaults {
    uint32_t seed = 0;
    uint32_t maxDelayMs = 0;
};

struct FirmwareBehaviour {
    CompletionFault completionFault = CompletionFault::None;
    uint32_t wrongCompletionCode = 0xE;
    FirmwareTiming timing;
    RandomWriteFaults randomWriteFaults;
    bool keepRingBusy = false;  // holds bit 0 of ringControl set at all times
    StreamEnd streamEnd = StreamEnd::Prompt;
    uint32_t streamEndDelayMs = 0;
    std::string consoleStreamText = "qorv-mcu console\r\n> ";
    std::string versionText = "mcufw_v2.4.1";
    std::vector<std::string> initialLog;  // lines in the log ring at start
    uint32_t logIntervalMs = 0;           // 0: no log lines appended over time
};

struct BoardDesc {
    std::vector<RegisterValue> registers;  // initial register block words
    // Board information blocks 0 and 1 as the windows show them: 8192 bytes each, or empty
    // (the window reads as zeros). They are also placed in flash at their region offsets
    // unless flash content covers those.
    std::vector<uint8_t> boardInfoBlock0;
    std::vector<uint8_t> boardInfoBlock1;
    std::vector<FlashContent> flash;
    FirmwareBehaviour firmware;
};

// The board as its firmware sees it.
namespace layout {

constexpr uint32_t kFlashSize = 0x400000;
constexpr uint32_t kBoardInfoBlockSize = 0x2000;
constexpr uint32_t kCuInfoFlashOffset = 0x7B000;  // board information block 0
constexpr uint32_t kHwInfoFlashOffset = 0x7E000;  // board information block 1

// Windows of the second memory region.
constexpr uint64_t kTransferWindow = 0xA00000;
constexpr uint64_t kTransferWindowSize = 0x100400;
constexpr uint64_t kLogRing = 0xB80000;
constexpr uint64_t kLogRingSize = 0x100000;
constexpr uint64_t kHwInfoWindow = 0xD01000;
constexpr uint64_t kCuInfoWindow = 0xCFE000;
constexpr uint64_t kLargeTransferWindow = 0xE00000;
constexpr uint64_t kLargeTransferWindowSize = 0x300000;
constexpr uint64_t kRegion1Span = kLargeTransferWindow + kLargeTransferWindowSize;

// Registers of the register block.
constexpr uint32_t kConsoleData = 0x00;
constexpr uint32_t kConsoleAck = 0x08;
constexpr uint32_t kRequestHigh = 0xF0;
constexpr uint32_t kRequestLow = 0xF4;
constexpr uint32_t kStatus = 0xF8;   // bit 0 completion / stream end, 7 byte waiting, 8-11 code
constexpr uint32_t kCommand = 0xFC;  // bit 14 write, bit 15 read; 32 stream; 2048 command
constexpr uint32_t kRegisterSpan = 0x100;

// Log ring header and areas, offsets from the ring.
constexpr uint32_t kRingControl = 0;
constexpr uint32_t kCommandPending = 4;
constexpr uint32_t kRingStart = 8;
constexpr uint32_t kRingEnd = 12;
constexpr uint32_t kCommandText = 256;
constexpr uint32_t kCommandTextSize = 1024;
constexpr uint32_t kRingData = 0x500;
constexpr uint32_t kRingDataSize = 0xFFB00;

struct DoorbellBit {
    uint32_t offset;
    uint32_t bit;
};

struct ModelLayout {
    const char* deviceId;
    uint32_t registerBlock;  // offset in the first memory region
    uint32_t doorbellBlock;  // offset in the first memory region
    DoorbellBit doorbell;
};

constexpr std::array<ModelLayout, 4> kModels = {{
    {"a300", 0x02D81000, 0x02D40000, {0x60, 0}},
    {"a310", 0x002E1000, 0x002D0000, {0x68, 29}},
    {"a200", 0x00C88000, 0x03200C00, {0x88, 30}},
    {"a210", 0x00C88000, 0x03200C00, {0x88, 30}},
}};

}  // namespace layout

}  // namespace rudovad::sim
