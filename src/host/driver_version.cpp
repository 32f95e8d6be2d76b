#include "host/driver_version.h"

#include <array>

#include "common/bounded.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"

namespace rudovad {

namespace {

DriverVersionCache& driverVersionCache() {
    static DriverVersionCache cache;
    return cache;
}

}  // namespace

bool getDriverVersion(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    DriverVersionCache& cache = driverVersionCache();
    if (cache.attempted) {
        copyText(output, outSize, cache.text.c_str());
        return cache.found;
    }
    cache.attempted = true;
    cache.found = false;

    const VendorDescriptor& vendor = vendorTable[static_cast<size_t>(device.vendorIndex)];
    const std::array<const char*, 2> commands = {vendor.dpkgVersionCommand,
                                                 vendor.rpmVersionCommand};
    for (const char* command : commands) {
        boundedFill(output, outSize, 0);
        if (runCommand(command, output, outSize) == kCommandOk && output[0] != '\0') {
            cache.found = true;
            cache.text = output;
            return true;
        }
    }
    return false;
}

}  // namespace rudovad
