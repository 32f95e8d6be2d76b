/*
 * Parses an address by cutting an optional domain off the front, splitting the rest at its first
 * colon and first dot, and passing each piece through hexField; one bad piece rejects the whole
 * text. The digit limits keep each value within its member's type, so the narrowing casts lose
 * nothing.
 */
#include "common/pci_address.h"

#include <cstdio>

#include "common/hex_digit.h"

namespace rudovad {

namespace {

constexpr uint8_t kMaxDevice = 0x1F;
constexpr uint8_t kMaxFunction = 7;

struct FieldWidth {
    size_t fewest;
    size_t most;
};

// Row 0 holds the full-width limits and row 1 the looser ones; form in parsePciAddress is the
// index.
constexpr FieldWidth kDomainWidth[] = {{4, 4}, {1, 4}};
constexpr FieldWidth kBusOrDeviceWidth[] = {{2, 2}, {1, 2}};
constexpr FieldWidth kFunctionWidth = {1, 1};

std::optional<unsigned> hexField(std::string_view text, FieldWidth width) {
    // Also rejects an empty piece, and with at most four digits value cannot pass 0xFFFF.
    if (text.size() < width.fewest || text.size() > width.most) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace

std::optional<PciAddress> parsePciAddress(std::string_view text, PciAddressDigits digits) {
    const size_t form = digits == PciAddressDigits::FullWidth ? 0 : 1;
    PciAddress address;
    const size_t firstColon = text.find(':');
    // A lone colon belongs to the bus, so "03:00.0" skips this block, while "0000:03:00.0" gives
    // up "0000:" and continues as "03:00.0".
    if (firstColon != std::string_view::npos &&
        text.find(':', firstColon + 1) != std::string_view::npos) {
        const auto domain = hexField(text.substr(0, firstColon), kDomainWidth[form]);
        if (!domain) {
            return std::nullopt;
        }
        address.domain = static_cast<uint16_t>(*domain);
        address.domainGiven = true;
        text.remove_prefix(firstColon + 1);
    }
    const size_t colon = text.find(':');
    const size_t dot = text.find('.');
    // A dot before the colon must be refused here, or the unsigned length dot - colon - 1 below
    // would wrap around.
    if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon) {
        return std::nullopt;
    }
    const auto bus = hexField(text.substr(0, colon), kBusOrDeviceWidth[form]);
    const auto device = hexField(text.substr(colon + 1, dot - colon - 1), kBusOrDeviceWidth[form]);
    const auto function = hexField(text.substr(dot + 1), kFunctionWidth);
    if (!bus || !device || !function) {
        return std::nullopt;
    }
    address.bus = static_cast<uint8_t>(*bus);
    address.device = static_cast<uint8_t>(*device);
    address.function = static_cast<uint8_t>(*function);
    return address;
}

bool withinPciLimits(const PciAddress& address) {
    return address.device <= kMaxDevice && address.function <= kMaxFunction;
}

std::string canonicalPciAddress(const PciAddress& address) {
    // The longest text, "ffff:ff:ff.ff" for a function outside the PCI limits, takes 14 bytes with
    // its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", address.domain, address.bus,
                  address.device, address.function);
    return text;
}

}  // namespace rudovad
