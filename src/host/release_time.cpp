/*
 * Fetches the firmware's and the driver's release times as text into the caller's buffer. Both
 * come from a labelled value of the dynamic info; only the driver's has a fallback, which asks
 * dpkg for the package name, checks it and then queries that package's changelog. The buffer also
 * carries the name between those steps, so its content counts only when the result is true.
 */
#include "host/release_time.h"

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"
#include "host/dynamic_info.h"
#include "host/package_queries.h"
#include "host/system_items.h"

namespace rudovad {

namespace {

bool isLowerAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr size_t kDpkgNameField = 2;

}  // namespace

bool isDebianPackageName(const std::string& name) {
    // The first character has the stricter rule: "a-b" passes, "-ab" does not, so no accepted name
    // looks like a command option.
    if (name.empty() || !isLowerAlphanumeric(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!isLowerAlphanumeric(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool readFirmwareReleaseTime(char* output, uint32_t outSize, const PciFunction& device) {
    return readDynamicInfoValue(driver::kFirmwareReleaseTimeLabel, output, outSize,
                                device.deviceIndex);
}

bool readDriverReleaseTime(char* output, uint32_t outSize, const PciFunction& device) {
    if (readDynamicInfoValue(driver::kDriverReleaseTimeLabel, output, outSize,
                             device.deviceIndex)) {
        return true;
    }
    const VendorDescriptor& vendor = vendorTable[static_cast<size_t>(device.vendorIndex)];
    // A query can succeed and still give no text, so an empty name also ends the fallback.
    if (queryDpkgDriverField(vendor, kDpkgNameField, output, outSize) != CommandResult::Ok ||
        output[0] == '\0') {
        return false;
    }
    // The name comes from dpkg's listing and becomes part of a path.
    const std::string package = output;
    if (!isDebianPackageName(package)) {
        // Wipes the rejected name so that it is not left behind where a date belongs.
        boundedFill(output, outSize, 0);
        return false;
    }
    // The date overwrites output, which is why the name was copied into package first.
    return queryChangelogDate(package, output, outSize) == CommandResult::Ok;
}

}  // namespace rudovad
