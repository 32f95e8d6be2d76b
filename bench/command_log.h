// The programs a call ran, as the simulated machine's stand-ins log them (one line per run:
// the program's name and its arguments, joined by single spaces), so the floor can run exactly
// the same programs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/command_runner.h"

namespace rudovad::bench {

class CommandLog {
  public:
    // The log of the machine this process runs in ($RUDOVAD_SIM_ROOT/log/commands.log);
    // throws std::runtime_error outside a simulated machine.
    CommandLog();

    // Lines logged so far.
    size_t lineCount() const;
    // The programs logged after the first `from` lines, as calls of the library's runner. A
    // stand-in the machine lacks ("NAME(missing) ARGS") is run as NAME all the same: it is
    // there and answers "not found", as it did for the library.
    std::vector<ProgramCall> programsSince(size_t from) const;

  private:
    std::vector<std::string> lines() const;

    std::string path_;
};

}  // namespace rudovad::bench
