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
#include <type_traits>

#include "host/raw_system_call.h"

// The waiter shares the host's memory where raw system calls exist; elsewhere it is a fork.
#if defined(RUDOVAD_RAW_SYSTEM_CALLS) && !defined(RUDOVAD_FORK_WAITER)
#define RUDOVAD_SHARED_MEMORY_WAITER 1
#endif

#ifndef RUDOVAD_RAW_SYSTEM_CALLS
#if defined(__SANITIZE_THREAD__)
#define RUDOVAD_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RUDOVAD_THREAD_SANITIZER 1
#endif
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

#if defined(__has_attribute)
#if __has_attribute(no_stack_protector)
#define RUDOVAD_NO_STACK_PROTECTOR no_stack_protector,
#endif
#endif
#ifndef RUDOVAD_NO_STACK_PROTECTOR
#define RUDOVAD_NO_STACK_PROTECTOR
#endif

// The waiter and the program child run only system calls, on memory made before they exist; no
// sanitizer may instrument them or run an interceptor there (its runtime state belongs to the
// host thread, or is a copy taken at an arbitrary moment), and no stack check reads the host
// thread's storage.
#if defined(__clang__)
#define RUDOVAD_UNINSTRUMENTED                                                             \
    __attribute__((RUDOVAD_NO_STACK_PROTECTOR disable_sanitizer_instrumentation, noinline, \
                   no_sanitize("address", "thread", "undefined")))
#else
#define RUDOVAD_UNINSTRUMENTED                          \
    __attribute__((RUDOVAD_NO_STACK_PROTECTOR noinline, \
                   no_sanitize("address", "thread", "undefined")))
#endif

namespace rudovad {

namespace {

constexpr size_t kStackSize = 64 * 1024;  // each, for the waiter and for the program child
constexpr int kExecFailedStatus = 127;
constexpr int kFirstInheritedFd = 3;
// The kernel's signal set, as rt_sigaction and rt_sigprocmask take it.
constexpr size_t kKernelSigsetSize = _NSIG / 8;
constexpr auto kFirstPollInterval = std::chrono::milliseconds(1);
constexpr auto kLongestPollInterval = std::chrono::milliseconds(50);

template <typename Value>
[[gnu::always_inline]] inline long asWord(Value value) {
    if constexpr (std::is_null_pointer_v<Value>) {
        return 0;
    } else if constexpr (std::is_pointer_v<Value>) {
        return reinterpret_cast<long>(value);
    } else {
        return static_cast<long>(value);
    }
}

// A system call giving its result or -errno. Where raw system calls exist, errno is never
// touched; the fork waiter has its own copy of it.
template <typename... Arguments>
[[gnu::always_inline]] inline long kernel(long number, Arguments... arguments) {
#ifdef RUDOVAD_RAW_SYSTEM_CALLS
    return raw::systemCall(number, asWord(arguments)...);
#else
    const long result = syscall(number, asWord(arguments)...);
    return result == -1 ? -errno : result;
#endif
}

// A child started at entry(argument) on its own stack; its id or -errno.
[[gnu::always_inline]] inline long cloneChild(unsigned long flags, char* stackTop,
                                              int (*entry)(void*), void* argument) {
#ifdef RUDOVAD_RAW_SYSTEM_CALLS
    return raw::cloneOnStack(flags, stackTop, entry, argument);
#else
    const long pid = RUDOVAD_CLONE(entry, stackTop, static_cast<int>(flags), argument);
    return pid < 0 ? -errno : pid;
#endif
}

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
    char* waiterStackTop = nullptr;
    char* programStackTop = nullptr;
    // A zeroed kernel sigaction is SIG_DFL with no flags and an empty mask on every
    // architecture; a zeroed kernel sigset is the empty set.
    unsigned long defaultAction[8] = {};
    unsigned long emptyMask[4] = {};
    unsigned long allSignals[4] = {~0UL, ~0UL, ~0UL, ~0UL};
    int execError = 0;  // set by the program child (in the waiter's memory) when execve failed
};

// Closes descriptors first to last; without close_range (before Linux 5.9) one by one up to the
// descriptor limit.
RUDOVAD_UNINSTRUMENTED void closeRange(unsigned first, unsigned last, long openLimit) {
    if (kernel(SYS_close_range, first, last, 0) != 0) {
        for (long fd = first; fd <= static_cast<long>(last) && fd < openLimit; ++fd) {
            kernel(SYS_close, fd);
        }
    }
}

// Runs in the program child, which shares the waiter's memory until execve.
RUDOVAD_UNINSTRUMENTED int startProgram(void* argument) {
    auto* setup = static_cast<ChildSetup*>(argument);
    const int streams[3] = {setup->input, setup->output, setup->error};
    for (int target = 0; target < 3; ++target) {
        const long duplicated = kernel(SYS_dup3, streams[target], target, 0);
        if (duplicated < 0) {
            setup->execError = static_cast<int>(-duplicated);
            kernel(SYS_exit_group, kExecFailedStatus);
        }
    }
    closeRange(kFirstInheritedFd, ~0U, setup->openLimit);
    // Handlers and ignored signals of the host must not reach the program; every signal is
    // blocked (since before the waiter was made) until this is done.
    for (int signal = 1; signal < _NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            kernel(SYS_rt_sigaction, signal, setup->defaultAction, nullptr, kKernelSigsetSize);
        }
    }
    kernel(SYS_rt_sigprocmask, SIG_SETMASK, setup->emptyMask, nullptr, kKernelSigsetSize);
    const long executed = kernel(SYS_execve, setup->path, setup->argv, setup->envp);
    setup->execError = static_cast<int>(-executed);
    kernel(SYS_exit_group, kExecFailedStatus);
    return kExecFailedStatus;
}

