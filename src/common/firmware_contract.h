// What the library relies on from the board's management firmware: the register map, the
// windows, the flash regions, the mailbox exchange, the log ring and the console. The per-model
// offsets live in the model table (vendor_tables.h); this header names their indices and holds
// everything that is the same on every model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/register_field.h"

namespace rudovad::firmware {

// Indices into ModelRow::controlFields.
enum ControlField : uint32_t {
    kRequestAddressLow = 0,
    kRequestAddressHigh = 1,
    kCompletionCode = 2,
    kCompletionFlag = 3,
    kStatusWord = 4,
    kWriteRequest = 5,
    kReadRequest = 6,
    kCommandWord = 7,
    kCommandFlag7 = 8,
    kCommandFlag8 = 9,
    kDoorbell = 10,  // relative to the doorbell block, all others to the register block
};

// Indices into ModelRow::windowLayout (windows in the second memory region).
enum Window : uint32_t {
    kTransferWindow = 0,
    kLogRingWindow = 1,
    kHwInfoWindow = 2,  // board information block 1
    kCuInfoWindow = 3,  // board information block 0
    kLargeTransferWindow = 4,
};

// Flash regions the firmware reads and writes for the library.
enum class BoardRegion : uint32_t {
    CuInfoBlock = 0,
    HwInfoBlock = 1,
    McuFirmware = 2,
    OptionRom = 3,
    FlashImage = 4,
    ExtendedArea = 5,
    ExtendedHead = 6,
};
constexpr uint32_t kRegionCount = 7;
constexpr uint32_t kFlashSize = 0x400000;  // 4 MiB on every board

// The region's number, as the firmware's request and the tables index it.
constexpr uint32_t regionNumber(BoardRegion region) {
    return static_cast<uint32_t>(region);
}
// False for a value outside the enumeration (one cast from an unchecked number).
constexpr bool isKnownRegion(BoardRegion region) {
    return regionNumber(region) < kRegionCount;
}
// The region a number names, or nothing: outside text (a command line, a file) is parsed into
// a region once, here, at its edge.
constexpr std::optional<BoardRegion> regionFromNumber(uint32_t number) {
    if (number >= kRegionCount) {
        return std::nullopt;
    }
    return static_cast<BoardRegion>(number);
}

// Mailbox request block: seven big-endian 32-bit words.
constexpr uint32_t kRequestBlockSize = 28;
constexpr uint32_t kRequestDeviceIdAt = 0;
constexpr uint32_t kRequestHeaderLengthAt = 4;
constexpr uint32_t kRequestPayloadCrcAt = 8;
constexpr uint32_t kRequestPayloadLengthAt = 12;
constexpr uint32_t kRequestFlashOffsetAt = 16;
constexpr uint32_t kRequestLengthAt = 20;
constexpr uint32_t kRequestHeaderCrcAt = 24;  // CRC-32 of bytes 0 to 23 as stored
// Positions inside the request window.
constexpr uint32_t kWriteRequestPos = 0;
constexpr uint32_t kWritePayloadPos = 28;
constexpr uint32_t kReadRequestPos = 228;
constexpr uint32_t kReadDataPos = 256;        // of the transfer window
constexpr uint32_t kMailboxHeaderSpan = 256;  // mapped ahead of a payload when posting
// Completion codes the library accepts.
constexpr uint32_t kReadDoneCode = 7;
constexpr uint32_t kWriteDoneCode = 5;

// What a region holds.
enum class RegionKind {
    InfoBlock,   // a board information block
    Image,       // a firmware image, erased after its end
    FlashImage,  // the blocks and images together, as they lie in the flash
    Extended,    // flash beyond the flash image, in no format the library checks
};

// Which blob lengths a region takes.
enum class SizeRule {
    Exact,              // its whole size
    ExactOrShortBlock,  // its whole size, or a short board information block
    AtMost,             // up to its size
    Any,                // any length; the transfer window bounds it
};

struct RegionRow {
    BoardRegion region;
    const char* name;  // as the tools and their files name it
    uint32_t size;
    uint32_t flashOffset;
    RegionKind kind;
    SizeRule sizeRule;
    // The window its transfers go through, and where read data starts in it.
    Window transferWindow;
    uint32_t readDataAt;
    // The window the firmware mirrors the region into; none but for the information blocks.
    std::optional<Window> informationWindow;
};

// One row per region, in the order of their numbers.
inline constexpr std::array<RegionRow, kRegionCount> kRegions = {{
    {BoardRegion::CuInfoBlock, "cu-info", 0x2000, 0x7B000, RegionKind::InfoBlock, SizeRule::Exact,
     kTransferWindow, kReadDataPos, kCuInfoWindow},
    {BoardRegion::HwInfoBlock, "hw-info", 0x2000, 0x7E000, RegionKind::InfoBlock,
     SizeRule::ExactOrShortBlock, kTransferWindow, kReadDataPos, kHwInfoWindow},
    {BoardRegion::McuFirmware, "firmware", 0x60000, 0x0, RegionKind::Image, SizeRule::AtMost,
     kTransferWindow, kReadDataPos, std::nullopt},
    {BoardRegion::OptionRom, "option-rom", 0x80000, 0x80000, RegionKind::Image, SizeRule::AtMost,
     kTransferWindow, kReadDataPos, std::nullopt},
    {BoardRegion::FlashImage, "flash-image", 0x100000, 0x0, RegionKind::FlashImage, SizeRule::Exact,
     kTransferWindow, kReadDataPos, std::nullopt},
    // The extended area is larger than the transfer window: it goes through the large one,
    // whose read data starts at its beginning.
    {BoardRegion::ExtendedArea, "extended-area", 0x300000, 0x100000, RegionKind::Extended,
     SizeRule::Any, kLargeTransferWindow, 0, std::nullopt},
    {BoardRegion::ExtendedHead, "extended-head", 0x100000, 0x100000, RegionKind::Extended,
     SizeRule::Any, kTransferWindow, kReadDataPos, std::nullopt},
}};

// The row of a known region.
constexpr const RegionRow& regionRow(BoardRegion region) {
    return kRegions[regionNumber(region)];
}
// Size and flash offset of a known region.
constexpr uint32_t sizeOfRegion(BoardRegion region) {
    return regionRow(region).size;
}
constexpr uint32_t flashOffsetOfRegion(BoardRegion region) {
    return regionRow(region).flashOffset;
}
// The board information blocks (cu-info, hw-info) and the firmware image regions; false for
// a value outside the enumeration.
constexpr bool isInfoBlockRegion(BoardRegion region) {
    return isKnownRegion(region) && regionRow(region).kind == RegionKind::InfoBlock;
}
constexpr bool isImageRegion(BoardRegion region) {
    return isKnownRegion(region) && regionRow(region).kind == RegionKind::Image;
}
// The regions a flash image is made of: the information blocks and the images, each at its
// flash offset less the flash image's.
constexpr bool isFlashImagePart(const RegionRow& row) {
    return row.kind == RegionKind::InfoBlock || row.kind == RegionKind::Image;
}

// Log ring, at the log ring window; little-endian 32-bit words.
constexpr uint32_t kRingControlAt = 0;     // bit 0 busy; the host sets bits 0 and 1 to hold it
constexpr uint32_t kCommandPendingAt = 4;  // host writes 1; firmware clears bit 0 when done
constexpr uint32_t kRingStartAt = 8;
constexpr uint32_t kRingEndAt = 12;
constexpr uint32_t kRingHeaderSize = 16;
constexpr uint32_t kCommandTextAt = 256;
constexpr uint32_t kCommandTextRoom = 1024;  // up to the data area
constexpr uint32_t kRingDataAt = 0x500;
constexpr uint32_t kRingDataSize = 0xFFB00;
constexpr uint32_t kRingSize = 0x100000;
constexpr uint32_t kRingBusyBit = 0x1;
constexpr uint32_t kRingHostBits = 0x3;

// Console byte stream, in the register block.
constexpr uint32_t kConsoleDataRegister = 0x00;  // the waiting byte, one 8-bit access
constexpr uint32_t kConsoleAckRegister = 0x08;   // host writes the status with bit 7 cleared
constexpr uint32_t kConsoleStreamEndBit = 0x1;   // in the status word
constexpr uint32_t kConsoleByteWaitingBit = 0x80;
// Request codes written to the whole command word.
constexpr uint32_t kConsoleStreamRequest = 32;
constexpr uint32_t kConsoleCommandRequest = 2048;

// Every register the library uses lies in the first 256 bytes of the register block.
constexpr uint32_t kRegisterBlockSpan = 0x100;

// Telemetry and identification registers, relative to the register block base.
namespace telemetry {
constexpr RegisterField kDdrCount = {0x70, 0, 4};
constexpr RegisterField kDdrSingleSize = {0x70, 4, 4};
constexpr RegisterField kMemorySpeed = {0x74, 0, 16};  // MT/s
constexpr RegisterField kFirmwareMajor = {0x80, 8, 8};
constexpr RegisterField kFirmwareMinor = {0x80, 0, 8};
constexpr RegisterField kFirmwarePatch = {0x84, 8, 8};  // bit 7: revision; bits 0-6 number
constexpr RegisterField kFirmwareBuild = {0xAC, 0, 16};
constexpr RegisterField kCurrentPower = {0x90, 0, 8};
constexpr RegisterField kCoreClock = {0x90, 8, 8};  // steps of 10
constexpr RegisterField kBoardStateFlag = {0x94, 2, 1};
constexpr RegisterField kBoardStateWord = {0x94, 0, 16};
constexpr RegisterField kFanSpeed = {0x9C, 0, 8};     // two's complement
constexpr RegisterField kTemperature = {0x9C, 8, 8};  // two's complement
constexpr RegisterField kVddc = {0xA8, 8, 8};         // hundredths of a volt
constexpr RegisterField kInterfaceVersionHigh = {0xD8, 4, 8};
constexpr RegisterField kInterfaceVersionLow = {0xD8, 0, 4};
}  // namespace telemetry

}  // namespace rudovad::firmware
