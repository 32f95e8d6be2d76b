#include "host/vpus.h"

namespace rudovad {

// Not built yet: reads no status file.
std::string buildVpusText(DeviceInfo&) {
    return "[]";
}

}  // namespace rudovad
