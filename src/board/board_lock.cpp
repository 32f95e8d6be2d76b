#include "board/board_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/outside_world.h"

namespace rudovad {

namespace {

constexpr std::chrono::milliseconds kRetryPause{20};
constexpr size_t kLargestHolderText = 512;

// The locks this process holds, by BDF: flock(2) belongs to an open file, so a second open in
// the same process would not see the first one's lock; this table does.
struct HeldLock {
    int fd = -1;
    pid_t process = 0;  // a child made by fork() inherits the table, not the holds
    std::thread::id owner;
    uint32_t depth = 0;
};

struct HeldLocks {
    std::mutex mutex;
    std::map<std::string, HeldLock> byBdf;
};

HeldLocks& heldLocks();

// A fork while another thread holds the table's mutex would leave the child's copy locked for
// good: the forking thread holds it across the fork instead.
bool holdTableAcrossFork() {
    return pthread_atfork([] { heldLocks().mutex.lock(); }, [] { heldLocks().mutex.unlock(); },
                          [] { heldLocks().mutex.unlock(); }) == 0;
}

// Destroyed when the library is unloaded, by which time no call of it holds a lock.
HeldLocks& heldLocks() {
    static HeldLocks locks;
    static const bool forkSafe = holdTableAcrossFork();
    (void)forkSafe;
    return locks;
}

bool isAddressCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Who opens a lock file: a change makes the folder and file when missing and needs them its
// own; a reader only looks at what is there, and also trusts root's.
enum class LockUse { Change, Read };

// The folder as a descriptor, made when missing for a change; -1 with error set when it is not
// a folder closed to others of this user (or, for a reader, of root), and -1 with error empty
// for a reader when there is none.
int openLockFolder(const std::string& folder, LockUse use, std::string& error) {
    if (use == LockUse::Change && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = systemError("cannot make the lock folder " + folder);
        return -1;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (use == LockUse::Read && errno == ENOENT) {
            return -1;
        }
        error = systemError("cannot open the lock folder " + folder);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) ||
        !(status.st_uid == geteuid() || (use == LockUse::Read && status.st_uid == 0)) ||
        (status.st_mode & 077) != 0) {
        error = "the lock folder " + folder +
                " is not a folder of this user closed to others (mode 0700)";
        close(fd);
        return -1;
    }
    return fd;
}

// The board's lock file, opened as use needs it; -1 with error set when it cannot be used, and
// -1 with error empty for a reader when there is none (no change has locked the board since
// the folder was made, so none is running).
int openLockFile(const std::string& bdf, LockUse use, std::string& error) {
    const std::string path = boardLockPath(bdf);
    if (path.empty()) {
        error = "no lock file for the address '" + bdf + "'";
        return -1;
    }
    const std::string folder = outsideWorld().boardLockFolder();
    const int folderFd = openLockFolder(folder, use, error);
    if (folderFd < 0) {
        return -1;
    }
    // A reader opens the file for reading only, so a read-only /run (a sandboxed service) does
    // not keep it from the lock.
    const int flags = use == LockUse::Change ? O_RDWR | O_CREAT : O_RDONLY;
    const int fd = openat(folderFd, (bdf + ".lock").c_str(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    const int openError = errno;
    close(folderFd);
    if (fd < 0) {
        if (!(use == LockUse::Read && openError == ENOENT)) {
            errno = openError;
            error = systemError("cannot open the lock file " + path);
        }
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = "the lock file " + path + " is not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

BoardLockHolder readHolder(int fd) {
    char text[kLargestHolderText] = {};
    const ssize_t count = pread(fd, text, sizeof text - 1, 0);
    BoardLockHolder holder;
    if (count <= 0) {
        return holder;
    }
    std::istringstream in(std::string(text, static_cast<size_t>(count)));
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "pid") {
            holder.pid = std::strtol(value.c_str(), nullptr, 10);
        } else if (key == "region") {
            holder.region = value;
        } else if (key == "since") {
            holder.since = std::strtoll(value.c_str(), nullptr, 10);
        }
    }
    return holder;
}

void writeHolder(int fd, const BoardLockHolder& holder) {
    std::ostringstream text;
    text << "pid=" << holder.pid << "\nregion=" << holder.region << "\nsince=" << holder.since
         << "\n";
    const std::string record = text.str();
    // The record only explains a busy lock: a lock whose record is not written still locks.
    if (ftruncate(fd, 0) == 0) {
        ssize_t ignored = pwrite(fd, record.data(), record.size(), 0);
        (void)ignored;
    }
}

BoardLockHolder thisProcess(const std::string& region) {
    BoardLockHolder holder;
    holder.pid = static_cast<long>(getpid());
    holder.region = region;
    holder.since = static_cast<int64_t>(std::time(nullptr));
    return holder;
}

}  // namespace

std::string boardLockPath(const std::string& bdf) {
    if (bdf.empty() || bdf.size() > 32) {
        return "";
    }
    for (char c : bdf) {
        if (!isAddressCharacter(c)) {
            return "";
        }
    }
    return outsideWorld().boardLockFolder() + "/" + bdf + ".lock";
}

BoardLock BoardLock::tryTake(const std::string& bdf, const std::string& region) {
    BoardLock lock;
    lock.bdf_ = bdf;
    HeldLocks& locks = heldLocks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    auto found = locks.byBdf.find(bdf);
    if (found != locks.byBdf.end() && found->second.process != getpid()) {
        // The parent's descriptor: a lock on it would be the parent's own lock.
        close(found->second.fd);
        locks.byBdf.erase(found);
        found = locks.byBdf.end();
    }
    if (found != locks.byBdf.end()) {
        if (found->second.owner == std::this_thread::get_id()) {
            ++found->second.depth;
            lock.state_ = BoardLockState::Held;
        } else {
            lock.state_ = BoardLockState::Busy;
            lock.holder_ = readHolder(found->second.fd);
        }
        return lock;
    }
    const int fd = openLockFile(bdf, LockUse::Change, lock.error_);
    if (fd < 0) {
        lock.state_ = BoardLockState::Unavailable;
        return lock;
    }
    int taken = 0;
    while ((taken = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
        if (errno == EWOULDBLOCK) {
            lock.state_ = BoardLockState::Busy;
            lock.holder_ = readHolder(fd);
        } else {
            lock.state_ = BoardLockState::Unavailable;
            lock.error_ = systemError("cannot lock " + boardLockPath(bdf));
        }
        close(fd);
        return lock;
    }
    writeHolder(fd, thisProcess(region));
    locks.byBdf[bdf] = HeldLock{fd, getpid(), std::this_thread::get_id(), 1};
    lock.state_ = BoardLockState::Held;
    return lock;
}

BoardLock BoardLock::tryShare(const std::string& bdf) {
    BoardLock lock;
    lock.bdf_ = bdf;
    lock.shared_ = true;
    HeldLocks& locks = heldLocks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    const auto found = locks.byBdf.find(bdf);
    if (found != locks.byBdf.end() && found->second.process == getpid()) {
        // A change of this process: its own thread reads under it, another thread waits.
        if (found->second.owner == std::this_thread::get_id()) {
            ++found->second.depth;
            lock.shared_ = false;  // a nested hold of the change's lock
            lock.state_ = BoardLockState::Held;
        } else {
            lock.state_ = BoardLockState::Busy;
            lock.holder_ = readHolder(found->second.fd);
        }
        return lock;
    }
    const int fd = openLockFile(bdf, LockUse::Read, lock.error_);
    if (fd < 0) {
        lock.state_ = lock.error_.empty() ? BoardLockState::Held : BoardLockState::Unavailable;
        return lock;
    }
    int taken = 0;
    while ((taken = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
        lock.state_ = errno == EWOULDBLOCK ? BoardLockState::Busy : BoardLockState::Unavailable;
        lock.holder_ = readHolder(fd);
        if (lock.state_ == BoardLockState::Unavailable) {
            lock.error_ = systemError("cannot lock " + boardLockPath(bdf));
        }
        close(fd);
        return lock;
    }
    lock.state_ = BoardLockState::Held;
    lock.sharedFd_ = fd;
    return lock;
}

BoardLock BoardLock::take(const std::string& bdf, const std::string& region,
                          std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        BoardLock lock = tryTake(bdf, region);
        if (lock.state() != BoardLockState::Busy || std::chrono::steady_clock::now() >= deadline) {
            return lock;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void BoardLock::release() {
    if (state_ != BoardLockState::Held) {
        return;
    }
    state_ = BoardLockState::Unavailable;
    if (shared_) {
        if (sharedFd_ >= 0) {
            close(sharedFd_);
            sharedFd_ = -1;
        }
        return;
    }
    HeldLocks& locks = heldLocks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    const auto found = locks.byBdf.find(bdf_);
    if (found == locks.byBdf.end() || found->second.process != getpid() ||
        --found->second.depth > 0) {
        return;
    }
    // The record goes first, so no one reads this process as the holder of a free lock.
    int truncated = ftruncate(found->second.fd, 0);
    (void)truncated;
    close(found->second.fd);
    locks.byBdf.erase(found);
}

BoardLock::~BoardLock() {
    release();
}

BoardLock::BoardLock(BoardLock&& other) noexcept
    : state_(other.state_),
      shared_(other.shared_),
      sharedFd_(other.sharedFd_),
      bdf_(std::move(other.bdf_)),
      holder_(std::move(other.holder_)),
      error_(std::move(other.error_)) {
    other.state_ = BoardLockState::Unavailable;
    other.sharedFd_ = -1;
}

BoardLock& BoardLock::operator=(BoardLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = other.state_;
        shared_ = other.shared_;
        sharedFd_ = other.sharedFd_;
        bdf_ = std::move(other.bdf_);
        holder_ = std::move(other.holder_);
        error_ = std::move(other.error_);
        other.state_ = BoardLockState::Unavailable;
        other.sharedFd_ = -1;
    }
    return *this;
}

}  // namespace rudovad
