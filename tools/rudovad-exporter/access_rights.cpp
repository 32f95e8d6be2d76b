#include "access_rights.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace rudovad::exporter {

namespace {

// Opens the way the library does (read and write), and closes at once.
bool opensForReadWrite(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    close(descriptor);
    return true;
}

bool listable(const std::string& path) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        return false;
    }
    closedir(directory);
    return true;
}

}  // namespace

AccessRights checkAccessRights(const std::string& memPath, const std::string& debugfsPath) {
    return AccessRights{opensForReadWrite(memPath), listable(debugfsPath)};
}

}  // namespace rudovad::exporter
