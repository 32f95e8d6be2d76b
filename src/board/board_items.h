// Items read from the firmware's telemetry registers (a few with entries of the board
// information blocks). Each is an ItemReader; the item catalogue (api/item_catalogue.cpp)
// binds them to their keys. Every call reads the registers anew.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace rudovad {

// GPU_MEMORY_BANDWIDTH: DdrCount x MemorySpeed x 32 / memory sides, in GB/s with two decimals.
bool readMemoryBandwidth(char* out, uint32_t outSize, Board& board);
// Three quarters of the raw bandwidth, in Mbit/s. No document shows it; the maintenance
// interface does (maintenance::effectiveBandwidthText).
bool readEffectiveBandwidth(char* out, uint32_t outSize, Board& board);
// GPU_DDR_NUM, GPU_DDR_SINGEL_SIZE, GPU_MEMORY_SPEED: the registers as they are.
bool readDdrCount(char* out, uint32_t outSize, Board& board);
bool readDdrSingleSize(char* out, uint32_t outSize, Board& board);
bool readMemorySpeed(char* out, uint32_t outSize, Board& board);
// GPU_BUS_WIDTH: DdrCount x 32 / memory sides.
bool readBusWidth(char* out, uint32_t outSize, Board& board);
// GPU_FIRMWARE_VERSION and the summary's firmware_version: the core version from the
// registers, then the PCB, ODM and CU texts of the board information blocks.
bool readFirmwareVersion(char* out, uint32_t outSize, Board& board);
// GPU_FAN_SPEED, GPU_TEMPERATURE: signed 8-bit registers.
bool readFanSpeed(char* out, uint32_t outSize, Board& board);
bool readTemperature(char* out, uint32_t outSize, Board& board);
// GPU_VDDC: volts with two decimals.
bool readCoreVoltage(char* out, uint32_t outSize, Board& board);
// GPU_CURRENT_POWER.
bool readCurrentPower(char* out, uint32_t outSize, Board& board);
// GPU_CURRENT_MEM_FREQUENCY: from the memory type and the data rate.
bool readCurrentMemoryClock(char* out, uint32_t outSize, Board& board);
// GPU_CURRENT_FREQUENCY: the core clock register x 10.
bool readCurrentCoreClock(char* out, uint32_t outSize, Board& board);

}  // namespace rudovad
