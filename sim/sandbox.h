// Runs a program inside a simulated machine: a private mount namespace (bubblewrap) in which
// the machine's files stand at the library's fixed paths and nothing of the real machine's
// devices, drivers or tools is reachable:
//   /dev/mem   the machine's memory file (or absent, or read-only: see SandboxOptions)
//   /dev       otherwise a fresh minimal /dev (null, zero, random, tty, pts, shm)
//   /sys       the machine's sys/ directory (driver files and debugfs); only the real
//              /sys/devices/system/cpu is added read-only, for programs that count processors
//   PATH       the machine's bin/ first, so lspci, dpkg, rpm and dpkg-parsechangelog are its
//              stand-ins
//   /proc      of a new process namespace: the program sees only its own processes
//   /run/lock  the machine's run-lock/ directory, shared by the programs run in that machine
// The rest of the file system is the real one, so the program, the library under test and the
// shell tools (sh, grep, sed, awk, date) are found where they are. The program also has no
// network, and RUDOVAD_SIM_ROOT names the machine directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sim/machine.h"

namespace rudovad::sim {

enum class MemAccess {
    ReadWrite,  // /dev/mem opens for reading and writing, as the library needs
    ReadOnly,   // /dev/mem is there but cannot be opened for writing (as without the rights)
    Absent,     // there is no /dev/mem
};

struct SandboxOptions {
    MemAccess mem = MemAccess::ReadWrite;
    // Seconds before the program is killed (timedOut, exit code 128 + 9); 0 waits forever.
    double timeoutSeconds = 120;
    // true: standard output and error are collected into RunResult and standard input reads
    // nothing; false: the program shares the caller's terminal (for a person).
    bool captureOutput = true;
    // Extra environment variables for the program.
    std::vector<std::pair<std::string, std::string>> env;
};

struct RunResult {
    int exitCode = -1;  // the program's exit status; 128 + N when it died of signal N
    bool timedOut = false;
    std::string out;
    std::string err;
};

// The bubblewrap command line that runs argv in the machine (without running it).
std::vector<std::string> sandboxCommand(const Machine& machine,
                                        const std::vector<std::string>& argv,
                                        const SandboxOptions& options = {});

// Runs argv in the machine and waits for it. When bubblewrap itself cannot be started the
// exit code is 127 and err says why.
RunResult runInMachine(const Machine& machine, const std::vector<std::string>& argv,
                       const SandboxOptions& options = {});

}  // namespace rudovad::sim
