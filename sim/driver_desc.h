// The GPU driver's files and the package manager of the simulated machine.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::sim {

// Contents of the driver's files; a field left empty (nullopt) means the file is absent.
struct DriverDesc {
};

// The package manager as the library asks it about the driver package.
struct PackageDesc {
};

}  // namespace rudovad::sim
