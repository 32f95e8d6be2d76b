#include "sim/capture/capture_commands.h"

#include <getopt.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "access_check.h"
#include "document_fetch.h"
#include "library_loader.h"
#include "sim/capture/anonymize.h"
#include "sim/capture/document_compare.h"
#include "sim/capture/machine_recorder.h"
#include "sim/firmware.h"

namespace rudovad::sim {

namespace {

using Json = nlohmann::ordered_json;

// Also returned when the replay ran but printed no usable documents.
constexpr int kDifferent = 1;
// Also returned by the check when the simulated machine cannot be set up or run, so that 1 keeps
// meaning a replay that ran and did not match.
constexpr int kUsageError = 125;
constexpr double kReplayTimeoutSeconds = 120;
constexpr const char* kLockdownPath = "/sys/kernel/security/lockdown";

std::string captureUsage(const std::string& program) {
    return "Usage: " + program +
           " [--anonymize [--anonymize-addresses]] [--lib LIBRARY] OUT.json\n"
           "Records, only reading, what this machine shows librudovad.so: the lspci listings, the\n"
           "package manager's lines of the driver's packages and the driver changelog's date, the\n"
           "driver's files, each GPU's memory regions, register words and both board information\n"
           "blocks, the kernel release, the kernel lockdown state, how /dev/mem opened, the\n"
           "library's and this tool's versions, and the two documents the library returns now.\n"
           "Run it as root on the machine with the GPUs.\n"
           "\n"
           "  --anonymize            replace serial numbers and part numbers by stand-ins\n"
           "  --anonymize-addresses  with --anonymize: the PCI addresses too (a fault that\n"
           "                         depends on them may then not replay)\n"
           "  --lib LIBRARY          the library to take the documents from (default: the one\n"
           "                         beside this program, else librudovad.so.1 from the system's\n"
           "                         library path)\n"
           "\n"
           "Replay: rudovad-sim run --machine OUT.json -- PROGRAM; check: rudovad-sim\n"
           "check-capture OUT.json. Exit status 0 done, 1 failed, 125 bad usage.\n";
}

const char* const kCheckUsage =
    "Usage: rudovad-sim check-capture [--lib LIBRARY] CAPTURE.json\n"
    "Replays the capture and compares the library's documents with the stored ones, item by\n"
    "item. Exit status 0 when both are the same bytes, 1 when they differ (each difference is\n"
    "listed), 125 for bad usage or a file that is no capture.\n";

// Returns the status as well as printing, so a caller can end with it in one statement. The
// capture passes its own program name, since it may run under a name other than the default.
int usageError(const std::string& message, const std::string& usage,
               const std::string& program = "rudovad-sim") {
    std::cerr << program << ": " << message << "\n" << usage;
    return kUsageError;
}

struct Options {
    bool anonymize = false;
    bool anonymizeAddresses = false;
    std::string library;
    std::vector<std::string> operands;
    bool help = false;
};

// false for an unknown option (getopt has said which).
bool parseOptions(int argc, char** argv, bool allowAnonymize, Options& options) {
    // The letters are only return values for the switch: the short option string holds just h, so
    // a typed -a is rejected, while --anonymize works.
    static const option kLong[] = {{"anonymize", no_argument, nullptr, 'a'},
                                   {"anonymize-addresses", no_argument, nullptr, 'A'},
                                   {"lib", required_argument, nullptr, 'l'},
                                   {"help", no_argument, nullptr, 'h'},
                                   {nullptr, 0, nullptr, 0}};
    // getopt keeps its position in a global. Setting it to 1 starts a fresh scan that skips
    // argv[0], so callers must pass an argv whose first element is a name and not an option.
    optind = 1;
    int choice;
    // The leading + stops the scan at the first operand. With "OUT.json --anonymize" both words
    // become operands, and the command's operand count check then refuses them.
    while ((choice = getopt_long(argc, argv, "+h", kLong, nullptr)) != -1) {
        switch (choice) {
            case 'a':
                // getopt knows this option and prints nothing here, so the caller's own message is
                // all the user sees.
                if (!allowAnonymize) {
                    return false;
                }
                options.anonymize = true;
                break;
            case 'A':
                if (!allowAnonymize) {
                    return false;
                }
                options.anonymizeAddresses = true;
                break;
            case 'l':
                options.library = optarg;
                break;
            case 'h':
                options.help = true;
                break;
            default:
                return false;
        }
    }
    options.operands.assign(argv + optind, argv + argc);
    // The search for a default runs only when --lib gave no path.
    if (options.library.empty()) {
        options.library =
            query::chooseDefaultLibrary(query::defaultLibraryCandidates(query::programDirectory()));
    }
    return true;
}

// A failing result code is not treated as an error here: it is kept beside the text as part of
// what the library answered.
CapturedDocument fetch(query::DocumentFunction function) {
    const query::FetchResult result = query::fetchDocument(function);
    return {result.lastCode, result.text};
}

// Both documents from the library, or false with error set; version gets its path and
// protocol version.
bool libraryDocuments(const std::string& path, CapturedDocument& info, CapturedDocument& device,
                      std::string& error, std::string* version = nullptr) {
    std::optional<query::LoadedLibrary> library = query::loadLibrary(path, error);
    if (!library) {
        return false;
    }
    info = fetch(library->functions().getInfo);
    device = fetch(library->functions().getDevice);
    if (version != nullptr) {
        // The pointer is tested because appending a null C string is undefined. The text is copied
        // into version while the library object still exists.
        const char* protocol = library->functions().protocolVersion();
        *version = path + " (protocol " + (protocol != nullptr ? protocol : "?") + ")";
    }
    return true;
}

// Does not fail: when no line can be read, the explanation itself is returned and is stored in the
// capture in place of the line.
std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::string("unknown: cannot read ") + path + " (" + std::strerror(errno) + ")";
    }
    return line;
}

