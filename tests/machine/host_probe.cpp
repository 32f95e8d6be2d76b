// host_probe: runs library internals that no exported function reaches (the host switches)
// or that only a later layer shows (the video memory sum), inside a simulated machine. One JSON
// object per step on standard output.
//
//   host_probe STEP...
//   enable:BDF        enablePciDevice(BDF)                  {"step","result"}
//   gtt:0|1:BDF       maintenance::setGttAllocation (empty BDF: null) {"step","result"}
//   vram:N            readVramUsage for deviceIndex N        {"step","ok","text"}
//   mark:TEXT         appends "# TEXT" to the machine's command log
// Exit status: 0 when every step ran, 2 for a step it cannot understand.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/host_switches.h"
#include "host/memory_usage.h"
#include "maintenance/maintenance.h"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void die(const std::string& message) {
    std::cout << Json{{"error", message}}.dump() << std::endl;
    std::exit(2);
}

// "A:B" -> A and B; without a colon B is empty.
std::pair<std::string, std::string> splitOnce(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return {text, ""};
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

Json runStep(const std::string& step) {
    auto [verb, rest] = splitOnce(step);
    if (verb == "enable") {
        return {{"step", step},
                {"result", rudovad::numberOf(rudovad::enablePciDevice(rest.c_str()))}};
    }
    if (verb == "gtt") {
        auto [value, bdf] = splitOnce(rest);
        if (value != "0" && value != "1") {
            die("gtt needs 0 or 1: " + step);
        }
        const char* address = bdf.empty() ? nullptr : bdf.c_str();
        // No device is told by the board operations' number for it.
        const std::optional<rudovad::CommandResult> set =
            rudovad::maintenance::setGttAllocation(value == "1", address);
        return {{"step", step},
                {"result", set ? rudovad::numberOf(*set)
                               : rudovad::numberOf(rudovad::BoardResult::NoDevice)}};
    }
    if (verb == "vram") {
        rudovad::PciFunction device;
        device.deviceIndex = std::atoi(rest.c_str());
        char text[64] = {};
        bool ok = rudovad::readVramUsage(text, sizeof text, device);
        return {{"step", step}, {"ok", ok}, {"text", text}};
    }
    if (verb == "mark") {
        const char* root = std::getenv("RUDOVAD_SIM_ROOT");
        if (root == nullptr) {
            die("mark: not in a simulated machine");
        }
        std::ofstream(std::string(root) + "/log/commands.log", std::ios::app)
            << "# " << rest << "\n";
        return {{"step", step}};
    }
    die("unknown step " + step);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::cout << runStep(argv[i]).dump(-1, ' ', false, Json::error_handler_t::replace)
                  << std::endl;
    }
    return 0;
}
