// The four exported functions. Nothing thrown inside the library leaves through them.
#include "api/callers_buffer.h"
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

// Nothing thrown gets past here: the buffer is cleared and the call finds no GPU.
int guarded(char* buf, unsigned int len, rudovad::DocumentWriter write) {
    try {
        return rudovad::writeIntoCallersBuffer(buf, len, write);
    } catch (...) {
        rudovad::boundedFill(buf, len, 0);
        return RUDOVAD_RESULT_NO_GPU;
    }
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
    return guarded(buf, len, rudovad::writeInfoDocument);
}

RUDOVAD_EXPORT int idev_get_device(char* buf, unsigned int len) {
    return guarded(buf, len, rudovad::writeDeviceSummary);
}

}  // extern "C"
