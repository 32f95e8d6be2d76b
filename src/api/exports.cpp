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

// Makes a document and hands its text to use while the text is still the call's own.
using DocumentMaker = int (*)(const rudovad::DocumentTextUse& use);

int useDeviceSummary(const rudovad::DocumentTextUse& use) {
    std::string text;
    const int result = rudovad::buildDeviceSummary(text);
    if (result == 0) {
        use(text);
    }
    return result;
}

// The caller's buffer is written once: the document, then zeros up to len; all zeros when there
// is no document or it does not fit.
struct CallersBuffer {
    char* buf;
    unsigned int len;
    int result;
};

void copyInto(CallersBuffer& target, const std::string& text) {
    if (target.len <= text.size()) {
        rudovad::boundedFill(target.buf, target.len, 0);
        target.result = RUDOVAD_RESULT_BUFFER_TOO_SMALL;
        return;
    }
    if (target.buf != nullptr) {
        // Whole-buffer writes: string copies refuse destinations above 32 KiB.
        const size_t written = text.size() + 1;
        rudovad::boundedCopy(target.buf, target.len, text.c_str(), written);
        rudovad::boundedFill(target.buf + written, target.len - written, 0);
    }
    target.result = RUDOVAD_RESULT_DONE;
}

int copyDocument(char* buf, unsigned int len, DocumentMaker make) {
    CallersBuffer target{buf, len, RUDOVAD_RESULT_NO_GPU};
    try {
        if (make([&target](const std::string& text) { copyInto(target, text); }) != 0) {
            rudovad::boundedFill(buf, len, 0);
            return RUDOVAD_RESULT_NO_GPU;
        }
        return target.result;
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
    return copyDocument(buf, len, rudovad::useInfoDocument);
}

RUDOVAD_EXPORT int idev_get_device(char* buf, unsigned int len) {
    return copyDocument(buf, len, useDeviceSummary);
}

}  // extern "C"
