// How rudovad-flash talks to the person at the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "common/result_codes.h"

namespace rudovad::flashtool {

// What an operation was doing, for the meaning of codes that differ between operations; the
// meanings are the library's own (resultMeaning).
using Context = ResultContext;

// Board data shown to a person: control characters and bytes outside printable ASCII are
// escaped, so a board cannot drive the terminal.
std::string escapeForTerminal(const std::string& text);

// Lowercase hexadecimal of bytes.
std::string toHex(const uint8_t* bytes, size_t length);

// Prints "rudovad-flash: <what>: code N (meaning)" on stderr and returns the exit code 1 (the
// operation failed).
int reportFailure(const std::string& what, int32_t code, Context context);

// Prints "rudovad-flash: <message>" on stderr and returns the exit code 1.
int reportError(const std::string& message);

// Prints "rudovad-flash: <message> (see --help)" on stderr and returns the exit code 2 (bad
// usage, nothing done).
int usageError(const std::string& message);

// Prints "rudovad-flash: <message>" on stderr and returns code.
int reportExit(int code, const std::string& message);

// Progress of a board operation on stderr. On a terminal one line, redrawn in place and cut to
// the terminal's width, shows the real steps: the request posted (with its bytes), then the
// firmware's completion polls counted against the deadline and labelled as waiting, since the
// firmware says nothing of its own progress; the line is cleared at the end and one plain line
// tells the outcome. Elsewhere (a file, a pipe) only plain lines: the start and the outcome.
class ProgressDisplay {
  public:
    ProgressDisplay(std::string label, uint32_t deadlineSeconds);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // The request is posted: bytes of payload (0 for a read request).
    void posted(uint32_t bytes);
    // The firmware has not answered after this many polls or seconds.
    void waiting(uint32_t polls);
    // Clears the line and prints "<label>: <outcome>".
    void finish(const std::string& outcome);

  private:
    void draw(const std::string& text);

    std::string label_;
    uint32_t deadline_;
    std::string postedText_;
    bool terminal_;
    size_t columns_;
    size_t drawn_ = 0;  // characters on the terminal line now
    uint32_t waited_ = 0;
    bool finished_ = false;
};

}  // namespace rudovad::flashtool
