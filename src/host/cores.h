// The "cores" section's values: each GPU core of a device with its render node and use, from
// the driver's status file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/pci_function.h"

namespace rudovad {

struct CoreStatus {
    std::string renderNode;         // "renderD" and the number from the status file
    std::string utilisation = "0";  // as the status file gives it, less its unit
};

// One "Device ID:" block of the status text, as parts of that text.
struct CoreBlock {
    std::string_view renderNumber;  // what follows "renderD" in the render node's name
    std::string_view utilisation;   // the use less its unit; "0" when the block gives none
};

// Every "Device ID:" block of status in text order, each up to the next one; the first
// "GPU Utilisation:" line of a block gives that core's use. One pass over the text, into
// blocks, whose storage is kept from one use to the next.
void splitCoreBlocks(std::string_view status, std::vector<CoreBlock>& blocks);

// The blocks of device deviceIndex among count blocks: coresPerDevice of them from the one
// numbered coresPerDevice x deviceIndex (counted in 64 bits, so a huge core count cannot wrap
// onto another device's blocks), as many as there are. Gives the first and the number of them.
std::pair<size_t, size_t> deviceCoreBlocks(size_t count, uint32_t coresPerDevice,
                                           uint32_t deviceIndex);

// Appends the cores of device deviceIndex found in status text (its share of the blocks).
void pickCoreBlocks(const std::string& status, uint32_t coresPerDevice, uint32_t deviceIndex,
                    std::vector<CoreStatus>& list);

// One call's reading of the cores of every device: the status file (the vendor's or else the
// fallback one) split once, and the cores per device. The blocks point into the status text,
// which is the ReadOnceScope's while one is open and the reading's own otherwise: they hold
// while both the reading and the scope do.
struct CoreStatusReading {
    bool readable = false;  // false when neither status file can be read
    uint32_t coresPerDevice = 0;
    std::vector<CoreBlock> blocks;
    std::string ownText;
};

// Fills reading for the vendor; its storage is kept from one call to the next.
void readAllCoreStatus(int32_t vendorIndex, CoreStatusReading& reading);

// Appends the cores of device deviceIndex, in status file order, to list. False when neither
// the vendor's status file nor the fallback one can be opened.
bool readCoreStatus(std::vector<CoreStatus>& list, int32_t vendorIndex, int32_t deviceIndex);

// Pretty-printed JSON array, "null" when the status file has no block for the device, "[]"
// when no status file can be read. Never fails.
std::string buildCoresText(const PciFunction& device);

}  // namespace rudovad
