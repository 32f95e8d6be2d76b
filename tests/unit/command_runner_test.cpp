/*
 * Runs real programs through the command runner and checks how each run ended, what output came
 * back and what was left behind. callOf and shell build the call; runProgram reports the end, exit
 * status and raw output, while runCommand reduces these to one result and a terminated text in the
 * caller's buffer. The later tests mostly vary the host process: its signal handling, timer,
 * environment, descriptors and threads. Such settings hold for the whole process, so a test that
 * changes them restores them or works in a forked child.
 */
#include "host/command_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rudovad {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The guard is neither NUL nor part of any expected text, so it can be told from both zero filling
// and program output.
constexpr char kGuard = '#';
constexpr size_t kGuardSize = 8;

// Tests that do not care about limits run under the driver's own timeout and output cap.
ProgramCall callOf(std::vector<std::string> argv, milliseconds timeout = driver::kCommandTimeout,
                   size_t cap = driver::kCommandOutputCap) {
    ProgramCall call;
    call.argv = std::move(argv);
    call.timeout = timeout;
    call.outputCap = cap;
    return call;
}

// The script travels as one argument, so redirections, background jobs and exit codes are handled
// by sh and not by the runner.
std::vector<std::string> shell(const std::string& script) {
    return {"sh", "-c", script};
}

// A set drops order and repeats, so the environment can be compared without relying on the order
// in which it is listed.
std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.insert(line);
    }
    return lines;
}

// Running or stopped, not ended: a process gone, or a zombie waiting for its reaper, is dead.
bool processIsLive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The line reads "pid (name) state ...", and the name may itself hold spaces and brackets.
    // Searching for the last ')' finds the true end: in "12 (a) b) S 1" the state is the S two
    // places on. A process that is gone leaves the text empty and counts as dead.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) {
        return false;
    }
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

bool becomesDead(pid_t pid, milliseconds within) {
    const auto end = Clock::now() + within;
    // A grandchild cannot be waited for with waitpid, and a killed process takes a moment to go,
    // so its state is polled until the time is up.
    while (processIsLive(pid)) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// Processes whose parent is this test: the runner must leave none behind.
std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    // The kernel lists children per thread, so this sees those of the calling thread only. Call it
    // from the thread that made the runs.
    std::ifstream list("/proc/self/task/" + std::to_string(gettid()) + "/children");
    for (pid_t pid = 0; list >> pid;) {
        children.push_back(pid);
    }
    return children;
}

// runCommand into a buffer of size bytes followed by guard bytes, so a write past the stated
// size shows up.
struct CommandRun {
    CommandResult result;
    std::string text;  // up to the first NUL inside the stated size
    bool guardIntact;
    // Holds when every byte from the end of the text to the stated size is NUL, which asks for
    // more than a single terminator.
    bool zeroAfterText;
};

CommandRun runInto(const ProgramCall& call, size_t size) {
    // The whole buffer starts as guard characters, not only its tail. Bytes the runner failed to
    // write therefore appear in the text or break the zero check.
    std::vector<char> buffer(size + kGuardSize, kGuard);
    CommandRun run{};
    run.result = runCommand(call, buffer.data(), static_cast<unsigned int>(size));
    size_t length = 0;
    // The search stops at the stated size, so an unterminated text does not take in the guard
    // bytes.
    while (length < size && buffer[length] != '\0') {
        ++length;
    }
    run.text.assign(buffer.data(), length);
    run.guardIntact = true;
    for (size_t i = size; i < buffer.size(); ++i) {
        run.guardIntact = run.guardIntact && buffer[i] == kGuard;
    }
    run.zeroAfterText = true;
    for (size_t i = length; i < size; ++i) {
        run.zeroAfterText = run.zeroAfterText && buffer[i] == '\0';
    }
    return run;
}

