#include "durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace rudovad::tools {

namespace {

constexpr int kTemporaryNameAttempts = 100;
constexpr mode_t kNewFileMode = 0666;  // less the umask, as open() applies it

DurableWriteResult failure(DurableWriteStatus status, const std::string& message) {
    return DurableWriteResult{status, message};
}

DurableWriteResult systemFailure(const std::string& what, int reason) {
    return failure(DurableWriteStatus::Failed, what + ": " + std::strerror(reason));
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new, empty file beside the target that nobody else can have opened: O_EXCL makes the
// creation fail on any existing name, symbolic links included, so no link is ever followed.
int createTemporary(const std::string& path, std::string& temporary, int& reason) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
        temporary = folderOf(path) + "/." + nameOf(path) + suffix + ".tmp";
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            kNewFileMode);
        if (fd >= 0 || errno != EEXIST) {
            reason = errno;
            return fd;
        }
    }
    reason = EEXIST;
    return -1;
}

bool writeAll(int fd, const uint8_t* data, size_t size, int& reason) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = errno;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Puts the temporary file at the target's name; with kRefuse an existing target makes it fail
// at that moment too, not only at the check made before.
int moveIntoPlace(const std::string& temporary, const std::string& path, ExistingFile existing) {
    if (existing == ExistingFile::Replace) {
        return rename(temporary.c_str(), path.c_str());
    }
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    // A file system without RENAME_NOREPLACE: a hard link fails on an existing name as well.
    if (link(temporary.c_str(), path.c_str()) != 0) {
        return -1;
    }
    unlink(temporary.c_str());
    return 0;
}

bool syncFolder(const std::string& folder, int& reason) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = errno;
        return false;
    }
    const bool synced = fsync(fd) == 0;
    reason = errno;
    close(fd);
    return synced;
}

}  // namespace

DurableWriteResult checkDurableTarget(const std::string& path, ExistingFile existing) {
    if (path.empty() || path.back() == '/') {
        return failure(DurableWriteStatus::NotRegular, "'" + path + "' does not name a file");
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return DurableWriteResult{DurableWriteStatus::Written, ""};
        }
        return systemFailure("cannot look at " + path, errno);
    }
    if (S_ISLNK(status.st_mode)) {
        return failure(DurableWriteStatus::SymbolicLink,
                       path + " is a symbolic link; name the file itself");
    }
    if (!S_ISREG(status.st_mode)) {
        return failure(DurableWriteStatus::NotRegular, path + " exists and is not a regular file");
    }
    if (existing == ExistingFile::Refuse) {
        return failure(DurableWriteStatus::Exists,
                       path + " exists; choose another name or allow replacing it with --force");
    }
    return DurableWriteResult{DurableWriteStatus::Written, ""};
}

DurableWriteResult writeFileDurably(const std::string& path, const uint8_t* data, size_t size,
                                    ExistingFile existing, std::optional<mode_t> exactMode) {
    DurableWriteResult check = checkDurableTarget(path, existing);
    if (!check.ok()) {
        return check;
    }
    std::string temporary;
    int reason = 0;
    const int fd = createTemporary(path, temporary, reason);
    if (fd < 0) {
        return systemFailure("cannot create a temporary file in " + folderOf(path), reason);
    }
    bool complete = true;
    if (exactMode && fchmod(fd, *exactMode) != 0) {
        reason = errno;
        complete = false;
    }
    complete = complete && writeAll(fd, data, size, reason);
    if (complete && fsync(fd) != 0) {
        reason = errno;
        complete = false;
    }
    // close() can report a late write error of some file systems.
    if (close(fd) != 0 && complete) {
        reason = errno;
        complete = false;
    }
    if (!complete) {
        unlink(temporary.c_str());
        return systemFailure("cannot write " + temporary, reason);
    }
    if (moveIntoPlace(temporary, path, existing) != 0) {
        reason = errno;
        unlink(temporary.c_str());
        if (reason == EEXIST) {
            return failure(DurableWriteStatus::Exists,
                           path + " appeared while it was being written; nothing replaced");
        }
        return systemFailure("cannot put the file at " + path, reason);
    }
    if (!syncFolder(folderOf(path), reason)) {
        // The file is complete under its name; only its survival of a power loss is in doubt.
        return systemFailure(path + " written, but its folder could not be flushed", reason);
    }
    return DurableWriteResult{DurableWriteStatus::Written, ""};
}

}  // namespace rudovad::tools
