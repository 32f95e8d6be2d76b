// Whole-file reads and writes for blobs and images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::flashtool {

// The file's bytes; nullopt (with a message in error) when it cannot be read or is larger
// than maxSize.
std::optional<std::vector<uint8_t>> readFileBytes(const std::string& path, size_t maxSize,
                                                  std::string& error);

// Writes the bytes to path durably (see durable_file.h), replacing a regular file of that name but
// never following a symbolic link. False with a message in error on failure.
bool writeFileBytes(const std::string& path, const uint8_t* data, size_t size, std::string& error);

}  // namespace rudovad::flashtool
