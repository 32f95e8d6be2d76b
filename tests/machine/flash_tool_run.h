// Running rudovad-flash inside a simulated machine, and the files and lines it leaves: the
// helpers every rudovad-flash test shares.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_support.h"
#include "sim/machine.h"
#include "sim/sandbox.h"

namespace rudovad::test {

// The tool's state folder in tests: inside the machine's directory, never /var/lib.
inline std::string stateDir(const sim::Machine& machine) {
    return machine.root() + "/state";
}

inline bool isBoardCommand(const std::string& command) {
    for (const char* name : {"read", "verify", "write", "erase", "restore", "get", "set", "log",
                             "console", "info", "register"}) {
        if (command == name) {
            return true;
        }
    }
    return false;
}

// Board commands get --state-dir in the machine's directory.
inline sim::RunResult flashTool(const sim::Machine& machine,
                                const std::vector<std::string>& arguments,
                                const sim::SandboxOptions& options = {}) {
    std::vector<std::string> argv = {RUDOVAD_FLASH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!arguments.empty() && isBoardCommand(arguments[0])) {
        argv.insert(argv.end(), {"--state-dir", stateDir(machine)});
    }
    return sim::runInMachine(machine, argv, options);
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    const std::string text = readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The last line of the tool's standard error, after any progress bar.
inline std::string lastErrorLine(const sim::RunResult& run) {
    const std::vector<std::string> lines = linesOf(run.err);
    return lines.empty() ? "" : lines.back();
}

// The file a change saved its backup to, from its "backup of ... saved to PATH (N bytes)" line.
inline std::string backupPathIn(const std::string& out) {
    const std::string start = " saved to ";
    const size_t from = out.find(start);
    const size_t to = out.find(" (", from);
    return from == std::string::npos || to == std::string::npos
               ? ""
               : out.substr(from + start.size(), to - from - start.size());
}

}  // namespace rudovad::test