RUDOVAD_UNINSTRUMENTED void reportAndLeave(const ChildSetup* setup, int waitStatus) {
    const ProgramReport report{waitStatus, setup->execError};
    kernel(SYS_write, setup->report, &report, sizeof report);  // below PIPE_BUF: one piece
    kernel(SYS_exit_group, 0);
}

// The waiter: started from the calling thread with every signal blocked, never executing
// another program, so its exit signal stays 0.
[[noreturn]] RUDOVAD_UNINSTRUMENTED void runWaiter(ChildSetup* setup) {
    // Its own process group, which the program joins: a kill at the time limit reaches the
    // waiter, the program and everything the program starts.
    kernel(SYS_setpgid, 0, 0);
    // It must not outlive the host.
    kernel(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (kernel(SYS_getppid) != setup->hostPid) {
        kernel(SYS_exit_group, 1);
    }
    // The host's SIGCHLD disposition was copied; ignored, it would reap the program unseen.
    kernel(SYS_rt_sigaction, SIGCHLD, setup->defaultAction, nullptr, kKernelSigsetSize);
    // CLONE_VFORK: this waiter stays put until the program has executed or failed.
    const long program =
        cloneChild(CLONE_VM | CLONE_VFORK | SIGCHLD, setup->programStackTop, startProgram, setup);
    if (program < 0) {
        setup->execError = static_cast<int>(-program);
        reportAndLeave(setup, 0);
    }
    // Nothing of the host stays open here, above all not the output pipe, whose end of file
    // must come with the program's end.
    const auto report = static_cast<unsigned>(setup->report);
    closeRange(0, report - 1, setup->openLimit);
    closeRange(report + 1, ~0U, setup->openLimit);
    int waitStatus = 0;
    long reaped = -EINTR;
    while (reaped == -EINTR) {
        reaped = kernel(SYS_wait4, program, &waitStatus, 0, nullptr);
    }
    reportAndLeave(setup, waitStatus);
    kernel(SYS_exit_group, 1);
    __builtin_unreachable();
}

#ifdef RUDOVAD_SHARED_MEMORY_WAITER
RUDOVAD_UNINSTRUMENTED int waiterEntry(void* setup) {
    runWaiter(static_cast<ChildSetup*>(setup));
}

// A clone with exit signal 0 that shares the host's memory: nothing of the host is copied. It
// runs on its own stack from its first instruction on.
RUDOVAD_UNINSTRUMENTED long cloneWaiter(ChildSetup* setup) {
    return cloneChild(CLONE_VM, setup->waiterStackTop, waiterEntry, setup);
}
#else
// A fork of this thread with exit signal 0 and no shared memory: all arguments of the clone
// system call 0 mean the same on every architecture. The waiter returns from the system call on
// its own copy of the stack and goes straight to runWaiter.
RUDOVAD_UNINSTRUMENTED long cloneWaiter(ChildSetup* setup) {
    const long pid = kernel(SYS_clone, 0, 0, 0, 0, 0);
    if (pid == 0) {
        runWaiter(setup);
    }
    return pid;
}
#endif

// Every signal blocked from before the clone on: no host handler may run in the waiter or in
// the program child before execve (as posix_spawn does). The waiter's id or -errno.
RUDOVAD_UNINSTRUMENTED long startWaiter(ChildSetup* setup) {
    unsigned long previousMask[4] = {};
    kernel(SYS_rt_sigprocmask, SIG_SETMASK, setup->allSignals, previousMask, kKernelSigsetSize);
    const long pid = cloneWaiter(setup);
    kernel(SYS_rt_sigprocmask, SIG_SETMASK, previousMask, nullptr, kKernelSigsetSize);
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

// The stacks of the waiter and of the program child, mapped before the waiter starts: the
// waiter's at the top, the program child's below it.
class ChildStacks {
  public:
    ChildStacks()
        : base_(mmap(nullptr, 2 * kStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ChildStacks() {
        if (valid()) {
            munmap(base_, 2 * kStackSize);
        }
    }
    ChildStacks(const ChildStacks&) = delete;
    ChildStacks& operator=(const ChildStacks&) = delete;
    bool valid() const { return base_ != MAP_FAILED; }
    char* waiterTop() const { return static_cast<char*>(base_) + 2 * kStackSize; }
    char* programTop() const { return static_cast<char*>(base_) + kStackSize; }

  private:
    void* base_;
};

}  // namespace

struct ChildProcess::LaunchState {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::vector<char*> argvPointers;
    std::vector<char*> environmentPointers;
    ChildStacks stacks;
    ChildSetup setup;
};

ChildProcess::ChildProcess() = default;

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
    auto state = std::make_unique<LaunchState>();
    if (!devNull.valid() || !makePipe(readEnd, writeEnd) || !makePipe(reportRead, reportWrite) ||
        !state->stacks.valid()) {
        return LaunchResult::Failed;
    }
    state->path = path;
    state->argv = argv;
    state->environment = environment;
    state->argvPointers = pointerArray(state->argv);
    state->environmentPointers = pointerArray(state->environment);
    ChildSetup& setup = state->setup;
    setup.path = state->path.c_str();
    setup.argv = state->argvPointers.data();
    setup.envp = state->environmentPointers.data();
    setup.input = devNull.get();
    setup.output = writeEnd.get();
    setup.error = devNull.get();
    setup.report = reportWrite.get();
    setup.openLimit = sysconf(_SC_OPEN_MAX);
    setup.hostPid = getpid();
    setup.waiterStackTop = state->stacks.waiterTop();
    setup.programStackTop = state->stacks.programTop();

    // Always through the waiter: a program started as the host's own child could be taken by
    // any host thread waiting for any child, whatever the SIGCHLD disposition.
    const long pid = startWaiter(&setup);
    if (pid < 0) {
        return LaunchResult::Failed;
    }
    pid_ = static_cast<pid_t>(pid);
    state_ = std::move(state);
    exitNotice_.reset(openExitNotice(pid_));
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
    pid_t waited = -1;
    do {
        waited = waitpid(pid_, &waiterStatus, __WALL);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    // Reaped here or by someone else (ECHILD), the waiter runs no more and its stack and data
    // can go; otherwise they stay, since it may still use them.
    if (waited < 0 && errno != ECHILD) {
        static_cast<void>(state_.release());
    }
    state_.reset();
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
