#include "host/vpus.h"

#include <utility>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/json.h"
#include "common/vendor_tables.h"
#include "host/driver_text.h"

namespace rudovad {

namespace {

constexpr size_t kVpuTextSize = 64;

// "0" also without the status file.
std::string readVpuLoad(uint32_t vpuNumber) {
    char path[kVpuTextSize] = {};
    formatText(path, sizeof path, driver::kVpuStatusPathFormat, vpuNumber);
    std::string load = "0";
    readTextFile(path, [&](std::istream& status) { load = cutVpuLoad(status); });
    return load;
}

std::string vpuName(uint32_t vpuNumber) {
    char name[kVpuTextSize] = {};
    formatText(name, sizeof name, driver::kVpuNameFormat, vpuNumber);
    return name;
}

}  // namespace

std::string cutVpuLoad(std::istream& status) {
    std::string load = "0";
    forEachLine(status, [&](const std::string& line) {
        if (line.find(driver::kVpuLoadLabel) == std::string::npos) {
            return true;
        }
        cutValueAt(line, driver::kVpuLoadCut, load);
        return false;
    });
    return load;
}

OrderedJson buildVpusSection(DeviceInfo& device) {
    const uint32_t count = modelTable[device.modelIndex].vpuCount;
    const uint32_t base = count * static_cast<uint32_t>(device.deviceIndex);
    OrderedJson section;
    for (uint32_t offset = 0; offset < count; ++offset) {
        const uint32_t number = base + offset;
        OrderedJson entry = OrderedJson::object();
        entry["VPU_ID"] = vpuName(number);
        entry["VPU_USAGE"] = readVpuLoad(number);
        section.push_back(std::move(entry));
    }
    return section;
}

}  // namespace rudovad
