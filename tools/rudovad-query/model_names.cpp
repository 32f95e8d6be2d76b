#include "model_names.h"

#include <cctype>

// The library's own vendor and model tables (plain data, no library code), so a new model needs
// one row in one place.
#include "common/vendor_tables.h"

namespace rudovad::query {

namespace {

std::string upperCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool allDigits(const std::string& text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string modelNameOfType(const std::string& gpuType) {
    if (gpuType.empty()) {
        return "";
    }
    // The code is the vendor row followed by the model row, one digit.
    const std::string vendorDigits = gpuType.substr(0, gpuType.size() - 1);
    if (gpuType.size() >= 2 && gpuType.size() <= 3 && allDigits(gpuType)) {
        const size_t vendor = std::stoul(vendorDigits);
        const size_t model = static_cast<size_t>(gpuType.back() - '0');
        if (vendor < vendorTable.size() && model < kModelCount) {
            const ModelRow& row = kModels[model];
            return std::string(row.name) + " " + upperCase(row.deviceId);
        }
    }
    return "unknown (" + gpuType + ")";
}

}  // namespace rudovad::query
