// The shape of a document item's reader whose data lies outside the board. The board's readers
// have a shape of their own (board/board.h).
#pragma once

#include <cstdint>

#include "common/pci_function.h"

namespace rudovad {

// Writes the item's text, zero-terminated, into out (outSize bytes) and returns true; false
// when the item has no value (what it left in out is then ignored).
using HostItemReader = bool (*)(char* out, uint32_t outSize, const PciFunction& device);

}  // namespace rudovad
