// Release times of the driver and the board firmware.
#pragma once

#include <cstdint>
#include <string>

#include "common/pci_function.h"

namespace rudovad {

// GPU_DRIVER_PUBLISH_DATE: the "DriverReleaseTime" value of gpu_dynamic_info, else the date of the
// driver package's changelog as YYYY.MM.DD.
bool readDriverReleaseTime(char* output, uint32_t outSize, const PciFunction& device);

// GPU_FIRMWARE_PUBLISH_DATE and the summary's firmware_publish_date: the "FirmwareReleaseTime"
// value of gpu_dynamic_info.
bool readFirmwareReleaseTime(char* output, uint32_t outSize, const PciFunction& device);

// A Debian package name: lower-case letters, digits, '+', '-' and '.', starting with a letter
// or a digit. Only such a name goes into the changelog commands.
bool isDebianPackageName(const std::string& name);

}  // namespace rudovad
