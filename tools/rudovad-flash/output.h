// How rudovad-flash talks to the person at the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result_codes.h"

namespace rudovad::flashtool {

// A library result as the tool reports it: its number and its meaning in its own family.
struct LibraryCode {
    int32_t number = 0;
    const char* meaning = "done";

    bool ok() const { return number == 0; }
    // Whether it is this board result: a change's entry results share these rows' numbers.
    bool is(BoardResult result) const { return number == numberOf(result); }
};

template <typename Family, IfResultFamily<Family> = 0>
LibraryCode codeOf(Family result) {
    return {numberOf(result), meaningOf(result)};
}

// How a step that may end the command ended: nothing to go on with the command, or the exit
// code to end it with (the step has printed why).
using StopCode = std::optional<int>;

// A step's value to go on with, or nothing and the exit code it ends the command with (printed).
template <typename T>
struct Outcome {
    std::optional<T> value;
    int exitCode = 0;
};

// Board data shown to a person: control characters and bytes outside printable ASCII are
// escaped, so a board cannot drive the terminal.
std::string escapeForTerminal(const std::string& text);

// Lowercase hexadecimal of bytes.
std::string toHex(const uint8_t* bytes, size_t length);

// Prints "rudovad-flash: <what>: code N (meaning)" on stderr and returns the exit code 1 (the
// operation failed).
int reportFailure(const std::string& what, LibraryCode code);
template <typename Family, IfResultFamily<Family> = 0>
int reportFailure(const std::string& what, Family result) {
    return reportFailure(what, codeOf(result));
}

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
