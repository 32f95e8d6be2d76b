#include "host/release_time.h"

#include "common/bounded.h"
#include "common/driver_contract.h"
#include "common/vendor_tables.h"
#include "host/command_runner.h"
#include "host/dynamic_info.h"
#include "host/system_items.h"

namespace rudovad {

namespace {

bool isLowerAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool hasNonSpace(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') {
            return true;
        }
    }
    return false;
}

// The changelog's Date: line must hold a value: the date command formats an empty date as
// today, which is not the package's date.
bool changelogHasDate(const std::string& package, char* scratch, char* output, uint32_t outSize) {
    boundedFill(scratch, kSystemScratchSize, 0);
    formatText(scratch, kSystemScratchSize, driver::kChangelogDateLineCommandFormat,
               package.c_str());
    return runCommand(scratch, output, outSize) == kCommandOk && hasNonSpace(output);
}

}  // namespace

bool isDebianPackageName(const std::string& name) {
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

bool getFirmwareReleaseTime(char*, char* output, uint32_t outSize, DeviceInfo& device) {
    return readDynamicInfoValue(driver::kFirmwareReleaseTimeLabel, output, outSize,
                                device.deviceIndex);
}

bool getDriverReleaseTime(char* scratch, char* output, uint32_t outSize, DeviceInfo& device) {
    if (readDynamicInfoValue(driver::kDriverReleaseTimeLabel, output, outSize,
                             device.deviceIndex)) {
        return true;
    }
    const VendorDescriptor& vendor = vendorTable[static_cast<size_t>(device.vendorIndex)];
    if (runCommand(vendor.dpkgPackageCommand, output, outSize) != kCommandOk || output[0] == '\0') {
        return false;
    }
    // The name comes from dpkg's listing and goes into a shell command line.
    const std::string package = output;
    if (!isDebianPackageName(package) || !changelogHasDate(package, scratch, output, outSize)) {
        boundedFill(output, outSize, 0);
        return false;
    }
    boundedFill(scratch, kSystemScratchSize, 0);
    formatText(scratch, kSystemScratchSize, driver::kChangelogDateCommandFormat, package.c_str());
    return runCommand(scratch, output, outSize) == kCommandOk;
}

}  // namespace rudovad
