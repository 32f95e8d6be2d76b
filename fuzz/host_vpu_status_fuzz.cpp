// A VPU's vpu_status text: the load is the default or a piece of one line of the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/vpus.h"
#include "host_fuzz_check.h"

using namespace rudovad;
using rudovad::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::textOf(data, size);
    const std::string load = cutVpuLoad(text);
    check(load == "0" || text.find(load) != std::string::npos,
          "load is the default or taken from the text");
    check(load.find('\n') == std::string::npos, "load within one line");
    if (text.find("VpuLoadUsage:") == std::string::npos) {
        check(load == "0", "no load line gives the default");
    }
    return 0;
}