TEST(CommandRunner, ResultAndTextPerCase) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        size_t size;
        CommandResult result;
        std::string text;
    };
    // The doubled backslashes reach printf as escapes, which the program itself expands. Nine
    // characters and a terminator fill 10 bytes; a tenth character is dropped and turns Ok into
    // OutputCut. Failure outranks cutting: ten characters into 4 bytes with exit status 3 gives
    // Failed, and the text is still "012".
    const Case cases[] = {
        {"newline dropped", {"printf", "hi\\n"}, 16, CommandResult::Ok, "hi"},
        {"only the last newline goes", {"printf", "a\\n\\n"}, 16, CommandResult::Ok, "a\n"},
        {"inner newlines stay", {"printf", "a\\nb\\n"}, 16, CommandResult::Ok, "a\nb"},
        {"no output", {"true"}, 16, CommandResult::Ok, ""},
        {"text and NUL fit exactly", {"printf", "012345678"}, 10, CommandResult::Ok, "012345678"},
        {"one byte too many is cut",
         {"printf", "0123456789"},
         10,
         CommandResult::OutputCut,
         "012345678"},
        {"long output cut",
         {"printf", "%0300d", "0"},
         100,
         CommandResult::OutputCut,
         std::string(99, '0')},
        {"long line fits",
         {"printf", "%0300d\\n", "0"},
         400,
         CommandResult::Ok,
         std::string(300, '0')},
        {"text ends at the first NUL", {"printf", "ab\\000cd"}, 16, CommandResult::Ok, "ab"},
        {"one-byte buffer, empty output", {"true"}, 1, CommandResult::Ok, ""},
        {"one-byte buffer, some output", {"printf", "x"}, 1, CommandResult::OutputCut, ""},
        {"failure keeps its output", shell("printf x; exit 1"), 16, CommandResult::Failed, "x"},
        {"failure into one byte stays -3", shell("printf x; exit 1"), 1, CommandResult::Failed, ""},
        {"failure with cut output stays -3", shell("printf 0123456789; exit 3"), 4,
         CommandResult::Failed, "012"},
        {"killed by a signal", shell("printf y; kill -KILL $$"), 16, CommandResult::Failed, "y"},
        {"error output discarded",
         {"ls", "/nonexistent-rudovad-dir"},
         256,
         CommandResult::Failed,
         ""},
        {"program not found", {"rudovad-no-such-program"}, 16, CommandResult::Failed, ""},
    };
    for (const Case& c : cases) {
        const CommandRun run = runInto(callOf(c.argv), c.size);
        EXPECT_EQ(run.result, c.result) << c.name;
        EXPECT_EQ(run.text, c.text) << c.name;
        EXPECT_TRUE(run.guardIntact) << c.name << ": wrote past the stated size";
        EXPECT_TRUE(run.zeroAfterText) << c.name << ": buffer not zero-filled";
    }
}

TEST(CommandRunner, ZeroSizeWritesNothing) {
    struct Case {
        std::vector<std::string> argv;
        CommandResult result;
    };
    // Even a program without output is reported as cut, because the terminator has no room. A
    // failed program stays Failed here too.
    const Case cases[] = {
        {{"true"}, CommandResult::OutputCut},
        {{"printf", "abc"}, CommandResult::OutputCut},
        {shell("printf abc; exit 1"), CommandResult::Failed},
    };
    for (const Case& c : cases) {
        // The guard bytes keep the buffer pointer valid at size 0, so this tests the size alone
        // and not a null buffer.
        const CommandRun run = runInto(callOf(c.argv), 0);
        EXPECT_EQ(run.result, c.result) << c.argv.back();
        EXPECT_TRUE(run.guardIntact) << c.argv.back();
    }
}

TEST(CommandRunner, BadArgumentsAreRefusedAndLeaveTheBufferUntouched) {
    // Refused are an empty list, an empty name, names with a slash, an argument with a NUL inside,
    // and lines that are too long. "printf " takes 7 characters, so an argument of the limit plus
    // 1 minus 7 passes the limit by exactly one.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"/bin/true"},
        {"./true"},
        {"printf", std::string("a\0b", 3)},
        {"printf", std::string(kMaxCommandLength + 1 - 7, 'a')},
        {"printf", std::string(kMaxCommandLength, 'a'), "b"},
    };
    for (const std::vector<std::string>& argv : cases) {
        // Calling front() on the empty list would be undefined, so that case gets a label of its
        // own.
        const std::string name = argv.empty() ? "(none)" : argv.front();
        EXPECT_EQ(runProgram(callOf(argv)).end, ProgramEnd::BadArgument) << name;
        char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        EXPECT_EQ(runCommand(callOf(argv), buffer, sizeof buffer), CommandResult::BadArgument)
            << name;
        // The buffer has no terminator, so it is compared by its full length.
        EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxxxx") << name;
    }
    // The call itself is valid here; the null buffer alone causes the refusal.
    EXPECT_EQ(runCommand(callOf({"printf", "hi"}), nullptr, 16), CommandResult::BadArgument);
}

