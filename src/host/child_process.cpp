#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define RUDOVAD_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RUDOVAD_THREAD_SANITIZER 1
#endif
#endif

#ifdef RUDOVAD_THREAD_SANITIZER
// ThreadSanitizer intercepts clone() and treats every clone child as a forked process: it takes
// its runtime locks before and rebuilds its runtime state in the child. In the waiter (a copy of
// the host made while other threads may hold those locks) that can hang, and the program child
// shares the waiter's memory. glibc's exported __clone is the same function without the
// interceptor.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);
#define RUDOVAD_CLONE __clone
#else
#define RUDOVAD_CLONE clone
#endif

// The waiter and the program child run only system calls, on memory made before they exist; no
// sanitizer may instrument them or run an interceptor there (its runtime state is a copy taken
// at an arbitrary moment).
#if defined(__clang__)
#define RUDOVAD_UNINSTRUMENTED                                  \
    __attribute__((disable_sanitizer_instrumentation, noinline, \
                   no_sanitize("address", "thread", "undefined")))
#else
#define RUDOVAD_UNINSTRUMENTED \
    __attribute__((noinline, no_sanitize("address", "thread", "undefined")))
#endif

namespace rudovad {

namespace {

constexpr size_t kProgramStackSize = 64 * 1024;
constexpr int kExecFailedStatus = 127;
constexpr int kFirstInheritedFd = 3;
// The kernel's signal set, as rt_sigaction and rt_sigprocmask take it.
constexpr size_t kKernelSigsetSize = _NSIG / 8;
constexpr auto kFirstPollInterval = std::chrono::milliseconds(1);
constexpr auto kLongestPollInterval = std::chrono::milliseconds(50);

// What the waiter writes into the report pipe once the program has ended.
struct ProgramReport {
    int waitStatus = 0;
    int execError = 0;  // errno of a failed execve, 0 when the program ran
};

// Everything the waiter and the program need, made before the waiter exists: they allocate
// nothing and call nothing but system calls.
struct ChildSetup {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int input = -1;   // becomes descriptor 0 of the program
    int output = -1;  // becomes descriptor 1
    int error = -1;   // becomes descriptor 2
    int report = -1;  // write end of the report pipe, kept by the waiter alone
    long openLimit = 0;
    pid_t hostPid = 0;
    char* programStackTop = nullptr;
    // A zeroed kernel sigaction is SIG_DFL with no flags and an empty mask on every
    // architecture; a zeroed kernel sigset is the empty set.
    unsigned long defaultAction[8] = {};
    unsigned long emptyMask[4] = {};
    int execError = 0;  // set by the program child (in the waiter's memory) when execve failed
};

// Closes descriptors first to last; without close_range (before Linux 5.9) one by one up to the
// descriptor limit.
RUDOVAD_UNINSTRUMENTED void closeRange(unsigned first, unsigned last, long openLimit) {
    if (syscall(SYS_close_range, first, last, 0) != 0) {
        for (long fd = first; fd <= static_cast<long>(last) && fd < openLimit; ++fd) {
            syscall(SYS_close, fd);
        }
    }
}

// Runs in the program child, which shares the waiter's memory until execve.
RUDOVAD_UNINSTRUMENTED int startProgram(void* argument) {
    auto* setup = static_cast<ChildSetup*>(argument);
    if (syscall(SYS_dup3, setup->input, 0, 0) < 0 || syscall(SYS_dup3, setup->output, 1, 0) < 0 ||
        syscall(SYS_dup3, setup->error, 2, 0) < 0) {
        setup->execError = errno;
        syscall(SYS_exit_group, kExecFailedStatus);
    }
    closeRange(kFirstInheritedFd, ~0U, setup->openLimit);
    // Handlers and ignored signals of the host must not reach the program; every signal is
    // blocked (since before the waiter was made) until this is done.
    for (int signal = 1; signal < _NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            syscall(SYS_rt_sigaction, signal, setup->defaultAction, nullptr, kKernelSigsetSize);
        }
    }
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, setup->emptyMask, nullptr, kKernelSigsetSize);
    syscall(SYS_execve, setup->path, setup->argv, setup->envp);
    setup->execError = errno;
    syscall(SYS_exit_group, kExecFailedStatus);
    return kExecFailedStatus;
}

