#include "common/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rudovad {

namespace {
constexpr int kFirstFreeNumber = 3;  // above standard input, output and error
}  // namespace

int moveAboveStandardStreams(int fd) {
    if (fd < 0 || fd >= kFirstFreeNumber) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeNumber);
    const int savedErrno = errno;
    // Linux releases the number even when close reports EINTR, so close is never retried.
    close(fd);
    errno = savedErrno;
    return moved;
}

int openDescriptor(const char* path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return moveAboveStandardStreams(fd);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) {
        close(fd_);
    }
    fd_ = fd;
}

}  // namespace rudovad
