#include "device_id.h"

#include <cctype>
#include <cstdio>

#include "command_line.h"

namespace rudovad::tools {

namespace {

constexpr unsigned kMaxDomain = 0xFFFF;
constexpr unsigned kMaxBus = 0xFF;
constexpr unsigned kMaxDevice = 0x1F;
constexpr unsigned kMaxFunction = 7;
constexpr size_t kMaxIndex = 1u << 16;

// A field of 1 to maxDigits hexadecimal digits.
std::optional<unsigned> hexField(const std::string& text, size_t maxDigits, unsigned maxValue) {
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value <= maxValue ? std::optional<unsigned>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> canonicalBdf(const std::string& text) {
    std::string rest = text;
    std::optional<unsigned> domain = 0;
    const size_t firstColon = rest.find(':');
    if (firstColon != std::string::npos && rest.find(':', firstColon + 1) != std::string::npos) {
        domain = hexField(rest.substr(0, firstColon), 4, kMaxDomain);
        rest = rest.substr(firstColon + 1);
    }
    const size_t colon = rest.find(':');
    const size_t dot = rest.find('.');
    if (!domain || colon == std::string::npos || dot == std::string::npos || dot < colon) {
        return std::nullopt;
    }
    const auto bus = hexField(rest.substr(0, colon), 2, kMaxBus);
    const auto device = hexField(rest.substr(colon + 1, dot - colon - 1), 2, kMaxDevice);
    const auto function = hexField(rest.substr(dot + 1), 1, kMaxFunction);
    if (!bus || !device || !function) {
        return std::nullopt;
    }
    char bdf[16];
    std::snprintf(bdf, sizeof bdf, "%04x:%02x:%02x.%x", *domain, *bus, *device, *function);
    return std::string(bdf);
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
        if (canonicalBdf(bdfs[i]) == id.bdf) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace rudovad::tools
