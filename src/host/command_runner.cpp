#include "host/command_runner.h"

#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/bounded.h"
#include "common/deadline.h"
#include "common/failed_reads.h"
#include "host/child_process.h"
#include "host/program_path.h"
#include "host/read_once_scope.h"

namespace rudovad {

namespace {

constexpr size_t kReadPieceSize = 16 * 1024;

enum class OutputEnd { EndOfFile, TimedOut, TooLarge, ReadFailed };

// The program name is bare, no argument holds a NUL (it would be cut at execve), and the line
// the arguments make joined by single spaces is 1 to kMaxCommandLength characters.
bool acceptableArguments(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty() || argv[0].find('/') != std::string::npos) {
        return false;
    }
    size_t lineLength = argv.size() - 1;  // the separating spaces
    for (const std::string& argument : argv) {
        if (argument.find('\0') != std::string::npos) {
            return false;
        }
        lineLength += argument.size();
        if (lineLength > kMaxCommandLength) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> childEnvironment(const std::string& searchPath) {
    std::vector<std::string> environment = {"PATH=" + searchPath, "LC_ALL=C"};
    const char* timeZone = getenv("TZ");
    if (timeZone != nullptr) {
        environment.push_back(std::string("TZ=") + timeZone);
    }
    return environment;
}

// Reads until end of file (read() giving 0: a short read is only what the pipe held then),
// the deadline or more than cap bytes, whichever comes first; output keeps at most cap bytes.
OutputEnd collectOutput(int fd, size_t cap, Deadline deadline, std::string& output) {
    char piece[kReadPieceSize];
    while (true) {
        // Checked before each wait too, so that a program writing without pause still ends.
        if (deadlinePassed(deadline)) {
            return OutputEnd::TimedOut;
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = poll(&readable, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) {
            return OutputEnd::ReadFailed;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t count = read(fd, piece, sizeof piece);
        if (count == 0) {
            return OutputEnd::EndOfFile;
        }
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return OutputEnd::ReadFailed;
        }
        const size_t room = cap - output.size();
        if (static_cast<size_t>(count) > room) {
            output.append(piece, room);
            return OutputEnd::TooLarge;
        }
        output.append(piece, static_cast<size_t>(count));
    }
}

// A cancelled host thread would leave the child running and unreaped: the run is not a
// cancellation point as a whole.
class CancellationOff {
  public:
    CancellationOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancellationOff() { pthread_setcancelstate(previous_, nullptr); }
    CancellationOff(const CancellationOff&) = delete;
    CancellationOff& operator=(const CancellationOff&) = delete;

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

void runFound(const ProgramCall& call, const std::string& path, const std::string& searchPath,
              Deadline deadline, ProgramRun& run) {
    ChildProcess child;
    if (child.launch(path, call.argv, childEnvironment(searchPath)) != LaunchResult::Started) {
        run.end = ProgramEnd::SpawnFailed;
        return;
    }
    const OutputEnd outputEnd = collectOutput(child.output(), call.outputCap, deadline, run.output);
    // After end of file the child may still run (it closed its output): wait, within the
    // same deadline.
    const bool ended = outputEnd == OutputEnd::EndOfFile && child.awaitEnd(deadline);
    if (!ended) {
        child.kill();
    }
    child.closeOutput();
    int status = 0;
    LaunchResult launch = LaunchResult::Started;
    const bool reaped = child.reap(status, launch);
    if (launch == LaunchResult::NotFound) {
        run.end = ProgramEnd::NotFound;
    } else if (outputEnd == OutputEnd::TooLarge) {
        run.end = ProgramEnd::OutputTooLarge;
    } else if (launch == LaunchResult::Failed || outputEnd == OutputEnd::ReadFailed ||
               (ended && !reaped)) {
        run.end = ProgramEnd::SpawnFailed;  // no end we could vouch for
    } else if (!ended) {
        run.end = ProgramEnd::TimedOut;
    } else if (WIFEXITED(status)) {
        run.end = ProgramEnd::Exited;
        run.exitStatus = WEXITSTATUS(status);
    } else {
        run.end = ProgramEnd::Signalled;
    }
}

// The real world's program runner (common/outside_world.h).
ProgramRun spawnProgram(const ProgramCall& call) {
    ProgramRun run;
    if (!acceptableArguments(call.argv)) {
        run.end = ProgramEnd::BadArgument;
        return run;
    }
    const Deadline deadline = deadlineAfter(call.timeout);
    CancellationOff noCancellation;
    try {
        std::string pathStorage;
        const ProgramLookup lookup = findProgram(call.argv[0], hostSearchRules(pathStorage));
        if (lookup.path.empty()) {
            run.end = ProgramEnd::NotFound;
            return run;
        }
        runFound(call, lookup.path, lookup.searchPath, deadline, run);
    } catch (const std::exception&) {
        // Out of memory: the child, if there was one, has been killed and reaped on the way out.
        run = ProgramRun{};
        run.end = ProgramEnd::SpawnFailed;
    }
    return run;
}

[[maybe_unused]] const bool spawnInstalled = installRealPrograms(spawnProgram);

// Within a call the program gets what is left of the call's time when that is less than its
// own limit, and is not started once nothing is left.
ProgramRun runThroughOutside(const ProgramCall& call) {
    const ReadOnceScope* scope = ReadOnceScope::active();
    if (scope == nullptr) {
        return outsideWorld().runProgram(call);
    }
    const std::chrono::milliseconds left(millisecondsUntil(scope->programsEnd()));
    if (left <= std::chrono::milliseconds::zero()) {
        return ProgramRun{ProgramEnd::TimedOut, -1, {}};
    }
    if (left >= call.timeout) {
        return outsideWorld().runProgram(call);
    }
    ProgramCall bounded = call;
    bounded.timeout = left;
    return outsideWorld().runProgram(bounded);
}

}  // namespace

ProgramRun runProgram(const ProgramCall& call) {
    ReadOnceScope* scope = ReadOnceScope::active();
    ProgramRun run = call.sharedWithinCall && scope != nullptr
                         ? scope->runProgram(call, runThroughOutside)
                         : runThroughOutside(call);
    // A program that did not start or did not finish gave no answer, also when the answer is
    // lent again from the call's cache.
    if (run.end == ProgramEnd::SpawnFailed || run.end == ProgramEnd::TimedOut) {
        noteFailedRead();
    }
    return run;
}

CommandResult commandResult(const ProgramRun& run) {
    switch (run.end) {
        case ProgramEnd::Exited:
            return run.exitStatus == 0 ? CommandResult::Ok : CommandResult::Failed;
        case ProgramEnd::BadArgument:
            return CommandResult::BadArgument;
        case ProgramEnd::SpawnFailed:
            return CommandResult::PipeFailed;
        case ProgramEnd::Signalled:
        case ProgramEnd::NotFound:
        case ProgramEnd::TimedOut:
        case ProgramEnd::OutputTooLarge:
            break;
    }
    return CommandResult::Failed;
}

bool pipelineInput(const ProgramRun& run, std::string& input) {
    switch (run.end) {
        case ProgramEnd::Exited:
        case ProgramEnd::Signalled:
            input = run.output;
            return true;
        case ProgramEnd::NotFound:
            input.clear();
            return true;
        case ProgramEnd::SpawnFailed:
        case ProgramEnd::TimedOut:
        case ProgramEnd::OutputTooLarge:
        case ProgramEnd::BadArgument:
            break;
    }
    return false;
}

CommandResult deliverOutput(CommandResult result, const std::string& text, char* output,
                            unsigned int outputSize) {
    if (result == CommandResult::BadArgument || output == nullptr) {
        return CommandResult::BadArgument;
    }
    boundedFill(output, outputSize, 0);
    size_t length = text.size();
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    // The text ends at its first NUL, as a C string would.
    length = strnlen(text.c_str(), length);
    if (outputSize <= length) {
        length = outputSize == 0 ? 0 : outputSize - 1;
        if (result == CommandResult::Ok) {
            result = CommandResult::OutputCut;
        }
    }
    if (length > 0) {
        boundedCopy(output, outputSize, text.data(), length);
        output[length] = '\0';
    }
    return result;
}

CommandResult runCommand(const ProgramCall& call, char* output, unsigned int outputSize) {
    if (output == nullptr) {
        return CommandResult::BadArgument;
    }
    const ProgramRun run = runProgram(call);
    return deliverOutput(commandResult(run), run.output, output, outputSize);
}

}  // namespace rudovad
