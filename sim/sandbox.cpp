/*
 * Starts a program under bwrap and turns the way it ended into a RunResult. The command line is
 * built first and copied into an ExecArguments before the fork, then one of two runners takes it.
 * The capturing runner reads both output pipes until they close and only then collects the exit
 * status; the attached one leaves the terminal to the program and waits for its end. Both use the
 * same exec and status helpers, so a bwrap that cannot be started gives 127 either way.
 */
#include "sim/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace rudovad::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Exit status 3 stays 3, and death by SIGSEGV (11) gives 139. The -1 is reached when runAttached
// sets status to -1 after a failed waitpid: that value reads as neither an exit nor a signal.
int statusToExitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Everything the child needs, made before fork: after it only async-signal-safe calls happen.
struct ExecArguments {
    std::vector<std::string> strings;
    std::vector<char*> pointers;

    explicit ExecArguments(std::vector<std::string> argv) : strings(std::move(argv)) {
        // Pointers are taken only once strings has its final place, since short strings keep their
        // text inside the object. A copy of this struct would still point into the original, so it
        // is passed by reference.
        for (std::string& text : strings) {
            pointers.push_back(text.data());
        }
        pointers.push_back(nullptr);
    }
};

// Runs in the forked child. execvp returns only on failure; _exit then skips the exit handlers and
// stdio buffers inherited from the parent, which would otherwise run or be flushed twice.
[[noreturn]] void execOrDie(const ExecArguments& args) {
    execvp(args.pointers[0], args.pointers.data());
    static const char message[] = "rudovad-sim: cannot start bwrap (bubblewrap is needed)\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(127);
}

// Does one read per call. End of file or a real error closes fd and sets it to -1, which is what
// ends the caller's loop; after EINTR or EAGAIN it stays open for the next poll.
void appendFrom(int& fd, std::string& text) {
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(fd);
        fd = -1;
    }
}

RunResult runCaptured(const ExecArguments& args, double timeoutSeconds) {
    RunResult result;
    int outPipe[2];
    int errPipe[2];
    // The close-on-exec flag is not inherited by the dup2 copies, so after exec the pipes remain
    // open only as standard output and error.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.exitCode = 127;
        result.err = "rudovad-sim: no pipe\n";
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        result.exitCode = 127;
        result.err = "rudovad-sim: no pipe\n";
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the timeout kill bwrap together with the processes in
        // its group.
        setpgid(0, 0);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
        }
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execOrDie(args);
    }
    // While the parent held a write end, its own reads would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.exitCode = 127;
        result.err = "rudovad-sim: cannot fork\n";
        return result;
    }
    setpgid(pid, pid);  // also here, so the kill below cannot miss the group

    struct Stream {
        int fd;
        std::string* text;
    } streams[2] = {{outPipe[0], &result.out}, {errPipe[0], &result.err}};
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(timeoutSeconds));
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        int waitMs = -1;
        if (timeoutSeconds > 0 && !result.timedOut) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                // The negative pid addresses the group. timedOut keeps this from repeating, and
                // the loop goes on to gather what is still in the pipes.
                kill(-pid, SIGKILL);
            } else {
                // The count is rounded down, so 1 ms is added to sleep past the deadline. With
                // 2500 ms left it waits 1000, then 1000, then about 501.
                waitMs = static_cast<int>(std::min<long long>(left.count() + 1, 1000));
            }
        }
        // Only open streams get a slot, and polled leads back to the stream: once standard output
        // is closed, slot 0 is standard error.
        pollfd polls[2];
        Stream* polled[2];
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.fd >= 0) {
                polled[count] = &stream;
                polls[count++] = {stream.fd, POLLIN, 0};
            }
        }
        int ready = poll(polls, count, waitMs);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (nfds_t i = 0; i < count && ready > 0; ++i) {
            // A closed pipe may report POLLHUP without POLLIN, so each event leads to a read,
            // which then finds the end of file.
            if (polls[i].revents != 0) {
                appendFrom(polled[i]->fd, *polled[i]->text);
            }
        }
    }
    for (const Stream& stream : streams) {
        if (stream.fd >= 0) {
            close(stream.fd);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = result.timedOut ? 128 + SIGKILL : statusToExitCode(status);
    return result;
}

RunResult runAttached(const ExecArguments& args, double timeoutSeconds) {
    RunResult result;
    // As system() does: the terminal's interrupt goes to the program, not to the caller, so
    // the caller lives to remove the machine.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldInt = {};
    struct sigaction oldQuit = {};
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGQUIT, &ignore, &oldQuit);
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the child must put the caller's handlers
        // back first.
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGQUIT, &oldQuit, nullptr);
        execOrDie(args);
    }
    if (pid < 0) {
        result.exitCode = 127;
    } else {
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeoutSeconds));
        int status = 0;
        for (;;) {
            // With a limit this returns 0 at once while the program runs, and the loop looks again
            // every 10 ms; without one it blocks.
            pid_t done = waitpid(pid, &status, timeoutSeconds > 0 ? WNOHANG : 0);
            if (done == pid) {
                break;
            }
            if (done < 0 && errno != EINTR) {
                status = -1;
                break;
            }
            if (timeoutSeconds > 0 && !result.timedOut && Clock::now() >= deadline) {
                result.timedOut = true;
                // Signals bwrap alone: this child stays in the caller's process group, so there is
                // no group numbered pid.
                kill(pid, SIGKILL);
            }
            if (timeoutSeconds > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        result.exitCode = result.timedOut ? 128 + SIGKILL : statusToExitCode(status);
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    return result;
}

}  // namespace

