// Realistic contents of a simulated board: its two board information blocks, written with the
// library's own block format code exactly as the board's production tools leave them, and the
// telemetry registers its firmware keeps current.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/firmware_contract.h"
#include "sim/board_desc.h"
#include "sim/machine.h"

namespace rudovad::sim {

// One key/value entry of a board information block.
struct BoardInfoItem {
    std::string key;
    std::vector<uint8_t> value;
    uint8_t type = 0;  // the entry's tag; carried, never interpreted by the library
};

// Value forms of the entries.
std::vector<uint8_t> textValue(const std::string& text);  // the characters, no terminator
std::vector<uint8_t> byteValue(uint8_t value);
std::vector<uint8_t> bigEndian16Value(uint16_t value);

// An 8192-byte cu-info or hw-info block: formatted, "DATA_LENGTH" first, then the items in order,
// with its CRCs. Throws std::invalid_argument when an item cannot be stored (key too long, no
// room).
std::vector<uint8_t> buildBoardInfoBlock(firmware::BoardRegion region,
                                         const std::vector<BoardInfoItem>& items);

// The items with key set to value: changed in place when present, appended otherwise.
std::vector<BoardInfoItem> withItem(std::vector<BoardInfoItem> items, const std::string& key,
                                    std::vector<uint8_t> value);
// The items without key.
std::vector<BoardInfoItem> withoutItem(std::vector<BoardInfoItem> items, const std::string& key);

// A firmware image as the board's build tools make it: the body, the tag block (4-byte variant
// tag such as "T0" or "TX", body CRC, body length, the zero-terminated texts) and the trailer
// (tag block CRC, tag block length), little-endian, CRCs by the library's own CRC-32. The texts
// are padded with zero bytes so that the image's length is a multiple of 4.
std::vector<uint8_t> firmwareImage(const std::vector<uint8_t>& body, const std::string& tag,
                                   const std::vector<std::string>& texts);
// The controller firmware of region 2 with the version text after its "mcufw_v" tag.
std::vector<uint8_t> controllerFirmware(const std::string& tag, const std::string& version,
                                        uint32_t bodySize);
// An option ROM image of region 3 (signature 55 AA) whose version word (bytes 46 and 47,
// little-endian) is major << 11 | minor << 5 | patch.
std::vector<uint8_t> optionRomImage(const std::string& tag, uint32_t major, uint32_t minor,
                                    uint32_t patch, uint32_t bodySize);
// An image of exactly length bytes (21 and up) for region 2 or 3, unpadded so that any length
// arises: a body that starts with its region's signature (55 AA for the option ROM), varied by
// seed, a tag block without texts and the trailer.
std::vector<uint8_t> firmwareImageOfLength(uint32_t region, const std::string& tag, uint32_t length,
                                           uint8_t seed);
// The variant tag of the model row's images.
std::string imageTagOfModel(uint32_t modelIndex);

// What the telemetry registers hold, field by field.
struct Telemetry {
    uint32_t ddrCount = 0;          // 0x70 bits 0-3: 32-bit memory devices
    uint32_t ddrSingleSize = 0;     // 0x70 bits 4-7
    uint32_t memorySpeed = 0;       // 0x74 bits 0-15, MT/s
    uint32_t firmwareMajor = 0;     // 0x80 bits 8-15
    uint32_t firmwareMinor = 0;     // 0x80 bits 0-7
    uint32_t firmwarePatch = 0;     // 0x84 bits 8-15; bit 7 marks a revision
    uint32_t firmwareBuild = 0;     // 0xAC bits 0-15
    uint32_t currentPower = 0;      // 0x90 bits 0-7
    uint32_t coreClock = 0;         // 0x90 bits 8-15, steps of 10
    uint32_t boardState = 0;        // 0x94 bits 0-15
    uint32_t fanSpeed = 0;          // 0x9C bits 0-7, two's complement
    uint32_t temperature = 0;       // 0x9C bits 8-15, two's complement
    uint32_t vddc = 0;              // 0xA8 bits 8-15, hundredths
    uint32_t interfaceVersion = 0;  // 0xD8 bits 0-11: high part in bits 4-11, low in 0-3
};

// The register words (0x70, 0x74, 0x80, 0x84, 0x90, 0x94, 0x9C, 0xA8, 0xAC, 0xD8) of the figures.
std::vector<RegisterValue> telemetryRegisters(const Telemetry& telemetry);

// A working board of the model row (0 to 3) at the given PCI address: block 0 (power control,
// control unit version), block 1 (GPU type, memory, displays, numbers, versions) and the
// telemetry of a board at light load. The serial number follows from the address.
std::vector<BoardInfoItem> defaultControlItems(uint32_t modelIndex);
std::vector<BoardInfoItem> defaultHardwareItems(uint32_t modelIndex, const std::string& bdf);
Telemetry defaultTelemetry(uint32_t modelIndex);

// The "GPU_TYPE" value that stands for the model row.
uint8_t gpuTypeOfModel(uint32_t modelIndex);

// Moves temperature, power and core clock of every GPU of a machine around the values its
// registers held at the start, once per interval, as a working board's firmware does. It
// writes the memory file from a thread of its own until it is destroyed, and leaves the last
// values in place.
class TelemetryDrift {
  public:
    // Throws std::runtime_error when the memory file cannot be opened.
    TelemetryDrift(const Machine& machine, uint32_t intervalMs);
    ~TelemetryDrift();
    TelemetryDrift(const TelemetryDrift&) = delete;
    TelemetryDrift& operator=(const TelemetryDrift&) = delete;

  private:
    struct Registers {
        uint64_t powerClock;  // physical addresses of the two drifting words
        uint64_t fanTemperature;
        uint32_t basePowerClock;
        uint32_t baseFanTemperature;
    };
    void run();

    int descriptor_ = -1;
    uint32_t intervalMs_;
    std::vector<Registers> boards_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace rudovad::sim
