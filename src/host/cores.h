// The "cores" section: one object per GPU core of the device with its render node and use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_types.h"
#include "common/pci_function.h"

namespace rudovad {

struct CoreStatus {
    std::string renderNode;         // "renderD" and the number from the status file
    std::string utilisation = "0";  // as the status file gives it, less its unit
};

// Appends the cores of device deviceIndex found in status text: its "Device ID:" blocks are
// those numbered coresPerDevice x deviceIndex onwards, coresPerDevice of them, counted from 0 in
// text order. Reading stops where the next device's blocks begin.
void pickCoreBlocks(const std::string& status, uint32_t coresPerDevice, uint32_t deviceIndex,
                    std::vector<CoreStatus>& list);

// Appends the cores of device deviceIndex, in status file order, to list. False when neither
// the vendor's status file nor the fallback one can be opened.
bool readCoreStatus(std::vector<CoreStatus>& list, int32_t vendorIndex, int32_t deviceIndex);

// Pretty-printed JSON array, "null" when the status file has no block for the device, "[]"
// when no status file can be read. Never fails.
std::string buildCoresText(const PciFunction& device);

// Fills section as the information document holds it, or refreshes the values an earlier call
// left there: the same elements, each with its members in key order (GPU_USAGE, RENDER_ID);
// null when the status file has no block for the device, an empty array when no status file
// can be read. Never fails.
void buildCoresSection(const PciFunction& device, OrderedJson& section);

}  // namespace rudovad
