// Items taken from the entries of the board information blocks (block 1 describes the
// hardware, block 0 its control settings). Each is an ItemReader; the item catalogue
// (api/item_catalogue.cpp) binds them to their keys.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace rudovad {

// GPU_SCREEN_INTERFACE_TYPE: the display outputs, e.g. "1*HDMI/3*DP".
bool readDisplayOutputs(char* out, uint32_t outSize, Board& board);
// GPU_VIDEO_STORAGE: memory units x unit size, in GiB.
bool readMemorySize(char* out, uint32_t outSize, Board& board);
// The frequency of the board's power control mode. No document shows it; the maintenance
// interface does (maintenance::powerModeFrequencyText).
bool readPowerModeFrequency(char* out, uint32_t outSize, Board& board);
// GPU_ODM_VERSION, GPU_VIDEO_STORAGE_CHIP: texts as stored.
bool readOdmVersion(char* out, uint32_t outSize, Board& board);
bool readMemoryChip(char* out, uint32_t outSize, Board& board);
// GPU_SUBSYSTEM_ID, GPU_SUBSYSTEM_VENDOR: four lower-case hexadecimal digits.
bool readSubsystemId(char* out, uint32_t outSize, Board& board);
bool readSubsystemVendorId(char* out, uint32_t outSize, Board& board);
// GPU_PN, GPU_SN: none when the board marks its serial numbers as not legal.
bool readProductNumber(char* out, uint32_t outSize, Board& board);
bool readSerialNumber(char* out, uint32_t outSize, Board& board);
// GPU_VIDEO_STORAGE_TYPE: the memory type's name for its letter ("H": "GDDR6").
bool readMemoryType(char* out, uint32_t outSize, Board& board);
// GPU_USAGE_VIDEO_STORAGE_PERCENT: the driver's memory use (host/memory_usage.h) as a share
// of the board's memory size, in percent with two decimals. It lives here because it needs
// both: the host layer does not reach the board.
bool readVideoMemoryUsePercent(char* out, uint32_t outSize, Board& board);

}  // namespace rudovad
