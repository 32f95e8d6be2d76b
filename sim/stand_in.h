// The programs and files a simulated machine is made of: executable stand-ins on its PATH that
// log every invocation, and the text files they answer from.
#pragma once

#include <string>

namespace rudovad::sim {

// The text in single quotes for /bin/sh, with every ' inside written as '\''.
std::string shellQuote(const std::string& text);

// Writes text to path, creating the parent directories; throws std::runtime_error on failure.
void writeTextFile(const std::string& path, const std::string& text);

// Writes root/bin/NAME, a /bin/sh script that appends "NAME ARGS" to the machine's command log
// and then runs body (shell text; "$@" are the arguments, $data the machine's data directory).
void writeStandIn(const std::string& root, const std::string& name, const std::string& body);

// Writes root/bin/NAME as a tool the machine does not have: it logs "NAME(missing) ARGS", says
// "NAME: not found" on standard error and exits with 127, as the shell does for an unknown
// command. The real machine's tool of that name is never reached.
void writeMissingStandIn(const std::string& root, const std::string& name);

}  // namespace rudovad::sim
