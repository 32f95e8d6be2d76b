#include "sim/driver_files.h"

namespace rudovad::sim {

// The driver and the package manager are not simulated yet.
DriverDesc defaultDriverDesc(const std::vector<GpuDesc>&) { return {}; }
PackageDesc defaultPackageDesc() { return {}; }
void writeDriverFiles(const std::string&, const MachineDesc&) {}
void writePackageTools(const std::string&, const MachineDesc&) {}

}  // namespace rudovad::sim
