/*
 * Formats text for people and prints the tool's messages and progress on stderr. The report
 * functions return the exit code along with printing, so a command can end with one return
 * statement. ProgressDisplay goes from construction through posted and waiting to finish, and its
 * destructor finishes the line if nobody did. On a terminal these steps go through draw, which
 * remembers how much of the line it has used.
 */
#include "output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "exit_codes.h"
#include "terminal.h"

namespace rudovad::flashtool {

std::string escapeForTerminal(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // Doubled so that a backslash in the data cannot be mistaken for the start of an escape
        // written below.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            // Four characters and the terminating zero: byte 0x1B becomes \x1b.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string toHex(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first, so 0x3F gives "3f".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

int reportFailure(const std::string& what, LibraryCode code) {
    std::fprintf(stderr, "rudovad-flash: %s: code %d (%s)\n", what.c_str(), code.number,
                 code.meaning);
    return tools::kExitFailure;
}

int reportError(const std::string& message) {
    return reportExit(tools::kExitFailure, message);
}

int usageError(const std::string& message) {
    return reportExit(tools::kExitUsage, message + " (see --help)");
}

int reportExit(int code, const std::string& message) {
    std::fprintf(stderr, "rudovad-flash: %s\n", message.c_str());
    return code;
}

ProgressDisplay::ProgressDisplay(std::string label, uint32_t deadlineSeconds)
    : label_(std::move(label)),
      deadline_(deadlineSeconds),
      terminal_(tools::isTerminal(STDERR_FILENO)),
      columns_(tools::terminalColumns(STDERR_FILENO)) {
    if (terminal_) {
        draw(label_ + ": posting the request");
    }
}

ProgressDisplay::~ProgressDisplay() {
    // A display dropped on an early return or an exception still clears its line and prints an
    // outcome.
    if (!finished_) {
        finish("stopped");
    }
}

void ProgressDisplay::posted(uint32_t bytes) {
    // Kept because waiting repeats this text at the end of its line.
    postedText_ = bytes == 0 ? "request posted" : std::to_string(bytes) + " bytes posted";
    const std::string text = label_ + ": " + postedText_ + ", waiting for the firmware (at most " +
                             std::to_string(deadline_) + " s)";
    if (terminal_) {
        draw(text);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void ProgressDisplay::waiting(uint32_t polls) {
    waited_ = polls;
    // Off a terminal only the count is stored, so a log does not get a line per poll.
    if (terminal_) {
        // The count first: a narrow terminal cuts the end of the line.
        draw(label_ + ": waiting for the firmware, " + std::to_string(polls) + " of at most " +
             std::to_string(deadline_) + " s (" + postedText_ + ")");
    }
}

void ProgressDisplay::finish(const std::string& outcome) {
    if (terminal_ && drawn_ > 0) {
        // Overwrites the used width with spaces and returns to column 0, so no rest of the
        // progress line stays behind the outcome.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
        drawn_ = 0;
    }
    std::fprintf(stderr, "%s: %s\n", label_.c_str(), outcome.c_str());
    std::fflush(stderr);
    finished_ = true;
}

// Redraws the line in place; one column stays free so the cursor never wraps to a new line.
void ProgressDisplay::draw(const std::string& text) {
    // With 80 columns at most 79 characters are kept.
    std::string line = text.substr(0, columns_ > 1 ? columns_ - 1 : 1);
    const size_t length = line.size();
    if (length < drawn_) {
        line.append(drawn_ - length, ' ');  // covers what the longer line before left
    }
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    // Keeps the widest length so far, not the current one. After 60 characters and then 40, 20
    // spaces are added and drawn_ stays 60, so finish clears the full width.
    drawn_ = std::max(drawn_, length);
}

}  // namespace rudovad::flashtool
