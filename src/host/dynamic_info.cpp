#include "host/dynamic_info.h"

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "host/driver_text.h"

namespace rudovad {

std::string dynamicInfoPath(int32_t deviceIndex) {
    char path[driver::kDynamicInfoPathSize] = {};
    formatText(path, sizeof path, driver::kDynamicInfoPathFormat, deviceIndex);
    return path;
}

bool readDynamicInfoValue(const char* key, char* out, uint32_t outSize, int32_t deviceIndex) {
    if (key == nullptr || out == nullptr) {
        return false;
    }
    bool found = false;
    forEachLine(dynamicInfoPath(deviceIndex), [&](const std::string& line) {
        if (line.find(key) == std::string::npos) {
            return true;
        }
        std::string value = digitSpanWithoutWhiteSpace(line);
        if (value.empty()) {
            return true;
        }
        // A value too long for the caller ends the search without a value.
        found = value.size() < outSize && copyText(out, outSize, value.c_str());
        return false;
    });
    return found;
}

}  // namespace rudovad
