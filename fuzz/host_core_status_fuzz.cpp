// The driver's status text: a device gets at most its share of "Device ID:" blocks, and each
// core's render node and use are cut from the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/cores.h"
#include "host_fuzz_check.h"

using namespace rudovad;
using rudovad::fuzz::check;

namespace {

// Small counts as the driver has them, and the largest ones, whose block numbers need more
// than 32 bits.
constexpr std::array<uint32_t, 8> kCoresPerDevice = {0, 1, 2, 3, 4, 8, 0x80000000u, 0xffffffffu};
constexpr std::array<uint32_t, 8> kDeviceIndex = {0, 1, 2, 3, 5, 7, 0x7fffffffu, 0xffffffffu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint32_t coresPerDevice = kCoresPerDevice[data[0] & 7];
    const uint32_t deviceIndex = kDeviceIndex[(data[0] >> 3) & 7];
    const std::string text = fuzz::textOf(data + 1, size - 1);
    std::vector<CoreStatus> cores;
    pickCoreBlocks(text, coresPerDevice, deviceIndex, cores);

    check(cores.size() <= coresPerDevice, "no more cores than a device has");
    check(cores.size() <= fuzz::occurrences(text, "Device ID:"), "one core per block at most");
    const std::string prefix = "renderD";
    for (const CoreStatus& core : cores) {
        check(core.renderNode.compare(0, prefix.size(), prefix) == 0, "render node name");
        check(text.find(core.renderNode.substr(prefix.size())) != std::string::npos,
              "render node number taken from the text");
        check(core.utilisation == "0" || text.find(core.utilisation) != std::string::npos,
              "use is the default or taken from the text");
        check(core.utilisation.find('\n') == std::string::npos, "use within one line");
    }
    return 0;
}
