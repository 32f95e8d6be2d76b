// Descriptors the library opens inside a host process. Every one is close-on-exec, so no
// program the host starts inherits it, and numbered 3 or above, so that in a host that closed
// its standard input, output or error none of our files takes their place.
#pragma once

#include <sys/types.h>

namespace rudovad {

// Moves fd to the lowest free number >= 3 with close-on-exec set, closing the original, and
// returns the new number. A fd already >= 3 is kept as it is (it must already be close-on-exec).
// Returns -1 (and closes fd) when no number is free; -1 stays -1.
int moveAboveStandardStreams(int fd);

// open(2) with O_CLOEXEC added, retried when interrupted, the result moved above the standard
// streams. mode is used with O_CREAT. Returns the descriptor or -1 with errno set.
int openDescriptor(const char* path, int flags, mode_t mode = 0);

// Owns one descriptor and closes it when it goes out of scope.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release();
    // Closes the owned descriptor (if any) and takes fd.
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

}  // namespace rudovad
