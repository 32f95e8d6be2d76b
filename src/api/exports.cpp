// The four exported functions. Nothing thrown inside the library leaves through them.
#include <pthread.h>

#include <cstring>
#include <mutex>
#include <string>

#include "api/registry.h"
#include "common/bounded.h"
#include "common/vendor_tables.h"
#include "host/read_once_scope.h"
#include "rudovad.h"

#define RUDOVAD_EXPORT __attribute__((visibility("default")))

namespace {

constexpr const char* kProtocolVersion = "1.0.2";

// Serialises every call that touches the device list, so a host calling from several threads
// gets whole results instead of a data race; a host that serialises already sees no change.
std::mutex& registryMutex();

// A host that forks while another of its threads is inside a call would give its child a copy
// of the lock held by a thread the child does not have. The lock is taken around fork instead,
// so the copy is always free. The C library drops these handlers when the library is unloaded.
void lockForFork() {
    registryMutex().lock();
}

void unlockAfterFork() {
    registryMutex().unlock();
}

std::mutex& registryMutex() {
    static std::mutex mutex;
    static const int forkHandlers = pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
    (void)forkHandlers;
    return mutex;
}

using Builder = int (rudovad::IGDevice::*)(std::string&);

// The text of the last document, kept so that a warm call writes into storage it has already;
// used only under the registry's lock.
std::string& documentText() {
    static std::string text;
    return text;
}

// The caller's buffer is written once: the document, then zeros up to len; all zeros when there
// is no document or it does not fit.
int copyDocument(char* buf, unsigned int len, Builder builder) {
    try {
        std::lock_guard<std::mutex> lock(registryMutex());
        std::string& text = documentText();
        text.clear();
        rudovad::IGDevice* registry = rudovad::IGDevice::getInstance();
        if ((registry->*builder)(text) != 0) {
            rudovad::boundedFill(buf, len, 0);
            return RUDOVAD_RESULT_NO_GPU;
        }
        if (len <= text.size()) {
            rudovad::boundedFill(buf, len, 0);
            return RUDOVAD_RESULT_BUFFER_TOO_SMALL;
        }
        if (buf != nullptr) {
            // Whole-buffer writes: string copies refuse destinations above 32 KiB.
            const size_t written = text.size() + 1;
            rudovad::boundedCopy(buf, len, text.c_str(), written);
            rudovad::boundedFill(buf + written, len - written, 0);
        }
        return RUDOVAD_RESULT_DONE;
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
        std::lock_guard<std::mutex> lock(registryMutex());
        // The call's bound holds for a discovery made here as well.
        rudovad::ReadOnceScope oneReading;
        rudovad::DeviceInfo* device = rudovad::IGDevice::getInstance()->findDevice(nullptr);
        if (device == nullptr) {
            return nullptr;
        }
        return rudovad::vendorTable[static_cast<size_t>(device->vendorIndex)].shortName;
    } catch (...) {
        return nullptr;
    }
}

RUDOVAD_EXPORT int idev_get_info(char* buf, unsigned int len) {
    return copyDocument(buf, len, &rudovad::IGDevice::buildInfoDocument);
}

RUDOVAD_EXPORT int idev_get_device(char* buf, unsigned int len) {
    return copyDocument(buf, len, &rudovad::IGDevice::buildDeviceSummary);
}

}  // extern "C"