// The facts about the host that decide what the library can read.
SystemFacts systemFacts() {
    SystemFacts system;
    utsname names{};
    system.kernelRelease = uname(&names) == 0 ? names.release : "unknown";
    system.lockdown = firstLineOf(kLockdownPath);
    std::string reason;
    // The call fills reason before either branch is evaluated, so the second text can use it.
    system.devMem = query::canUsePhysicalMemory(reason)
                        ? "opens for reading and writing"
                        : "cannot be opened for reading and writing: " + reason;
    return system;
}

std::string selfPath() {
    char path[4096];
    // readlink writes no terminating NUL, so the returned length sets the end of the string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : "rudovad-sim";
}

}  // namespace

int captureCommand(int argc, char** argv, const std::string& program) {
    // Cuts a name such as "rudovad-sim capture" down to "rudovad-sim" for messages; without a
    // space find gives npos and the whole name stays. The usage text keeps the full form.
    const std::string name = program.substr(0, program.find(' '));
    const std::string usage = captureUsage(program);
    Options options;
    if (!parseOptions(argc, argv, true, options)) {
        return usageError("bad option", usage, name);
    }
    if (options.help) {
        std::cout << usage;
        return 0;
    }
    if (options.operands.size() != 1) {
        return usageError("the capture needs one OUT.json", usage, name);
    }
    if (options.anonymizeAddresses && !options.anonymize) {
        return usageError("--anonymize-addresses goes with --anonymize", usage, name);
    }
    Recording recording = recordMachine();
    Capture capture;
    capture.machine = recording.machine;
    capture.memAccess = recording.memAccess;
    capture.tool = name + " " + RUDOVAD_TOOL_VERSION;
    // Assigns the whole structure, so it must come before libraryDocuments, which fills
    // system.library; the other way round the library's version would be overwritten.
    capture.system = systemFacts();
    std::string error;
    if (!libraryDocuments(options.library, capture.info, capture.device, error,
                          &capture.system.library)) {
        std::cerr << name << ": " << error << "\n";
        return 1;
    }
    for (const std::string& warning : recording.warnings) {
        std::cerr << name << ": warning: " << warning << "\n";
    }
    // Only a warning: the access mode is stored too, and the check hands it to the sandbox, so the
    // replay runs under the same limit.
    if (capture.memAccess != MemAccess::ReadWrite) {
        std::cerr << name
                  << ": warning: /dev/mem cannot be opened for reading and writing: "
                     "no board contents recorded (the library reads none either)\n";
    }
    // Anonymizing comes first, so the check below sees the machine as it will be stored. It throws
    // when an information block cannot be rewritten, and then nothing is written, rather than a
    // file still holding original serial numbers.
    try {
        if (options.anonymize) {
            anonymizeCapture(capture, options.anonymizeAddresses);
        }
        // A machine the simulator cannot build is still saved and the exit status stays 0; the
        // recorded data and documents can be read without a replay.
        if (std::string problem = checkMachineDesc(capture.machine); !problem.empty()) {
            std::cerr << name << ": warning: the replay cannot build this machine: " << problem
                      << "\n";
        }
        writeFileWhole(options.operands[0], captureToJson(capture).dump(1) + "\n");
    } catch (const std::exception& failure) {
        std::cerr << name << ": " << failure.what() << "\n";
        return 1;
    }
    std::cerr << name << ": " << capture.machine.gpus.size() << " GPU(s) captured into "
              << options.operands[0] << (capture.anonymized ? " (anonymized)" : "") << "\n";
    return 0;
}

