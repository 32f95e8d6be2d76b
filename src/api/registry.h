// The process-wide registry of supported GPUs.
#pragma once

#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/json.h"
#include "common/singleton.h"

namespace rudovad {

class IGDevice : public Singleton<IGDevice> {
  public:
    ~IGDevice() override = default;

    // Runs PCI discovery and appends one DeviceInfo per GPU found; true when any was found.
    bool refreshDevices();

    // The first device with exactly this BDF, or the first device for a null BDF; null when
    // there is none. Discovers first while the list is empty. The pointer stays valid until the
    // list is next cleared or grown.
    DeviceInfo* findDevice(const char* bdf);

    // Destroys every DeviceInfo, with its cached document and board information blocks.
    void clearDevices();

    // The information document (0), or 1 when no GPU is found.
    int buildInfoDocument(std::string& out);

    // The device summary (0) from a fresh discovery, or 1 when no GPU is found.
    int buildDeviceSummary(std::string& out);

    const std::vector<DeviceInfo>& deviceList() const { return devices_; }

  private:
    friend class Singleton<IGDevice>;
    IGDevice() = default;

    std::vector<DeviceInfo> devices_;
};

}  // namespace rudovad
