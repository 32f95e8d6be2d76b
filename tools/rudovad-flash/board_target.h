// The board a command works on, named by --bdf or -i (an index or a PCI address), after the
// checks every board operation needs: the right to use /dev/mem, and a GPU of that name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"

namespace rudovad::flashtool {

constexpr uint32_t kDefaultRetries = 60;

struct BoardTarget {
    std::string bdf;  // the library's form, DDDD:BB:DD.F
    uint32_t retries = kDefaultRetries;
};

// The checks that need nothing but the command line: --bdf present and well formed, --retries a
// number. Returns 0 or the usage exit code (the message printed).
int checkTargetOptions(const CommandLine& line);

// The board, or nothing with code set to the exit code (usage 2, no right to /dev/mem 3, no such
// GPU 4, board busy 1) and one line printed saying why. The board's lock is held from here to the
// end of the process, by a command that only reads registers not at all (board_hold.h). A journal
// of an unfinished operation on the board is reported on standard error (see state_dir.h).
std::optional<BoardTarget> targetOf(const CommandLine& line, int& code);

}  // namespace rudovad::flashtool
