/*
 * Works out which VPUs belong to a device and extracts a VPU's load from its status text.
 * devicesVpus gives the numbers, vpuStatusPath turns one into a path, and readVpuLoadAt reads that
 * file and passes the load to a callback.
 */
#include "host/vpus.h"

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/vendor_tables.h"
#include "host/driver_text.h"

namespace rudovad {

namespace {

constexpr std::string_view kNoLoad = "0";

}  // namespace

std::string_view vpuLoadOf(std::string_view status) {
    std::string_view load = kNoLoad;
    forEachLineViewHolding(status, driver::kVpuLoadLabel, [&](std::string_view line) {
        cutViewAt(line, driver::kVpuLoadCut, load);
        // Returning false ends the walk, so later matching lines cannot replace the first.
        return false;
    });
    return load;
}

std::string cutVpuLoad(const std::string& status) {
    return std::string(vpuLoadOf(status));
}

VpuRange devicesVpus(uint32_t modelIndex, int32_t deviceIndex) {
    const uint32_t count = modelOf(modelIndex).vpuCount;
    // Numbering runs on across devices: with 2 VPUs each, device 3 starts at 6.
    return {count * static_cast<uint32_t>(deviceIndex), count};
}

void formatVpuName(char* name, size_t nameSize, uint32_t vpuNumber) {
    formatWithNumber(name, nameSize, driver::kVpuNameFormat, vpuNumber);
}

std::string vpuStatusPath(uint32_t vpuNumber) {
    return withNumber(driver::kVpuStatusPathFormat, vpuNumber);
}

void readVpuLoadAt(const char* statusPath, const std::function<void(std::string_view load)>& use) {
    // The view points into status, so it is used inside the callback and not returned.
    if (!readTextFile(statusPath, [&](const std::string& status) { use(vpuLoadOf(status)); })) {
        use(kNoLoad);
    }
}

}  // namespace rudovad
