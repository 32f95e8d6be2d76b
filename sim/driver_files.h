// Writes the GPU driver's files and the package-manager stand-ins of a simulated machine.
#pragma once

#include <string>

#include "sim/machine.h"

namespace rudovad::sim {

// What the demo machine's driver and package manager show: realistic values for every file.
DriverDesc defaultDriverDesc(const std::vector<GpuDesc>& gpus);
PackageDesc defaultPackageDesc();

// Driver files under root/sys (sysfs and debugfs) from desc.driver.
void writeDriverFiles(const std::string& root, const MachineDesc& desc);

// dpkg, rpm and dpkg-parsechangelog stand-ins under root/bin (and their data under root/data)
// from desc.packages.
void writePackageTools(const std::string& root, const MachineDesc& desc);

}  // namespace rudovad::sim
