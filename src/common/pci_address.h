// PCI addresses as text: [domain:]bus:device.function in hexadecimal digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rudovad {

struct PciAddress {
    uint16_t domain = 0;  // 0 where the text names none
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
    bool domainGiven = false;
};

// How many digits a field may have.
enum class PciAddressDigits {
    FullWidth,     // exactly 4, 2, 2 and 1: "0000:03:00.0" or "03:00.0", as lspci writes them
    UpToFullWidth  // 1 to 4, 1 to 2, 1 to 2 and 1: "3:0.0" as a person may type it
};

// The fields of text, or nothing where text is not an address of that form. The domain is
// there when text has two colons. Only the digit counts are checked: a device above 0x1f or a
// function above 7 parses; withinPciLimits tells.
std::optional<PciAddress> parsePciAddress(std::string_view text, PciAddressDigits digits);

// Device at most 0x1f and function at most 7, as a PCI bus allows.
bool withinPciLimits(const PciAddress& address);

// "dddd:bb:dd.f" in lowercase digits.
std::string canonicalPciAddress(const PciAddress& address);

}  // namespace rudovad
