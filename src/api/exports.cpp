// The four exported functions. Nothing thrown inside the library leaves through them.
#include <cstring>
#include <string>

#include "api/document.h"
#include "api/summary.h"
#include "common/bounded.h"
#include "common/vendor_tables.h"
#include "host/read_once_scope.h"
#include "registry/device_registry.h"
#include "rudovad.h"

#define RUDOVAD_EXPORT __attribute__((visibility("default")))

namespace {

constexpr const char* kProtocolVersion = "1.0.2";

using Builder = int (*)(std::string&);

int copyDocument(char* buf, unsigned int len, Builder builder) {
    rudovad::boundedFill(buf, len, 0);
    std::string text;
    try {
        if (builder(text) != 0) {
            return RUDOVAD_RESULT_NO_GPU;
        }
    } catch (...) {
        rudovad::boundedFill(buf, len, 0);
        return RUDOVAD_RESULT_NO_GPU;
    }
    if (len <= text.size()) {
        return RUDOVAD_RESULT_BUFFER_TOO_SMALL;
    }
    if (buf != nullptr) {
        // A whole-buffer copy: string copies refuse destinations above 32 KiB.
        rudovad::boundedCopy(buf, len, text.c_str(), text.size() + 1);
    }
    return RUDOVAD_RESULT_DONE;
}

}  // namespace

extern "C" {

RUDOVAD_EXPORT const char* idev_protocol_version(void) {
    return kProtocolVersion;
}

RUDOVAD_EXPORT const char* idev_get_vendor_name(void) {
    try {
        const char* name = nullptr;
        rudovad::withDevices([&](rudovad::DeviceList& devices) {
            // The call's bound holds for a discovery made here as well.
            const rudovad::ReadOnceScope oneReading;
            const rudovad::RegisteredDevice* device =
                devices.discoverIfEmpty() ? devices.find(nullptr) : nullptr;
            if (device != nullptr) {
                name =
                    rudovad::vendorTable[static_cast<size_t>(device->pci().vendorIndex)].shortName;
            }
        });
        return name;
    } catch (...) {
        return nullptr;
    }
}

RUDOVAD_EXPORT int idev_get_info(char* buf, unsigned int len) {
    return copyDocument(buf, len, rudovad::buildInfoDocument);
}

RUDOVAD_EXPORT int idev_get_device(char* buf, unsigned int len) {
    return copyDocument(buf, len, rudovad::buildDeviceSummary);
}

}  // extern "C"
