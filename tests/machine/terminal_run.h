// Runs a program inside a simulated machine on a pseudo-terminal, as a person at a terminal
// would: its standard input, output and error are the terminal, of the given width.
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::test {

struct TerminalRun {
    int exitCode = -1;  // 128 + N when the program died of signal N
    bool timedOut = false;
    std::string screen;  // everything written to the terminal (output, error and echoed input)
};

// typed is written to the terminal once the program has started (as typed-ahead input).
TerminalRun runOnTerminal(const sim::Machine& machine, const std::vector<std::string>& argv,
                          unsigned short columns, const std::string& typed = "",
                          const sim::SandboxOptions& options = {});

}  // namespace rudovad::test
