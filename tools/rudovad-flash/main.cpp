// rudovad-flash: service tool for a board's flash, board information and firmware console.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "output.h"
#include "rudovad.h"

namespace {

using rudovad::flashtool::CommandLine;
namespace tools = rudovad::tools;
namespace ft = rudovad::flashtool;

// Printed with fputs, so a percent sign needs no escaping, but a closing parenthesis directly
// followed by a double quote would end the raw string. The option names and command names here are
// separate from the tables below: a change to kCommands or kBoardCommands needs its counterpart in
// this text. The empty last line separates it from kExitStatusHelp, which run prints right after.
constexpr const char* kUsage = R"(Usage: rudovad-flash COMMAND [OPTION]... [ARGUMENT]...

Blobs and images in files (no board needed):
  check FILE [--region R] [--json]   tell which region a blob is for, whether it is valid
                                     (a whole-region read of an image region: its image and
                                     the erased rest) and its SHA-256
  version FILE [--region R] [--json] print a blob's version
  assemble OUT [--cu F] [--hw F] [--firmware F] [--option-rom F]
                                     build a 1 MiB flash image from its parts
  split IMAGE FOLDER                 write the parts of a 1 MiB flash image into FOLDER
                                     (made, mode 0755, when it does not exist)
  new-block OUT [--region R]         write an empty board information block
  to-json BLOCK [--region R]         print a board information block as JSON
  from-json JSON OUT [--region R]    build a board information block from JSON
  set-entry BLOCK KEY VALUE [--region R] [--type N] [--text]
                                     add or change one entry of a block file

On boards, named with -i/--id or --bdf: an index (0, 1, ...), a PCI address (0000:03:00.0 or
03:00.0), a list of them (-i 0,1) or all; --timeout SECONDS (older name --retries) bounds each
wait for the firmware (default 60); --wait SECONDS waits that long for a board another process
is using (default 0: "busy", exit 1). Several GPUs run one after the other, stopping at the
first failure unless --keep-going, and the output ends with one line per GPU; --json gives one
JSON object per GPU instead (index, bdf, model, operation, outcome, code, and for a change the
backup, versions before and after, and SHA-256 digests):
  read --region R OUT [--trim]       read a whole flash region into a file; --trim cuts a
                                     firmware or option-rom region to its image's length
  verify --region R FILE             compare a flash region with a file; say where they differ
  write --region R IN [--keep-board-info] [--force] [--if-newer] [--sha256 HEX]
                                     write a file to a region, then read it back to verify;
                                     an image at the board's version is skipped (--force
                                     writes it), --if-newer refuses an older one, --sha256
                                     refuses a file with another digest
  erase --region R                   erase a region
  set KEY VALUE [--region R] [--text]
                                     change one board information value
  restore [--region R FILE]          write a backup back and verify it: without FILE the
                                     backup of the unfinished operation the journal names
  get KEY [--region R] [--window]
                                     show one board information value
  log [--follow [--interval MS] [--count N]]
                                     show the firmware log
  console [COMMAND...] [--timeout S] run a firmware console command; without one, show the
                                     console stream ([--no-wait] [--capacity BYTES])
  info                               show the GPU, its firmware interface version and state
  register OFFSET                    show one firmware register

Changes to a board (write, erase, set, restore) are confirmed first, backed up, journalled and
verified:
  -y, --yes         do not ask (needed when standard input is not a terminal)
  -n, --dry-run     show what would be written and where, and change nothing
  -b, --backup F    save the whole region to F before changing it (default: a new file
                    STATE-DIR/backups/BDF-REGION-TIME.bin); F is written to a temporary file in
                    its folder, flushed to disk, renamed and read back; an existing F is refused.
                    A backup that cannot be taken stops the change before anything is changed
      --no-backup   change the region without a backup (restore restores from the journal's
                    backup, or from FILE, and takes none of its own with --no-backup)
  -f, --force       replace an existing backup file F (a symbolic link is always refused); for
                    write also write a blob the board check refuses: a block of another model,
                    a flash image whose cu-info or hw-info part is erased, invalid or foreign
      --keep-board-info
                    write: put the board's own cu-info and hw-info blocks into the flash image
                    (the default for parts that are erased; an invalid part is refused without it)
      --state-dir DIR
                    where the journal of a running change and the backups go (default
                    /var/lib/rudovad). A change writes the journal before it starts and removes
                    it after a verified end; a later run that finds it says what was left
                    unfinished, and restore puts the backup back
A write whose end the firmware did not report in time is "unknown: verify" (exit 1): the region
is read back at once and the tool says whether it holds the new data, the old or neither.

  -h, --help        print this text
  -V, --version     print this tool's version and the library's protocol version

Regions: cu-info (0), hw-info (1), firmware (2), option-rom (3), flash-image (4),
extended-area (5), extended-head (6). Blocks default to hw-info. VALUE is hexadecimal unless
--text is given. Options take their value as --opt VALUE or --opt=VALUE.

