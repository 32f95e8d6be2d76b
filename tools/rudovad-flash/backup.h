// The backup a changing command takes of a region before it touches it: the whole region, saved
// durably and read back from the file, so the operation goes on only with a copy that holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board_target.h"
#include "options.h"
#include "output.h"

namespace rudovad::flashtool {

struct Backup {
    std::string path;
    std::vector<uint8_t> bytes;  // the region as it was, whole
};

// Where the backup of region goes: --backup, or a new file in the state folder, as an absolute
// path (its folder resolved now). The target is checked before anything is read (an existing
// file needs --force, a symbolic link is refused): nothing and the exit code, with one line
// printed, when it cannot be used.
Outcome<std::string> backupTarget(const CommandLine& line, const BoardTarget& target,
                                  BoardRegion region);

// Reads the whole region twice, saves it to path (mode 0600) and reads the file back: two reads
// that differ, or a backup that is shorter than the region, empty, not saved or not the same
// when read back, stop the operation with one line saying why (nothing, and the exit code).
Outcome<Backup> takeBackup(const CommandLine& line, BoardRegion region, const BoardTarget& target,
                           const std::string& path, const std::string& label);

}  // namespace rudovad::flashtool
