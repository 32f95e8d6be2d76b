/*
 * Settles whether a change may go ahead in two stages: first whether an answer can be had at all,
 * then the decision on one change. The second stage relies on the first to refuse --yes together
 * with --dry-run; on its own it lets --dry-run win.
 */
#include "confirmation.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "exit_codes.h"
#include "output.h"
#include "terminal.h"

namespace rudovad::flashtool {

int checkConfirmationPossible(const CommandLine& line, const std::string& command) {
    if (line.has("--yes") && line.has("--dry-run")) {
        return usageError("--yes and --dry-run exclude each other");
    }
    if (line.has("--yes") || line.has("--dry-run") || tools::isTerminal(STDIN_FILENO)) {
        return tools::kExitOk;
    }
    return usageError(command +
                      " changes the board: with standard input not a terminal, confirm with "
                      "--yes, or see what it would do with --dry-run");
}

Decision confirmChange(const CommandLine& line, const std::string& change) {
    if (line.has("--dry-run")) {
        std::printf("dry run, nothing changed: would %s\n", change.c_str());
        return Decision::DryRunShown;
    }
    if (line.has("--yes")) {
        return Decision::Proceed;
    }
    std::fprintf(stderr, "%s? [y/N] ", change.c_str());
    std::fflush(stderr);
    std::string answer;
    // End of input or a read error counts as an empty answer and so declines, as does "Yes" or "
    // y": only the four exact spellings below proceed.
    if (!std::getline(std::cin, answer)) {
        answer.clear();
    }
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") {
        return Decision::Proceed;
    }
    return Decision::Declined;
}

}  // namespace rudovad::flashtool