Board operations need /dev/mem opened for reading and writing (root or CAP_SYS_RAWIO).
Progress goes to standard error: redrawn in place on a terminal, as plain lines otherwise.

)";

// A command that works on files alone: run gets the parsed command line and returns the exit code,
// with no request or target list. An option absent from options is refused before run is called.
struct Command {
    const char* name;
    int (*run)(const CommandLine&);
    std::vector<std::string> options;  // the options it takes
};

// A command on boards: its options checked once into the request, then its step on every GPU.
struct BoardCommand {
    // Must match the typed command exactly. prepare runs once, whatever the number of GPUs, and
    // step once per GPU, so work that must not be repeated belongs in prepare.
    const char* name;
    int (*prepare)(const CommandLine&, ft::Request&);
    ft::GpuStep step;
    std::vector<std::string> options;  // the options it takes beside the board options
};

// Accepted by every entry of kBoardCommands, so those entries list only what is particular to
// them.
const std::vector<std::string> kBoard = {"--bdf",        "--retries",   "--timeout", "--json",
                                         "--keep-going", "--state-dir", "--wait"};

// Applied when a command is looked up, not in the table. For example, erase has --region and the
// five change options, 6 in all; with the seven of kBoard the check accepts 13.
std::vector<std::string> onBoard(std::vector<std::string> options) {
    options.insert(options.end(), kBoard.begin(), kBoard.end());
    return options;
}

// Shared by write, erase, restore and set. It has to stay above kBoardCommands, whose initializer
// reads it at start-up: objects in one source file are initialized in the order they are defined.
const std::vector<std::string> kBackedUpChange = {"--yes", "--dry-run", "--backup", "--no-backup",
                                                  "--force"};

// Takes a by value and appends to that copy, so the shared list b stays as it is for the next
// entry.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// run searches this table before kBoardCommands and stops at the first match, so a name used in
// both would reach the entry here.
const std::vector<Command> kCommands = {
    {"check", ft::checkBlob, {"--region", "--json"}},
    {"version", ft::showBlobVersion, {"--region", "--json"}},
    {"assemble", ft::assembleImage, {"--cu", "--hw", "--firmware", "--option-rom"}},
    {"split", ft::splitImage, {}},
    {"new-block", ft::newBlock, {"--region"}},
    {"to-json", ft::blockToJson, {"--region"}},
    {"from-json", ft::blockFromJson, {"--region"}},
    {"set-entry", ft::setBlockEntry, {"--region", "--type", "--text"}},
};

// Each row pairs a prepare with the step that relies on the request it filled; mixing rows would
// compile, as all functions in a column have the same type.
const std::vector<BoardCommand> kBoardCommands = {
    {"read", ft::prepareRead, ft::readBoardRegionToFile, {"--region", "--trim"}},
    {"verify", ft::prepareVerify, ft::verifyBoardRegion, {"--region"}},
    {"write", ft::prepareWrite, ft::writeFileToBoardRegion,
     joined({"--region", "--keep-board-info", "--if-newer", "--sha256"}, kBackedUpChange)},
    {"erase", ft::prepareErase, ft::eraseBoardRegion, joined({"--region"}, kBackedUpChange)},
    {"restore", ft::prepareRestore, ft::restoreBoardRegion, joined({"--region"}, kBackedUpChange)},
    {"get", ft::prepareGet, ft::getBoardValue, {"--region", "--window"}},
    {"set", ft::prepareSet, ft::setBoardValue, joined({"--region", "--text"}, kBackedUpChange)},
    {"log", ft::prepareLog, ft::showFirmwareLog, {"--follow", "--interval", "--count"}},
    {"console",
     ft::prepareConsole,
     ft::runFirmwareConsole,
     {"--timeout", "--capacity", "--no-wait"}},
    {"info", ft::prepareInfo, ft::showBoardInterface, {}},
    {"register", ft::prepareRegister, ft::showRegister, {}},
};

// Names the commands of kCommands whose --region must be cu-info or hw-info. A new command on
// block files has to be added here too, or checkCommonOptions lets it through with any known
// region.
bool isBlockCommand(const std::string& name) {
    return name == "new-block" || name == "to-json" || name == "from-json" || name == "set-entry";
}

// The checks every command shares, made before it runs: options it takes, a region that exists.
int checkCommonOptions(const std::string& name, const std::vector<std::string>& options,
                       const CommandLine& line) {
    // An empty string means that every option given is in the list; otherwise the string names one
    // that is not.
    const std::string stray = ft::optionNotTaken(line, options);
    if (!stray.empty()) {
        return ft::usageError(stray + " does not apply to " + name);
    }
    // Without --region nothing is checked here, and the command picks its own default.
    if (line.has("--region")) {
        const auto region = ft::parseRegion(line.get("--region"));
        if (!region) {
            return ft::usageError("unknown region " + ft::escapeForTerminal(line.get("--region")));
        }
        // For example, "to-json FILE --region firmware" names a known region and passes the test
        // above, but stops here; "check FILE --region firmware" goes on.
        if (isBlockCommand(name) && !rudovad::firmware::isInfoBlockRegion(*region)) {
            return ft::usageError(
                "a board information block is region 0 (cu-info) or 1 "
                "(hw-info)");
        }
    }
    return tools::kExitOk;
}

