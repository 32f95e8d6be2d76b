// Runs a program inside a simulated machine: a private mount namespace in which the machine's
// files stand at the library's fixed paths (/dev/mem, /sys, the stand-ins first on PATH).
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"

namespace rudovad::sim {

struct SandboxOptions {
    bool bindMem = true;  // false: /dev/mem is absent inside the sandbox
    double timeoutSeconds = 120;
};

struct RunResult {
    int exitCode = -1;  // the program's exit status; 128 + N when it died of signal N
    bool timedOut = false;
    std::string out;
    std::string err;
};

RunResult runInMachine(const Machine& machine, const std::vector<std::string>& argv,
                       const SandboxOptions& options = {});

}  // namespace rudovad::sim
