// Checks the rights the library needs for some of its items, so the user learns up front why
// they come out empty.
#pragma once

#include <string>
#include <vector>

namespace rudovad::query {

constexpr const char* kPhysicalMemoryPath = "/dev/mem";
constexpr const char* kDebugfsPath = "/sys/kernel/debug";

// One warning line per missing right: memPath cannot be opened for reading and writing, or
// debugfsPath cannot be listed.
std::vector<std::string> missingRightsWarnings(const std::string& memPath = kPhysicalMemoryPath,
                                               const std::string& debugfsPath = kDebugfsPath);

}  // namespace rudovad::query
