#include "host/memory_usage.h"

#include <limits>
#include <sstream>
#include <string>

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

std::string usagePercentText(int32_t usedMiB, uint8_t units, uint8_t unitSizeGb) {
    const int32_t totalMiB = units * unitSizeGb * 1024;
    if (totalMiB == 0) {
        // No memory units or units of no size: a share of nothing has no value.
        return "";
    }
    const float percent = static_cast<float>(usedMiB) / static_cast<float>(totalMiB) * 100.0f;
    char text[64];
    formatFixed(text, sizeof text, percent, 2);
    return text;
}

int32_t sumVramUsage(const std::string& text) {
    uint32_t sum = 0;
    forEachLineHolding(text, driver::kVramUsageLabel, [&](const std::string& line) {
        sum = saturatingAdd(sum, leadingDecimal(digitSpanWithoutWhiteSpace(line), kInt32Max));
        return true;
    });
    return static_cast<int32_t>(sum);
}

bool readVramUsage(char* out, uint32_t outSize, const PciFunction& device) {
    int32_t sum = 0;
    if (!readTextFile(dynamicInfoPath(device.deviceIndex),
                      [&](const std::string& text) { sum = sumVramUsage(text); })) {
        return false;
    }
    formatDecimal(out, outSize, sum);
    return true;
}

}  // namespace rudovad