RUDOVAD_UNINSTRUMENTED void reportAndLeave(const ChildSetup* setup, int waitStatus) {
    const ProgramReport report{waitStatus, setup->execError};
    syscall(SYS_write, setup->report, &report, sizeof report);  // below PIPE_BUF: one piece
    syscall(SYS_exit_group, 0);
}

// The waiter: a copy of the calling thread with every signal blocked, never executing another
// program, so its exit signal stays 0.
[[noreturn]] RUDOVAD_UNINSTRUMENTED void runWaiter(ChildSetup* setup) {
    // Its own process group, which the program joins: a kill at the time limit reaches the
    // waiter, the program and everything the program starts.
    syscall(SYS_setpgid, 0, 0);
    // It must not outlive the host.
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (syscall(SYS_getppid) != setup->hostPid) {
        syscall(SYS_exit_group, 1);
    }
    // The host's SIGCHLD disposition was copied; ignored, it would reap the program unseen.
    syscall(SYS_rt_sigaction, SIGCHLD, setup->defaultAction, nullptr, kKernelSigsetSize);
    // CLONE_VFORK: this waiter stays put until the program has executed or failed.
    const long program = RUDOVAD_CLONE(startProgram, setup->programStackTop,
                                       CLONE_VM | CLONE_VFORK | SIGCHLD, setup);
    if (program < 0) {
        setup->execError = errno;
        reportAndLeave(setup, 0);
    }
    // Nothing of the host stays open here, above all not the output pipe, whose end of file
    // must come with the program's end.
    const auto report = static_cast<unsigned>(setup->report);
    closeRange(0, report - 1, setup->openLimit);
    closeRange(report + 1, ~0U, setup->openLimit);
    int waitStatus = 0;
    long reaped = -1;
    do {
        reaped = syscall(SYS_wait4, program, &waitStatus, 0, nullptr);
    } while (reaped < 0 && errno == EINTR);
    reportAndLeave(setup, waitStatus);
    syscall(SYS_exit_group, 1);
    __builtin_unreachable();
}

// A fork of this thread with exit signal 0 and no shared memory: all arguments of the clone
// system call 0 mean the same on every architecture. The waiter returns from the system call on
// its own copy of the stack and goes straight to runWaiter.
RUDOVAD_UNINSTRUMENTED pid_t forkWaiter(ChildSetup* setup) {
    const long pid = syscall(SYS_clone, 0, 0, 0, 0, 0);
    if (pid == 0) {
        runWaiter(setup);
    }
    return static_cast<pid_t>(pid);
}

// Every signal blocked from before the fork on: no host handler may run in the waiter or in the
// program child before execve (as posix_spawn does).
pid_t startWaiter(ChildSetup& setup) {
    unsigned long allSignals[4];
    std::fill(std::begin(allSignals), std::end(allSignals), ~0UL);
    unsigned long previousMask[4] = {};
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, allSignals, previousMask, kKernelSigsetSize);
    const pid_t pid = forkWaiter(&setup);
    const int forkErrno = errno;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, previousMask, nullptr, kKernelSigsetSize);
    errno = forkErrno;
    return pid;
}

