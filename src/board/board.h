// A board the library can reach: its PCI function and what the library keeps of the board
// between calls. The registry makes one only for a function whose memory regions hold the
// board (boardReachable), so a board reader never touches memory that may not be the GPU's.
#pragma once

#include <array>
#include <cstdint>

#include "board/board_info_block.h"
#include "common/pci_function.h"

namespace rudovad {

class Board {
  public:
    // The function must outlive the board.
    explicit Board(const PciFunction& pci) : pci_(pci) {}

    const PciFunction& pci() const { return pci_; }

    // Copies of board information blocks 0 and 1; a block whose first byte is 0 is not loaded.
    std::array<std::array<uint8_t, kBoardInfoBlockSize>, 2> boardInfoCache{};
    // Whether each cached block passed its checks: decided once when the block is loaded, as a
    // cached block does not change.
    std::array<bool, 2> boardInfoValid{};

  private:
    const PciFunction& pci_;
};

// The shape of a document item's reader whose data lies on the board: as HostItemReader
// (common/item_reader.h), with the board, which is mutable because board information lookups
// fill its block cache.
using BoardItemReader = bool (*)(char* out, uint32_t outSize, Board& board);

}  // namespace rudovad
