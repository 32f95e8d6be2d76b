/*
 * Turns typed text into either a list index or a canonical PCI address, then finds its position in
 * a list of addresses. Text made only of digits is settled as an index, so it is never tried as an
 * address. Both sides of an address comparison go through canonicalBdf, so a left-out domain makes
 * no difference.
 */
#include "device_id.h"

#include "command_line.h"
#include "common/pci_address.h"

namespace rudovad::tools {

namespace {

// Inclusive: 65536 still parses, and findDevice then checks it against the real list.
constexpr size_t kMaxIndex = 1u << 16;

}  // namespace

std::optional<std::string> canonicalBdf(const std::string& text) {
    const std::optional<PciAddress> address =
        parsePciAddress(text, PciAddressDigits::UpToFullWidth);
    if (!address || !withinPciLimits(*address)) {
        return std::nullopt;
    }
    return canonicalPciAddress(*address);
}

std::optional<DeviceId> parseDeviceId(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        // Decimal only: "010" is GPU 10 to a person, not 8.
        const std::string digits = text.find_first_not_of('0') == std::string::npos
                                       ? "0"
                                       : text.substr(text.find_first_not_of('0'));
        // "000" arrives here as "0", since stripping every zero would leave no digit to parse.
        const auto index = parseWholeNumber(digits, kMaxIndex);
        if (!index) {
            return std::nullopt;
        }
        return DeviceId{static_cast<size_t>(*index), ""};
    }
    const std::optional<std::string> bdf = canonicalBdf(text);
    if (!bdf) {
        return std::nullopt;
    }
    return DeviceId{std::nullopt, *bdf};
}

std::optional<size_t> findDevice(const DeviceId& id, const std::vector<std::string>& bdfs) {
    if (id.index) {
        return *id.index < bdfs.size() ? id.index : std::nullopt;
    }
    for (size_t i = 0; i < bdfs.size(); ++i) {
        // An entry that does not parse yields nullopt, which never equals a string, so it is
        // passed over.
        if (canonicalBdf(bdfs[i]) == id.bdf) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace rudovad::tools
