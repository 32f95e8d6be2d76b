/*
 * Checks that descriptors are opened close-on-exec and numbered 3 or higher, and that UniqueFd
 * closes or hands over what it owns. The tests ask the kernel through fcntl about a number, so
 * they don't rest on the wrapper's own state. The case with closed standard streams runs in a
 * forked child, which leaves the streams of the test process alone.
 */
#include "common/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace rudovad {
namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

bool closeOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    // A failed fcntl gives -1, which has every bit set, so without the first test a closed
    // descriptor would pass as close-on-exec.
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(Descriptors, OpenedCloseOnExec) {
    UniqueFd fd(openDescriptor("/dev/null", O_RDONLY));
    ASSERT_TRUE(fd.valid());
    EXPECT_GE(fd.get(), 3);
    EXPECT_TRUE(closeOnExec(fd.get()));
}

TEST(Descriptors, MissingFileGivesMinusOneAndErrno) {
    errno = 0;
    EXPECT_EQ(openDescriptor("/nonexistent-rudovad/file", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(moveAboveStandardStreams(-1), -1);
}

TEST(Descriptors, NeverTakesAStandardStreamNumber) {
    // In a child: with 0, 1 and 2 closed, open(2) itself would hand out 0.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        // Has to run before the plain open: its result is 3 or higher, so 0 is still free for
        // pipeEnd.
        const int opened = openDescriptor("/dev/null", O_RDONLY);
        const int pipeEnd = open("/dev/null", O_RDONLY);  // takes 0: nothing else holds it
        const int moved = moveAboveStandardStreams(pipeEnd);
        const bool ok = opened >= 3 && closeOnExec(opened) && pipeEnd == 0 && moved >= 3 &&
                        closeOnExec(moved) && !isOpen(0) && !isOpen(1) && !isOpen(2);
        // The exit status carries the verdict, as the child's streams are closed; _exit skips the
        // exit handlers inherited from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Descriptors, UniqueFdClosesWhatItOwns) {
    int number = -1;
    {
        UniqueFd fd(openDescriptor("/dev/null", O_RDONLY));
        number = fd.get();
        ASSERT_TRUE(isOpen(number));
    }
    // Checked before the next open, which could be given this number again and make it look open.
    EXPECT_FALSE(isOpen(number));

    UniqueFd first(openDescriptor("/dev/null", O_RDONLY));
    const int firstNumber = first.get();
    UniqueFd second(openDescriptor("/dev/null", O_RDONLY));
    const int secondNumber = second.get();
    first = std::move(second);  // the old descriptor of first goes
    EXPECT_FALSE(isOpen(firstNumber));
    EXPECT_EQ(first.get(), secondNumber);
    EXPECT_FALSE(second.valid());

    // After release the wrapper no longer closes the descriptor, so the test has to.
    const int kept = first.release();
    EXPECT_FALSE(first.valid());
    EXPECT_TRUE(isOpen(kept));
    close(kept);
}

}  // namespace
}  // namespace rudovad
