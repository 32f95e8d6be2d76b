// The installed driver package's version, asked of the package manager once per process.
#pragma once

#include <cstdint>
#include <string>

#include "common/pci_function.h"

namespace rudovad {

// The version found, shared by every device until the library is unloaded. Holds only a
// success: a lookup that found nothing is made again on the next request.
struct DriverVersionCache {
    bool found = false;  // a lookup produced a non-empty text
    // The whole text found. Every device, the first asker included, gets exactly this text.
    std::string text;
};

// GPU_DRIVER_VERSION: the dpkg version column of the driver package, else the rpm package
// names holding the driver module name (one per line).
bool readDriverVersion(char* output, uint32_t outSize, const PciFunction& device);

// Test hook, never exported: drops the version found, as a process that loads the library
// anew starts without it.
void forgetDriverVersion();

}  // namespace rudovad
