#include "host/memory_usage.h"

#include <limits>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "host/driver_text.h"
#include "host/dynamic_info.h"

namespace rudovad {

namespace {

constexpr uint32_t kInt32Max = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());

// A number above 2147483647, or a sum that would pass it, counts as 2147483647: the item then
// shows the largest amount it can carry instead of a wrapped or negative one.
uint32_t saturatingAdd(uint32_t sum, uint32_t value) {
    return value > kInt32Max - sum ? kInt32Max : sum + value;
}

}  // namespace

bool formatUsagePercent(char* out, uint32_t outSize, int32_t usedMiB, uint8_t units,
                        uint8_t unitSizeGb) {
    const int32_t totalMiB = units * unitSizeGb * 1024;
    if (totalMiB == 0) {
        // No memory units or units of no size: a share of nothing has no value.
        copyText(out, outSize, "");
        return false;
    }
    const float percent = static_cast<float>(usedMiB) / static_cast<float>(totalMiB) * 100.0f;
    return formatFixed(out, outSize, percent, 2);
}

int32_t sumVramUsage(const std::string& text) {
    uint32_t sum = 0;
    forEachLineViewHolding(text, driver::kVramUsageLabel, [&](std::string_view line) {
        sum = saturatingAdd(sum, firstNumberWithoutWhiteSpace(line, kInt32Max));
        return true;
    });
    return static_cast<int32_t>(sum);
}

namespace {

int64_t vramUsageOf(const std::string& text) {
    return sumVramUsage(text);
}

}  // namespace

bool readVramUsedMiB(const PciFunction& device, int32_t& usedMiB) {
    char path[kDriverPathRoom];
    int64_t sum = 0;
    const bool read =
        formatWithNumber(path, sizeof path, driver::kDynamicInfoPathFormat, device.deviceIndex) &&
        readFileNumber(path, sum, vramUsageOf);
    usedMiB = read ? static_cast<int32_t>(sum) : 0;
    return read;
}

bool readVramUsage(char* out, uint32_t outSize, const PciFunction& device) {
    int32_t used = 0;
    if (!readVramUsedMiB(device, used)) {
        return false;
    }
    formatDecimal(out, outSize, used);
    return true;
}

}  // namespace rudovad
