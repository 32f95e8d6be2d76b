#include "host/cores.h"

#include <array>
#include <limits>
#include <utility>

#include "common/driver_contract.h"
#include "common/json.h"
#include "common/vendor_tables.h"
#include "common/white_space.h"
#include "host/driver_text.h"

namespace rudovad {

namespace {

constexpr int kSectionIndent = 4;

// Cores per device from the driver's gpu_core_num: 0 without the file, 1 for an empty one,
// else the leading number of its first line (saturating at the 32-bit maximum).
uint32_t readCoresPerDevice(const char* path) {
    std::string text;
    if (!readDriverFile(path, text)) {
        return 0;
    }
    if (text.empty()) {
        return 1;
    }
    const std::string line = text.substr(0, text.find('\n'));
    size_t start = line.find_first_not_of(kWhiteSpace);
    if (start == std::string::npos) {
        return 0;
    }
    return leadingDecimal(line.substr(start), std::numeric_limits<uint32_t>::max());
}

// The device's status lines: its "Device ID:" blocks, each up to the next one; the first
// "GPU Utilisation:" line of a block gives that core's use.
class CoreBlockReader {
  public:
    CoreBlockReader(std::vector<CoreStatus>& list, uint64_t first, uint64_t end)
        : list_(list), first_(first), end_(end) {}

    // False once the blocks of the next device begin.
    bool take(const std::string& line) {
        if (line.find(driver::kDeviceIdLabel) != std::string::npos) {
            if (seen_ < first_) {
                ++seen_;
                return true;
            }
            if (seen_ >= end_) {
                return false;
            }
            list_.push_back({driver::kRenderNodePrefix + textFrom(line, driver::kRenderNodeCut)});
            ++seen_;
        } else if (!awaitingUtilisation_) {
            return true;
        }
        if (line.find(driver::kUtilisationLabel) != std::string::npos) {
            // A line too short to hold a value leaves the core's default.
            cutValueAt(line, driver::kUtilisationCut, list_.back().utilisation);
            awaitingUtilisation_ = false;
        } else {
            awaitingUtilisation_ = true;
        }
        return true;
    }

  private:
    std::vector<CoreStatus>& list_;
    const uint64_t first_;
    const uint64_t end_;
    uint64_t seen_ = 0;
    bool awaitingUtilisation_ = false;
};

}  // namespace

void pickCoreBlocks(const std::string& status, uint32_t coresPerDevice, uint32_t deviceIndex,
                    std::vector<CoreStatus>& list) {
    // Block numbers are counted in 64 bits so that a huge core count cannot wrap onto the
    // blocks of another device.
    const uint64_t first = uint64_t{coresPerDevice} * deviceIndex;
    CoreBlockReader reader(list, first, first + coresPerDevice);
    forEachLineOf(status, [&](const std::string& line) { return reader.take(line); });
}

bool readCoreStatus(std::vector<CoreStatus>& list, int32_t vendorIndex, int32_t deviceIndex) {
    const VendorDescriptor& vendor = vendorTable[static_cast<size_t>(vendorIndex)];
    const std::array<const char*, 2> statusPaths = {vendor.statusPath, driver::kFallbackStatusPath};
    const uint32_t coresPerDevice = readCoresPerDevice(vendor.coreCountPath);
    for (const char* path : statusPaths) {
        if (readTextFile(path, [&](const std::string& status) {
                pickCoreBlocks(status, coresPerDevice, static_cast<uint32_t>(deviceIndex), list);
            })) {
            return true;
        }
    }
    return false;
}

std::string buildCoresText(const PciFunction& device) {
    std::vector<CoreStatus> cores;
    if (!readCoreStatus(cores, device.vendorIndex, device.deviceIndex)) {
        return "[]";
    }
    OrderedJson section;
    for (const CoreStatus& core : cores) {
        OrderedJson entry = OrderedJson::object();
        entry["RENDER_ID"] = core.renderNode;
        entry["GPU_USAGE"] = core.utilisation;
        section.push_back(entry);
    }
    return dumpJson(section, kSectionIndent);
}

void buildCoresSection(const PciFunction& device, OrderedJson& section) {
    std::vector<CoreStatus> cores;
    if (!readCoreStatus(cores, device.vendorIndex, device.deviceIndex)) {
        section = OrderedJson::array();
        return;
    }
    if (cores.empty()) {
        section = nullptr;
        return;
    }
    // Members in key order.
    constexpr std::array<const char*, 2> kMembers = {"GPU_USAGE", "RENDER_ID"};
    arrayOfRecords(section, cores.size(), kMembers);
    for (size_t i = 0; i < cores.size(); ++i) {
        OrderedJson& entry = section[i];
        setJsonText(entry[kMembers[0]], cores[i].utilisation);
        setJsonText(entry[kMembers[1]], cores[i].renderNode);
    }
}

}  // namespace rudovad
