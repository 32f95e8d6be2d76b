// gpu_dynamic_info text: a value must come from a line holding the key, keep no white space,
// start and end with a digit and consist of the line's characters in their order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/driver_contract.h"
#include "host/dynamic_info.h"
#include "host_fuzz_check.h"

using namespace rudovad;
using rudovad::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the key, as the two release-time items ask for them.
    const char* key =
        data[0] & 1 ? driver::kDriverReleaseTimeLabel : driver::kFirmwareReleaseTimeLabel;
    const std::string text = fuzz::textOf(data + 1, size - 1);
    std::string value;
    if (!findDynamicInfoValue(text, key, value)) {
        check(value.empty(), "no value without a result");
        return 0;
    }
    check(text.find(key) != std::string::npos, "a value needs a line with the key");
    check(!value.empty(), "a found value is not empty");
    check(fuzz::isDigit(value.front()) && fuzz::isDigit(value.back()),
          "value runs from a digit to a digit");
    check(value.find_first_of(" \t\n\v\f\r") == std::string::npos, "value has no white space");
    check(fuzz::isSubsequence(value, text), "value made of the text's characters in order");
    return 0;
}
