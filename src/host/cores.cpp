#include "host/cores.h"

namespace rudovad {

// Not built yet: reads no status file.
std::string buildCoresText(DeviceInfo&) {
    return "[]";
}

}  // namespace rudovad
