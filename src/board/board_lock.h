// One user of a board's mailbox and windows at a time, across processes: an exclusive flock(2)
// on a lock file named by the board's PCI address in the lock folder (/run/lock/rudovad, or
// what the outside world names). The folder is made mode 0700 and used only when it is a real
// folder (no symbolic link) owned by this process's user with no rights for others; the lock
// file only when it is a regular file. The holder writes who it is into the lock file, so a
// process that finds the lock taken can say by whom, for what and since when.
//
// Within a process a lock is the thread's that took it: the same thread may take it again
// (nested holds end with the outermost), another thread finds it busy as another process does.
// Readers of a board's windows share the lock (flock's shared mode); a change excludes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace rudovad {

constexpr const char* kBoardLockFolder = "/run/lock/rudovad";

// Who holds a lock, as its lock file tells: pid 0 when it says nothing readable.
struct BoardLockHolder {
    long pid = 0;
    std::string region;  // the region being changed; empty for a reader
    int64_t since = 0;   // seconds since the epoch
};

enum class BoardLockState {
    Held,         // this thread holds the lock while the object lives
    Busy,         // another process or thread holds it (holder says who)
    Unavailable,  // the folder or file cannot be used (error says why)
};

class BoardLock {
  public:
    // One try, without waiting. region names what the holder changes ("" for a reader).
    static BoardLock tryTake(const std::string& bdf, const std::string& region);
    // One try of a reader's hold, without waiting: shared with other readers, refused while a
    // change (of another process, or of another thread of this one) holds the lock. Nothing
    // is made for it: no lock file means no change holds the board (held, with no file).
    static BoardLock tryShare(const std::string& bdf);
    // Tries until it is held, unavailable, or wait has passed (a last try then).
    static BoardLock take(const std::string& bdf, const std::string& region,
                          std::chrono::milliseconds wait);

    BoardLock() = default;
    ~BoardLock();
    BoardLock(BoardLock&& other) noexcept;
    BoardLock& operator=(BoardLock&& other) noexcept;
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

    BoardLockState state() const { return state_; }
    bool held() const { return state_ == BoardLockState::Held; }
    const BoardLockHolder& holder() const { return holder_; }
    const std::string& error() const { return error_; }
    // Gives the hold up early; nothing when not held.
    void release();

  private:
    BoardLockState state_ = BoardLockState::Unavailable;
    bool shared_ = false;  // a reader's hold: its own descriptor, not in the process's table
    int sharedFd_ = -1;
    std::string bdf_;
    BoardLockHolder holder_;
    std::string error_;
};

// The lock file of a board: the folder's path and the BDF with ".lock"; empty for a BDF with
// characters other than hexadecimal digits, ':' and '.'.
std::string boardLockPath(const std::string& bdf);

}  // namespace rudovad
