// Changes to a board are confirmed first: a person at a terminal is asked, a script says --yes,
// and --dry-run shows what would happen without doing it.
#pragma once

#include <string>

#include "options.h"

namespace rudovad::flashtool {

// Before anything is touched: a change without --yes or --dry-run needs a terminal to ask on.
// Returns 0 or the usage exit code (the message printed).
int checkConfirmationPossible(const CommandLine& line, const std::string& command);

enum class Decision { Proceed, DryRunShown, Declined };

// change says what would be done ("erase option-rom (...) on 0000:03:00.0"). With --dry-run it is
// printed on stdout; with --yes nothing is asked; otherwise the question goes to the terminal.
Decision confirmChange(const CommandLine& line, const std::string& change);

}  // namespace rudovad::flashtool
