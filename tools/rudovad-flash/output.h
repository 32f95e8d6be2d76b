// How rudovad-flash talks to the person at the terminal.
#pragma once

#include <cstdint>
#include <string>

namespace rudovad::flashtool {

// What an operation was doing, for the meaning of codes that differ between operations.
enum class Context { Blob, Board, Entry, Json, Console };

// The meaning of a result code in words.
std::string describeResult(int32_t code, Context context);

// Board data shown to a person: control characters and bytes outside printable ASCII are
// escaped, so a board cannot drive the terminal.
std::string escapeForTerminal(const std::string& text);

// Lowercase hexadecimal of bytes.
std::string toHex(const uint8_t* bytes, size_t length);

// Prints "rudovad-flash: <what>: code N (meaning)" on stderr and returns the exit code 1.
int reportFailure(const std::string& what, int32_t code, Context context);

// Prints "rudovad-flash: <message>" on stderr and returns the exit code 1.
int reportError(const std::string& message);

// A one-line progress bar on stderr for transfers that take seconds.
class ProgressBar {
  public:
    ProgressBar(std::string label, uint32_t totalPolls);
    ~ProgressBar();
    void update(uint32_t polls, const std::string& state);
    void finish(const std::string& state);

  private:
    std::string label_;
    uint32_t totalPolls_;
    bool finished_ = false;
};

}  // namespace rudovad::flashtool
