/*
 * Finds out whether physical memory and debugfs can be used by really opening them and closing
 * them again at once, and turns each failure into a warning that names what will be lacking. The
 * two checks are independent, so one failure does not hide the other.
 */
#include "access_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rudovad::query {

namespace {

// The system's reason, with a hint at the missing right when the reason is one of rights.
std::string describe(int reason, const char* rightsHint) {
    std::string text = std::strerror(reason);
    if (reason == EACCES || reason == EPERM) {
        text += std::string("; ") + rightsHint;
    }
    return text;
}

}  // namespace

// access() looks at file modes only; /dev/mem also needs CAP_SYS_RAWIO, so try the real open.
bool canUsePhysicalMemory(std::string& reason, const std::string& memPath) {
    const int fd = open(memPath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // errno is read straight after the failed open, before another call can change it.
        reason = describe(errno, "needs root or CAP_SYS_RAWIO");
        return false;
    }
    close(fd);
    return true;
}

bool canReadDebugfs(std::string& reason, const std::string& debugfsPath) {
    // Opening the directory is test enough; no entry is read.
    DIR* directory = opendir(debugfsPath.c_str());
    if (directory == nullptr) {
        reason = describe(errno, "needs root");
        return false;
    }
    closedir(directory);
    return true;
}

std::vector<std::string> missingRightsWarnings(const std::string& memPath,
                                               const std::string& debugfsPath) {
    std::vector<std::string> warnings;
    // Shared by both checks: a failing check overwrites it, and it is read only after a failure.
    std::string reason;
    if (!canUsePhysicalMemory(reason, memPath)) {
        warnings.push_back("warning: cannot open " + memPath + " for reading and writing (" +
                           reason +
                           "): board items (temperature, clocks, voltage, power, fan, memory "
                           "details, firmware version, board information) will be empty");
    }
    if (!canReadDebugfs(reason, debugfsPath)) {
        warnings.push_back("warning: cannot read debugfs " + debugfsPath + " (" + reason +
                           "): core and VPU utilisation will show defaults");
    }
    // An empty list means that both checks passed.
    return warnings;
}

}  // namespace rudovad::query
