// Runs one program with an argument vector and hands back its standard output. Nothing goes
// through a shell: the filters of a specified pipeline (grep, sed, awk, date) are done in
// process by the caller, over the text this runner returns (host/text_filters.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/driver_contract.h"
#include "common/outside_world.h"
#include "common/result_codes.h"

namespace rudovad {

constexpr uint32_t kMaxCommandLength = 1024;

// ProgramEnd, ProgramCall and ProgramRun are in common/outside_world.h, the seam every run
// goes through.

// Runs the program with standard input from /dev/null, standard error to /dev/null, no other
// descriptor of the host, and a small fixed environment (the vetted PATH, LC_ALL=C, TZ when the
// host has it). Waits for it within call.timeout; a program past its time or its output cap is
// killed with its process group and reaped. Reaps only its own child, whatever the host does
// with SIGCHLD; interrupted system calls are retried. The run itself is outsideWorld()'s
// (common/outside_world.h); inside a ReadOnceScope a shared call is answered from its cache.
ProgramRun runProgram(const ProgramCall& call);

// The result of a program run on its own: Ok for status 0, BadArgument, PipeFailed and
// OutputCut as their names say, Failed for every other end.
CommandResult commandResult(const ProgramRun& run);

// The standard input a shell pipeline's next stage would read from this run: true with the
// output when the program ran to its end (whatever its status, also when a signal of its own
// ended it) or was not found (no input); false when the runner killed it (time limit, output
// cap) or it could not be started, so the whole command has failed.
bool pipelineInput(const ProgramRun& run, std::string& input);

// Writes text into a caller buffer as every command result is delivered: the buffer is
// zero-filled, one final newline is dropped, a text that does not fit is cut to outputSize - 1
// bytes (Ok then becomes OutputCut) and NUL-terminated. Returns the result. With BadArgument
// nothing is written.
CommandResult deliverOutput(CommandResult result, const std::string& text, char* output,
                            unsigned int outputSize);

// runProgram, commandResult and deliverOutput in one.
CommandResult runCommand(const ProgramCall& call, char* output, unsigned int outputSize);

}  // namespace rudovad
