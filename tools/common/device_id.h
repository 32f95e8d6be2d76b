// How a person names a GPU on the command line: by its index in the library's order (0, 1, ...)
// or by its PCI address, with or without the PCI domain (0000:03:00.0 or 03:00.0).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rudovad::tools {

// The address in the library's form (DDDD:BB:DD.F, lower-case hexadecimal, domain 0000 when
// left out); nothing when text is not a PCI address.
std::optional<std::string> canonicalBdf(const std::string& text);

struct DeviceId {
    std::optional<size_t> index;  // set for an index
    std::string bdf;              // canonical, set for an address
};

// An index or an address; nothing for anything else.
std::optional<DeviceId> parseDeviceId(const std::string& text);

// The position in bdfs (the library's order) of the GPU that id names; nothing when no GPU has
// that index or address.
std::optional<size_t> findDevice(const DeviceId& id, const std::vector<std::string>& bdfs);

}  // namespace rudovad::tools
