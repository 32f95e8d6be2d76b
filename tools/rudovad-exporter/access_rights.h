// The rights the library needs for some of its items. Without them the library still answers,
// but gives "0" for the numbers it would read from the board and for video-unit load, which a
// metric must not pass off as a measurement.
#pragma once

#include <string>

namespace rudovad::exporter {

struct AccessRights {
    bool board = true;    // /dev/mem opens for reading and writing
    bool debugfs = true;  // debugfs can be listed
};

// Checks the rights of this process at the paths the library uses.
AccessRights checkAccessRights(const std::string& memPath = "/dev/mem",
                               const std::string& debugfsPath = "/sys/kernel/debug");

}  // namespace rudovad::exporter
