// The internal maintenance interface for a board's flash and firmware.
//
// Nothing here is exported from the shared library and no exported function reaches it; the
// service tool links the internal library. Every operation returns a result code of
// common/result_codes.h (kOk when done), except those documented as returning a value.
#pragma once

#include <cstdint>
#include <string>

#include "board/board_info_block.h"
#include "board/board_transfer.h"
#include "common/firmware_contract.h"

namespace rudovad::maintenance {

// ---- Blobs held in memory: no board involved. ----

// Validation for any model: the code of the region's blob check.
int32_t validateBlob(uint32_t region, const uint8_t* data, uint32_t length);

// The first region of 0 to 4 whose check passes, or kNoRegionAccepts when none does.
int32_t detectBlobType(const uint8_t* data, uint32_t length);

// The blob's version text: a block's version number, the firmware's "mcufw_v" tag text or the
// option ROM's version. kNoVersionText for a region without version, kNoVersionTag without
// tag, kSizeNotAllowed for a small buffer.
int32_t blobVersion(uint32_t region, const uint8_t* data, uint32_t length, char* out,
                    uint32_t outSize);

// Places a valid block (regions 0, 1) or image (2, 3) into a 1 MiB flash image.
int32_t placeBlobInImage(uint32_t region, uint8_t* image, uint32_t imageSize, const uint8_t* blob,
                         uint32_t blobLength);

// Builds a 1 MiB flash image from its parts; absent or invalid parts stay erased (0xFF).
int32_t assembleFlashImage(uint8_t* image, uint32_t imageSize, const uint8_t* cuBlock,
                           const uint8_t* hwBlock, const uint8_t* firmware, uint32_t firmwareLength,
                           const uint8_t* optionRom, uint32_t optionRomLength);

// Splits a 1 MiB flash image: both blocks (8192 bytes each) and both images with their found
// lengths (buffers of 0x60000 and 0x80000 bytes).
int32_t splitFlashImage(const uint8_t* image, uint32_t imageSize, uint8_t* cuOut, uint8_t* hwOut,
                        uint8_t* firmwareOut, uint32_t& firmwareLength, uint8_t* optionRomOut,
                        uint32_t& optionRomLength);

// Where a region lies inside a mapped flash image, and how long its content is.
uint32_t locateRegionInImage(uint32_t region, uint64_t imageAddress, uint32_t imageSize,
                             uint64_t& regionAddress);

// Board information blocks held in memory.
int32_t formatInfoBlock(uint32_t region, uint8_t* block, uint32_t length);
int32_t addInfoEntries(uint32_t region, uint8_t* block, BoardInfoEntry* entries, uint32_t count);
int32_t infoBlockToJson(uint32_t region, const uint8_t* block, char* out, uint32_t outSize);
// Throws the JSON library's parse or type error for text that does not parse or a member of
// the wrong kind; entries stored before stay in the block.
int32_t infoBlockFromJson(uint32_t region, const char* json, uint8_t* block, uint32_t blockSize);

// ---- Operations on one board, named by its BDF (kNoDevice when no device has it). ----

// True when a supported GPU has this BDF (discovering the GPUs first if needed).
bool boardExists(const char* bdf);

int32_t readRegion(uint32_t region, uint8_t* buffer, uint32_t& length, const char* bdf,
                   uint32_t retries);
int32_t writeRegion(uint32_t region, const uint8_t* data, uint32_t length, const char* bdf,
                    uint32_t retries, TransferProgress progress);
int32_t eraseRegion(uint32_t region, const char* bdf, uint32_t retries);
int32_t readRegionVersion(uint32_t region, char* out, uint32_t outSize, const char* bdf,
                          uint32_t retries);
int32_t readInfoBlockWindow(uint32_t region, uint8_t* buffer, uint32_t bufferSize, const char* bdf);
int32_t updateBoardInfoEntries(uint32_t region, BoardInfoEntry* entries, uint32_t count,
                               const char* bdf, uint32_t retries);
int32_t readBoardInfoEntries(uint32_t region, BoardInfoEntry* entries, uint32_t count,
                             bool fromWindow, const char* bdf, uint32_t retries);
// kOk stored, kNotFound not stored, or another code.
int32_t setBoardInfoValue(uint32_t region, const char* key, const uint8_t* value, uint32_t length,
                          const char* bdf, uint32_t retries);
// kOk found, kNotFound not found, or another code.
int32_t getBoardInfoValue(uint32_t region, const char* key, uint8_t* buffer, uint32_t bufferSize,
                          bool fromWindow, const char* bdf, uint32_t retries);
// Reads the option ROM region and discards it; always 0.
int32_t probeOptionRom(const char* bdf, uint32_t retries);
int32_t raiseFirmwareFlag(const char* bdf);

// Value-returning operations: 0 (false) when no device has the BDF.
bool readBoardStateFlag(const char* bdf);
uint32_t readBoardStateWord(const char* bdf);
uint32_t readInterfaceVersion(const char* bdf);
uint32_t readRegister(uint32_t offset, const char* bdf);

// Firmware console and log. Log text and command output need kConsoleTextCapacity bytes: the
// ring's whole text with its zero byte.
constexpr uint32_t kConsoleTextCapacity = firmware::kRingDataSize;
int32_t deviceConsoleRead(char* buffer, uint32_t capacity, const char* bdf, bool wait);
// The number of text bytes; 0 (nothing written) for a capacity below kConsoleTextCapacity.
uint32_t deviceLogRead(char* text, uint32_t capacity, const char* bdf, uint32_t* cursor);
// kTooSmall (nothing run) for a capacity below kConsoleTextCapacity.
int32_t deviceConsoleCommand(const char* command, char* output, uint32_t capacity, const char* bdf,
                             uint32_t timeoutSeconds);

// Host switches.
int32_t enableDevice(const char* bdf);
int32_t setGttAllocation(bool prohibit, const char* bdf);

// Board values that no document shows, under the documents' reading rules: "" when no device
// has the BDF, the board is unreachable or it has no printable value.
// Three quarters of the raw memory bandwidth, in Mbit/s.
std::string effectiveBandwidthText(const char* bdf);
// The frequency of the board's power control mode.
std::string powerModeFrequencyText(const char* bdf);

}  // namespace rudovad::maintenance
