// Runs one shell command line and hands back its standard output.
#pragma once

#include <cstdint>

namespace rudovad {

// Result codes of runCommand.
enum CommandResult : int32_t {
    kCommandOk = 0,
    kCommandBadArgument = -1,  // null argument, empty command, or longer than 1024 characters
    kCommandPipeFailed = -2,
    kCommandFailed = -3,     // non-zero termination status; output still delivered
    kCommandOutputCut = -4,  // status 0 but the output did not fit
};

constexpr uint32_t kMaxCommandLength = 1024;

// Runs command through the shell and stores its standard output, less one final newline, as a
// NUL-terminated text in output. A command without "2>&1" gets " 2>/dev/null" appended.
int32_t runCommand(const char* command, char* output, unsigned int outputSize);

}  // namespace rudovad
