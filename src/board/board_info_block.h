// The board information block: a key/value store of 8192 bytes kept in the board's flash and
// mirrored by the firmware into two windows. Block 0 holds control settings, block 1 the
// hardware description. All numbers in it are big-endian and its three CRC-16s guard the
// entry table, the values and the data header.
//
// The format alone: bytes in, bytes out, no device. Reading a device's blocks into its cache
// and looking a key up there is board/board_info_lookup.h.
#pragma once

#include <array>
#include <cstdint>

#include "common/expected_model.h"
#include "common/firmware_contract.h"
#include "common/result_codes.h"

namespace rudovad {

using firmware::BoardRegion;

constexpr uint32_t kBoardInfoBlockSize = 8192;

constexpr uint32_t kBoardInfoEntrySize = 32;
constexpr uint32_t kBoardInfoKeySize = 28;
constexpr uint32_t kBoardInfoMaxKeyLength = 27;
// An entry gives its value's length in one byte.
constexpr uint32_t kBoardInfoMaxValueLength = 255;
constexpr uint32_t kBoardInfoMaxEntries = 127;
constexpr uint32_t kBoardInfoEntriesAt = 32;
constexpr uint32_t kBoardInfoDataHeaderAt = 4096;
constexpr uint32_t kBoardInfoDataHeaderSize = 32;
constexpr uint32_t kBoardInfoValuesAt = 4128;
constexpr uint32_t kBoardInfoValuesRoom = 4064;
constexpr uint32_t kShortBlockMinSize = 32;
constexpr uint32_t kShortBlockMaxSize = 4096;

// One request record for finding or storing an entry.
struct BoardInfoEntry {
    const char* key;  // in
    uint32_t type;    // find: out (the entry's tag); store: in (its low byte is stored)
    uint8_t* value;   // find: out; store: in
    uint32_t length;  // find: in capacity, out value length; store: in value length (0-255)
    bool found;       // set when found or written; finds never clear it, stores do
};

// Ok, WrongModel (block 1, a modelRow given), BadMagic, EntryTableCrcMismatch,
// DataCrcMismatch (short block 1: the check over shortCoveredLength), DataHeaderCrcMismatch.
// size is
// the blob's size: block 1 of 32 to 4096 bytes is the short form. Nothing is read at or beyond
// size; a length field that reaches beyond it fails the CRC it belongs to.
BlobResult validateBoardInfoBlock(BoardRegion region, const uint8_t* block, uint32_t size,
                                  ExpectedModel modelRow);

// Finds each query's key (first matching entry wins). Ok, BadSelector (a region other than the
// two blocks), SizeNotAllowed (a value longer than its query's capacity ; later queries are not
// searched). An entry whose value lies outside blockSize counts as missing.
EntryResult findBoardInfoEntries(BoardRegion region, const uint8_t* block, BoardInfoEntry* queries,
                                 uint32_t count, uint32_t blockSize = kBoardInfoBlockSize);

// An empty, valid block: Ok, or SizeNotAllowed for a capacity below 8192.
EntryResult formatBoardInfoBlock(BoardRegion region, uint8_t* block, uint32_t capacity);

// Stores each record: overwrites a matching entry's value in place or appends a new entry,
// then recomputes the three CRCs. Ok, BadSelector (a region other than the two blocks),
// KeyTooLong (above 27 characters), NoRoom (for the value), EntriesOverlapHeaders (a value
// that would lie in the data header: only "DATA_LENGTH", first, stands for it). block holds
// kBoardInfoBlockSize bytes.
EntryResult storeBoardInfoEntries(BoardRegion region, uint8_t* block, BoardInfoEntry* records,
                                  uint32_t count);

}  // namespace rudovad