std::vector<char*> pointerArray(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& text : strings) {
        pointers.push_back(const_cast<char*>(text.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd.reset(moveAboveStandardStreams(ends[0]));
    writeEnd.reset(moveAboveStandardStreams(ends[1]));
    return readEnd.valid() && writeEnd.valid() && fcntl(readEnd.get(), F_SETFL, O_NONBLOCK) == 0;
}

int openExitNotice(pid_t pid) {
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    return moveAboveStandardStreams(fd < 0 ? -1 : static_cast<int>(fd));
}

// waitid without reaping: the waiter stays a zombie, holding its process id and group.
bool endedWithoutReaping(pid_t pid) {
    siginfo_t info{};
    int done = -1;
    do {
        done = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL);
    } while (done != 0 && errno == EINTR);
    // ECHILD: someone else reaped it; it has ended either way.
    return done != 0 || info.si_pid == pid;
}

// The stack of the program child, mapped before the fork; the waiter has its own copy.
class ProgramStack {
  public:
    ProgramStack()
        : base_(mmap(nullptr, kProgramStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ProgramStack() {
        if (valid()) {
            munmap(base_, kProgramStackSize);
        }
    }
    ProgramStack(const ProgramStack&) = delete;
    ProgramStack& operator=(const ProgramStack&) = delete;
    bool valid() const { return base_ != MAP_FAILED; }
    char* top() const { return static_cast<char*>(base_) + kProgramStackSize; }

  private:
    void* base_;
};

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill();
        int status = 0;
        LaunchResult launch = LaunchResult::Started;
        reap(status, launch);
    }
}

LaunchResult ChildProcess::launch(const std::string& path, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& environment) {
    UniqueFd devNull(openDescriptor("/dev/null", O_RDWR));
    UniqueFd readEnd;
    UniqueFd writeEnd;
    UniqueFd reportRead;
    UniqueFd reportWrite;
    ProgramStack stack;
    if (!devNull.valid() || !makePipe(readEnd, writeEnd) || !makePipe(reportRead, reportWrite) ||
        !stack.valid()) {
        return LaunchResult::Failed;
    }
    const std::vector<char*> argvPointers = pointerArray(argv);
    const std::vector<char*> envPointers = pointerArray(environment);
    ChildSetup setup;
    setup.path = path.c_str();
    setup.argv = argvPointers.data();
    setup.envp = envPointers.data();
    setup.input = devNull.get();
    setup.output = writeEnd.get();
    setup.error = devNull.get();
    setup.report = reportWrite.get();
    setup.openLimit = sysconf(_SC_OPEN_MAX);
    setup.hostPid = getpid();
    setup.programStackTop = stack.top();

    // Always through the waiter: a program started as the host's own child could be taken by
    // any host thread waiting for any child, whatever the SIGCHLD disposition.
    const pid_t pid = startWaiter(setup);
    if (pid < 0) {
        return LaunchResult::Failed;
    }
    pid_ = pid;
    exitNotice_.reset(openExitNotice(pid));
    output_ = std::move(readEnd);
    report_ = std::move(reportRead);
    return LaunchResult::Started;
}

bool ChildProcess::awaitEnd(Deadline deadline) {
    if (pid_ <= 0) {
        return true;
    }
    if (exitNotice_.valid()) {
        while (true) {
            pollfd notice{exitNotice_.get(), POLLIN, 0};
            const int ready = poll(&notice, 1, millisecondsUntil(deadline));
            if (ready > 0) {
                return true;
            }
            if (ready == 0 && deadlinePassed(deadline)) {
                return false;
            }
            if (ready < 0 && errno != EINTR) {
                break;  // poll itself failed: watch the waiter the old way
            }
        }
    }
    // Without a pidfd: look at short intervals that grow, so a quick program costs little.
    std::chrono::steady_clock::duration interval = kFirstPollInterval;
    while (!endedWithoutReaping(pid_)) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        std::this_thread::sleep_for(std::min(interval, left));
        interval =
            std::min<std::chrono::steady_clock::duration>(interval * 2, kLongestPollInterval);
    }
    return true;
}

void ChildProcess::kill() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }
}

bool ChildProcess::reap(int& status, LaunchResult& launch) {
    launch = LaunchResult::Started;
    if (pid_ <= 0) {
        return false;
    }
    // The waiter is ended or dying and not reaped, so the group id still names only what it
    // started; once reaped the id could be reused.
    ::kill(-pid_, SIGKILL);
    int waiterStatus = 0;
    while (waitpid(pid_, &waiterStatus, __WALL) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exitNotice_.reset();

    ProgramReport report;
    ssize_t count = -1;
    do {
        count = read(report_.get(), &report, sizeof report);
    } while (count < 0 && errno == EINTR);
    report_.reset();
    if (count != static_cast<ssize_t>(sizeof report)) {
        return false;  // killed, or ended before it could start the program
    }
    if (report.execError != 0) {
        const bool gone = report.execError == ENOENT || report.execError == ENOTDIR;
        launch = gone ? LaunchResult::NotFound : LaunchResult::Failed;
        return false;
    }
    status = report.waitStatus;
    return true;
}

}  // namespace rudovad
