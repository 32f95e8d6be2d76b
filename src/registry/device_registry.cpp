#include "registry/device_registry.h"

#include <pthread.h>

#include <mutex>
#include <utility>

#include "board/board_registers.h"
#include "host/pci_discovery.h"

namespace rudovad {

namespace {

std::mutex& registryMutex();

// A host that forks while another of its threads holds the lock would give its child a copy of
// the lock held by a thread the child does not have. The lock is taken around fork instead, so
// the copy is always free. The C library drops these handlers when the library is unloaded.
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

DeviceList& deviceList() {
    static DeviceList list;
    return list;
}

}  // namespace

RegisteredDevice::RegisteredDevice(PciFunction pci) : pci_(std::move(pci)) {
    if (boardReachable(pci_)) {
        board_.emplace(pci_);
    }
}

bool DeviceList::discoverIfEmpty() {
    return !devices_.empty() || discoverAgain();
}

bool DeviceList::discoverAgain() {
    clear();
    std::vector<PciFunction> functions;
    if (!scanPciDevices(functions)) {
        return false;
    }
    for (PciFunction& function : functions) {
        devices_.push_back(std::make_unique<RegisteredDevice>(std::move(function)));
    }
    return true;
}

void DeviceList::clear() {
    devices_.clear();
    ++generation_;
}

RegisteredDevice* DeviceList::find(const char* bdf) {
    for (const std::unique_ptr<RegisteredDevice>& device : devices_) {
        if (bdf == nullptr || device->pci().bdf == bdf) {
            return device.get();
        }
    }
    return nullptr;
}

void withDevices(const std::function<void(DeviceList&)>& task) {
    std::lock_guard<std::mutex> lock(registryMutex());
    task(deviceList());
}

bool withDevice(const char* bdf, const std::function<void(RegisteredDevice&)>& task) {
    bool found = false;
    withDevices([&](DeviceList& devices) {
        RegisteredDevice* device = devices.discoverIfEmpty() ? devices.find(bdf) : nullptr;
        if (device != nullptr) {
            found = true;
            task(*device);
        }
    });
    return found;
}

void forgetDevices() {
    withDevices([](DeviceList& devices) { devices.clear(); });
}

}  // namespace rudovad
