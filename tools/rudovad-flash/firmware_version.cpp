/*
 * Turns version text into a list of numbers and orders two lists by the first shared part that
 * differs.
 */
#include "firmware_version.h"

#include <algorithm>

namespace rudovad::flashtool {

namespace {

constexpr size_t kMaxParts = 8;
constexpr size_t kMaxDigits = 9;  // fits 32 bits

std::optional<uint32_t> partNumber(std::string part) {
    if (part.rfind("rev", 0) == 0) {
        part.erase(0, 3);
    }
    // Checking length and digits first keeps std::stoul from throwing: the largest value is
    // 999999999.
    if (part.empty() || part.size() > kMaxDigits ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(std::stoul(part));
}

}  // namespace

std::optional<FirmwareVersion> parseFirmwareVersion(const std::string& text) {
    const std::string numbers = text.substr(0, text.find('-'));
    FirmwareVersion version;
    size_t start = 0;
    // The bound is <= so that an empty last part is still looked at and refused, as in "2." or an
    // empty text. For "2.4.1" start goes 0, 2, 4, then 6, past the size of 5.
    while (start <= numbers.size() && version.parts.size() < kMaxParts) {
        const size_t end = std::min(numbers.find('.', start), numbers.size());
        std::optional<uint32_t> part = partNumber(numbers.substr(start, end - start));
        if (!part) {
            return std::nullopt;
        }
        version.parts.push_back(*part);
        version.text += (version.text.empty() ? "" : ".") + std::to_string(*part);
        start = end + 1;
    }
    if (start <= numbers.size()) {
        return std::nullopt;  // more parts than any version has
    }
    return version;
}

VersionOrder compareVersions(const FirmwareVersion& a, const FirmwareVersion& b) {
    const size_t shared = std::min(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < shared; ++i) {
        if (a.parts[i] != b.parts[i]) {
            return a.parts[i] < b.parts[i] ? VersionOrder::Older : VersionOrder::Newer;
        }
    }
    return VersionOrder::Same;
}

}  // namespace rudovad::flashtool
