/*
 * Keeps the list of discovered GPUs, filled from a PCI scan on the first lookup that finds it
 * empty and reused until it is cleared.
 */
#include "api/registry.h"

#include <cstring>

#include "host/pci_discovery.h"

namespace rudovad {

bool IGDevice::refreshDevices() {
    std::vector<PciScanRecord> records;
    bool found = scanPciDevices(records);
    if (!found) {
        return false;
    }
    // Appends without dropping earlier entries, so a rescan of a filled list needs clearDevices
    // first, or each GPU is listed twice.
    for (const PciScanRecord& record : records) {
        DeviceInfo device;
        device.bdf = record.bdf;
        device.vendorIndex = record.vendorIndex;
        device.modelIndex = record.modelIndex;
        device.deviceIndex = record.deviceIndex;
        device.regionAddress = record.regionAddress;
        device.regionSize = record.regionSize;
        device.listingAnswered = record.listingAnswered;
        devices_.push_back(std::move(device));
    }
    return true;
}

DeviceInfo* IGDevice::findDevice(const char* bdf) {
    // A failed scan leaves the list empty, so the next lookup scans again.
    if (devices_.empty() && !refreshDevices()) {
        return nullptr;
    }
    for (DeviceInfo& device : devices_) {
        if (bdf == nullptr || device.bdf == bdf) {
            return &device;
        }
    }
    return nullptr;
}

void IGDevice::clearDevices() {
    devices_.clear();
}

}  // namespace rudovad
