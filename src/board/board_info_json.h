// A board information block's entries as JSON, for the tools that show or anonymize blocks. Apart
// from board_info_block.h, so that the block format does not bring the JSON library along.
#pragma once

#include <cstdint>

#include "board/board_info_block.h"
#include "common/json.h"

namespace rudovad {

// The entries as an array of {"key", "type", "value" (hex), "len", "offset"}; null without
// entries. An entry whose value lies outside blockSize gets an empty "value".
OrderedJson boardInfoBlockToJson(const uint8_t* block, uint32_t blockSize = kBoardInfoBlockSize);

}  // namespace rudovad
