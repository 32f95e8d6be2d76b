// Looking a key up in a board's information blocks: the block is read from its window
// on first use into the board's cache and validated once as it is loaded, so a block that the
// firmware has not mirrored yet, or that is damaged, gives no value instead of a wrong one. A
// block whose first byte is 0 (not mirrored yet) is read again on the next lookup. While a
// change holds the board's lock a block is not loaded: the lookup gives no value, keeps
// nothing and counts a read that did not happen (common/failed_reads.h).
#pragma once

#include <cstdint>

#include "board/board.h"
#include "common/firmware_contract.h"

namespace rudovad {

using firmware::BoardRegion;

// The value of key in block CuInfoBlock or HwInfoBlock of board. On success buffer is cleared
// over bufferSize bytes and holds the value from its start; on failure (another region, an
// unreachable board, an invalid block, no such key, a value longer than bufferSize) it is
// unchanged.
bool lookupBoardInfo(uint8_t* buffer, uint32_t bufferSize, BoardRegion block, const char* key,
                     Board& board);

// Drops both cached blocks, so the next lookup reads them from their windows again.
void forgetBoardInfo(Board& board);

}  // namespace rudovad
