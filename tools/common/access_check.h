// Checks the rights the library needs for some of its items, so the user learns up front why
// they come out empty, and a board operation can be refused before it starts.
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

// True when memPath opens for reading and writing; otherwise false with the system's reason and
// a hint at the missing right in reason.
bool canUsePhysicalMemory(std::string& reason, const std::string& memPath = kPhysicalMemoryPath);

// True when debugfsPath can be listed; otherwise false with the reason.
bool canReadDebugfs(std::string& reason, const std::string& debugfsPath = kDebugfsPath);

}  // namespace rudovad::query
