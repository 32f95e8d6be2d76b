#include "host/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "common/descriptors.h"

namespace rudovad {
namespace {

using std::chrono::seconds;

std::vector<pid_t> childrenOfThisThread() {
    std::vector<pid_t> children;
    std::ifstream list("/proc/self/task/" + std::to_string(gettid()) + "/children");
    for (pid_t pid = 0; list >> pid;) {
        children.push_back(pid);
    }
    return children;
}

// The one child of this thread that is not in before.
pid_t newChild(const std::vector<pid_t>& before) {
    pid_t found = -1;
    for (pid_t pid : childrenOfThisThread()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) {
            EXPECT_EQ(found, -1) << "more than one new child";
            found = pid;
        }
    }
    return found;
}

// Reads a word at address in the memory of process pid as that process sees it.
bool wordSeenBy(pid_t pid, const volatile long* address, long& word) {
    UniqueFd memory(openDescriptor(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY));
    return memory.valid() && pread(memory.get(), &word, sizeof word,
                                   static_cast<off_t>(reinterpret_cast<uintptr_t>(address))) ==
                                 static_cast<ssize_t>(sizeof word);
}

volatile long hostMarker = 0;

#if defined(__x86_64__) || defined(__aarch64__)
// Starting the waiter copies nothing of the host: a word the host writes after the start is the
// same word in the waiter. A copied waiter (a fork) still sees the old value.
TEST(ChildProcess, WaiterSharesTheHostsMemory) {
    const std::vector<pid_t> before = childrenOfThisThread();
    hostMarker = 1;
    ChildProcess child;
    ASSERT_EQ(child.launch("/bin/sleep", {"sleep", "30"}, {}), LaunchResult::Started);
    const pid_t waiter = newChild(before);
    ASSERT_GT(waiter, 0);
    hostMarker = 2;
    long seen = 0;
    ASSERT_TRUE(wordSeenBy(waiter, &hostMarker, seen));
    EXPECT_EQ(seen, 2);
    child.kill();
    int status = 0;
    LaunchResult launch = LaunchResult::Started;
    EXPECT_FALSE(child.reap(status, launch));
    EXPECT_TRUE(childrenOfThisThread() == before) << "the waiter was left unreaped";
}
#endif

// The waiter and the program child run on the host thread's storage until execve: neither a
// program that runs nor one that cannot be executed changes the host thread's errno.
TEST(ChildProcess, HostThreadErrnoIsUntouched) {
    struct Case {
        const char* path;
        LaunchResult launch;
        bool statusVouched;
    };
    const Case cases[] = {
        {"/bin/true", LaunchResult::Started, true},
        {"/nonexistent-rudovad-dir/program", LaunchResult::NotFound, false},
        {"/dev/null", LaunchResult::Failed, false},
    };
    constexpr int kMarker = 4242;
    for (const Case& c : cases) {
        ChildProcess child;
        errno = kMarker;
        ASSERT_EQ(child.launch(c.path, {"program"}, {}), LaunchResult::Started) << c.path;
        EXPECT_TRUE(child.awaitEnd(std::chrono::steady_clock::now() + seconds(10))) << c.path;
        EXPECT_EQ(errno, kMarker) << c.path;
        int status = -1;
        LaunchResult launch = LaunchResult::Started;
        EXPECT_EQ(child.reap(status, launch), c.statusVouched) << c.path;
        EXPECT_EQ(launch, c.launch) << c.path;
        if (c.statusVouched) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.path;
        }
    }
}

// Size of this process's address space in KiB.
long addressSpaceKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stol(line.substr(7));
        }
    }
    return -1;
}

size_t openDescriptors() {
    size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

void runTrueOnce() {
    ChildProcess child;
    ASSERT_EQ(child.launch("/bin/true", {"true"}, {}), LaunchResult::Started);
    ASSERT_TRUE(child.awaitEnd(std::chrono::steady_clock::now() + seconds(10)));
    int status = -1;
    LaunchResult launch = LaunchResult::Started;
    EXPECT_TRUE(child.reap(status, launch));
}

// Many runs one after another leave no waiter, descriptor or stack behind: the stacks of 100
// runs left mapped would be 12.5 MiB.
TEST(ChildProcess, RunsLeaveNothingBehind) {
    constexpr int kRuns = 100;
    constexpr long kMostGrowthKib = 4 * 1024;
    const std::vector<pid_t> before = childrenOfThisThread();
    runTrueOnce();  // whatever is made once per process is made now
    const long addressSpace = addressSpaceKib();
    const size_t descriptors = openDescriptors();
    for (int round = 0; round < kRuns; ++round) {
        runTrueOnce();
    }
    ASSERT_GT(addressSpace, 0);
    EXPECT_LT(addressSpaceKib() - addressSpace, kMostGrowthKib);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_TRUE(childrenOfThisThread() == before);
}

}  // namespace
}  // namespace rudovad