// One pass: the command line checked into a request (usage first, then the command's input,
// then the boards), and the command's step run from it on each GPU.
int runBoardCommand(const BoardCommand& command, const CommandLine& line) {
    // The request carries a copy of the command line because a step receives only the request, its
    // GPU and the result to fill.
    ft::Request request;
    request.line = line;
    request.json = line.has("--json");
    request.keepGoing = line.has("--keep-going");
    // Each stage returns its own exit code at once, so a mistake in the target list or in the
    // command's input ends the run before resolveTargets looks for boards.
    if (int code = ft::checkTargetList(line, request); code != tools::kExitOk) {
        return code;
    }
    if (int code = command.prepare(line, request); code != tools::kExitOk) {
        return code;
    }
    if (int code = ft::resolveTargets(line, request); code != tools::kExitOk) {
        return code;
    }
    // Has to follow resolveTargets: a list such as "all" has no known length before that. No step
    // has run yet, so a refusal here leaves all boards untouched.
    if (request.targets.size() > 1) {
        // One file name for several GPUs would have each backup meet the file of the one before.
        if (line.has("--backup")) {
            return ft::usageError(
                "--backup names one file: over several GPUs each backup goes to a new file "
                "in the state folder");
        }
        // read is tested by name because its limit comes from its single output file, while
        // streams marks commands whose output is a running stream. The same distinction picks the
        // message.
        if (request.streams || line.command == "read") {
            return ft::usageError(line.command + (line.command == "read"
                                                      ? " writes one file: name one GPU"
                                                      : " shows a stream: name one GPU"));
        }
    }
    // Gives 0 when every GPU gave 0, otherwise the first non-zero code, and becomes the exit
    // status of the process.
    return ft::runOnEveryGpu(request, command.step);
}

// An exception from a command becomes one line and exit 1.
template <typename Run>
int runGuarded(const char* name, Run run) {
    // An exception thrown during a change first unwinds through HeldSignals, whose destructor
    // stops the watcher and restores the signal mask. The journal stays, as no cleanup on that way
    // removes it.
    try {
        return run();
    } catch (const std::exception& failure) {
        return ft::reportError(std::string(name) +
                               " failed: " + ft::escapeForTerminal(failure.what()));
    }
}

// Needs no board and no command name, since run calls it before either table is searched.
int printVersion() {
    std::printf("rudovad-flash %s\nlibrary protocol %s\n", RUDOVAD_TOOL_VERSION,
                idev_protocol_version());
    return tools::kExitOk;
}

// The order of the tests decides what wins: a command line that cannot be parsed, then help, then
// the version, then a missing command, and last the two tables.
int run(int argc, char** argv) {
    std::string error;
    auto line = ft::parseCommandLine(argc, argv, error);
    if (!line) {
        return ft::usageError(ft::escapeForTerminal(error));
    }
    // Tested before the command is looked up, so "write --help" prints the text and changes
    // nothing, whatever else was given.
    if (line->has("--help") || line->command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(tools::kExitStatusHelp, stdout);
        return tools::kExitOk;
    }
    // This is the option; the command "version FILE" has no dashes and goes on to kCommands.
    if (line->has("--version")) {
        return printVersion();
    }
    if (line->command.empty()) {
        return ft::usageError("name a command");
    }
    // The options are checked before the command starts, so a mistyped or misplaced one cannot
    // take effect half way through.
    for (const Command& command : kCommands) {
        if (line->command == command.name) {
            if (int code = checkCommonOptions(command.name, command.options, *line);
                code != tools::kExitOk) {
                return code;
            }
            return runGuarded(command.name, [&] { return command.run(*line); });
        }
    }
    // Same path as above with two differences: the shared board options are added to the accepted
    // list, and the command runs through runBoardCommand instead of being called directly.
    for (const BoardCommand& command : kBoardCommands) {
        if (line->command == command.name) {
            if (int code = checkCommonOptions(command.name, onBoard(command.options), *line);
                code != tools::kExitOk) {
                return code;
            }
            return runGuarded(command.name, [&] { return runBoardCommand(command, *line); });
        }
    }
    // Reached when neither table has the name. The typed text is escaped before it is printed, as
    // are the other messages here that repeat input.
    return ft::usageError("unknown command " + ft::escapeForTerminal(line->command));
}

}  // namespace

// The buffering has to be set before anything is printed, because setvbuf may only be called on a
// stream that has not been used yet.
int main(int argc, char** argv) {
    // Each line is out as soon as it is printed: a log of a run that is killed still holds
    // every "verified" the tool said.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        // Commands have their own handler in runGuarded, which adds the command's name. The one
        // below is for what is thrown outside it, such as while parsing the command line or
        // checking options.
        return run(argc, argv);
    } catch (const std::exception& failure) {
        return ft::reportError(ft::escapeForTerminal(failure.what()));
    }
}
