// The internal maintenance interface for a board's flash and firmware.
//
// Nothing here is exported from the shared library and no exported function reaches it; the
// service tool links the internal library. Every operation returns the result of its family
// (common/result_codes.h, Ok when done), except those documented as returning a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "board/board_info_block.h"
#include "board/board_transfer.h"
#include "common/expected_model.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"

namespace rudovad::maintenance {

using firmware::BoardRegion;

// ---- Blobs held in memory: no board involved. ----

// Validation for any model: the code of the region's blob check.
BlobResult validateBlob(BoardRegion region, const uint8_t* data, uint32_t length);

// Ok with region the first of the regions cu-info to flash-image whose check passes, or
// NoRegionAccepts (region unchanged) when none does.
BlobResult detectBlobType(const uint8_t* data, uint32_t length, BoardRegion& region);

// The blob's version text: a block's version number, the firmware's "mcufw_v" tag text or the
// option ROM's version. UnknownRegionOrNoVersion for a region without version, NoVersionTag without
// tag, SizeNotAllowed for a small buffer.
BlobResult blobVersion(BoardRegion region, const uint8_t* data, uint32_t length, char* out,
                       uint32_t outSize);

// Places a valid block (regions 0, 1) or image (2, 3) into a 1 MiB flash image.
BlobResult placeBlobInImage(BoardRegion region, uint8_t* image, uint32_t imageSize,
                            const uint8_t* blob, uint32_t blobLength);

// Builds a 1 MiB flash image from its parts; absent or invalid parts stay erased (0xFF).
BlobResult assembleFlashImage(uint8_t* image, uint32_t imageSize, const uint8_t* cuBlock,
                              const uint8_t* hwBlock, const uint8_t* firmware,
                              uint32_t firmwareLength, const uint8_t* optionRom,
                              uint32_t optionRomLength);

// Splits a 1 MiB flash image: both blocks (8192 bytes each) and both images with their found
// lengths (buffers of 0x60000 and 0x80000 bytes).
BlobResult splitFlashImage(const uint8_t* image, uint32_t imageSize, uint8_t* cuOut, uint8_t* hwOut,
                           uint8_t* firmwareOut, uint32_t& firmwareLength, uint8_t* optionRomOut,
                           uint32_t& optionRomLength);

// The content length locateRegionInImage gives for a region that is not a firmware image: the
// largest image region's size, a bound that holds whatever lies at the located address.
constexpr uint32_t kUnmeasuredContentLength = firmware::sizeOfRegion(BoardRegion::OptionRom);

// Where a region lies inside a mapped flash image, and how long its content is: an image
// region's found image length (0 for none), kUnmeasuredContentLength for any other region, and
// 0 for an unknown region or an image that is not 1 MiB (regionAddress then unchanged).
uint32_t locateRegionInImage(BoardRegion region, uint64_t imageAddress, uint32_t imageSize,
                             uint64_t& regionAddress);

// Board information blocks held in memory.
EntryResult formatInfoBlock(BoardRegion region, uint8_t* block, uint32_t length);
// Stores the entries into a valid block, all or none: the block changes only when the result
// passes the block's check (the one validateBlob makes), else the code says why.
EntryResult addInfoEntries(BoardRegion region, uint8_t* block, BoardInfoEntry* entries,
                           uint32_t count);
BlobResult infoBlockToJson(BoardRegion region, const uint8_t* block, char* out, uint32_t outSize);
// Throws the JSON library's parse or type error for text that does not parse or a member of
// the wrong kind; entries stored before stay in the block.
JsonImportResult infoBlockFromJson(BoardRegion region, const char* json, uint8_t* block,
                                   uint32_t blockSize);

// What a flash image (region 4) holds of a board's identity: the validation code of its
// cu-info part (block 0) and of its hw-info part (block 1, of the model row asked for).
struct ImageBoardInfo {
    BlobResult cuInfo = BlobResult::ErasedBlob;
    BlobResult hwInfo = BlobResult::ErasedBlob;
};

// Ok both parts valid; BoardInfoInvalid a part neither valid nor erased, or a hw-info of
// another model than modelRow; BoardInfoErased a part erased and none
// invalid; SizeNotAllowed an image that is not 0x100000 bytes. parts tells which part is which.
BlobResult checkImageBoardInfo(const uint8_t* image, uint32_t imageSize, ExpectedModel modelRow,
                               ImageBoardInfo& parts);

// ---- Operations on one board, named by its BDF (NoDevice when no device has it). ----
//
// Region transfers look at the firmware's completion at once and then promptly (after 1 ms,
// at intervals growing to a second) until retries seconds have passed (retries 0 is one look).
// A write whose completion is not seen in that time gives OutcomeUnknown: the flash may hold
// the old data, the new or a mix, and only a read-back (compareRegion) tells; a read that is
// not seen completed gives TimedOut.

// True when a supported GPU has this BDF (discovering the GPUs first if needed).
bool boardExists(const char* bdf);

// The whole region as the flash holds it, erased bytes included: length (in: buffer size)
// becomes the region's size. RegionTooSmall for a buffer smaller than the region.
BoardResult readRegion(BoardRegion region, uint8_t* buffer, uint32_t& length, const char* bdf,
                       uint32_t retries);
// readRegion, then an image region (2, 3) is trimmed to its image's own length
// (findImageLength); NoImageInRegion when it holds none: the buffer keeps the whole
// region and length stays its size. Other regions come back whole.
BoardResult readRegionTrimmed(BoardRegion region, uint8_t* buffer, uint32_t& length,
                              const char* bdf, uint32_t retries);
// Writes a blob that suits this board: checkBlobForBoard's result is returned and nothing
// written unless it is Ok.
BoardResult writeRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                        uint32_t retries, TransferProgress progress);
// writeRegion for a person who insists: a blob of another model, and a flash image whose
// board information parts are erased, invalid or foreign, are written. The blob must still
// pass its region's check for any model.
BoardResult writeRegionForced(BoardRegion region, const uint8_t* data, uint32_t length,
                              const char* bdf, uint32_t retries, TransferProgress progress);
