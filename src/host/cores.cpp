#include "host/cores.h"

#include <array>
#include <limits>

#include "common/driver_contract.h"
#include "common/json.h"
#include "common/vendor_tables.h"
#include "common/white_space.h"
#include "host/driver_text.h"
#include "host/read_once_scope.h"

namespace rudovad {

namespace {

constexpr int kSectionIndent = 4;
constexpr std::string_view kNoUse = "0";

bool holds(std::string_view line, const char* label) {
    return line.find(label) != std::string_view::npos;
}

// Cores per device from the driver's gpu_core_num: 0 without the file, 1 for an empty one,
// else the leading number of its first line (saturating at the 32-bit maximum).
uint32_t readCoresPerDevice(const char* path) {
    uint32_t count = 0;
    readTextFile(path, [&](const std::string& text) {
        if (text.empty()) {
            count = 1;
            return;
        }
        const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
        size_t start = 0;
        while (start < line.size() && isWhiteSpace(line[start])) {
            ++start;
        }
        count = 0;
        for (size_t at = start; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
            const uint64_t next = uint64_t{count} * 10 + static_cast<uint64_t>(line[at] - '0');
            if (next > std::numeric_limits<uint32_t>::max()) {
                count = std::numeric_limits<uint32_t>::max();
                return;
            }
            count = static_cast<uint32_t>(next);
        }
    });
    return count;
}

}  // namespace

void splitCoreBlocks(std::string_view status, std::vector<CoreBlock>& blocks) {
    blocks.clear();
    bool awaitingUse = false;
    forEachLineViewOf(status, [&](std::string_view line) {
        if (holds(line, driver::kDeviceIdLabel)) {
            blocks.push_back({viewFrom(line, driver::kRenderNodeCut), kNoUse});
            awaitingUse = true;
        }
        if (awaitingUse && holds(line, driver::kUtilisationLabel)) {
            // A line too short to hold a value leaves the core's default.
            cutViewAt(line, driver::kUtilisationCut, blocks.back().utilisation);
            awaitingUse = false;
        }
        return true;
    });
}

std::pair<size_t, size_t> deviceCoreBlocks(size_t count, uint32_t coresPerDevice,
                                           uint32_t deviceIndex) {
    const uint64_t first = uint64_t{coresPerDevice} * deviceIndex;
    if (first >= count) {
        return {count, 0};
    }
    const uint64_t left = count - first;
    return {static_cast<size_t>(first),
            static_cast<size_t>(left < coresPerDevice ? left : coresPerDevice)};
}

void pickCoreBlocks(const std::string& status, uint32_t coresPerDevice, uint32_t deviceIndex,
                    std::vector<CoreStatus>& list) {
    std::vector<CoreBlock> blocks;
    splitCoreBlocks(status, blocks);
    const auto [first, count] = deviceCoreBlocks(blocks.size(), coresPerDevice, deviceIndex);
    for (size_t i = first; i < first + count; ++i) {
        list.push_back({driver::kRenderNodePrefix + std::string(blocks[i].renderNumber),
                        std::string(blocks[i].utilisation)});
    }
}

void readAllCoreStatus(int32_t vendorIndex, CoreStatusReading& reading) {
    const VendorDescriptor& vendor = vendorTable[static_cast<size_t>(vendorIndex)];
    const std::array<const char*, 2> statusPaths = {vendor.statusPath, driver::kFallbackStatusPath};
    reading.coresPerDevice = readCoresPerDevice(vendor.coreCountPath);
    reading.readable = false;
    reading.blocks.clear();
    const bool scoped = ReadOnceScope::active() != nullptr;
    for (const char* path : statusPaths) {
        reading.readable = readTextFile(path, [&](const std::string& status) {
            // A scope keeps the text in place for the call; without one the reading keeps it.
            if (!scoped) {
                reading.ownText = status;
            }
            splitCoreBlocks(scoped ? std::string_view(status) : std::string_view(reading.ownText),
                            reading.blocks);
        });
        if (reading.readable) {
            return;
        }
    }
}

bool readCoreStatus(std::vector<CoreStatus>& list, int32_t vendorIndex, int32_t deviceIndex) {
    CoreStatusReading reading;
    readAllCoreStatus(vendorIndex, reading);
    if (!reading.readable) {
        return false;
    }
    const auto [first, count] = deviceCoreBlocks(reading.blocks.size(), reading.coresPerDevice,
                                                 static_cast<uint32_t>(deviceIndex));
    for (size_t i = first; i < first + count; ++i) {
        list.push_back({driver::kRenderNodePrefix + std::string(reading.blocks[i].renderNumber),
                        std::string(reading.blocks[i].utilisation)});
    }
    return true;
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

}  // namespace rudovad
