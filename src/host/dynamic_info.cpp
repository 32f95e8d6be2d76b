/*
 * Builds the path of a device's gpu_dynamic_info file and picks a single value out of its text,
 * with the line search kept apart from the file reading so that it also works on text already in
 * memory.
 */
#include "host/dynamic_info.h"

#include <utility>

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "host/driver_text.h"

namespace rudovad {

std::string dynamicInfoPath(int32_t deviceIndex) {
    return withNumber(driver::kDynamicInfoPathFormat, deviceIndex);
}

bool findDynamicInfoValue(const std::string& text, const char* key, std::string& value) {
    bool found = false;
    forEachLineHolding(text, key, [&](const std::string& line) {
        std::string digits = digitSpanWithoutWhiteSpace(line);
        // A line with the key but no digit is passed over: true continues the walk, false ends it.
        if (digits.empty()) {
            return true;
        }
        value = std::move(digits);
        found = true;
        return false;
    });
    return found;
}

bool readDynamicInfoValue(const char* key, char* out, uint32_t outSize, int32_t deviceIndex) {
    if (key == nullptr || out == nullptr) {
        return false;
    }
    // Set only inside the callback, so a file that never reaches it leaves the answer false.
    bool found = false;
    std::string value;
    readTextFile(dynamicInfoPath(deviceIndex),
                 [&](const std::string& text) { found = findDynamicInfoValue(text, key, value); });
    // A value too long for the caller gives no value; later lines are not searched.
    return found && value.size() < outSize && copyText(out, outSize, value.c_str());
}

}  // namespace rudovad
