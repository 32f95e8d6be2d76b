// rudovad-sim: runs a program inside a simulated machine with Quorvane GPUs, so that
// librudovad.so and the tools built on it can be tried and tested without the hardware.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board_contents.h"
#include "sim/capture/capture_commands.h"
#include "sim/capture/capture_file.h"
#include "sim/firmware.h"
#include "sim/machine.h"
#include "sim/machine_json.h"
#include "sim/sandbox.h"

namespace {

using rudovad::sim::Machine;
using rudovad::sim::MachineDesc;
using rudovad::sim::MemAccess;
using rudovad::sim::SandboxOptions;

// Also returned when std::invalid_argument is thrown while the machine is built or the program
// runs. A PROGRAM that itself exits with 125 looks the same to the caller.
constexpr int kUsageError = 125;
// How often the boards' temperature, power and clock move while the program runs.
constexpr uint32_t kTelemetryIntervalMs = 1000;

const char* const kUsage =
    "Usage: rudovad-sim [run] [OPTION]... [--] PROGRAM [ARGUMENT]...\n"
    "       rudovad-sim capture [--anonymize [--anonymize-addresses]] [--lib LIBRARY] OUT.json\n"
    "       rudovad-sim check-capture [--lib LIBRARY] CAPTURE.json\n"
    "Runs PROGRAM in a simulated machine with Quorvane Vestral GPUs: its lspci, GPU driver\n"
    "files and board memory stand at the fixed paths the library reads (/dev/mem, /sys, the\n"
    "tools on PATH), in a private mount namespace, so the real machine is not touched.\n"
    "\n"
    "  --machine FILE     build the machine from a JSON description (default: the embedded\n"
    "                     machine with two GPUs of different models); a capture replays as\n"
    "                     captured: steady, with /dev/mem as the library found it\n"
    "  --print-machine    print the machine's description as JSON and exit; edit a copy and\n"
    "                     pass it to --machine\n"
    "  --no-mem           the machine has no /dev/mem\n"
    "  --read-only-mem    /dev/mem cannot be opened for writing (as without the rights)\n"
    "  --no-firmware      the boards' firmware does not run: no mailbox, log or console\n"
    "                     answers (registers and information blocks still read)\n"
    "  --steady           temperature, power and clock keep their first values\n"
    "  --log              afterwards, print the commands the library ran to standard error\n"
    "  --keep             keep the machine directory and print its path to standard error\n"
    "  --timeout SECONDS  kill PROGRAM after this many seconds (default: no limit)\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: PROGRAM's (128 + N when it died of signal N); 125 for a bad option or a\n"
    "description the machine cannot be built from; 127 when bubblewrap (bwrap) is missing.\n"
    "Example: rudovad-sim run -- build/tools/rudovad-query --lib build/lib/librudovad.so.1\n";

// Only prints and hands back the status; the caller has to return it for main to stop.
int usageError(const std::string& message) {
    std::cerr << "rudovad-sim: " << message << "\nTry 'rudovad-sim --help'.\n";
    return kUsageError;
}

// A file that cannot be opened or parsed becomes std::invalid_argument naming the path; what
// machineFromJson throws passes through unchanged.
MachineDesc readMachineFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::invalid_argument("cannot read " + path);
    }
    std::stringstream text;
    // An empty file leaves the text empty, which the parser rejects, so it is reported as not
    // JSON.
    text << in.rdbuf();
    nlohmann::ordered_json json;
    try {
        json = nlohmann::ordered_json::parse(text.str());
    } catch (const nlohmann::json::parse_error& error) {
        throw std::invalid_argument(path + " is not JSON: " + error.what());
    }
    return rudovad::sim::machineFromJson(json);
}

}  // namespace