TEST(CommandRunner, LineOfExactly1024CharactersRuns) {
    // "printf " and a run of letters: the output proves the whole line reached the program.
    const std::string letters(kMaxCommandLength - 7, 'a');
    // Ties the limit to its number: 7 characters and 1017 letters make 1024. The letters hold no
    // percent sign or backslash, so printf prints them unchanged.
    ASSERT_EQ(std::string("printf ").size() + letters.size(), 1024u);
    const ProgramRun run = runProgram(callOf({"printf", letters}));
    EXPECT_EQ(run.end, ProgramEnd::Exited);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, letters);
    // One character more is refused.
    EXPECT_EQ(runProgram(callOf({"printf", letters + "a"})).end, ProgramEnd::BadArgument);
}

TEST(CommandRunner, EndsAndStatuses) {
    struct Case {
        std::vector<std::string> argv;
        ProgramEnd end;
        int exitStatus;
        std::string output;
    };
    const Case cases[] = {
        {{"true"}, ProgramEnd::Exited, 0, ""},
        {{"false"}, ProgramEnd::Exited, 1, ""},
        {shell("printf out; exit 42"), ProgramEnd::Exited, 42, "out"},
        {shell("printf z; kill -TERM $$"), ProgramEnd::Signalled, -1, "z"},
        {{"rudovad-no-such-program"}, ProgramEnd::NotFound, -1, ""},
        // Output arriving in pieces: a short read is not the end.
        {shell("printf a; sleep 0.1; printf b; sleep 0.1; printf c"), ProgramEnd::Exited, 0, "abc"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(callOf(c.argv));
        EXPECT_EQ(run.end, c.end) << c.argv.back();
        // The exit status means something only after a normal exit; the -1 in the other rows is
        // not compared.
        if (c.end == ProgramEnd::Exited) {
            EXPECT_EQ(run.exitStatus, c.exitStatus) << c.argv.back();
        }
        EXPECT_EQ(run.output, c.output) << c.argv.back();
    }
    // Besides reporting the right end, each run must have reaped its child, even when the program
    // was killed or not found.
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST(CommandRunner, TimeLimitKillsTheProgramQuickly) {
    const auto start = Clock::now();
    const ProgramRun run = runProgram(callOf({"sleep", "30"}, milliseconds(200)));
    const auto took = Clock::now() - start;
    EXPECT_EQ(run.end, ProgramEnd::TimedOut);
    // Ending before 200 ms would mean the limit was not honoured. The upper bound leaves half a
    // second for starting, killing and reaping, far below the 30 s the program asks for.
    EXPECT_GE(took, milliseconds(200));
    EXPECT_LT(took, milliseconds(700));
    EXPECT_EQ(commandResult(run), CommandResult::Failed);
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

// Runs a script that would take 30 s under a 300 ms limit: it must end as timed out, soon.
ProgramRun runPastTheTimeLimit(const std::string& script) {
    const auto start = Clock::now();
    const ProgramRun run = runProgram(callOf(shell(script), milliseconds(300)));
    // The script never ends on its own within this bound, so a run that waited for the program or
    // for an open pipe would exceed it.
    EXPECT_LT(Clock::now() - start, milliseconds(900)) << script;
    EXPECT_EQ(run.end, ProgramEnd::TimedOut) << script;
    return run;
}

TEST(CommandRunner, TimeLimitKillsWhatTheProgramStarted) {
    // The background sleep holds the pipe open; its pid comes first in the output.
    const ProgramRun run = runPastTheTimeLimit("sleep 30 & echo $!; sleep 30");
    // The shell prints the pid of its background job on the first line, and atol stops at the
    // newline.
    const pid_t grandchild = static_cast<pid_t>(std::atol(run.output.c_str()));
    // atol gives 0 when no digits came, and a pid that does not exist would count as dead, so the
    // check below would pass without proving anything.
    ASSERT_GT(grandchild, 0) << run.output;
    EXPECT_TRUE(becomesDead(grandchild, milliseconds(1000)));
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST(CommandRunner, ProgramThatClosesItsOutputAndStaysIsTimedOut) {
    // Closing the output ends the pipe while the shell lives on, so the end of output must not be
    // taken for the end of the program. The time limit has to cover the wait for the exit as well.
    const ProgramRun run = runPastTheTimeLimit("printf early; exec >&-; sleep 30");
    EXPECT_EQ(run.output, "early");
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST(CommandRunner, LeftoverBackgroundProgramIsEndedWithTheRun) {
    // The program ends at once, leaving a background sleep that no longer holds the pipe.
    const ProgramRun run = runProgram(callOf(shell("sleep 30 >/dev/null & echo $!")));
    EXPECT_EQ(run.end, ProgramEnd::Exited);
    const pid_t leftover = static_cast<pid_t>(std::atol(run.output.c_str()));
    ASSERT_GT(leftover, 0) << run.output;
    // Left alone the sleep would last 30 s, so its absence within a second shows that the run
    // ended it, even though the program itself had exited normally.
    EXPECT_TRUE(becomesDead(leftover, milliseconds(1000)));
}

TEST(CommandRunner, OutputCapKillsAndKeepsExactlyTheCap) {
    constexpr size_t kCap = 64 * 1024;
    const auto start = Clock::now();
    // The program writes "y" lines without end, so only the cap or the 10 s limit can stop it.
    // Finishing within 2 s shows that it was the cap.
    const ProgramRun run = runProgram(callOf({"yes"}, milliseconds(10000), kCap));
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    EXPECT_EQ(run.end, ProgramEnd::OutputTooLarge);
    ASSERT_EQ(run.output.size(), kCap);
    std::string expected;
    // The cap is 65536 bytes and each line takes 2, so the expected text is 32768 whole lines.
    while (expected.size() < kCap) {
        expected += "y\n";
    }
    EXPECT_EQ(run.output, expected.substr(0, kCap));
    EXPECT_EQ(commandResult(run), CommandResult::Failed);
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST(CommandRunner, OutputOfExactlyTheCapIsComplete) {
    struct Case {
        size_t produced;
        size_t cap;
        ProgramEnd end;
    };
    // Reaching the cap is allowed and only a byte beyond it is too much, so a full buffer alone
    // does not decide the end. 100000 bytes exceed the usual capacity of a Linux pipe, so the
    // output has to be drained while the program is still running.
    const Case cases[] = {
        {4096, 4096, ProgramEnd::Exited},     {4097, 4096, ProgramEnd::OutputTooLarge},
        {100000, 100000, ProgramEnd::Exited}, {1, 0, ProgramEnd::OutputTooLarge},
        {0, 0, ProgramEnd::Exited},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runProgram(callOf(
            {"head", "-c", std::to_string(c.produced), "/dev/zero"}, milliseconds(10000), c.cap));
        EXPECT_EQ(run.end, c.end) << c.produced << " into " << c.cap;
        // The output consists of NUL bytes, so it must be kept by length and not as a C string.
        EXPECT_EQ(run.output, std::string(std::min(c.produced, c.cap), '\0'))
            << c.produced << " into " << c.cap;
    }
}

// Restores a signal's disposition when the test ends.
class SignalDisposition {
  public:
    // Installs the new action and keeps the old one for the destructor, which also runs when a
    // failed assertion leaves the test early.
    SignalDisposition(int signal, const struct sigaction& action) : signal_(signal) {
        sigaction(signal, &action, &previous_);
    }
    ~SignalDisposition() { sigaction(signal_, &previous_, nullptr); }

  private:
    int signal_;
    struct sigaction previous_ {};
};

// A failing and a passing program, five times over: each status must come back exact.
void expectExactStatusesOverRounds() {
    for (int round = 0; round < 5; ++round) {
        // Failing and passing programs alternate, so a status carried over from the previous run
        // would show at once.
        const ProgramRun failing = runProgram(callOf({"false"}));
        EXPECT_EQ(failing.end, ProgramEnd::Exited) << "round " << round;
        EXPECT_EQ(failing.exitStatus, 1) << "round " << round;
        const ProgramRun passing = runProgram(callOf({"true"}));
        EXPECT_EQ(passing.end, ProgramEnd::Exited) << "round " << round;
        EXPECT_EQ(passing.exitStatus, 0) << "round " << round;
    }
}

TEST(CommandRunner, StatusIsExactWhenTheHostIgnoresSigchld) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // While SIGCHLD is ignored the kernel discards the status of ordinary children, and waiting
    // for them fails. The runner must obtain the status all the same.
    SignalDisposition disposition(SIGCHLD, ignore);
    expectExactStatusesOverRounds();
    // The program still gets SIGCHLD at its default: a shell waiting for its own child works.
    const ProgramRun nested = runProgram(callOf(shell("sh -c 'exit 7'; echo $?")));
    // An ignored signal stays ignored across execve, so the runner has to reset it for the
    // program. Here the outer shell must see the 7 of its own child.
    EXPECT_EQ(nested.output, "7\n");
}

// Written from a signal handler and read by the test, hence atomic.
std::atomic<int> sigchldSeen{0};
std::atomic<int> reapedByHost{0};

void reapEverything(int) {
    sigchldSeen.fetch_add(1);
    // The last waitpid usually fails and sets errno, which would otherwise change under the code
    // that the signal interrupted.
    const int savedErrno = errno;
    // Takes every child it can see without blocking, as a host with a catch-all handler would, and
    // so could take the runner's child before the runner does.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
        reapedByHost.fetch_add(1);
    }
    errno = savedErrno;
}

TEST(CommandRunner, StatusIsExactWhenTheHostReapsEverything) {
    struct sigaction reaper {};
    reaper.sa_handler = reapEverything;
    reaper.sa_flags = SA_RESTART;
    sigemptyset(&reaper.sa_mask);
    SignalDisposition disposition(SIGCHLD, reaper);
    sigchldSeen = 0;
    reapedByHost = 0;
    expectExactStatusesOverRounds();
    // The handler must not run once in these ten runs. If it does not run, it cannot take a status
    // away from the runner.
    EXPECT_EQ(sigchldSeen.load(), 0) << "the host was told about our child";
    EXPECT_EQ(reapedByHost.load(), 0);
}

std::atomic<int> timerTicks{0};
void countTick(int) {
    timerTicks.fetch_add(1);
}

TEST(CommandRunner, IntervalTimerWithoutRestartLosesNoOutput) {
    struct sigaction tick {};
    tick.sa_handler = countTick;
    tick.sa_flags = 0;  // no SA_RESTART: every blocking call sees EINTR
    sigemptyset(&tick.sa_mask);
    SignalDisposition disposition(SIGALRM, tick);
    timerTicks = 0;
    // Both the first tick and the interval are 1000 microseconds, so SIGALRM arrives about every
    // millisecond.
    itimerval every{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    const std::string expected(4000, '0');
    int complete = 0;
    // Many short runs let the ticks fall at different points of starting, reading and waiting. A
    // run counts only if its end, status and all 4000 characters are right.
    for (int round = 0; round < 200; ++round) {
        const ProgramRun run = runProgram(callOf({"printf", "%04000d", "0"}));
        complete += run.end == ProgramEnd::Exited && run.exitStatus == 0 && run.output == expected;
    }
    itimerval off{};
    // The timer must stop before the old SIGALRM action returns at the end of the test, since the
    // default action for a late tick would end the whole process.
    setitimer(ITIMER_REAL, &off, nullptr);
    EXPECT_EQ(complete, 200);
    // Without a single tick the 200 complete runs would prove nothing about interrupted calls.
    EXPECT_GT(timerTicks.load(), 0);
}

// Sets or unsets an environment variable for one test.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_) {
            // The text is copied because the pointer from getenv may no longer be valid once the
            // variable is changed.
            previous_ = old;
        }
        // A null value stands for an unset variable.
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (hadValue_) {
            setenv(name_, previous_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
    const char* name_;
    bool hadValue_ = false;
    std::string previous_;
};

TEST(CommandRunner, ChildEnvironmentIsExactlyPathLocaleAndTimeZone) {
    // Relative and empty entries are never searched nor passed on.
    ScopedEnvironment path("PATH", "relative/bin::/usr/bin:/bin:");
    ScopedEnvironment secret("RUDOVAD_TEST_SECRET", "leak");
    {
        // The inner block limits the unset time zone to the first run; with no TZ in the host, the
        // program must get none either.
        ScopedEnvironment zone("TZ", nullptr);
        const ProgramRun run = runProgram(callOf({"env"}));
        EXPECT_EQ(run.end, ProgramEnd::Exited);
        // Of the PATH set above only the two absolute entries remain. The extra parentheses keep
        // the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(linesOf(run.output), (std::set<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C"}));
    }
    ScopedEnvironment zone("TZ", "UTC0");
    const ProgramRun run = runProgram(callOf({"env"}));
    EXPECT_EQ(linesOf(run.output),
              (std::set<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C", "TZ=UTC0"}));
}

TEST(CommandRunner, UnsetPathSearchesTheSystemDirectories) {
    ScopedEnvironment path("PATH", nullptr);
    const ProgramRun run = runProgram(callOf(shell("echo \"$PATH\"")));
    EXPECT_EQ(run.end, ProgramEnd::Exited);
    EXPECT_NE(run.output.find("/usr/bin"), std::string::npos) << run.output;
    // An empty entry between two colons would mean the current directory, so the fallback path
    // must not contain one.
    EXPECT_EQ(run.output.find("::"), std::string::npos) << run.output;
}

TEST(CommandRunner, ChildHasOnlyStandardDescriptors) {
    // Not close-on-exec, as a careless host would open it.
    const int hostFile = open("/dev/null", O_RDONLY);
    ASSERT_GE(hostFile, 0);
    // $$ is the shell's own pid, so its descriptors are listed and not those of ls. The output
    // gives the targets of 0 and 2, then the numbers, then the target of 1.
    const ProgramRun run = runProgram(callOf(
        shell("readlink /proc/$$/fd/0 /proc/$$/fd/2; ls /proc/$$/fd; readlink /proc/$$/fd/1")));
    close(hostFile);
    EXPECT_EQ(run.end, ProgramEnd::Exited);
    std::istringstream lines(run.output);
    std::string stdinTarget, stderrTarget;
    std::getline(lines, stdinTarget);
    std::getline(lines, stderrTarget);
    EXPECT_EQ(stdinTarget, "/dev/null");
    EXPECT_EQ(stderrTarget, "/dev/null");
    std::vector<std::string> fds;
    for (std::string line; std::getline(lines, line);) {
        fds.push_back(line);
    }
    // Three numbers and the pipe line make four; a fifth line would be the host's file passed on
    // to the program.
    ASSERT_EQ(fds.size(), 4u) << run.output;
    EXPECT_EQ(fds[0], "0");
    EXPECT_EQ(fds[1], "1");
    EXPECT_EQ(fds[2], "2");
    EXPECT_EQ(fds[3].rfind("pipe:", 0), 0u) << fds[3];
}

TEST(CommandRunner, ErrorOutputNeverReachesTheHost) {
    char path[] = "/tmp/rudovad-stderr-XXXXXX";
    const int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    // The file lives on through its open descriptor, so nothing stays in the directory however the
    // test ends.
    unlink(path);
    const int savedStderr = dup(2);
    ASSERT_GE(savedStderr, 0);
    dup2(capture, 2);
    const ProgramRun missing = runProgram(callOf({"ls", "/nonexistent-rudovad-dir"}));
    const ProgramRun noisy = runProgram(callOf(shell("echo oops >&2; echo fine")));
    // The real error output is back before any check is made, so messages from the checks cannot
    // land in the captured file.
    dup2(savedStderr, 2);
    close(savedStderr);
    // The end position is the file's size, and it must be zero although both programs wrote
    // errors.
    const off_t written = lseek(capture, 0, SEEK_END);
    close(capture);
    EXPECT_EQ(missing.end, ProgramEnd::Exited);
    EXPECT_NE(missing.exitStatus, 0);
    EXPECT_EQ(noisy.output, "fine\n");
    EXPECT_EQ(written, 0);
}

TEST(CommandRunner, WorksInAHostWithoutStandardDescriptors) {
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    // Closing 0 to 2 would cripple the test process itself, so a forked child plays the host and
    // reports back through a pipe.
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        // The report end moves to 100 or above, so that closing the low numbers does not lose it
        // and it does not occupy one of them.
        const int report = fcntl(result[1], F_DUPFD, 100);
        close(result[0]);
        close(result[1]);
        // With these numbers free, descriptors the runner opens can land on 0 to 2, the very
        // places the program's own input and output must take.
        close(0);
        close(1);
        close(2);
        const ProgramRun run = runProgram(callOf({"printf", "hi"}));
        // Nothing of the runner may be left on the free numbers 0-2.
        const bool lowNumbersFree =
            fcntl(0, F_GETFD) < 0 && fcntl(1, F_GETFD) < 0 && fcntl(2, F_GETFD) < 0;
        const char verdict = run.end == ProgramEnd::Exited && run.exitStatus == 0 &&
                                     run.output == "hi" && lowNumbersFree
                                 ? 'y'
                                 : 'n';
        ssize_t ignored = write(report, &verdict, 1);
        (void)ignored;
        // Leaves at once, without running the test framework's remaining code or flushing output
        // buffers copied from the parent.
        _exit(0);
    }
    // Without this the read below would wait forever if the child died before writing. With it the
    // read returns 0, and the verdict keeps its failing value.
    close(result[1]);
    char verdict = 0;
    EXPECT_EQ(read(result[0], &verdict, 1), 1);
    close(result[0]);
    int status = 0;
    EXPECT_EQ(waitpid(host, &status, 0), host);
    EXPECT_EQ(verdict, 'y');
}

TEST(CommandRunner, ConcurrentRunsGetTheirOwnOutput) {
    constexpr int kThreads = 8;
    constexpr int kRuns = 20;
    std::atomic<int> correct{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes it, while the shared counter
        // outlives the threads, which are joined first.
        threads.emplace_back([t, &correct] {
            for (int i = 0; i < kRuns; ++i) {
                // Each word, such as "3-17", occurs once in the whole test, so output delivered to
                // the wrong run is noticed.
                const std::string word = std::to_string(t) + "-" + std::to_string(i);
                const ProgramRun run = runProgram(callOf({"printf", "%s", word}));
                correct += run.end == ProgramEnd::Exited && run.output == word;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(correct.load(), kThreads * kRuns);
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

TEST(CommandRunner, ResultCodePerEnd) {
    struct Case {
        ProgramEnd end;
        int exitStatus;
        CommandResult result;
        bool pipelineGoesOn;
        std::string input;  // what the next stage reads
    };
    // As in a shell pipeline, a stage that failed or was killed by a signal still hands on its
    // output, and a program not found hands on nothing. The other ends stop the pipeline.
    const Case cases[] = {
        {ProgramEnd::Exited, 0, CommandResult::Ok, true, "text"},
        {ProgramEnd::Exited, 2, CommandResult::Failed, true, "text"},
        {ProgramEnd::Signalled, -1, CommandResult::Failed, true, "text"},
        {ProgramEnd::NotFound, -1, CommandResult::Failed, true, ""},
        {ProgramEnd::SpawnFailed, -1, CommandResult::PipeFailed, false, ""},
        {ProgramEnd::TimedOut, -1, CommandResult::Failed, false, ""},
        {ProgramEnd::OutputTooLarge, -1, CommandResult::Failed, false, ""},
        {ProgramEnd::BadArgument, -1, CommandResult::BadArgument, false, ""},
    };
    for (const Case& c : cases) {
        ProgramRun run;
        run.end = c.end;
        run.exitStatus = c.exitStatus;
        run.output = "text";
        EXPECT_EQ(commandResult(run), c.result) << static_cast<int>(c.end);
        // The old text must be replaced even when the next stage gets nothing, as after a program
        // that was not found.
        std::string input = "stale";
        EXPECT_EQ(pipelineInput(run, input), c.pipelineGoesOn) << static_cast<int>(c.end);
        if (c.pipelineGoesOn) {
            EXPECT_EQ(input, c.input) << static_cast<int>(c.end);
        }
    }
}

TEST(CommandRunner, DeliverOutputKeepsOtherResultsAndWritesNothingForBadArguments) {
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(deliverOutput(CommandResult::BadArgument, "abc", buffer, sizeof buffer),
              CommandResult::BadArgument);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxxxx");
    // The result passes through unchanged while the text is still delivered: the newline goes, and
    // zeros overwrite the remaining five bytes.
    EXPECT_EQ(deliverOutput(CommandResult::PipeFailed, "abc\n", buffer, sizeof buffer),
              CommandResult::PipeFailed);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("abc\0\0\0\0\0", 8));
    // Eight characters need 9 bytes, so the last one gives way to the terminator and Ok becomes
    // OutputCut.
    EXPECT_EQ(deliverOutput(CommandResult::Ok, "12345678", buffer, sizeof buffer),
              CommandResult::OutputCut);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("1234567\0", 8));
    // A null buffer is refused even when there is nothing to write and the size is 0.
    EXPECT_EQ(deliverOutput(CommandResult::Ok, "", nullptr, 0), CommandResult::BadArgument);
}

}  // namespace
}  // namespace rudovad