// bwrap applies its options in order, so later mounts lie over earlier ones: /dev/mem must follow
// --dev, and the processor directory must follow /sys. Building the command also creates the
// machine's run-lock directory.
std::vector<std::string> sandboxCommand(const Machine& machine,
                                        const std::vector<std::string>& argv,
                                        const SandboxOptions& options) {
    const char* path = std::getenv("PATH");
    std::vector<std::string> command = {"bwrap",
                                        "--die-with-parent",
                                        "--unshare-pid",
                                        "--unshare-ipc",
                                        "--unshare-net",
                                        "--bind",
                                        "/",
                                        "/",
                                        "--proc",
                                        "/proc",
                                        "--dev",
                                        "/dev"};
    auto add = [&command](std::initializer_list<std::string> words) {
        command.insert(command.end(), words);
    };
    switch (options.mem) {
        case MemAccess::ReadWrite:
            add({"--bind", machine.memPath(), "/dev/mem"});
            break;
        case MemAccess::ReadOnly:
            add({"--ro-bind", machine.memPath(), "/dev/mem"});
            break;
        case MemAccess::Absent:
            break;
    }
    // Each machine has a /run/lock of its own: machines running at once share PCI addresses,
    // and the boards' lock files are named by them.
    const std::string runLock = machine.root() + "/run-lock";
    mkdir(runLock.c_str(), 0755);  // already there for a second program in the machine
    add({"--bind", runLock, "/run/lock"});
    add({"--bind", machine.sysDir(), "/sys", "--ro-bind-try", "/sys/devices/system/cpu",
         "/sys/devices/system/cpu"});
    // With PATH=/opt/bin the result is the machine's bin directory, then /opt/bin; an unset or
    // empty PATH gives /usr/bin:/bin after it.
    add({"--setenv", "PATH",
         machine.binDir() +
             (path != nullptr && *path != '\0' ? std::string(":") + path : ":/usr/bin:/bin")});
    add({"--setenv", "RUDOVAD_SIM_ROOT", machine.root()});
    // Added last, so an entry here replaces a variable of the same name set above.
    for (const auto& [name, value] : options.env) {
        add({"--setenv", name, value});
    }
    command.push_back("--");
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

RunResult runInMachine(const Machine& machine, const std::vector<std::string>& argv,
                       const SandboxOptions& options) {
    if (argv.empty()) {
        RunResult result;
        result.exitCode = 127;
        result.err = "rudovad-sim: no program to run\n";
        return result;
    }
    ExecArguments args(sandboxCommand(machine, argv, options));
    return options.captureOutput ? runCaptured(args, options.timeoutSeconds)
                                 : runAttached(args, options.timeoutSeconds);
}

}  // namespace rudovad::sim
