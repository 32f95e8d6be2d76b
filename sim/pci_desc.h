// What lspci shows of the simulated machine.
#pragma once

#include <cstdint>
#include <string>

namespace rudovad::sim {

// The trained PCIe link of a GPU, as lspci -vv prints it.
struct PcieLink {
    std::string capSpeed = "16GT/s";  // LnkCap
    unsigned capWidth = 16;
    std::string staSpeed = "16GT/s";  // LnkSta
    unsigned staWidth = 16;
    // false: lspci cannot read the capabilities ("<access denied>") and prints no Lnk lines.
    bool hasLinkLines = true;
    // When not empty, printed verbatim (after two tabs) instead of the generated LnkSta line.
    std::string rawLinkStatusLine;
};

// A PCI function that is not a supported GPU (another vendor, another function of the card,
// or a model the library does not know), shown by lspci -Dn, lspci -vv -s and lspci -vv -d.
struct PciFunction {
    std::string bdf;        // DDDD:BB:DD.F
    std::string classCode;  // "0403"
    std::string vendorId;   // "7e3a"
    std::string deviceId;   // "a301"
    std::string revision = "01";
    std::string name;  // lspci's device name; empty: "Device vvvv:dddd"
};

}  // namespace rudovad::sim
