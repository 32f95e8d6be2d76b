// One supported GPU's PCI function as discovery finds it. Plain data that does not change once
// the registry keeps it: every layer reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace rudovad {

struct PciFunction {
    // PCI address in domain form DDDD:BB:DD.F.
    std::string bdf;
    // Row of the vendor table; discovery always sets 0.
    int32_t vendorIndex = 0;
    // Model row 0 to 3: position of the PCI device ID among the vendor's four.
    uint32_t modelIndex = 0;
    // 0-based ordinal among the supported GPUs of one discovery, in lspci order; also the
    // driver's per-device instance number.
    int32_t deviceIndex = 0;
    // Physical bases of the first and second PCI memory regions; 0 when unknown.
    std::array<uint64_t, 2> regionAddress{};
    // Sizes of those regions as the PCI listing gives them; 0 when unknown or not memory. The
    // board is reached only through regions whose size covers every offset used in them.
    std::array<uint64_t, 2> regionSize{};
    // False when the verbose listing that the regions come from gave no answer: the record is
    // not kept past the call, and the next call discovers the GPUs again.
    bool listingAnswered = true;
};

}  // namespace rudovad
