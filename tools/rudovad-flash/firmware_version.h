// Firmware versions on one scale. An image names its version in its tag ("2.4.1" or
// "2.4.2.3"), the board reports its running firmware as "2.4.1.17-firmware_hw-..." and an
// option ROM as "1.1.3": each is read as its numeric parts, major first, so any two compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rudovad::flashtool {

struct FirmwareVersion {
    std::vector<uint32_t> parts;  // 2.4.1.17 is {2, 4, 1, 17}
    std::string text;             // the parts joined with '.'
};

// The numbers before the first '-' (the board's suffix), separated by '.'; a part may read
// "rev3" (a revision, counted as 3). Nothing when a part is not a number or there is none.
std::optional<FirmwareVersion> parseFirmwareVersion(const std::string& text);

enum class VersionOrder { Older, Same, Newer };

// How version a stands to b, part by part. Only the parts both name count: "2.4.1" is the same
// as "2.4.1.17", since a version without a build matches every build of its patch level.
VersionOrder compareVersions(const FirmwareVersion& a, const FirmwareVersion& b);

}  // namespace rudovad::flashtool