// The child side of a replay. Standard output carries nothing but the JSON, because the parent
// parses all of it; errors go to standard error, which the parent repeats if parsing fails.
int documentsCommand(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, false, options) || !options.operands.empty()) {
        std::cerr << "rudovad-sim: usage: rudovad-sim documents [--lib LIBRARY]\n";
        return kUsageError;
    }
    CapturedDocument info;
    CapturedDocument device;
    std::string error;
    if (!libraryDocuments(options.library, info, device, error)) {
        std::cerr << "rudovad-sim: " << error << "\n";
        return 1;
    }
    const Json out = {{"info", {{"result", info.result}, {"text", info.text}}},
                      {"device", {{"result", device.result}, {"text", device.text}}}};
    std::cout << out.dump() << "\n";
    return 0;
}

int checkCaptureCommand(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, false, options)) {
        return usageError("bad option", kCheckUsage);
    }
    if (options.help) {
        std::cout << kCheckUsage;
        return 0;
    }
    if (options.operands.size() != 1) {
        return usageError("check-capture needs one CAPTURE.json", kCheckUsage);
    }
    Capture capture;
    try {
        capture = captureFromJson(readJsonFile(options.operands[0]));
    } catch (const std::exception& failure) {
        std::cerr << "rudovad-sim: " << failure.what() << "\n";
        return kUsageError;
    }
    RunResult run;
    try {
        // The firmware is built on the machine and both must live until the run returns. Declared
        // in this order, the firmware is destroyed before the machine it refers to.
        Machine machine(capture.machine);
        Firmware firmware(machine);
        SandboxOptions sandbox;
        sandbox.mem = capture.memAccess;
        sandbox.timeoutSeconds = kReplayTimeoutSeconds;
        // The library path chosen here is passed on explicitly, so the child does not make its own
        // choice of a default inside the simulated machine.
        run = runInMachine(machine, {selfPath(), "documents", "--lib", options.library}, sandbox);
    } catch (const std::exception& failure) {
        std::cerr << "rudovad-sim: " << failure.what() << "\n";
        return kUsageError;
    }
    CapturedDocument info;
    CapturedDocument device;
    try {
        // Whether the output parses decides the outcome; the child's exit status is only quoted in
        // the message. A child that failed to load the library prints no JSON and so ends in the
        // handler below.
        const Json out = Json::parse(run.out);
        info = {out["info"]["result"].get<int>(), out["info"]["text"].get<std::string>()};
        device = {out["device"]["result"].get<int>(), out["device"]["text"].get<std::string>()};
    } catch (const nlohmann::json::exception&) {
        std::cerr << "rudovad-sim: the replay gave no documents (status " << run.exitCode
                  << "): " << run.err;
        return kDifferent;
    }
    // An empty list means equal. The device differences are appended after the info ones, so one
    // count and one listing cover both documents.
    std::vector<std::string> differences = compareDocuments("info", capture.info, info);
    for (const std::string& line : compareDocuments("device", capture.device, device)) {
        differences.push_back(line);
    }
    if (differences.empty()) {
        std::cout << "rudovad-sim: " << options.operands[0]
                  << ": both documents replay as captured, byte for byte\n";
        return 0;
    }
    std::cout << "rudovad-sim: " << options.operands[0] << ": " << differences.size()
              << " difference(s) between the capture and its replay:\n";
    for (const std::string& line : differences) {
        std::cout << "  " << line << "\n";
    }
    return kDifferent;
}

}  // namespace rudovad::sim
