// VramUsage lines of gpu_dynamic_info: the sum is never negative, and text without the label
// sums to 0.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/driver_contract.h"
#include "host/memory_usage.h"
#include "host_fuzz_check.h"

using namespace rudovad;
using rudovad::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::textOf(data, size);
    const int32_t sum = sumVramUsage(text);
    check(sum >= 0, "a sum of amounts is never negative");
    if (text.find(driver::kVramUsageLabel) == std::string::npos) {
        check(sum == 0, "no VramUsage line sums to 0");
    }
    return 0;
}