// The loop only records the options, apart from help and errors, which return at once. Printing
// and running come after it, so --print-machine may stand before --machine, and the last of two
// --machine options wins.
int main(int argc, char** argv) {
    std::string machineFile;
    bool printMachine = false;
    bool showLog = false;
    bool keep = false;
    bool firmware = true;
    bool steady = false;
    bool memChosen = false;
    SandboxOptions options;
    // SandboxOptions defaults to collected output and a limit of 120 s. Here a person sits at the
    // terminal, so the program gets it directly, and 0 means no limit.
    options.captureOutput = false;
    options.timeoutSeconds = 0;

    // These words count only as the first argument. Each command gets argv from its own name on,
    // as if that were the program name. A program that is itself called capture can still be run
    // with "rudovad-sim run capture", because argv[1] is then "run".
    if (argc > 1) {
        const std::string command = argv[1];
        if (command == "capture") {
            return rudovad::sim::captureCommand(argc - 1, argv + 1, "rudovad-sim capture");
        }
        if (command == "check-capture") {
            return rudovad::sim::checkCaptureCommand(argc - 1, argv + 1);
        }
        if (command == "documents") {
            return rudovad::sim::documentsCommand(argc - 1, argv + 1);
        }
    }

    int i = 1;
    if (i < argc && std::string(argv[i]) == "run") {
        ++i;
    }
    // Stops at the first word that is not an option, so PROGRAM keeps its own options: in "run
    // --log lspci -vv" the loop takes --log, and program becomes lspci and -vv.
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.empty() || arg[0] != '-') {
            break;
        }
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--machine" || arg == "--timeout") {
            if (i + 1 >= argc) {
                return usageError(arg + " needs a value");
            }
            // The next word is the value whatever it looks like: "--machine --log" names a file
            // called --log.
            std::string value = argv[++i];
            if (arg == "--machine") {
                machineFile = value;
            } else {
                char* end = nullptr;
                options.timeoutSeconds = std::strtod(value.c_str(), &end);
                // The end pointer must reach the terminating zero, so "10s" is refused at the s,
                // while "0.5" passes. 0 is refused too, although it means no limit in
                // SandboxOptions: for that the option is left out.
                if (value.empty() || *end != '\0' || options.timeoutSeconds <= 0) {
                    return usageError("--timeout needs a number of seconds above 0");
                }
            }
        } else if (arg == "--print-machine") {
            printMachine = true;
        } else if (arg == "--no-mem") {
            options.mem = MemAccess::Absent;
            memChosen = true;
        } else if (arg == "--read-only-mem") {
            options.mem = MemAccess::ReadOnly;
            memChosen = true;
        } else if (arg == "--no-firmware") {
            firmware = false;
        } else if (arg == "--steady") {
            steady = true;
        } else if (arg == "--log") {
            showLog = true;
        } else if (arg == "--keep") {
            keep = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    // Empty when the options used up all the words. That is no error yet, since --print-machine
    // needs no program.
    std::vector<std::string> program(argv + i, argv + argc);

    MachineDesc desc;
    try {
        desc =
            machineFile.empty() ? rudovad::sim::defaultMachineDesc() : readMachineFile(machineFile);
    } catch (const std::exception& error) {
        std::cerr << "rudovad-sim: " << error.what() << "\n";
        return kUsageError;
    }
    // A capture shows what was captured: no drift, and /dev/mem as the library found it.
    if (!machineFile.empty() && !memChosen) {
        try {
            // The file is read a second time as plain JSON, to tell a capture from a hand-written
            // description; for the latter nothing is changed here.
            const nlohmann::ordered_json json = rudovad::sim::readJsonFile(machineFile);
            if (rudovad::sim::isCaptureJson(json)) {
                steady = true;
                options.mem = rudovad::sim::captureFromJson(json).memAccess;
            }
        } catch (const std::exception& error) {
            std::cerr << "rudovad-sim: " << error.what() << "\n";
            return kUsageError;
        }
    }
    // Prints the description alone: switches such as --no-mem or --steady belong to the run and do
    // not show in it.
    if (printMachine) {
        std::cout << rudovad::sim::machineToJson(desc).dump(2) << "\n";
        return 0;
    }
    if (program.empty()) {
        return usageError("no PROGRAM to run");
    }

    try {
        // Declaration order matters: locals are destroyed in reverse, so the drift ends first,
        // then the firmware, and the machine last. Neither helper outlives the machine it was made
        // from.
        Machine machine(desc);
        if (keep) {
            machine.keepDirectory();
            std::cerr << "rudovad-sim: machine directory " << machine.root() << "\n";
        }
        // The boards' firmware serves the mailbox, log and console for the whole run.
        std::unique_ptr<rudovad::sim::Firmware> boards;
        if (firmware) {
            boards = std::make_unique<rudovad::sim::Firmware>(machine);
        }
        std::unique_ptr<rudovad::sim::TelemetryDrift> drift;
        if (!steady) {
            drift = std::make_unique<rudovad::sim::TelemetryDrift>(machine, kTelemetryIntervalMs);
        }
        // Blocks until the program has ended. Output is not collected, so result.out and
        // result.err stay empty and only the exit code and timedOut are of use.
        rudovad::sim::RunResult result = rudovad::sim::runInMachine(machine, program, options);
        if (result.timedOut) {
            std::cerr << "rudovad-sim: " << program[0] << " killed after " << options.timeoutSeconds
                      << " s\n";
        }
        if (showLog) {
            // Goes to standard error, so that PROGRAM's standard output can still be piped or
            // compared.
            std::cerr << "rudovad-sim: commands run in the machine:\n";
            for (const std::string& line : machine.commandLog()) {
                std::cerr << "  " << line << "\n";
            }
        }
        return result.exitCode;
    } catch (const std::invalid_argument& error) {
        // Must stand before the std::exception handler, which would catch it as well: a bad
        // description gives 125, other failures give 1.
        std::cerr << "rudovad-sim: " << error.what() << "\n";
        return kUsageError;
    } catch (const std::exception& error) {
        std::cerr << "rudovad-sim: " << error.what() << "\n";
        return 1;
    }
}
