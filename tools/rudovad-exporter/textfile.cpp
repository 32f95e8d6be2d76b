#include "textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace rudovad::exporter {

namespace {

std::string reason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool writeAll(int descriptor, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = write(descriptor, text.data() + written, text.size() - written);
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            return false;
        }
        written += static_cast<size_t>(now);
    }
    return true;
}

// The rename is only durable once the folder's entry is on disk too.
void syncFolder(const std::string& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

}  // namespace

bool replaceFile(const std::string& path, const std::string& text, std::string& error) {
    const std::filesystem::path target(path);
    std::string folder = target.parent_path().string();
    if (folder.empty()) {
        folder = ".";
    }
    // A leading dot and a suffix other than .prom keep the collector from reading the
    // temporary file.
    std::string pattern = folder + "/." + target.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = reason("cannot create a file in " + folder);
        return false;
    }
    const std::string temporary(name.data());
    bool done = fchmod(descriptor, 0644) == 0;
    if (!done) {
        error = reason("cannot set the mode of " + temporary);
    } else if (!(done = writeAll(descriptor, text))) {
        error = reason("cannot write " + temporary);
    } else if (!(done = fsync(descriptor) == 0)) {
        error = reason("cannot flush " + temporary);
    }
    if (close(descriptor) != 0 && done) {
        done = false;
        error = reason("cannot close " + temporary);
    }
    if (done && rename(temporary.c_str(), path.c_str()) != 0) {
        done = false;
        error = reason("cannot rename " + temporary + " to " + path);
    }
    if (!done) {
        unlink(temporary.c_str());
        return false;
    }
    syncFolder(folder);
    return true;
}

}  // namespace rudovad::exporter