// Writes a backup back: exactly the region's size (SizeNotAllowed otherwise), not checked, since a
// backup holds whatever the region held, a foreign or corrupt image as much as erased flash.
BoardResult restoreRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                          uint32_t retries, TransferProgress progress);
// Reads the region back and compares its first length bytes with data: Ok equal,
// RegionDiffers with firstDifference the offset of the first byte that differs, or the
// read's code (TimedOut when the firmware does not answer yet). RegionTooSmall for data longer than
// the region. The read's request block lies inside a write's payload in the mailbox: after an
// unknown outcome it relies on the firmware having taken the write's payload with its doorbell.
BoardResult compareRegion(BoardRegion region, const uint8_t* data, uint32_t length, const char* bdf,
                          uint32_t retries, uint32_t& firstDifference);
BoardResult eraseRegion(BoardRegion region, const char* bdf, uint32_t retries);

// The check writeRegion makes, without writing: the region's check against this board's
// model (WrongModel for a hw-info block of another model; block 0 names no model), and for a flash
// image also checkImageBoardInfo against the board's model (BoardInfoErased, BoardInfoInvalid).
BoardResult checkBlobForBoard(BoardRegion region, const uint8_t* data, uint32_t length,
                              const char* bdf);

// Parts for carryBoardInfoIntoImage.
constexpr uint32_t kCuInfoPart = 1u << 0;
constexpr uint32_t kHwInfoPart = 1u << 1;
// Copies the board's own blocks (the parts chosen, read from its flash) into a flash image of
// 0x100000 bytes, so that writing the image keeps the board's identity. Every chosen block
// must be valid for the board's model; otherwise its code is returned and the image is left
// as it was. SizeNotAllowed for an image of another size.
BoardResult carryBoardInfoIntoImage(uint8_t* image, uint32_t imageSize, uint32_t parts,
                                    const char* bdf, uint32_t retries);
BoardResult readRegionVersion(BoardRegion region, char* out, uint32_t outSize, const char* bdf,
                              uint32_t retries);
BoardResult readInfoBlockWindow(BoardRegion region, uint8_t* buffer, uint32_t bufferSize,
                                const char* bdf);
EntryResult updateBoardInfoEntries(BoardRegion region, BoardInfoEntry* entries, uint32_t count,
                                   const char* bdf, uint32_t retries);
EntryResult readBoardInfoEntries(BoardRegion region, BoardInfoEntry* entries, uint32_t count,
                                 bool fromWindow, const char* bdf, uint32_t retries);
// Ok stored, NotFound not stored, or another code.
EntryResult setBoardInfoValue(BoardRegion region, const char* key, const uint8_t* value,
                              uint32_t length, const char* bdf, uint32_t retries);
// Ok found, NotFound not found, or another code.
EntryResult getBoardInfoValue(BoardRegion region, const char* key, uint8_t* buffer,
                              uint32_t bufferSize, bool fromWindow, const char* bdf,
                              uint32_t retries);
// Reads the option ROM region and discards it.
void probeOptionRom(const char* bdf, uint32_t retries);
BoardResult raiseFirmwareFlag(const char* bdf);

// Firmware registers: Ok with the value, or NoDevice with the value left as it was.
BoardResult readBoardStateFlag(const char* bdf, bool& raised);
BoardResult readBoardStateWord(const char* bdf, uint32_t& word);
BoardResult readInterfaceVersion(const char* bdf, uint32_t& version);
// The 32-bit word at offset in the register block.
BoardResult readRegister(uint32_t offset, const char* bdf, uint32_t& value);

// Firmware console and log. Log text and command output need kConsoleTextCapacity bytes: the
// ring's whole text with its zero byte.
constexpr uint32_t kConsoleTextCapacity = firmware::kRingDataSize;
ConsoleResult deviceConsoleRead(char* buffer, uint32_t capacity, const char* bdf, bool wait);
// Ok with length the number of new text bytes (0 when there is none); NoDevice, or
// StreamFilledBuffer (the console's number for a buffer too small) for a capacity below
// kConsoleTextCapacity, with nothing written and length 0.
ConsoleResult deviceLogRead(char* text, uint32_t capacity, const char* bdf, uint32_t* cursor,
                            uint32_t& length);
// StreamFilledBuffer (nothing run) for a capacity below kConsoleTextCapacity; BoardBusy or
// BoardLockUnavailable when the board's lock cannot be had.
ConsoleResult deviceConsoleCommand(const char* command, char* output, uint32_t capacity,
                                   const char* bdf, uint32_t timeoutSeconds);

// Host switches. setGttAllocation gives nothing when no device has the BDF, else the switch's
// result (host/host_switches.h).
BoardResult enableDevice(const char* bdf);
std::optional<CommandResult> setGttAllocation(bool prohibit, const char* bdf);

// Board values that no document shows, under the documents' reading rules: Ok with the text
// ("" when the board is unreachable or has no printable value), or NoDevice with text left as
// it was.
// Three quarters of the raw memory bandwidth, in Mbit/s.
BoardResult effectiveBandwidthText(const char* bdf, std::string& text);
// The frequency of the board's power control mode.
BoardResult powerModeFrequencyText(const char* bdf, std::string& text);

}  // namespace rudovad::maintenance
