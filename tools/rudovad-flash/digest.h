// SHA-256 of images and backups, to compare with a digest a vendor publishes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::flashtool {

// Lower-case hexadecimal SHA-256 of the bytes (64 digits).
std::string sha256Hex(const std::vector<uint8_t>& bytes);

// A digest as a person types it: 64 hexadecimal digits in either case, lower-cased; nothing
// for anything else.
std::optional<std::string> parseSha256(const std::string& text);

}  // namespace rudovad::flashtool
