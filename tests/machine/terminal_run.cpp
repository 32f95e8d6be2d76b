/*
 * Runs a sandboxed command on a new pseudo-terminal and gathers what it displays. The command line
 * and its pointer array are built before the fork, so the child only has to exec. The parent
 * writes the typed text at once, then reads until the terminal closes or the deadline passes, and
 * finally reaps the child for its exit code.
 */
#include "terminal_run.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace rudovad::test {

namespace {

constexpr unsigned short kRows = 40;

std::vector<char*> argvOf(std::vector<std::string>& words) {
    // The pointers lead into the strings of words, which must stay alive and unchanged until exec.
    // The closing null ends the array for execvp.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

int exitCodeOf(int status) {
    // Death by a signal maps to 128 plus its number, so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TerminalRun runOnTerminal(const sim::Machine& machine, const std::vector<std::string>& argv,
                          unsigned short columns, const std::string& typed,
                          const sim::SandboxOptions& options) {
    std::vector<std::string> command = sim::sandboxCommand(machine, argv, options);
    std::vector<char*> execArgv = argvOf(command);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = kRows;
    int master = -1;
    TerminalRun run;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        run.screen = "forkpty failed";
        return run;
    }
    if (pid == 0) {
        execvp(execArgv[0], execArgv.data());
        _exit(127);
    }
    if (!typed.empty()) {
        [[maybe_unused]] ssize_t ignored = write(master, typed.data(), typed.size());
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeoutSeconds));
    char piece[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd ready{master, POLLIN, 0};
        // Waits at most a second at a time; a poll that times out or is interrupted goes back to
        // the deadline check.
        if (poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) {
            continue;
        }
        const ssize_t n = read(master, piece, sizeof piece);
        if (n > 0) {
            run.screen.append(piece, static_cast<size_t>(n));
        } else if (!(n < 0 && errno == EINTR)) {
            break;  // EIO: every process holding the terminal has closed it
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    run.exitCode = exitCodeOf(status);
    return run;
}

}  // namespace rudovad::test
