#include "host/vpus.h"

#include <array>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/json.h"
#include "common/vendor_tables.h"
#include "host/driver_text.h"

namespace rudovad {

namespace {

constexpr std::array<const char*, 2> kVpuMembers = {"VPU_ID", "VPU_USAGE"};

// "0" also without the status file.
std::string readVpuLoad(uint32_t vpuNumber) {
    std::string load = "0";
    readTextFile(withNumber(driver::kVpuStatusPathFormat, vpuNumber),
                 [&](const std::string& status) { load = cutVpuLoad(status); });
    return load;
}

std::string vpuName(uint32_t vpuNumber) {
    return withNumber(driver::kVpuNameFormat, vpuNumber);
}

}  // namespace

std::string cutVpuLoad(const std::string& status) {
    std::string load = "0";
    forEachLineHolding(status, driver::kVpuLoadLabel, [&](const std::string& line) {
        cutValueAt(line, driver::kVpuLoadCut, load);
        return false;
    });
    return load;
}

void buildVpusSection(const PciFunction& device, OrderedJson& section) {
    const uint32_t count = modelOf(device.modelIndex).vpuCount;
    const uint32_t base = count * static_cast<uint32_t>(device.deviceIndex);
    if (count == 0) {
        section = nullptr;
        return;
    }
    arrayOfRecords(section, count, kVpuMembers);
    for (uint32_t offset = 0; offset < count; ++offset) {
        const uint32_t number = base + offset;
        OrderedJson& entry = section[offset];
        setJsonText(entry[kVpuMembers[0]], vpuName(number));
        setJsonText(entry[kVpuMembers[1]], readVpuLoad(number));
    }
}

}  // namespace rudovad
