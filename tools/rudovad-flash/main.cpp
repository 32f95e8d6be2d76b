// rudovad-flash: service tool for a board's flash, board information and firmware console.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.h"
#include "output.h"

namespace {

using rudovad::flashtool::CommandLine;

constexpr const char* kUsage = R"(usage: rudovad-flash COMMAND [options] [arguments]

Blobs and images in files (no board needed):
  check FILE [--region R]            tell which region a blob is for and whether it is valid
  version FILE [--region R]          print a blob's version
  assemble OUT [--cu F] [--hw F] [--firmware F] [--option-rom F]
                                     build a 1 MiB flash image from its parts
  split IMAGE FOLDER                 write the parts of a 1 MiB flash image into FOLDER
  new-block OUT [--region R]         write an empty board information block
  to-json BLOCK [--region R]         print a board information block as JSON
  from-json JSON OUT [--region R]    build a board information block from JSON
  set-entry BLOCK KEY VALUE [--region R] [--type N] [--text]
                                     add or change one entry of a block file

On a board (--bdf DDDD:BB:DD.F, --retries SECONDS, default 60):
  read --region R OUT                read a flash region into a file
  write --region R IN [--backup F]   write a file to a region, then read it back to verify
  erase --region R [--backup F]      erase a region
  get KEY [--region R] [--window]    show one board information value
  set KEY VALUE [--region R] [--text]
                                     change one board information value
  log [--follow [--interval MS] [--count N]]
                                     show the firmware log
  console [COMMAND...] [--timeout S] run a firmware console command; without one, show the
                                     console stream ([--no-wait] [--capacity BYTES])
  info                               show the firmware interface version and board state
  register OFFSET                    show one firmware register

Regions: cu-info (0), hw-info (1), firmware (2), option-rom (3), flash-image (4),
extended-area (5), extended-head (6). Blocks default to hw-info. VALUE is hexadecimal unless
--text is given.
)";

struct Command {
    const char* name;
    int (*run)(const CommandLine&);
};

constexpr Command kCommands[] = {
    {"check", rudovad::flashtool::checkBlob},
    {"version", rudovad::flashtool::showBlobVersion},
    {"assemble", rudovad::flashtool::assembleImage},
    {"split", rudovad::flashtool::splitImage},
    {"new-block", rudovad::flashtool::newBlock},
    {"to-json", rudovad::flashtool::blockToJson},
    {"from-json", rudovad::flashtool::blockFromJson},
    {"set-entry", rudovad::flashtool::setBlockEntry},
    {"read", rudovad::flashtool::readBoardRegionToFile},
    {"write", rudovad::flashtool::writeFileToBoardRegion},
    {"erase", rudovad::flashtool::eraseBoardRegion},
    {"get", rudovad::flashtool::getBoardValue},
    {"set", rudovad::flashtool::setBoardValue},
    {"log", rudovad::flashtool::showFirmwareLog},
    {"console", rudovad::flashtool::runFirmwareConsole},
    {"info", rudovad::flashtool::showBoardInterface},
    {"register", rudovad::flashtool::showRegister},
};

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    auto line = rudovad::flashtool::parseCommandLine(argc, argv, error);
    if (!line) {
        return rudovad::flashtool::reportError(error + " (see --help)");
    }
    if (line->has("--help") || line->command.empty() || line->command == "help") {
        std::fputs(kUsage, line->command.empty() && !line->has("--help") ? stderr : stdout);
        return line->command.empty() && !line->has("--help") ? 2 : 0;
    }
    for (const Command& command : kCommands) {
        if (line->command == command.name) {
            try {
                return command.run(*line);
            } catch (const std::exception& failure) {
                return rudovad::flashtool::reportError(
                    std::string(command.name) +
                    " failed: " + rudovad::flashtool::escapeForTerminal(failure.what()));
            }
        }
    }
    return rudovad::flashtool::reportError("unknown command " +
                                           rudovad::flashtool::escapeForTerminal(line->command) +
                                           " (see --help)");
}
