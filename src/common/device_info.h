// One supported GPU as the registry keeps it. Plain data: every layer reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace rudovad {

constexpr uint32_t kBoardInfoBlockSize = 8192;

struct DeviceInfo {
    // PCI address in domain form DDDD:BB:DD.F.
    std::string bdf;
    // Row of the vendor table; discovery always sets 0.
    int32_t vendorIndex = 0;
    // Model row 0 to 3: position of the PCI device ID among the vendor's four.
    uint32_t modelIndex = 0;
    // 0-based ordinal among the supported GPUs of one discovery, in lspci order; also the
    // driver's per-device instance number.
    int32_t deviceIndex = 0;
    // Copies of board information blocks 0 and 1; a block whose first byte is 0 is not loaded.
    std::array<std::array<uint8_t, kBoardInfoBlockSize>, 2> boardInfoCache{};
    // Whether each cached block passed its checks: decided once when the block is loaded, as a
    // cached block does not change.
    std::array<bool, 2> boardInfoValid{};
    // Physical bases of the first and second PCI memory regions; 0 when unknown.
    std::array<uint64_t, 2> regionAddress{};
    // Sizes of those regions as the PCI listing gives them; 0 when unknown or not memory. The
    // board is reached only through regions whose size covers every offset used in them.
    std::array<uint64_t, 2> regionSize{};
    // False when the verbose listing that the regions come from gave no answer: the record is
    // not kept past the call, and the next call discovers the GPUs again.
    bool listingAnswered = true;
    // The static section's items whose read did not happen, as positions in the section's
    // catalogue order: a later call reads these again and keeps the rest.
    std::vector<size_t> staticItemsToRead;
    // The cached information document; null until the first information request.
    OrderedJson document;
    // The document's "static" member as compact text, written when that member is built: a
    // later call writes out only what changes.
    std::string staticSectionText;
};

}  // namespace rudovad
