/*
 * Finds out by trying whether a path can be opened for reading and writing and whether a folder
 * can be listed, and closes each again at once. The helpers hand the errno of a failure back
 * through reason, and describe puts it into words. missingRightsWarnings combines both into lines
 * that name the values affected.
 */
#include "access_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rudovad::query {

namespace {

// access() looks at file modes only; /dev/mem also needs CAP_SYS_RAWIO, so try the real open.
bool canOpenReadWrite(const std::string& path, int& reason) {
    // O_CLOEXEC keeps the descriptor from programs started meanwhile, and O_NOCTTY keeps a
    // terminal path from becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Copied at once, before another call can change errno.
        reason = errno;
        return false;
    }
    close(fd);
    return true;
}

bool canListDirectory(const std::string& path, int& reason) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        reason = errno;
        return false;
    }
    closedir(directory);
    return true;
}

// The system's reason, with a hint at the missing right when the reason is one of rights.
std::string describe(int reason, const char* rightsHint) {
    std::string text = std::strerror(reason);
    // Other reasons, such as ENOENT, get no hint, since more rights would not cure them.
    if (reason == EACCES || reason == EPERM) {
        text += std::string("; ") + rightsHint;
    }
    return text;
}

}  // namespace

std::vector<std::string> missingRightsWarnings(const std::string& memPath,
                                               const std::string& debugfsPath) {
    std::vector<std::string> warnings;
    // Shared by both probes: each sets it on failure, and it is read in the failed branch alone.
    int reason = 0;
    if (!canOpenReadWrite(memPath, reason)) {
        warnings.push_back("warning: cannot open " + memPath + " for reading and writing (" +
                           describe(reason, "needs root or CAP_SYS_RAWIO") +
                           "): board items (temperature, clocks, voltage, power, fan, memory "
                           "details, firmware version, board information) will be empty");
    }
    if (!canListDirectory(debugfsPath, reason)) {
        warnings.push_back("warning: cannot read debugfs " + debugfsPath + " (" +
                           describe(reason, "needs root") +
                           "): core and VPU utilisation will show defaults");
    }
    return warnings;
}

}  // namespace rudovad::query
