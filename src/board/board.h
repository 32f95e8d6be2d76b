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

    // Values already looked up in the loaded blocks: as a loaded block does not change, the
    // answer for a key holds until its block is loaded again or forgotten. A key is kept as
    // the bytes a lookup compares of it; one not kept here is looked up in the block.
    struct RememberedValue {
        bool used = false;
        size_t keyLength = 0;
        std::array<char, kBoardInfoKeySize> key{};
        size_t selector = 0;
        bool found = false;
        uint32_t length = 0;
        std::array<uint8_t, kBoardInfoMaxValueLength> value{};
    };
    std::array<RememberedValue, 4> rememberedValues{};
    size_t nextRemembered = 0;

  private:
    const PciFunction& pci_;
};

// The shape of a document item's reader whose data lies on the board: as HostItemReader
// (common/item_reader.h), with the board, which is mutable because board information lookups
// fill its block cache.
using BoardItemReader = bool (*)(char* out, uint32_t outSize, Board& board);

}  // namespace rudovad
